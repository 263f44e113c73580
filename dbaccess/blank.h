// The byte rules of the add-in's own texts, free of the process locale: the
// blank rule of every text it trims (a byte of code 32 or below), and the
// letter case of names and keywords (A-Z and a-z only).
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

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal but for the case of A-Z.
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace dbaccess::text
