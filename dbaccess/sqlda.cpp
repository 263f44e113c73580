/*
 * Lays out the memory behind a statement's descriptor entries and moves fetched rows out of it.
 * Allocate comes first and sizes the entry list; then either CheckDescribed gives a legacy
 * description padded data and a separate indicator array, or DescribeMessage fills the entries
 * from metadata and places data and indicators in one message. Row copies and NULL binding tell
 * the two layouts apart by whether nulls_ or nullOffsets_ holds anything.
 */
#include "dbaccess/sqlda.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dbaccess/errors.h"

namespace dbaccess::detail {

namespace {

// Expects the code without its low bit, which marks a nullable column: 449 has to arrive as 448,
// SQL_VARYING.
bool KnownType(int code) {
  switch (code) {
    case SQL_VARYING: case SQL_TEXT: case SQL_DOUBLE: case SQL_FLOAT: case SQL_LONG:
    case SQL_SHORT: case SQL_TIMESTAMP: case SQL_BLOB: case SQL_D_FLOAT: case SQL_ARRAY:
    case SQL_QUAD: case SQL_TYPE_TIME: case SQL_TYPE_DATE: case SQL_INT64:
    case kSqlBoolean: case kSqlInt128:
      return true;
    default:
      return false;
  }
}

// Firebird 4's decimal floating point, sent by a bound value's text.
bool InputOnlyType(int code) {
  return code == SQL_NULL || code == kSqlDecFloat16 || code == kSqlDecFloat34;
}

}  // namespace

void Sqlda::Allocate(int n) {
  storage_.assign(XSQLDA_LENGTH(n < 1 ? 1 : n), 0);
  XSQLDA* d = get();
  d->version = SQLDA_VERSION1;
  d->sqln = static_cast<ISC_SHORT>(n);
  d->sqld = static_cast<ISC_SHORT>(n);
  data_.clear();
  nulls_.clear();
  nullOffsets_.clear();
  // Cleared with the rest, so MarkInput has to follow Allocate, not precede it.
  input_ = false;
}

void Sqlda::Reset() {
  input_ = false;
  storage_.clear();
  data_.clear();
  nulls_.clear();
  nullOffsets_.clear();
}

void Sqlda::CheckTypes() const {
  const XSQLDA* d = reinterpret_cast<const XSQLDA*>(storage_.data());
  for (int i = 0; i < (storage_.empty() ? 0 : d->sqln); ++i) {
    const int code = d->sqlvar[i].sqltype & ~1;
    if (!KnownType(code) && !(input_ && InputOnlyType(code)))
      throw EIBClientError("Unknown SQL Data type (" + std::to_string(code) + ")");
  }
}

void Sqlda::CheckDescribed() {
  CheckTypes();
  AllocateBuffers();
}

void Sqlda::DescribeMessage(fb::IMessageMetadata* meta) {
  ObjectStatus status;
  // Every metadata call reports through the status like any other.
  auto checked = [&status](auto value) {
    // The metadata call is the argument, so it has already run and filled the status when this
    // check raises its error.
    status.Check();
    return value;
  };
  const int n = count();
  const int described = static_cast<int>(checked(meta->getCount(&status)));
  get()->sqld = static_cast<ISC_SHORT>(described);
  // sqld takes the full number of columns, but only allocated entries are filled: with 3 allocated
  // and 5 described, sqld is 5 and the loop stops after 3.
  for (int i = 0; i < n && i < described; ++i) {
    XSQLVAR& v = var(i);
    const unsigned at = static_cast<unsigned>(i);
    const unsigned type = checked(meta->getType(&status, at));
    const bool nullable = checked(meta->isNullable(&status, at));
    v.sqltype = static_cast<ISC_SHORT>(type | (nullable ? 1u : 0u));
    v.sqlsubtype = static_cast<ISC_SHORT>(checked(meta->getSubType(&status, at)));
    v.sqllen = static_cast<ISC_SHORT>(checked(meta->getLength(&status, at)));
    v.sqlscale = static_cast<ISC_SHORT>(checked(meta->getScale(&status, at)));
    // As the legacy describe copies it: cut to the field, ended by a zero,
    // with the length of the whole name.
    const char* alias = checked(meta->getAlias(&status, at));
    const std::size_t length = alias == nullptr ? 0 : std::strlen(alias);
    const std::size_t kept = std::min(length, sizeof v.aliasname - 1);
    std::memcpy(v.aliasname, alias == nullptr ? "" : alias, kept);
    v.aliasname[kept] = '\0';
    v.aliasname_length = static_cast<ISC_SHORT>(length);
  }
  CheckTypes();
  const unsigned length = checked(meta->getMessageLength(&status));
  data_.assign(length == 0 ? 1 : length, 0);
  nullOffsets_.assign(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n && i < described; ++i) {
    XSQLVAR& v = var(i);
    const unsigned at = static_cast<unsigned>(i);
    const unsigned offset = checked(meta->getOffset(&status, at));
    const unsigned nullOffset = checked(meta->getNullOffset(&status, at));
    // The client's layout, yet never trusted to stay inside the buffer.
    std::size_t size = static_cast<std::size_t>(v.sqllen < 1 ? 1 : v.sqllen);
    if ((v.sqltype & ~1) == SQL_VARYING) size += 2;
    if (offset + size > data_.size() || nullOffset + sizeof(ISC_SHORT) > data_.size())
      throw EIBClientError("Unknown error");
    v.sqldata = reinterpret_cast<ISC_SCHAR*>(data_.data() + offset);
    v.sqlind = (v.sqltype & 1) ? reinterpret_cast<ISC_SHORT*>(data_.data() + nullOffset) : nullptr;
    // Kept even for a column that is not nullable, whose sqlind is null, because BindAllNull needs
    // the place.
    nullOffsets_[static_cast<std::size_t>(i)] = nullOffset;
  }
}

void Sqlda::AllocateBuffers() {
  const int n = count();
  std::size_t total = 0;
  // Offsets are collected first and become pointers once data_ has its final size, since growing
  // the vector could move its memory.
  std::vector<std::size_t> offsets(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    XSQLVAR& v = var(i);
    std::size_t len = static_cast<std::size_t>(v.sqllen < 1 ? 1 : v.sqllen);
    if ((v.sqltype & ~1) == SQL_VARYING) len = static_cast<std::size_t>(v.sqllen) + 2;
    offsets[static_cast<std::size_t>(i)] = total;
    // Each entry starts at a multiple of 8: a varying of sqllen 10 needs 12 bytes and takes 16.
    total += (len + 7) & ~static_cast<std::size_t>(7);
  }
  data_.assign(total == 0 ? 1 : total, 0);
  nulls_.assign(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    XSQLVAR& v = var(i);
    v.sqldata = reinterpret_cast<ISC_SCHAR*>(data_.data() + offsets[static_cast<std::size_t>(i)]);
    v.sqlind = (v.sqltype & 1) ? &nulls_[static_cast<std::size_t>(i)] : nullptr;
  }
}

namespace {

constexpr std::size_t Aligned(std::size_t n) { return (n + 7) & ~static_cast<std::size_t>(7); }

}  // namespace

std::size_t Sqlda::RowSize() const {
  // With 24 bytes of data and two indicators, whose 4 bytes are padded to 8, a row takes 32. In
  // the message layout nulls_ is empty and adds nothing.
  return Aligned(data_.size()) + Aligned(nulls_.size() * sizeof(ISC_SHORT));
}

void Sqlda::CopyRow(unsigned char* to) const {
  std::memcpy(to, data_.data(), data_.size());
  if (!nulls_.empty())
    std::memcpy(to + Aligned(data_.size()), nulls_.data(), nulls_.size() * sizeof(ISC_SHORT));
}

std::size_t Sqlda::DataOffset(int i) {
  return static_cast<std::size_t>(reinterpret_cast<unsigned char*>(var(i).sqldata) - data_.data());
}

std::size_t Sqlda::NullOffset(int i) {
  const ISC_SHORT* ind = var(i).sqlind;
  if (ind == nullptr) return static_cast<std::size_t>(-1);
  // An indicator inside nulls_ follows the padded data in a copy: the second one, after 24 bytes
  // of data, is at 26. Any other lies in the message, so its offset is counted from the start of
  // data_.
  if (!nulls_.empty() && ind >= nulls_.data() && ind < nulls_.data() + nulls_.size())
    return Aligned(data_.size()) + static_cast<std::size_t>(ind - nulls_.data()) * sizeof(ISC_SHORT);
  return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(ind) - data_.data());
}

void Sqlda::BindAllNull() {
  // In the message layout the -1 is written into the message itself, and the entry's type stays as
  // described.
  if (!nullOffsets_.empty()) {
    for (int i = 0; i < count(); ++i) {
      XSQLVAR& v = var(i);
      v.sqlind = reinterpret_cast<ISC_SHORT*>(data_.data() + nullOffsets_[static_cast<std::size_t>(i)]);
      *v.sqlind = -1;
    }
    return;
  }
  for (int i = 0; i < count(); ++i) {
    XSQLVAR& v = var(i);
    // The low bit makes the entry nullable, so that its indicator counts even where the parameter
    // was described as not nullable.
    v.sqltype = static_cast<ISC_SHORT>(v.sqltype | 1);
    v.sqlind = &nulls_[static_cast<std::size_t>(i)];
    nulls_[static_cast<std::size_t>(i)] = -1;
  }
}

}  // namespace dbaccess::detail
