// Inside the output file only: what each system's half and the shared part
// give each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "v8napi/text.h"

namespace rrdexport::detail {

// From the system's half: its text for an error as the system gives it (on
// Windows in `encoding`), and this process's id.
std::string SystemText(int code, const v8napi::Encoding& encoding);
std::uint64_t ProcessId();

// A suffix for a temporary file's name that another export at the same time
// does not pick: the name is then created exclusively, and a clash only
// means another try.
std::string RandomSuffix();

// The hidden name beside `path`: ".<name>.<random>".
template <typename Char>
std::basic_string<Char> HiddenName(const std::basic_string<Char>& path, std::size_t slash) {
  const std::size_t start = slash == std::basic_string<Char>::npos ? 0 : slash + 1;
  std::basic_string<Char> out = path.substr(0, start);
  out += static_cast<Char>('.');
  out += path.substr(start);
  out += static_cast<Char>('.');
  for (const char c : RandomSuffix()) out += static_cast<Char>(c);
  return out;
}

constexpr int kNameTries = 16;

// The piece in which a temporary file is copied into a target written in place.
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

}  // namespace rrdexport::detail
