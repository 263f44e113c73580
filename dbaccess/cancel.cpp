// Cancelling a connection's running client call from another thread.
#include "dbaccess/cancel.h"

#include <cstdint>
#include <cstring>

#include "dbaccess/internal.h"
#include "dbaccess/objects.h"

namespace dbaccess {

namespace detail {

std::uintptr_t HandleBits(FB_API_HANDLE handle) {
  static_assert(sizeof(FB_API_HANDLE) <= sizeof(std::uintptr_t));
  std::uintptr_t bits = 0;
  std::memcpy(&bits, &handle, sizeof handle);
  return bits;
}

}  // namespace detail

void TCallCancel::Cancel(bool abort) noexcept {
  cancelled_.store(true, std::memory_order_release);
  // Held across the client call, so the connection cannot let the handle go
  // (and another attachment take its number) in between.
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle_ == 0) return;
  const int option = abort ? fb_cancel_abort : fb_cancel_raise;
  if (detail::ObjectPath()) {
    // The connection withdraws the attachment before it can go.
    detail::ObjectStatus status;
    reinterpret_cast<detail::fb::IAttachment*>(handle_)->cancelOperation(&status, option);
    return;
  }
  // A client library without the entry point: the work stops at its next check.
  const auto cancel = detail::Client().cancel_operation;
  if (cancel == nullptr) return;
  FB_API_HANDLE handle{};
  std::memcpy(&handle, &handle_, sizeof handle);
  detail::CleanupStatus status;
  cancel(status.get(), &handle, option);
}

void TCallCancel::Attached(std::uintptr_t handle) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  handle_ = handle;
}

void TCallCancel::Detached() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  handle_ = 0;
}

}  // namespace dbaccess
