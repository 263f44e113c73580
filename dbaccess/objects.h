// Inside the database access layer only: the client library's object
// interfaces (firebird/Interface.h), used wherever the loaded library offers
// them. Never include this from a header another layer sees.
#pragma once

#include <firebird/Interface.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "dbaccess/internal.h"

namespace dbaccess::detail {

namespace fb = Firebird;

#if defined(_WIN32)
// Firebird's client DLLs are built from this header: every method of the
// interfaces is a plain function pointer taking the object first, CLOOP_CARG
// __cdecl (the caller pops the arguments). On 32-bit Windows that differs
// from the __stdcall of the legacy entry points, so it is checked here; on
// 64-bit Windows both name the one calling convention.
static_assert(std::is_same_v<decltype(fb::IAttachment::VTable::detach),
                             void(__cdecl*)(fb::IAttachment*, fb::IStatus*) noexcept>);
#endif

// The status every object call is given: our own, so that it needs neither
// the master's allocation nor a thread-local object. It keeps what the
// client reports as the legacy calls' 20-entry vector would hold it, strings
// copied, so the one status-vector rule reads it the same way.
class ObjectStatus final : public fb::IStatusImpl<ObjectStatus, ObjectStatus> {
 public:
  ObjectStatus() noexcept { init(); }
  ObjectStatus(const ObjectStatus&) = delete;
  ObjectStatus& operator=(const ObjectStatus&) = delete;

  bool Failed() const noexcept { return (state_ & STATE_ERRORS) != 0; }
  // The errors followed by the warnings, as the legacy calls hand them back
  // (ISC_STATUS_LENGTH entries at most); valid while this status is unchanged.
  const ISC_STATUS* Vector() noexcept;
  // The status-vector rule on Vector().
  [[noreturn]] void Raise() { RaiseServerError(Vector()); }
  void Check() {
    if (Failed()) Raise();
  }

  // What the interfaces' C++ wrappers ask of their status type.
  static void clearException(ObjectStatus* status) noexcept { status->init(); }
  static void checkException(ObjectStatus*) noexcept {}
  static void catchException(fb::IStatus* status) noexcept;
  static void setVersionError(fb::IStatus* status, const char* interfaceName,
                              unsigned currentVersion, unsigned expectedVersion) noexcept;

  // IStatus.
  void dispose() override;
  void init() override;
  unsigned getState() const override { return state_; }
  void setErrors2(unsigned length, const intptr_t* value) override;
  void setWarnings2(unsigned length, const intptr_t* value) override;
  void setErrors(const intptr_t* value) override;
  void setWarnings(const intptr_t* value) override;
  const intptr_t* getErrors() const override { return errors_.v; }
  const intptr_t* getWarnings() const override { return warnings_.v; }
  fb::IStatus* clone() const override;

 private:
  // One vector with its strings, cut to whole clusters of the legacy length.
  struct Part {
    ISC_STATUS v[ISC_STATUS_LENGTH] = {isc_arg_gds, 0, isc_arg_end};
    std::string text;
    void Set(unsigned length, const intptr_t* value) noexcept;
    void Clear() noexcept;
  };

  unsigned state_ = 0;
  bool heap_ = false;
  Part errors_;
  Part warnings_;
  ISC_STATUS merged_[ISC_STATUS_LENGTH];
};

// A Firebird interface owned from the moment the client hands it over; one
// still held on the way out is ended by `End` (ignoring errors, then released
// if ending failed), as the legacy handle of the same thing is.
template <class I, void (*End)(I*) noexcept>
class Owned {
 public:
  Owned() = default;
  explicit Owned(I* p) noexcept : p_(p) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      ReleaseQuietly();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Owned() { ReleaseQuietly(); }

  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Takes what a call handed back (null when it failed).
  void Reset(I* p) noexcept {
    ReleaseQuietly();
    p_ = p;
  }
  // The client released it already (a successful end).
  void Forget() noexcept { p_ = nullptr; }
  // Its end failed in a way that leaves nothing to end: our reference goes.
  void Abandon() noexcept {
    if (p_ != nullptr) std::exchange(p_, nullptr)->release();
  }
  void ReleaseQuietly() noexcept {
    if (p_ == nullptr) return;
    End(std::exchange(p_, nullptr));
  }

 private:
  I* p_ = nullptr;
};

// Takes into `owner` what a call handed back; raises the call's error.
template <class O, class I>
void Own(O& owner, I* handed, ObjectStatus& status) {
  owner.Reset(handed);
  if (status.Failed()) {
    owner.Abandon();
    status.Raise();
  }
}

void EndAttachment(fb::IAttachment* a) noexcept;
void EndTransaction(fb::ITransaction* t) noexcept;
void EndStatement(fb::IStatement* s) noexcept;
void EndResultSet(fb::IResultSet* r) noexcept;
void EndBlob(fb::IBlob* b) noexcept;
void EndMetadata(fb::IMessageMetadata* m) noexcept;
void EndProvider(fb::IProvider* p) noexcept;
void EndMetadataBuilder(fb::IMetadataBuilder* b) noexcept;

using AttachmentObject = Owned<fb::IAttachment, &EndAttachment>;
using TransactionObject = Owned<fb::ITransaction, &EndTransaction>;
using StatementObject = Owned<fb::IStatement, &EndStatement>;
using ResultSetObject = Owned<fb::IResultSet, &EndResultSet>;
using BlobObject = Owned<fb::IBlob, &EndBlob>;
using MetadataObject = Owned<fb::IMessageMetadata, &EndMetadata>;
using ProviderObject = Owned<fb::IProvider, &EndProvider>;
using MetadataBuilderObject = Owned<fb::IMetadataBuilder, &EndMetadataBuilder>;

// The master of the loaded client; null on the legacy path.
fb::IMaster* Master();

fb::IAttachment* AttachmentOf(TIBDatabase& database);
fb::ITransaction* TransactionOf(TIBTransaction& transaction);
// The transaction a statement run handed back: the same one, another, or
// none after a COMMIT or ROLLBACK statement (the old one is gone then).
void TransactionAfter(TIBTransaction& transaction, fb::ITransaction* after) noexcept;

// An interface pointer as the bits TCallCancel keeps.
inline std::uintptr_t ObjectBits(const void* object) {
  return reinterpret_cast<std::uintptr_t>(object);
}

}  // namespace dbaccess::detail
