// One column of an open select and its value in the current row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dbaccess/value_text.h"

namespace dbaccess {

enum class TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftLargeint,
  ftFloat,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftMemo,
  ftBlob,
  ftBoolean,
};

struct QueryState;
namespace detail {
struct FieldCodec;
}

// One kept column of an open select, holding its value in the current row.
class TField {
 public:
  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  int Size() const { return size_; }
  int Precision() const { return precision_; }
  bool FixedChar() const { return fixedChar_; }
  bool IsNull() const { return null_; }

  // The value as text. The view points into the field or into `scratch`
  // and stays valid until the next row or the next use of `scratch`.
  std::string_view AsString(std::string& scratch) const;
  std::string AsString() const;
  // AsString for every kind but the blobs, without allocating: a number or
  // a date is written into `buffer` (text::kMaxValueText bytes), text is
  // viewed in the field. Valid until the next row or the next use of `buffer`.
  std::string_view Text(char* buffer) const;
  // Date-time value (days from 30.12.1899) of a date, time or timestamp.
  double AsDateTime() const;

 private:
  friend struct detail::FieldCodec;
  friend struct QueryState;

  std::string name_;
  TFieldType type_ = TFieldType::ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  bool fixedChar_ = false;

  // Held value of the current row.
  bool null_ = true;
  std::string_view text_;     // ftString: in the fetch buffer, valid until the next fetch
  std::int64_t integer_ = 0;  // integers; ftBCD in ten-thousandths; ftBoolean 0 or 1
  // INT128 columns of kind ftLargeint or ftBCD: the unscaled value, exact.
  bool wide_ = false;
  int wideScale_ = 0;
  text::Int128 wideValue_;
  double real_ = 0.0;         // ftFloat; date-time value for the date kinds
  text::CivilDateTime civil_; // the date kinds: the decoded fields, for their text
  std::uint8_t blobId_[8]{};  // ftMemo, ftBlob
  int column_ = 0;            // index into the output descriptor
  char decimalSeparator_ = 0;  // the configuration's, taken when the field is made
  char timeSeparator_ = 0;
  // Written for the separator byte where not empty (set by the query).
  std::string decimalText_, timeText_;
  bool wholeText_ = false;     // the configuration's: keep what follows a zero byte
  QueryState* owner_ = nullptr;
};

}  // namespace dbaccess
