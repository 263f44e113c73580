// A value the host passed, copied out of its record: nothing of the host's
// memory is kept.
#pragma once

#include <cstdint>
#include <string>

#include "v8napi/host_types.h"
#include "v8napi/text.h"

namespace v8napi {

struct HostValue {
  enum class Kind {
    kNull,      // empty or null
    kInteger,   // every signed integer type, and the unsigned ones up to 2^63 - 1
    kUnsigned,  // an unsigned 64-bit value above that
    kDouble,
    kBoolean,
    kTm,        // a struct tm
    kDate,      // days from 30.12.1899, the time as the fraction
    kText,
    kBytes,
    kRefused,   // a type no database value is made from
  };
  Kind kind = Kind::kNull;
  unsigned type = 0;  // the host's type code
  std::int64_t integer = 0;
  std::uint64_t unsignedValue = 0;
  double real = 0;  // kDouble, kDate
  bool flag = false;
  HostTm tm{};
  WideString text;    // the caller's characters (an 8-bit string read in the code page)
  std::string bytes;  // kBytes
};

HostValue CopyHostValue(const tVariant& value);

}  // namespace v8napi
