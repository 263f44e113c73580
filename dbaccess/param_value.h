// A value bound to a statement's parameter marker: typed as the caller gave
// it, converted by the server to the marker's type.
#pragma once

#include <cstdint>
#include <string>

namespace dbaccess {

struct ParamValue {
  enum class Kind { kNull, kInteger, kDouble, kBoolean, kTimestamp, kText, kBytes };
  Kind kind = Kind::kNull;
  std::int64_t integer = 0;
  double real = 0;
  bool flag = false;
  // kTimestamp: days from 30.12.1899 and the time of day in 1/10000 s.
  std::int32_t days = 0;
  std::uint32_t time = 0;
  // kText in the call's encoding; kBytes as given.
  std::string bytes;
  // The marker's name as the statement writes it, for messages.
  std::string name;
};

}  // namespace dbaccess
