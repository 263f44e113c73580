// Conversion between the host's UTF-16 text and the add-in's 8-bit code page.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "v8napi/abi.h"

namespace v8napi {

using WideString = std::u16string;
using WideView = std::u16string_view;

// Sets the 8-bit code page (an iconv name); false when iconv does not know it.
bool SetCodePage(const std::string& name);
const std::string& CodePage();

// Characters the code page lacks become "?"; U+0000 stays a zero byte.
std::string WideToAnsi(WideView text);
// The same; `firstMissing` is the index of the first unit whose character
// the code page lacks (best fit counts as lacking), npos when there is none.
std::string WideToAnsi(WideView text, std::size_t& firstMissing);
// Bytes the code page cannot map become U+FFFD.
WideString AnsiToWide(std::string_view text);

// 8-bit text as UTF-8, the encoding of file names on POSIX systems.
std::string AnsiToUtf8(std::string_view text);
#if !defined(_WIN32)
// The host's text as UTF-8, every unit kept: a lone surrogate becomes its
// own three bytes, as a file name takes it.
std::string WideToUtf8(WideView text);
#endif

// Upper-casing of every letter of the code page, byte by byte.
std::array<unsigned char, 256> AnsiUpperTable();

// A host string up to its NUL (a null pointer is empty).
inline WideView WideFromHost(const abi::WCHAR_T* text) {
  return text == nullptr ? WideView() : WideView(text);
}

// Exact, case-sensitive comparison of two names.
bool SameName(WideView a, WideView b);

}  // namespace v8napi
