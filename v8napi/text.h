// Conversion between the host's UTF-16 text and 8-bit text: the add-in's
// code page, or the encoding a call chose.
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

// An encoding a call's text may use instead of the code page: UTF-8, or a
// single-byte set by its IANA name (as iconv and XML readers know it) and
// its Windows code page.
struct Encoding {
  const char* name = nullptr;  // null: the code page
  unsigned windowsCodePage = 0;
  bool utf8 = false;
};
inline constexpr Encoding kCodePageEncoding{};
inline constexpr Encoding kUtf8Encoding{"UTF-8", 65001, true};

// The name messages give it; the code page's own for the code page.
std::string EncodingName(const Encoding& encoding);
// Whether this system converts it.
bool Converts(const Encoding& encoding);

// Host text in `encoding`: a character it lacks (best fit counts as lacking;
// under UTF-8 only an unpaired surrogate) becomes "?", U+0000 stays a zero
// byte; `firstMissing` is the index of the first unit of such a character,
// npos when there is none.
std::string WideToText(WideView text, const Encoding& encoding, std::size_t& firstMissing);
// Bytes `encoding` cannot map (under UTF-8 any invalid sequence) become U+FFFD.
WideString TextToWide(std::string_view text, const Encoding& encoding);
// Upper-casing of every letter of a single-byte encoding, byte by byte;
// under UTF-8 only a-z, so that no byte of a longer character changes.
std::array<unsigned char, 256> UpperTable(const Encoding& encoding);

// Characters the code page lacks become "?"; U+0000 stays a zero byte.
std::string WideToAnsi(WideView text);
// The same; `firstMissing` is the index of the first unit whose character
// the code page lacks (best fit counts as lacking), npos when there is none.
std::string WideToAnsi(WideView text, std::size_t& firstMissing);
// Bytes the code page cannot map become U+FFFD.
WideString AnsiToWide(std::string_view text);

// The length of the valid UTF-8 sequence `text` starts with; 0 when none
// starts there (an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t Utf8SequenceLength(std::string_view text);

// 8-bit text as UTF-8, the encoding of file names on POSIX systems.
std::string AnsiToUtf8(std::string_view text);
// The host's text as UTF-8, every unit kept: a lone surrogate becomes its
// own three bytes, as a file name takes it.
std::string WideToUtf8(WideView text);

// Upper-casing of every letter of the code page, byte by byte.
std::array<unsigned char, 256> AnsiUpperTable();

// A host string up to its NUL (a null pointer is empty).
inline WideView WideFromHost(const abi::WCHAR_T* text) {
  return text == nullptr ? WideView() : WideView(text);
}

// Exact, case-sensitive comparison of two names.
bool SameName(WideView a, WideView b);

}  // namespace v8napi
