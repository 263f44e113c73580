// A call's thread on POSIX systems.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <utility>

#include "export/call_thread.h"

namespace rrdexport {

namespace {

// The signals a fault of the thread itself raises: blocking them would make
// the fault undefined instead of fatal.
constexpr int kSynchronous[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

timespec MonotonicAfter(std::chrono::milliseconds timeout) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  const auto ms = timeout.count() < 0 ? 0 : timeout.count();
  t.tv_sec += static_cast<time_t>(ms / 1000);
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

}  // namespace

struct CallThread::State {
  std::function<void()> work;
  std::exception_ptr error;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t doneCondition{};
  bool done = false;  // under `mutex`
  bool started = false;
  bool joined = false;
  pthread_t thread{};

  State() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Waits are measured on the monotonic clock: a clock change moves no deadline.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&doneCondition, &attr);
    pthread_condattr_destroy(&attr);
  }
  ~State() {
    pthread_cond_destroy(&doneCondition);
    pthread_mutex_destroy(&mutex);
  }

  void Run() noexcept { error = RunCarrying(work); }

  static void* Main(void* arg) {
    State& s = *static_cast<State*>(arg);
    s.Run();
    pthread_mutex_lock(&s.mutex);
    s.done = true;
    pthread_cond_broadcast(&s.doneCondition);
    pthread_mutex_unlock(&s.mutex);
    return nullptr;
  }
};

CallThread::CallThread(std::function<void()> work, std::size_t stackSize, bool runHere)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.work = std::move(work);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, stackSize) == 0) {
      // The thread inherits the mask it is created under: blocked from its
      // first instruction. The caller's own mask comes back at once.
      sigset_t blocked, previous;
      sigfillset(&blocked);
      for (int signal : kSynchronous) sigdelset(&blocked, signal);
      if (pthread_sigmask(SIG_BLOCK, &blocked, &previous) == 0) {
        s.started = pthread_create(&s.thread, &attr, &State::Main, &s) == 0;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      }
    }
    pthread_attr_destroy(&attr);
  }
  if (!s.started) {
    if (runHere) s.Run();
    s.done = true;
  }
}

CallThread::~CallThread() { Join(); }

unsigned UsableProcessors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n < 1 ? 1u : static_cast<unsigned>(n);
}

bool CallThread::Started() const noexcept { return state_->started; }

bool CallThread::WaitFor(std::chrono::milliseconds timeout) noexcept {
  State& s = *state_;
  if (!s.started || s.joined) return true;
  const timespec deadline = MonotonicAfter(timeout);
  pthread_mutex_lock(&s.mutex);
  while (!s.done && pthread_cond_timedwait(&s.doneCondition, &s.mutex, &deadline) == 0) {
  }
  const bool done = s.done;
  pthread_mutex_unlock(&s.mutex);
  return done;
}

std::exception_ptr CallThread::Join() noexcept {
  State& s = *state_;
  if (s.started && !s.joined) {
    pthread_join(s.thread, nullptr);
    s.joined = true;
  }
  return std::exchange(s.error, nullptr);
}

}  // namespace rrdexport
