// The object path's status and the ends of the interfaces it owns.
#include "dbaccess/objects.h"

#include <cstring>
#include <new>

namespace dbaccess::detail {

namespace {

// The entries one cluster of a status vector takes.
unsigned ClusterSize(ISC_STATUS type) { return type == isc_arg_cstring ? 3 : 2; }

bool HoldsText(ISC_STATUS type) {
  return type == isc_arg_string || type == isc_arg_interpreted || type == isc_arg_sql_state;
}

// The whole clusters of `from` (up to isc_arg_end or `count` entries) that
// fit in `space` entries with the end mark; the number of entries taken.
// The legacy calls cut their vectors by the same rule.
unsigned WholeClusters(const intptr_t* from, unsigned count, unsigned space) {
  unsigned taken = 0;
  for (unsigned i = 0; i < count && from[i] != isc_arg_end;) {
    i += ClusterSize(from[i]);
    if (i > space - 1) break;
    taken = i;
  }
  return taken;
}

unsigned Length(const intptr_t* v) {
  unsigned n = 0;
  while (v[n] != isc_arg_end) n += ClusterSize(v[n]);
  return n;
}

}  // namespace

void ObjectStatus::Part::Clear() noexcept {
  v[0] = isc_arg_gds;
  v[1] = 0;
  v[2] = isc_arg_end;
  text.clear();
}

void ObjectStatus::Part::Set(unsigned length, const intptr_t* value) noexcept {
  if (value == nullptr) {
    Clear();
    return;
  }
  // The strings are the caller's, valid only during the call, and may be
  // this very status's own: everything is copied aside first, the strings
  // into a new buffer, and pointed at once that buffer is in its place.
  const unsigned n = WholeClusters(value, length, ISC_STATUS_LENGTH);
  ISC_STATUS entries[ISC_STATUS_LENGTH];
  std::memcpy(entries, value, n * sizeof *entries);
  bool copiedText[ISC_STATUS_LENGTH] = {};  // the entry is an offset into `copied`
  std::string copied;
  try {
    for (unsigned i = 0; i < n; i += ClusterSize(entries[i])) {
      const ISC_STATUS type = entries[i];
      if (type == isc_arg_cstring) {
        const char* from = reinterpret_cast<const char*>(entries[i + 2]);
        const std::size_t at = copied.size();
        if (from != nullptr)
          copied.append(from, static_cast<std::size_t>(entries[i + 1]));
        else
          entries[i + 1] = 0;
        copied.push_back('\0');
        entries[i + 2] = static_cast<ISC_STATUS>(at);
        copiedText[i + 2] = true;
      } else if (HoldsText(type) && entries[i + 1] != 0) {
        const std::size_t at = copied.size();
        copied.append(reinterpret_cast<const char*>(entries[i + 1]));
        copied.push_back('\0');
        entries[i + 1] = static_cast<ISC_STATUS>(at);
        copiedText[i + 1] = true;
      }
    }
  } catch (...) {
    Clear();
    v[1] = isc_virmemexh;
    return;
  }
  text.swap(copied);
  for (unsigned i = 0; i < n; ++i)
    v[i] = copiedText[i] ? reinterpret_cast<intptr_t>(text.data() + entries[i]) : entries[i];
  v[n] = isc_arg_end;
}

void ObjectStatus::init() {
  errors_.Clear();
  warnings_.Clear();
  state_ = 0;
}

void ObjectStatus::dispose() {
  if (heap_) delete this;
}

void ObjectStatus::setErrors2(unsigned length, const intptr_t* value) {
  errors_.Set(length, value);
  state_ = errors_.v[1] != 0 ? state_ | STATE_ERRORS : state_ & ~STATE_ERRORS;
}

void ObjectStatus::setWarnings2(unsigned length, const intptr_t* value) {
  warnings_.Set(length, value);
  state_ = warnings_.v[1] != 0 ? state_ | STATE_WARNINGS : state_ & ~STATE_WARNINGS;
}

void ObjectStatus::setErrors(const intptr_t* value) {
  setErrors2(value == nullptr ? 0 : Length(value), value);
}

void ObjectStatus::setWarnings(const intptr_t* value) {
  setWarnings2(value == nullptr ? 0 : Length(value), value);
}

fb::IStatus* ObjectStatus::clone() const {
  ObjectStatus* copy = new (std::nothrow) ObjectStatus;
  if (copy == nullptr) return nullptr;
  copy->heap_ = true;
  if (state_ & STATE_ERRORS) copy->setErrors(errors_.v);
  if (state_ & STATE_WARNINGS) copy->setWarnings(warnings_.v);
  return copy;
}

void ObjectStatus::catchException(fb::IStatus*) noexcept {}

void ObjectStatus::setVersionError(fb::IStatus* status, const char* interfaceName,
                                   unsigned currentVersion, unsigned expectedVersion) noexcept {
  const intptr_t codes[] = {isc_arg_gds,    isc_interface_version_too_old,
                            isc_arg_number, static_cast<intptr_t>(expectedVersion),
                            isc_arg_number, static_cast<intptr_t>(currentVersion),
                            isc_arg_string, reinterpret_cast<intptr_t>(interfaceName),
                            isc_arg_end};
  status->setErrors(codes);
}

const ISC_STATUS* ObjectStatus::Vector() noexcept {
  // Errors first, then the warnings in the space left, as the legacy calls
  // merge them.
  unsigned copied = 0;
  unsigned space = ISC_STATUS_LENGTH;
  ISC_STATUS* to = merged_;
  auto copy = [&](const ISC_STATUS* from) {
    const unsigned n = WholeClusters(from, ISC_STATUS_LENGTH, space);
    std::memcpy(to, from, n * sizeof *to);
    to[n] = isc_arg_end;
    return n;
  };
  if (state_ & STATE_ERRORS) {
    copied = copy(errors_.v);
    to += copied;
    space -= copied;
  }
  if (state_ & STATE_WARNINGS) {
    if (copied == 0) {
      to[0] = isc_arg_gds;
      to[1] = 0;
      to += 2;
      space -= 2;
      copied = 2;
    }
    copied += copy(warnings_.v);
  }
  if (copied == 0) {
    merged_[0] = isc_arg_gds;
    merged_[1] = 0;
    merged_[2] = isc_arg_end;
  }
  return merged_;
}

namespace {

// The end an owner gives what it still holds: the end call, and our
// reference let go when that fails.
template <class I, void (I::*End)(ObjectStatus*)>
void EndOrRelease(I* object) noexcept {
  ObjectStatus status;
  (object->*End)(&status);
  if (status.Failed()) object->release();
}

}  // namespace

void EndAttachment(fb::IAttachment* a) noexcept {
  EndOrRelease<fb::IAttachment, &fb::IAttachment::detach<ObjectStatus>>(a);
}
void EndTransaction(fb::ITransaction* t) noexcept {
  EndOrRelease<fb::ITransaction, &fb::ITransaction::rollback<ObjectStatus>>(t);
}
void EndStatement(fb::IStatement* s) noexcept {
  EndOrRelease<fb::IStatement, &fb::IStatement::free<ObjectStatus>>(s);
}
void EndResultSet(fb::IResultSet* r) noexcept {
  EndOrRelease<fb::IResultSet, &fb::IResultSet::close<ObjectStatus>>(r);
}
void EndBlob(fb::IBlob* b) noexcept { EndOrRelease<fb::IBlob, &fb::IBlob::close<ObjectStatus>>(b); }
void EndMetadata(fb::IMessageMetadata* m) noexcept { m->release(); }
void EndProvider(fb::IProvider* p) noexcept { p->release(); }
void EndMetadataBuilder(fb::IMetadataBuilder* b) noexcept { b->release(); }

}  // namespace dbaccess::detail
