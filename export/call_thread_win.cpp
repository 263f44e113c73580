// A call's thread on Windows.
#include <windows.h>

#include <utility>

#include "export/call_thread.h"

namespace rrdexport {

// The thread holds a plain pointer to this, so it must not be freed before Join has seen the
// thread end.
struct CallThread::State {
  std::function<void()> work;
  std::exception_ptr error;
  LCID locale = 0;
  HANDLE thread = nullptr;
  bool joined = false;

  void Run() noexcept { error = RunCarrying(work); }

  static DWORD WINAPI Main(LPVOID arg) {
    State& s = *static_cast<State*>(arg);
    // Code page conversions in the client follow the thread's locale.
    SetThreadLocale(s.locale);
    s.Run();
    return 0;
  }
};

CallThread::CallThread(std::function<void()> work, std::size_t stackSize, bool runHere)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.work = std::move(work);
  s.locale = GetThreadLocale();
  // Without the flag, `stackSize` would be the memory committed at the start, not the address
  // space reserved.
  s.thread = CreateThread(nullptr, stackSize, &State::Main, &s,
                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (s.thread == nullptr && runHere) s.Run();
}

CallThread::~CallThread() { Join(); }

unsigned UsableProcessors() noexcept {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  unsigned n = 0;
  // Each round clears the lowest set bit, so binary 1011 takes three rounds.
  for (; process != 0; process &= process - 1) ++n;
  return n < 1 ? 1u : n;
}

bool CallThread::Started() const noexcept { return state_->thread != nullptr; }

bool CallThread::WaitFor(std::chrono::milliseconds timeout) noexcept {
  State& s = *state_;
  if (s.thread == nullptr || s.joined) return true;
  const auto ms = timeout.count() < 0 ? 0 : timeout.count();
  // Capped below INFINITE, so that a huge timeout still ends.
  return WaitForSingleObject(s.thread, ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms)) ==
         WAIT_OBJECT_0;
}

std::exception_ptr CallThread::Join() noexcept {
  State& s = *state_;
  if (s.thread != nullptr && !s.joined) {
    // Once the thread has ended its writes are visible, so `error` needs no lock.
    WaitForSingleObject(s.thread, INFINITE);
    CloseHandle(s.thread);
    s.joined = true;
  }
  // Hands the exception over; a later Join, such as the destructor's, gets null.
  return std::exchange(s.error, nullptr);
}

}  // namespace rrdexport
