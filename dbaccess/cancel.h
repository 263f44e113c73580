// Cancelling, from another thread, the client call a connection is running.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "dbaccess/errors.h"

namespace dbaccess {

class TIBDatabase;

// What a cancelled call raises where no client call reported the cancel;
// the one who cancelled says why.
class ECallCancelled : public EIBClientError {
 public:
  ECallCancelled() : EIBClientError("") {}
};

// Shared by the thread that runs a call's database work and the one that
// bounds it. The connection publishes its attachment here while it holds
// one (TIBDatabase::SetCancel).
class TCallCancel {
 public:
  TCallCancel() = default;
  TCallCancel(const TCallCancel&) = delete;
  TCallCancel& operator=(const TCallCancel&) = delete;

  // From any thread. Marks the work cancelled and, while an attachment is
  // held, asks the client library to cancel the call running on it: with
  // `abort` false the call fails with the server's "operation was
  // cancelled"; with `abort` true the client side of a remote connection is
  // closed (for a server that no longer answers).
  void Cancel(bool abort) noexcept;
  bool Cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
  // Where the work checks: raises ECallCancelled once cancelled.
  void ThrowIfCancelled() const {
    if (Cancelled()) throw ECallCancelled();
  }

  // The connection's side: the attachment it holds, and its end.
  void Attached(std::uintptr_t handle) noexcept;
  void Detached() noexcept;

 private:

  std::mutex mutex_;
  std::uintptr_t handle_ = 0;  // the attachment's handle, under mutex_
  std::atomic<bool> cancelled_{false};
};

}  // namespace dbaccess
