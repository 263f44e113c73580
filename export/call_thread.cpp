// Waiting for a call's thread with a deadline; the thread itself is the
// platform's (call_thread_posix.cpp, call_thread_win.cpp).
#include "export/call_thread.h"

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
                           std::chrono::milliseconds abortAfter) {
  CallThread thread(std::move(work));
  if (timeout && !thread.WaitFor(*timeout)) {
    cancel(false);
    while (!thread.WaitFor(abortAfter)) cancel(true);
  }
  return thread.Join();
}

}  // namespace rrdexport
