// Inside v8napi only: what each platform's text file gives the shared one.
#pragma once

#include <string>
#include <string_view>

#include "v8napi/text.h"

namespace v8napi::detail {

// The code page or a single-byte encoding, never UTF-8.
std::string WideToBytes(WideView text, const Encoding& encoding, std::size_t& firstMissing);
WideString BytesToWide(std::string_view text, const Encoding& encoding);
bool ConvertsBytes(const Encoding& encoding);
// The upper-case form of one character, itself when it has none.
char16_t UpperUnit(char16_t c);

}  // namespace v8napi::detail
