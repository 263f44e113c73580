// What a call's own thread costs: 10,000 starts and joins of the thread a
// call's database work runs on (its large stack, its blocked signals), with
// no work, against the same work run in place. Prints microseconds per call.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "export/call_thread.h"

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (calls <= 0) return 2;
  volatile int sink = 0;
  auto work = [&] { sink = sink + 1; };
  using Clock = std::chrono::steady_clock;
  auto perCall = [&](Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
  };

  Clock::time_point start = Clock::now();
  for (int i = 0; i < calls; ++i) work();
  const double inPlace = perCall(start);

  int started = 0;
  start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    rrdexport::CallThread thread(work);
    started += thread.Started() ? 1 : 0;
    thread.Join();
  }
  const double ownThread = perCall(start);
  std::printf("call thread: %d calls, %d on a thread of their own; start and join %.1f us per "
              "call (in place %.3f us)\n",
              calls, started, ownThread - inPlace, inPlace);
  return started == calls ? 0 : 1;
}
