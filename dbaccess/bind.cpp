/*
 * Turns a parameter value into what is sent for a statement's marker. BoundTypeOf picks the SQL
 * type and length from the value's kind and the marker's described type, and WriteValue then lays
 * the value out in the marker's buffers for that type. Both need the same value, because the
 * length chosen first has to cover the bytes written later. Blob content does not pass through
 * here: WriteValue stores the id of a blob created beforehand.
 */
#include "dbaccess/bind.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "dbaccess/errors.h"
#include "dbaccess/sqlda.h"

namespace dbaccess::detail {

namespace {

// The longest text SQL_VARYING can carry.
constexpr std::size_t kMaxVarying = 32765;
// 30.12.1899 as the client's day count (from 17.11.1858).
constexpr std::int32_t kClientDayOf18991230 = 15018;

bool ExactNumeric(int code) {
  switch (code) {
    case SQL_SHORT: case SQL_LONG: case SQL_INT64: case kSqlInt128:
    case kSqlDecFloat16: case kSqlDecFloat34:
      return true;
    default:
      return false;
  }
}

BoundType Plain(short type, short length) {
  BoundType t;
  t.type = type;
  t.length = length;
  return t;
}

}  // namespace

// The view points into `buffer` and has no terminating zero. 32 bytes hold the longest result, 24
// characters as in -2.2250738585072014e-308.
std::string_view ShortestText(double value, char (&buffer)[32]) {
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer));
}

BoundType BoundTypeOf(const XSQLVAR& described, const ParamValue& value) {
  // The low bit of sqltype is the nullable flag: SQL_LONG is 496 or, nullable, 497, and both must
  // give the same code.
  const int code = described.sqltype & ~1;
  using Kind = ParamValue::Kind;
  switch (value.kind) {
    case Kind::kNull: {
      BoundType t;
      t.keep = true;
      return t;
    }
    case Kind::kInteger:
      return Plain(SQL_INT64, 8);
    case Kind::kDouble:
      // Through its shortest text an exact column gets the digits the
      // caller wrote, not the binary fraction nearest to them.
      if (ExactNumeric(code)) {
        char number[32];
        // 0.1 goes as three characters, so the length is 3; WriteValue formats the number again
        // and gets the same text.
        return Plain(SQL_VARYING, static_cast<short>(ShortestText(value.real, number).size()));
      }
      return Plain(SQL_DOUBLE, 8);
    case Kind::kBoolean:
      return Plain(static_cast<short>(kSqlBoolean), 1);
    case Kind::kTimestamp:
      if (code == SQL_TYPE_DATE) return Plain(SQL_TYPE_DATE, 4);
      if (code == SQL_TYPE_TIME) return Plain(SQL_TYPE_TIME, 4);
      return Plain(SQL_TIMESTAMP, 8);
    case Kind::kText:
    case Kind::kBytes:
      break;
  }
  if (code == SQL_BLOB) {
    BoundType t = Plain(SQL_BLOB, 8);
    t.blob = true;
    return t;
  }
  if (value.bytes.size() > kMaxVarying)
    throw EIBClientError("Parameter \"" + value.name + "\": a value of more than 32765 bytes "
                         "can only be sent to a BLOB");
  // The check above keeps the size within a short, which ends at 32767.
  BoundType t = Plain(SQL_VARYING, static_cast<short>(value.bytes.size()));
  if (value.kind == Kind::kBytes)
    t.set = TextSet::kOctets;
  else if (code == SQL_VARYING || code == SQL_TEXT)
    t.set = TextSet::kDescribed;
  return t;
}

void WriteValue(XSQLVAR& v, const BoundType& type, const ParamValue& value,
                const std::uint8_t (&blobId)[8]) {
  const bool null = value.kind == ParamValue::Kind::kNull;
  // A NULL is told by the indicator alone; the data stays untouched.
  if (v.sqlind != nullptr) *v.sqlind = null ? -1 : 0;
  if (null) return;
  char* data = v.sqldata;
  switch (type.type) {
    case SQL_INT64:
      std::memcpy(data, &value.integer, sizeof value.integer);
      return;
    case SQL_DOUBLE:
      std::memcpy(data, &value.real, sizeof value.real);
      return;
    case kSqlBoolean:
      *data = value.flag ? 1 : 0;
      return;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP: {
      // Day 0 becomes 15018, and day 1, 31.12.1899, becomes 15019.
      const ISC_DATE date = value.days + kClientDayOf18991230;
      const ISC_TIME time = value.time;
      if (type.type != SQL_TYPE_TIME) std::memcpy(data, &date, sizeof date);
      if (type.type == SQL_TYPE_TIME) std::memcpy(data, &time, sizeof time);
      if (type.type == SQL_TIMESTAMP) std::memcpy(data + sizeof date, &time, sizeof time);
      return;
    }
    case SQL_BLOB:
      std::memcpy(data, blobId, sizeof blobId);
      return;
    case SQL_VARYING: {
      char number[32];
      std::string_view bytes = value.bytes;
      if (value.kind == ParamValue::Kind::kDouble) bytes = ShortestText(value.real, number);
      // The text follows a two-byte count without a terminator, so the buffer needs two bytes more
      // than the declared length.
      const auto length = static_cast<unsigned short>(bytes.size());
      std::memcpy(data, &length, sizeof length);
      std::memcpy(data + sizeof length, bytes.data(), bytes.size());
      return;
    }
    default:
      return;
  }
}

}  // namespace dbaccess::detail
