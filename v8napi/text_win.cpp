// Windows: text follows the calling thread's ANSI code page and the user's
// locale, as the rest of the host process does.
#include <windows.h>

#include <climits>
#include <string>

#include "v8napi/text.h"
#include "v8napi/text_detail.h"

namespace v8napi {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "host strings are UTF-16 wchar_t on Windows");

const wchar_t* Wide(const char16_t* p) { return reinterpret_cast<const wchar_t*>(p); }

}  // namespace

// The thread's ANSI code page rules; a configured name changes nothing here.
bool SetCodePage(const std::string& /*name*/) { return true; }

const std::string& CodePage() {
  thread_local std::string name;
  name = "CP" + std::to_string(GetACP());
  char buffer[8] = {};
  if (GetLocaleInfoA(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, buffer, sizeof buffer) > 1)
    name = std::string("CP") + buffer;
  return name;
}

namespace {

UINT CodePageOf(const Encoding& encoding) {
  return encoding.name != nullptr ? encoding.windowsCodePage : CP_THREAD_ACP;
}

std::string Narrow(UINT cp, WideView text) {
  std::string out;
  if (text.empty() || text.size() > INT_MAX) return out;
  const int n = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(cp, 0, Wide(text.data()), n, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return out;
  out.resize(static_cast<std::size_t>(size));
  const int done =
      WideCharToMultiByte(cp, 0, Wide(text.data()), n, out.data(), size, nullptr, nullptr);
  out.resize(done > 0 ? static_cast<std::size_t>(done) : 0);
  return out;
}

// Whether the code page holds every character of `text` as itself, not as a
// default or best-fit character. A code page that cannot tell (UTF-8, for
// one) holds every character.
bool Holds(UINT cp, const wchar_t* text, int n) {
  BOOL usedDefault = FALSE;
  const int size =
      WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, text, n, nullptr, 0, nullptr, &usedDefault);
  return size <= 0 ? GetLastError() == ERROR_INVALID_FLAGS || GetLastError() == ERROR_INVALID_PARAMETER
                   : !usedDefault;
}

}  // namespace

namespace detail {

bool ConvertsBytes(const Encoding& encoding) {
  return encoding.name == nullptr || IsValidCodePage(encoding.windowsCodePage);
}

std::string WideToBytes(WideView text, const Encoding& encoding, std::size_t& firstMissing) {
  const UINT cp = CodePageOf(encoding);
  if (text.size() <= INT_MAX && !Holds(cp, Wide(text.data()), static_cast<int>(text.size()))) {
    // Character by character, a surrogate pair as one, for the first missing.
    for (std::size_t i = 0; i < text.size();) {
      const bool pair = i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF &&
                        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      const int n = pair ? 2 : 1;
      if (!Holds(cp, Wide(text.data() + i), n)) {
        firstMissing = i;
        break;
      }
      i += static_cast<std::size_t>(n);
    }
  }
  return Narrow(cp, text);
}

WideString BytesToWide(std::string_view text, const Encoding& encoding) {
  WideString out;
  if (text.empty() || text.size() > INT_MAX) return out;
  const UINT cp = CodePageOf(encoding);
  const int n = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(cp, 0, text.data(), n, nullptr, 0);
  if (size <= 0) return out;
  out.resize(static_cast<std::size_t>(size));
  const int done =
      MultiByteToWideChar(cp, 0, text.data(), n, reinterpret_cast<wchar_t*>(out.data()), size);
  out.resize(done > 0 ? static_cast<std::size_t>(done) : 0);
  return out;
}

char16_t UpperUnit(char16_t c) {
  wchar_t w = static_cast<wchar_t>(c);
  CharUpperBuffW(&w, 1);
  return static_cast<char16_t>(w);
}

}  // namespace detail

std::string AnsiToUtf8(std::string_view text) {
  return Narrow(CP_UTF8, AnsiToWide(text));
}

std::array<unsigned char, 256> AnsiUpperTable() {
  std::array<unsigned char, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    if (b != 0) CharUpperBuffA(&c, 1);
    table[b] = static_cast<unsigned char>(c);
  }
  return table;
}

// The user's default locale, no flags: case-sensitive, as the platform compares.
bool SameName(WideView a, WideView b) {
  if (a.size() > INT_MAX || b.size() > INT_MAX) return false;
  return CompareStringW(LOCALE_USER_DEFAULT, 0, Wide(a.data()), static_cast<int>(a.size()),
                        Wide(b.data()), static_cast<int>(b.size())) == CSTR_EQUAL;
}

}  // namespace v8napi
