// Inside the database access layer only: how a bound value goes to the
// server. The type sent is the value's own; the server converts it to the
// marker's type as for any client that binds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dbaccess/internal.h"
#include "dbaccess/param_value.h"

namespace dbaccess::detail {

// Which character set a text value is declared in.
enum class TextSet {
  kDescribed,  // the marker's own: it is a text marker
  kNone,       // a number, date or untyped marker: the server reads the text
  kOctets,     // bytes, never transliterated
};

struct BoundType {
  short type = 0;  // without the nullable bit
  short length = 0;
  short scale = 0;
  TextSet set = TextSet::kNone;
  bool blob = false;  // the value goes through a blob created for it
  bool keep = false;  // a NULL: the marker keeps its described type
};

// The type `value` goes as to the marker described as `described`; throws
// for a text a non-BLOB marker cannot take.
BoundType BoundTypeOf(const XSQLVAR& described, const ParamValue& value);

// Writes `value` into `v`'s data and indicator, laid out for `type`;
// `blobId` is the created blob of a blob value.
void WriteValue(XSQLVAR& v, const BoundType& type, const ParamValue& value,
                const std::uint8_t (&blobId)[8]);

// The shortest decimal text that reads back as the same double, in `buffer`.
std::string_view ShortestText(double value, char (&buffer)[32]);

}  // namespace dbaccess::detail
