// Waiting for a call's thread with a deadline; the thread itself is the
// platform's (call_thread_posix.cpp, call_thread_win.cpp).
#include "export/call_thread.h"

#include <algorithm>
#include <utility>

namespace rrdexport {

std::exception_ptr RunCarrying(const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

std::exception_ptr RunCall(std::function<void()> work,
                           std::optional<std::chrono::milliseconds> timeout,
                           const std::function<void(bool abort)>& cancel,
                           std::chrono::milliseconds abortAfter, const WaitTicker* ticker) {
  using Clock = std::chrono::steady_clock;
  // If no thread could be started, the work has already run when the constructor returns. The
  // first WaitFor then reports it done, and neither the ticker nor `cancel` is called.
  CallThread thread(std::move(work));
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> deadline, tick;
  if (timeout) deadline = start + *timeout;
  if (ticker != nullptr && ticker->show) tick = start + ticker->first;
  bool cancelled = false;
  for (;;) {
    if (!deadline && !tick) break;  // Join waits for the rest
    const Clock::time_point until = deadline && tick ? std::min(*deadline, *tick)
                                    : deadline      ? *deadline
                                                    : *tick;
    // Rounded up, as a remainder of 0.4 ms cut to 0 would make the loop spin until the deadline.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (thread.WaitFor(std::max(wait, std::chrono::milliseconds(0)))) break;
    const Clock::time_point now = Clock::now();
    if (tick && now >= *tick) {
      ticker->show();
      // Counted from now, so a late wake-up is not followed by a burst of ticks.
      tick = now + ticker->every;
    }
    if (deadline && now >= *deadline) {
      // With a timeout of 10 s and `abortAfter` of 3 s, cancel(false) comes at 10 s, then
      // cancel(true) at about 13 and 16 s.
      cancel(cancelled);
      cancelled = true;
      deadline = now + abortAfter;
    }
  }
  return thread.Join();
}

}  // namespace rrdexport
