#include "dbaccess/sqlda.h"

#include <string>

#include "dbaccess/errors.h"

namespace dbaccess::detail {

namespace {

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

}  // namespace

void Sqlda::Allocate(int n) {
  storage_.assign(XSQLDA_LENGTH(n < 1 ? 1 : n), 0);
  XSQLDA* d = get();
  d->version = SQLDA_VERSION1;
  d->sqln = static_cast<ISC_SHORT>(n);
  d->sqld = static_cast<ISC_SHORT>(n);
  data_.clear();
  nulls_.clear();
}

void Sqlda::Reset() {
  storage_.clear();
  data_.clear();
  nulls_.clear();
}

void Sqlda::CheckDescribed() {
  for (int i = 0; i < count(); ++i) {
    const int code = var(i).sqltype & ~1;
    if (!KnownType(code))
      throw EIBClientError("Unknown SQL Data type (" + std::to_string(code) + ")");
  }
  AllocateBuffers();
}

void Sqlda::AllocateBuffers() {
  const int n = count();
  std::size_t total = 0;
  std::vector<std::size_t> offsets(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    XSQLVAR& v = var(i);
    std::size_t len = static_cast<std::size_t>(v.sqllen < 1 ? 1 : v.sqllen);
    if ((v.sqltype & ~1) == SQL_VARYING) len = static_cast<std::size_t>(v.sqllen) + 2;
    offsets[static_cast<std::size_t>(i)] = total;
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

void Sqlda::BindAllNull() {
  for (int i = 0; i < count(); ++i) {
    XSQLVAR& v = var(i);
    v.sqltype = static_cast<ISC_SHORT>(v.sqltype | 1);
    v.sqlind = &nulls_[static_cast<std::size_t>(i)];
    nulls_[static_cast<std::size_t>(i)] = -1;
  }
}

}  // namespace dbaccess::detail
