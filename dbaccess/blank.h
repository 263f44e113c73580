// The blank rule of every text the add-in trims: a byte of code 32 or below.
#pragma once

#include <cstddef>
#include <string_view>

namespace dbaccess::text {

constexpr bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Removes every blank byte from both ends.
constexpr std::string_view TrimBlanks(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

}  // namespace dbaccess::text
