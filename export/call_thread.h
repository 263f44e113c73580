// The database work of a call runs on a thread of its own: the embedded
// engine parses a long statement deep on the stack (a host thread may have
// 1 MB), and a signal the host uses must never land inside the client.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace rrdexport {

// Reserved, not committed: pages are taken as the stack grows.
constexpr std::size_t kCallStackSize =
    sizeof(void*) == 4 ? std::size_t{64} << 20 : std::size_t{256} << 20;

// One piece of work on a thread started for it, with a stack of `stackSize`
// bytes, every asynchronous signal blocked from its first instruction, and
// on Windows the starting thread's locale. The work's exception is carried
// back, never raised on the thread. The thread is joined before the object
// goes: none outlives its call. When no thread can be started, the work runs
// at once, in the constructor, on the calling thread, unless `runHere` is
// false: then it does not run at all (Started() says which).
class CallThread {
 public:
  explicit CallThread(std::function<void()> work, std::size_t stackSize = kCallStackSize,
                      bool runHere = true);
  ~CallThread();
  CallThread(const CallThread&) = delete;
  CallThread& operator=(const CallThread&) = delete;

  // Whether the work got a thread of its own.
  bool Started() const noexcept;
  // Waits until the work is done or `timeout` has passed; true when done.
  bool WaitFor(std::chrono::milliseconds timeout) noexcept;
  // Waits until the work is done and the thread has ended; the work's
  // exception, or null. Once only.
  std::exception_ptr Join() noexcept;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The processors this process may run on (at least 1).
unsigned UsableProcessors() noexcept;

// Runs `work` where it is called; its exception, or null. The thread's own
// catch: the exception is carried back, never let out of the thread.
std::exception_ptr RunCarrying(const std::function<void()>& work) noexcept;

// What the waiting thread does while the work runs: `show` once `first`
// has passed, then every `every`, until the work is done.
struct WaitTicker {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds every{500};
  std::function<void()> show;
};

// Runs `work` on a CallThread and waits for it. With a timeout: when it has
// passed, `cancel(false)`; then, while the work still runs, `cancel(true)`
// every `abortAfter`; the wait goes on until the work has unwound. With a
// ticker, the wait wakes for it. The work's exception, or null.
std::exception_ptr RunCall(std::function<void()> work,
                           std::optional<std::chrono::milliseconds> timeout,
                           const std::function<void(bool abort)>& cancel,
                           std::chrono::milliseconds abortAfter = std::chrono::seconds(3),
                           const WaitTicker* ticker = nullptr);

}  // namespace rrdexport
