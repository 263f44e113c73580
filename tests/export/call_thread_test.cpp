// The thread a call's database work runs on: its stack and signal mask, the
// exception carried back, the fallback when no thread can be started, the
// deadline's cancels, and no thread left behind.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "export/call_thread.h"
#include "support/error_text.h"
#include "support/fbtest.h"

namespace {

using rrdexport::CallThread;
using namespace std::chrono_literals;

using rrdtest::MessageOf;

TEST(CallThread, RunsOnItsOwnThreadWithTheLargeStackAndTheSignalsBlocked) {
  const pthread_t caller = pthread_self();
  // The three masks are filled by pthread_sigmask with a null new set, which only reads the
  // current mask and changes nothing.
  sigset_t callerBefore, callerAfter, worker;
  pthread_sigmask(SIG_BLOCK, nullptr, &callerBefore);
  std::size_t stack = 0;
  bool elsewhere = false;
  // The work writes the test's locals by reference, so they are read only after Join has returned.
  CallThread thread([&] {
    elsewhere = !pthread_equal(pthread_self(), caller);
    pthread_attr_t attr;
    // A failing ASSERT returns from the lambda alone, not from the test; stack then stays 0 and
    // the size check below fails as well.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_BLOCK, nullptr, &worker);
  });
  // Read before Join, so the caller's mask must already be back as it was when the constructor
  // returns.
  pthread_sigmask(SIG_BLOCK, nullptr, &callerAfter);
  EXPECT_TRUE(thread.Started());
  EXPECT_EQ(thread.Join(), nullptr);
  EXPECT_TRUE(elsewhere);
  EXPECT_GE(stack, rrdexport::kCallStackSize);
  EXPECT_EQ(rrdexport::kCallStackSize, std::size_t{256} << 20);
  for (int signal : {SIGALRM, SIGVTALRM, SIGPROF, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
                     SIGUSR2, SIGPIPE, SIGCHLD, SIGXFSZ, SIGIO, SIGRTMIN, SIGRTMAX}) {
    EXPECT_EQ(sigismember(&worker, signal), 1) << "signal " << signal;
    EXPECT_EQ(sigismember(&callerAfter, signal), sigismember(&callerBefore, signal))
        << "the caller's mask changed for signal " << signal;
  }
  // A fault of the thread itself stays a fault.
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    EXPECT_EQ(sigismember(&worker, signal), 0) << "signal " << signal;
}

TEST(CallThread, CarriesTheExceptionBack) {
  CallThread thread([] { throw std::runtime_error("from the work"); });
  const std::exception_ptr error = thread.Join();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(MessageOf(error), "from the work");
  EXPECT_EQ(thread.Join(), nullptr) << "carried once";
}

TEST(CallThread, RunsOnTheCallingThreadWhenNoThreadCanBeStarted) {
  // No address space holds such a stack.
  const std::size_t impossible = std::size_t{1} << 62;
  const pthread_t caller = pthread_self();
  // Asked not to run there, the work does not run at all.
  for (const bool runHere : {true, false}) {
    SCOPED_TRACE(runHere ? "run here" : "not here");
    bool ran = false, here = false;
    CallThread thread(
        [&] {
          ran = true;
          here = pthread_equal(pthread_self(), caller);
          // The exception has to be held for Join: if it left the constructor, the checks below
          // would not be reached.
          throw std::runtime_error("still carried");
        },
        impossible, runHere);
    EXPECT_FALSE(thread.Started());
    EXPECT_EQ(ran, runHere);
    EXPECT_EQ(here, runHere) << "the work ran in the constructor, on the calling thread";
    // With no thread started there is nothing to wait for, whether the work ran or was skipped, so
    // even a zero timeout reports it done.
    EXPECT_TRUE(thread.WaitFor(0ms));
    if (runHere) EXPECT_EQ(MessageOf(thread.Join()), "still carried");
    else EXPECT_EQ(thread.Join(), nullptr);
  }
}

TEST(CallThread, WaitForReturnsAtItsTimeoutAndWhenTheWorkIsDone) {
  // Declared before the thread, so it outlives the destructor's join and the work never polls a
  // dead flag.
  std::atomic<bool> release{false};
  CallThread thread([&] {
    for (int i = 0; i < 10000 && !release.load(); ++i) std::this_thread::sleep_for(1ms);
  });
  EXPECT_FALSE(thread.WaitFor(30ms));
  release = true;
  EXPECT_TRUE(thread.WaitFor(10s));
  EXPECT_EQ(thread.Join(), nullptr);
}

TEST(CallThread, NoThreadOutlivesItsCall) {
  const int before = fbtest::ThreadsOfThisProcess();
  // The two remainders cover every pairing: 0 throws and is joined, 3 throws and is left to the
  // destructor, 2 ends quietly and is joined, 1 ends quietly and is left.
  for (int i = 0; i < 300; ++i) {
    CallThread thread([i] {
      if (i % 3 == 0) throw std::runtime_error("failing work");
    });
    if (i % 2 == 0) thread.Join();  // the others are joined by the destructor
  }
  EXPECT_EQ(fbtest::ThreadsOfThisProcess(), before);
}

TEST(RunCall, CancelsAtTheDeadlineThenAbortsUntilTheWorkUnwinds) {
  struct Case {
    const char* name;
    int abortsUntilUnwound;  // 0: the raise alone ends the work
    // One false for the raise, then one true per abort needed: 3 aborts give false, true, true,
    // true.
    std::vector<bool> wantCancels;
  } cases[] = {
      {"the raise ends it", 0, {false}},
      {"one abort ends it", 1, {false, true}},
      {"the third abort ends it", 3, {false, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<bool> cancels;
    // Atomic because the work polls both flags while the cancel callback sets them.
    std::atomic<int> aborts{0};
    std::atomic<bool> raised{false};
    const auto start = std::chrono::steady_clock::now();
    const std::exception_ptr error = rrdexport::RunCall(
        [&] {
          // Bounded: 10 s at most whatever the cancels do.
          for (int i = 0; i < 10000; ++i) {
            // raised is needed too: with 0 aborts wanted, the count alone would let the work throw
            // at once, before the deadline.
            if (raised && aborts >= c.abortsUntilUnwound) throw std::runtime_error("unwound");
            std::this_thread::sleep_for(1ms);
          }
        },
        100ms,
        [&](bool abort) {
          std::lock_guard<std::mutex> lock(mutex);
          // Recorded before the flag is set, so the entry is in the list before the work can see
          // the flag and unwind.
          cancels.push_back(abort);
          if (abort) ++aborts; else raised = true;
        },
        300ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(MessageOf(error), "unwound");
    EXPECT_EQ(cancels, c.wantCancels);
    EXPECT_GE(elapsed, 100ms);
    // Well under the 10 s the work would take if no cancel reached it.
    EXPECT_LT(elapsed, 5s);
  }
}

TEST(RunCall, WithoutATimeoutNeverCancels) {
  int cancels = 0;
  // The last argument, 1 ms, is far shorter than the 50 ms of work, so treating it as a deadline
  // would show up as a cancel.
  const std::exception_ptr error = rrdexport::RunCall(
      [] { std::this_thread::sleep_for(50ms); }, std::nullopt, [&](bool) { ++cancels; }, 1ms);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(cancels, 0);
}

}  // namespace
