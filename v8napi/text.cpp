// POSIX: the code page is a setting, converted with iconv.
#include "v8napi/text.h"
#include "v8napi/text_detail.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace v8napi {

namespace {

// Conversions open their descriptor anew on each call, so a name set by SetCodePage takes effect
// from the next conversion.
std::string& CurrentCodePage() {
  static std::string name = "WINDOWS-1251";
  return name;
}

// One iconv descriptor, closed on every path.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  // A copy would close the same descriptor twice.
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // iconv_open reports failure with the value -1, not null. Callers test this before using get().
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Converts `in` with `cd`; an input unit that cannot be converted is replaced
// by `replacement` and skipped (`unit` bytes, or two units for a surrogate pair).
// `firstMissing`, when given, gets the index of the first such unit.
template <class Out>
void Convert(iconv_t cd, const char* in, std::size_t inLeft, std::size_t unit, Out& out,
             const typename Out::value_type* replacement, std::size_t replacementLen,
             bool utf16In, std::size_t* firstMissing = nullptr) {
  const char* const start = in;
  char buffer[1024];
  // Each turn converts as much as fits the buffer, appends it, then acts on why iconv stopped:
  // done, buffer full, or a unit it cannot convert.
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    char* inPtr = const_cast<char*>(in);
    // Even on failure iconv moves the pointers past what it did convert, so the good text before a
    // bad unit is kept.
    std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // Saved at once, since the append below may allocate and change errno.
    int err = errno;
    std::size_t produced = sizeof buffer - outLeft;
    out.append(reinterpret_cast<const typename Out::value_type*>(buffer),
               produced / sizeof(typename Out::value_type));
    in = inPtr;
    if (r != static_cast<std::size_t>(-1)) break;
    // The buffer was full; the next turn goes on from the same input position with an empty one.
    if (err == E2BIG) continue;
    // EILSEQ or EINVAL: an input unit the code page lacks, or a broken one.
    std::size_t skip = unit;
    // A surrogate pair is one character, so both halves are skipped for a single replacement. The
    // bytes 3D D8 00 DE read as D83D and DE00, a valid pair, and skip becomes 4; a lone half skips
    // 2.
    if (utf16In && inLeft >= 4) {
      unsigned hi = static_cast<unsigned char>(in[0]) | (static_cast<unsigned char>(in[1]) << 8);
      unsigned lo = static_cast<unsigned char>(in[2]) | (static_cast<unsigned char>(in[3]) << 8);
      if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) skip = 4;
    }
    // A cut-off last unit may be shorter than skip. Without this limit the unsigned inLeft would
    // wrap round and the loop would run past the input.
    if (skip > inLeft) skip = inLeft;
    // Only the first miss is recorded, as an index in units: a stop at byte 6 of UTF-16 text is
    // unit 3.
    if (firstMissing != nullptr && *firstMissing == std::string::npos)
      *firstMissing = static_cast<std::size_t>(in - start) / unit;
    out.append(replacement, replacementLen);
    in += skip;
    inLeft -= skip;
    // Puts the descriptor back in its initial state, so the next unit is not read as a
    // continuation of the broken one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

// A fixed mapping that does not depend on the locale. A code point outside the listed ranges comes
// back unchanged.
char32_t UpperCodePoint(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if (c < 0x80) return c;
  // 0xF7 is the division sign and has no capital. The capital of 0xFF lies outside this block,
  // hence the separate line below.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  if (c == 0xFF) return 0x178;
  // Here capitals are even and small letters odd: 0x101 gives 0x100. In the next range it is the
  // other way round: 0x13A gives 0x139.
  if (c >= 0x100 && c <= 0x137) return (c & 1) ? c - 1 : c;
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c : c - 1;
  if (c >= 0x14A && c <= 0x177) return (c & 1) ? c - 1 : c;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c : c - 1;
  // Final sigma 0x3C2 shares the capital 0x3A3 with 0x3C3; subtracting 32 would give 0x3A2, which
  // is no letter.
  if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? 0x3A3 : c - 32;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 37;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 63;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (c >= 0x460 && c <= 0x481) return (c & 1) ? c - 1 : c;
  if (c >= 0x48A && c <= 0x4BF) return (c & 1) ? c - 1 : c;
  if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? c : c - 1;
  if (c == 0x4CF) return 0x4C0;
  if (c >= 0x4D0 && c <= 0x52F) return (c & 1) ? c - 1 : c;
  return c;
}

}  // namespace

// Both directions must open before the name is stored, so a refused name leaves the current page
// in force.
bool SetCodePage(const std::string& name) {
  Iconv to(name.c_str(), "UTF-16LE");
  Iconv from("UTF-16LE", name.c_str());
  if (!to.ok() || !from.ok()) return false;
  CurrentCodePage() = name;
  return true;
}

const std::string& CodePage() { return CurrentCodePage(); }

namespace detail {

namespace {

const char* IconvName(const Encoding& encoding) {
  return encoding.name != nullptr ? encoding.name : CurrentCodePage().c_str();
}

}  // namespace

bool ConvertsBytes(const Encoding& encoding) {
  Iconv to(IconvName(encoding), "UTF-16LE");
  Iconv from("UTF-16LE", IconvName(encoding));
  return to.ok() && from.ok();
}

// Convert writes firstMissing only while it is npos, so the caller sets it to npos beforehand.
// Text in an encoding iconv cannot open gives an empty string.
std::string WideToBytes(WideView text, const Encoding& encoding, std::size_t& firstMissing) {
  std::string out;
  if (text.empty()) return out;
  Iconv cd(IconvName(encoding), "UTF-16LE");
  if (!cd.ok()) return out;
  out.reserve(text.size());
  static const char question = '?';
  Convert(cd.get(), reinterpret_cast<const char*>(text.data()), text.size() * 2, 2, out,
          &question, 1, true, &firstMissing);
  return out;
}

WideString BytesToWide(std::string_view text, const Encoding& encoding) {
  WideString out;
  if (text.empty()) return out;
  Iconv cd("UTF-16LE", IconvName(encoding));
  if (!cd.ok()) {
    // Without a code page, keep ASCII readable rather than lose the message.
    for (unsigned char c : text) out.push_back(c < 0x80 ? c : u'\uFFFD');
    return out;
  }
  out.reserve(text.size());
  static const char16_t replacement = u'\uFFFD';
  Convert(cd.get(), text.data(), text.size(), 1, out, &replacement, 1, false);
  return out;
}

// Works on one unit at a time; surrogate halves fall in none of the mapped ranges and pass through
// unchanged.
char16_t UpperUnit(char16_t c) {
  const char32_t upper = UpperCodePoint(c);
  return upper > 0xFFFF ? c : static_cast<char16_t>(upper);
}

}  // namespace detail

std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  if (text.empty()) return out;
  Iconv cd("UTF-8", CurrentCodePage().c_str());
  // With no usable converter the bytes are returned as they came.
  if (!cd.ok()) return std::string(text);
  out.reserve(text.size() * 2);
  static const char replacement[] = "\xEF\xBF\xBD";
  // The length 3 is given outright, because the array also holds a closing NUL that must not reach
  // the output.
  Convert(cd.get(), text.data(), text.size(), 1, out, replacement, 3, false);
  return out;
}

// Each byte goes to UTF-16, is upper-cased and converted back. Under WINDOWS-1251, 0xE0 becomes
// U+0430, then U+0410, then 0xC0. A byte that fails any step maps to itself.
std::array<unsigned char, 256> AnsiUpperTable() {
  std::array<unsigned char, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    table[b] = static_cast<unsigned char>(b);
    if (b == 0) continue;
    char byte = static_cast<char>(b);
    WideString wide = AnsiToWide(std::string_view(&byte, 1));
    if (wide.size() != 1 || wide[0] == u'\uFFFD' || (wide[0] >= 0xD800 && wide[0] <= 0xDFFF))
      continue;
    char32_t upper = UpperCodePoint(wide[0]);
    if (upper == wide[0] || upper > 0xFFFF) continue;
    char16_t u16 = static_cast<char16_t>(upper);
    std::string back = WideToAnsi(WideView(&u16, 1));
    // "?" is what the conversion gives for a capital the code page lacks, so such a letter keeps
    // its own byte.
    if (back.size() == 1 && back[0] != '?') table[b] = static_cast<unsigned char>(back[0]);
  }
  return table;
}

bool SameName(WideView a, WideView b) { return a == b; }

}  // namespace v8napi
