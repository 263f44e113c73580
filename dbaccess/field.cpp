/*
 * Maps the columns of a Firebird output descriptor to fields and turns each fetched value into
 * text or a date-time number. Describe runs once per field and fixes its kind through DefineField;
 * Decode then relies on that kind for every row and stores the value in the member that belongs to
 * it. Text, AsString and AsDateTime only read what Decode left. Strings stay views into the fetch
 * buffer and blobs stay ids until AsString asks the owning query for their contents, so both
 * depend on the query's state.
 */
#include "dbaccess/field.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

#include "dbaccess/errors.h"
#include "dbaccess/field_codec.h"
#include "dbaccess/sqlda.h"

namespace dbaccess {

namespace {

constexpr char kInvalidConversion[] = "Invalid data conversion";

struct FieldDef {
  TFieldType type = TFieldType::ftUnknown;
  int size = 0;
  int precision = 0;
  bool fixedChar = false;
};

// Chooses the field kind from the type, scale and subtype alone, never from data, so the answer is
// the same for every row.
FieldDef DefineField(const XSQLVAR& v) {
  const int scale = v.sqlscale;
  FieldDef f;
  // Scales are zero or negative powers of ten here. With `boundedBelow`, up to four decimals stay
  // exact: SQL_INT64 with scale -2 becomes ftBCD of size 2 and precision 18, but with scale -6 it
  // becomes ftFloat. SQL_SHORT passes false and stays ftBCD at any non-zero scale.
  auto scaled = [&](TFieldType unscaled, int precision, bool boundedBelow) {
    if (scale == 0) {
      f.type = unscaled;
    } else if (!boundedBelow || scale >= -4) {
      f.type = TFieldType::ftBCD;
      f.size = -scale;
      f.precision = precision;
    } else {
      f.type = TFieldType::ftFloat;
    }
  };
  // The lowest bit of sqltype only says whether the column may be NULL, so it is masked off before
  // types are compared.
  switch (v.sqltype & ~1) {
    case SQL_VARYING: f.type = TFieldType::ftString; f.size = v.sqllen; break;
    case SQL_TEXT: f.type = TFieldType::ftString; f.size = v.sqllen; f.fixedChar = true; break;
    case SQL_DOUBLE: case SQL_FLOAT: f.type = TFieldType::ftFloat; break;
    case SQL_LONG: scaled(TFieldType::ftInteger, 9, true); break;
    case SQL_SHORT: scaled(TFieldType::ftSmallint, 4, false); break;
    case SQL_INT64: scaled(TFieldType::ftLargeint, 18, true); break;
    case detail::kSqlInt128: scaled(TFieldType::ftLargeint, 38, true); break;
    case detail::kSqlBoolean: f.type = TFieldType::ftBoolean; break;
    case SQL_TIMESTAMP: f.type = TFieldType::ftDateTime; break;
    case SQL_TYPE_TIME: f.type = TFieldType::ftTime; break;
    case SQL_TYPE_DATE: f.type = TFieldType::ftDate; break;
    case SQL_BLOB:
      f.type = v.sqlsubtype == 1 ? TFieldType::ftMemo : TFieldType::ftBlob;
      f.size = 8;
      break;
    default: f.type = TFieldType::ftUnknown; break;  // D_FLOAT, ARRAY, QUAD
  }
  return f;
}

// Copies with memcpy because sqldata is a plain char pointer with no promise of type or alignment.
// Any type other than SQL_SHORT and SQL_LONG is read as eight bytes, so INT128 columns must go to
// ReadInt128 instead.
std::int64_t ReadInteger(const XSQLVAR& v) {
  switch (v.sqltype & ~1) {
    case SQL_SHORT: { ISC_SHORT x; std::memcpy(&x, v.sqldata, sizeof x); return x; }
    case SQL_LONG: { ISC_LONG x; std::memcpy(&x, v.sqldata, sizeof x); return x; }
    default: { ISC_INT64 x; std::memcpy(&x, v.sqldata, sizeof x); return x; }
  }
}

text::Int128 ReadInt128(const XSQLVAR& v) {
  // Two 64-bit words in the machine's order, the low one first on the
  // little-endian targets we build for.
  std::uint64_t words[2];
  // The high word comes second in memory but first in the result.
  std::memcpy(words, v.sqldata, sizeof words);
  return {words[1], words[0]};
}

// The unscaled integer of a scaled column divided by 10^-scale, as a double.
double Unscale(double unscaled, int scale) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // Needs a scale of 0 or below, since k indexes the table. Powers up to 10^22 are exact in a
  // double, so within the table only the division rounds: 1234567 with scale -6 gives 1.234567.
  const int k = -scale;
  return k <= 22 ? unscaled / kPow10[k] : unscaled / std::pow(10.0, k);
}

// tm_year counts from 1900, so year 1 is stored as -1899.
bool YearInRange(const std::tm& t) { return t.tm_year + 1900 >= 1 && t.tm_year + 1900 <= 9999; }

}  // namespace

namespace detail {

TFieldType FieldCodec::Kind(const XSQLVAR& v) { return DefineField(v).type; }

// Sets only what holds for the whole select. The field starts out NULL and stays so until the
// first Decode.
void FieldCodec::Describe(TField& f, const XSQLVAR& v, int column, std::string name,
                          const Config& config, QueryState* owner) {
  const FieldDef def = DefineField(v);
  f.name_ = std::move(name);
  f.type_ = def.type;
  f.size_ = def.size;
  f.precision_ = def.precision;
  f.fixedChar_ = def.fixedChar;
  // An INT128 column with more than four decimals has become ftFloat and is held in real_, so it
  // must not be marked wide: Decode and Text pick the member to use by this flag.
  f.wide_ = (v.sqltype & ~1) == kSqlInt128 && def.type != TFieldType::ftFloat;
  f.wideScale_ = v.sqlscale;
  f.column_ = column;
  f.owner_ = owner;
  f.decimalSeparator_ = config.decimalSeparator;
  f.timeSeparator_ = config.timeSeparator;
  f.wholeText_ = config.wholeText;
}

// `v` must describe the same column that Describe was given, because the kind is taken from the
// field and not worked out again.
void FieldCodec::Decode(TField& f, const XSQLVAR& v) {
  const detail::ClientApi& api = Client();
  // -1 in a descriptor; a message marks NULL with any value but 0.
  f.null_ = v.sqlind != nullptr && *v.sqlind != 0;
  // A NULL leaves the previous row's value in place, which is why every reader tests null_ before
  // using it.
  if (f.null_) return;
  const int code = v.sqltype & ~1;
  switch (f.type_) {
    case TFieldType::ftString: {
      if (code == SQL_VARYING) {
        ISC_SHORT len;
        std::memcpy(&len, v.sqldata, sizeof len);
        // A VARYING value starts with a two-byte length. It is checked against the declared size
        // before the view is made, so the view cannot reach past the column's data.
        if (len < 0 || len > v.sqllen)
          throw EIBClientError("Size Mismatch - Field " + f.name_ + " size is too small for data");
        f.text_ = {v.sqldata + 2, static_cast<std::size_t>(len)};
      } else {
        // A fixed CHAR has no length prefix: the view takes the full declared size, including any
        // padding.
        f.text_ = {v.sqldata, static_cast<std::size_t>(v.sqllen)};
      }
      break;
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
      if (f.wide_)
        f.wideValue_ = ReadInt128(v);
      else
        f.integer_ = ReadInteger(v);
      break;
    case TFieldType::ftBoolean:
      f.integer_ = *reinterpret_cast<const unsigned char*>(v.sqldata) != 0 ? 1 : 0;
      break;
    case TFieldType::ftBCD: {
      if (f.wide_) {
        f.wideValue_ = ReadInt128(v);  // exact at any size: formatted from the digits
        break;
      }
      // Ten-thousandths: u x 10^(4 + scale), exactly.
      std::int64_t w = ReadInteger(v);
      // With scale -2, 12.34 arrives as 1234; k runs from 2 to 1 and gives 123400 ten-thousandths.
      // A product beyond 64 bits throws instead of wrapping.
      for (int k = 4 + v.sqlscale; k > 0; --k)
        if (__builtin_mul_overflow(w, 10, &w)) throw EIBClientError(kInvalidConversion);
      // Reached only by SQL_SHORT, the one type kept as ftBCD beyond four decimals. Division drops
      // the extra digits towards zero: 12345 with scale -5 becomes 1234, that is 0.1234.
      for (int k = 4 + v.sqlscale; k < 0; ++k) w /= 10;
      f.integer_ = w;
      break;
    }
    case TFieldType::ftFloat: {
      double x;
      if (code == SQL_DOUBLE) {
        std::memcpy(&x, v.sqldata, sizeof x);
      } else if (code == SQL_FLOAT) {
        float y;
        std::memcpy(&y, v.sqldata, sizeof y);
        x = y;
      } else if (code == detail::kSqlInt128) {
        x = Unscale(text::Int128ToDouble(ReadInt128(v)), v.sqlscale);
      } else {
        x = Unscale(static_cast<double>(ReadInteger(v)), v.sqlscale);
      }
      // Stands after all the branches because a SQL_DOUBLE column can carry a scale too, as
      // NUMERIC does in dialect 1.
      if (v.sqlscale != 0) x = text::RoundScaled(x, v.sqlscale);
      f.real_ = x;
      break;
    }
    case TFieldType::ftDate: {
      std::tm t{};
      api.decode_sql_date(reinterpret_cast<const ISC_DATE*>(v.sqldata), &t);
      if (!YearInRange(t)) throw EIBClientError(kInvalidConversion);
      // tm_mon counts from 0, hence the + 1. civil_ serves the text and real_ serves AsDateTime,
      // so both must be set together.
      f.civil_ = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, 0, 0, 0};
      f.real_ = text::DateValue(f.civil_.year, f.civil_.month, f.civil_.day);
      break;
    }
    case TFieldType::ftTime: {
      std::tm t{};
      api.decode_sql_time(reinterpret_cast<const ISC_TIME*>(v.sqldata), &t);
      // A time has no date part, so those members are zero and no year is checked.
      f.civil_ = {0, 0, 0, t.tm_hour, t.tm_min, t.tm_sec};
      f.real_ = text::TimeValue(t.tm_hour, t.tm_min, t.tm_sec);
      break;
    }
    case TFieldType::ftDateTime: {
      std::tm t{};
      api.decode_date(reinterpret_cast<const ISC_QUAD*>(v.sqldata), &t);
      if (!YearInRange(t)) throw EIBClientError(kInvalidConversion);
      f.civil_ = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
      f.real_ = text::DateTimeValue(f.civil_.year, f.civil_.month, f.civil_.day, t.tm_hour,
                                    t.tm_min, t.tm_sec);
      break;
    }
    case TFieldType::ftMemo:
    case TFieldType::ftBlob:
      // Only the eight-byte id is taken, so a row with large blobs costs nothing until one is
      // read.
      std::memcpy(f.blobId_, v.sqldata, sizeof f.blobId_);
      break;
    case TFieldType::ftUnknown:
      break;
  }
}

}  // namespace detail

std::string_view TField::Text(char* buffer) const {
  if (null_) return {};
  // Kinds that write nothing, the blobs and ftUnknown, leave `end` at the start and so yield an
  // empty text.
  char* end = buffer;
  switch (type_) {
    case TFieldType::ftString: {
      std::string_view s = text_;
      // Unless wholeText_ is set, the text ends at its first zero byte: "ab", a zero byte and "cd"
      // gives "ab".
      if (std::size_t nul = s.find('\0'); nul != std::string_view::npos && !wholeText_)
        s = s.substr(0, nul);
      return s;
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
      end = wide_ ? text::FormatInt128(buffer, wideValue_, 0, decimalSeparator_)
                  : text::FormatInteger(buffer, integer_);
      break;
    case TFieldType::ftBCD:
      end = wide_ ? text::FormatInt128(buffer, wideValue_, wideScale_, decimalSeparator_)
                  : text::FormatFixed(buffer, integer_, decimalSeparator_);
      break;
    case TFieldType::ftBoolean: {
      const std::string_view word = integer_ != 0 ? "true" : "false";
      std::memcpy(buffer, word.data(), word.size());
      end = buffer + word.size();
      break;
    }
    case TFieldType::ftFloat:
      end = text::FormatFloat(buffer, real_, decimalSeparator_);
      break;
    case TFieldType::ftDate:
      end = text::FormatCivil(buffer, civil_, text::DatePattern::Date, timeSeparator_);
      break;
    case TFieldType::ftTime:
      end = text::FormatCivil(buffer, civil_, text::DatePattern::Time, timeSeparator_);
      break;
    case TFieldType::ftDateTime:
      end = text::FormatCivil(buffer, civil_, text::DatePattern::DateTime, timeSeparator_);
      break;
    case TFieldType::ftMemo:
    case TFieldType::ftBlob:
    case TFieldType::ftUnknown:
      break;
  }
  const bool date = type_ == TFieldType::ftDate || type_ == TFieldType::ftTime ||
                    type_ == TFieldType::ftDateTime;
  // The formatters take a one-byte separator, so a longer one is put in afterwards. This may move
  // the end of the text, and the returned length must use the new `end`.
  const std::string& wider = date ? timeText_ : decimalText_;
  if (!wider.empty()) end = text::WidenSeparator(buffer, end, date ? timeSeparator_ : decimalSeparator_, wider);
  return {buffer, static_cast<std::size_t>(end - buffer)};
}

// NULL and an empty value both give an empty view; IsNull tells them apart.
std::string_view TField::AsString(std::string& scratch) const {
  if (null_) return {};
  if (type_ == TFieldType::ftMemo || type_ == TFieldType::ftBlob) {
    ReadQueryBlob(*owner_, blobId_, scratch);
    return scratch;
  }
  if (type_ == TFieldType::ftString) {
    // One byte is enough because the string case of Text returns its view without touching the
    // buffer.
    char unused[1];
    return Text(unused);
  }
  char buffer[text::kMaxValueText];
  // The local buffer ends with this call, so the text is copied into `scratch` before a view is
  // returned.
  scratch.assign(Text(buffer));
  return scratch;
}

std::string TField::AsString() const {
  std::string scratch;
  std::string_view v = AsString(scratch);
  return std::string(v);
}

// The kind is tested before NULL: a NULL date gives 0.0, while a field of another kind throws even
// when it is NULL.
double TField::AsDateTime() const {
  switch (type_) {
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return null_ ? 0.0 : real_;
    default:
      throw EIBClientError("Cannot access field '" + name_ + "' as type DateTime");
  }
}

}  // namespace dbaccess
