// Text rules shared by every platform: UTF-8 in both directions, and what a
// call's encoding chooses between.
#include <string>

#include "v8napi/text.h"
#include "v8napi/text_detail.h"

namespace v8napi {

namespace {

// High and Low test for the two halves of a UTF-16 surrogate pair. A char16_t unit widens to
// char32_t unchanged, so both accept single units as well as full characters.
bool High(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool Low(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Takes a full character: Utf16ToUtf8 joins surrogate pairs first. A lone surrogate falls in the
// three-byte branch. U+20AC gives 0xE2 0x82 0xAC.
void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 as UTF-8. `lone` is what an unpaired surrogate becomes: null keeps
// its own three bytes.
std::string Utf16ToUtf8(WideView text, const char* lone, std::size_t* firstMissing) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (High(c) && i + 1 < text.size() && Low(text[i + 1])) {
      // The increment consumes the low half, so the loop does not meet it again as a lone
      // surrogate. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (lone != nullptr && (High(c) || Low(c))) {
      // Only the first index is kept, in UTF-16 units, so the caller must set it to npos
      // beforehand, as WideToText does.
      if (firstMissing != nullptr && *firstMissing == std::string::npos) *firstMissing = i;
      out += lone;
      continue;
    }
    PutUtf8(out, c);
  }
  return out;
}

// UTF-8 as UTF-16; each byte that starts no valid sequence (an overlong
// form, a surrogate, a value past U+10FFFF, a cut one) becomes U+FFFD.
WideString Utf8ToUtf16(std::string_view text) {
  WideString out;
  // Enough for the whole result: four bytes give two units, and shorter sequences or bad bytes
  // give one.
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      out += u'\uFFFD';
      // One byte is skipped, not the expected length, so that a valid character after a broken
      // sequence survives: E2 82 41 gives two U+FFFD and then 'A'.
      ++i;
      continue;
    }
    // Keeps the lead byte's payload bits; each following byte adds six. E2 82 AC runs through 0x2
    // and 0x82 to 0x20AC.
    char32_t c = b & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // A UTF-16 unit cannot hold these, so they become a pair: U+1F600 leaves 0xF600, which splits
    // into D83D and DE00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

}  // namespace

// Judges only the sequence at the start and ignores what follows it. Zero stands for empty,
// invalid and cut-off input alike. Narrowing the second byte's range rules out bad values without
// decoding them.
std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  // Starts at C2 because C0 and C1 could only form overlong versions of characters below U+0080.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // overlong
    if (b0 == 0xED) high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;   // overlong
    if (b0 == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // Must precede the reads below, which rely on all `length` bytes being there.
  if (text.size() < length) return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b1 < low || b1 > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return length;
}

// A lone surrogate does not survive a round trip: D800 becomes ED A0 80, which Utf8ToUtf16 reads
// as three U+FFFD.
std::string WideToUtf8(WideView text) { return Utf16ToUtf8(text, nullptr, nullptr); }

std::string EncodingName(const Encoding& encoding) {
  return encoding.name != nullptr ? std::string(encoding.name) : CodePage();
}

bool Converts(const Encoding& encoding) {
  return encoding.utf8 || detail::ConvertsBytes(encoding);
}

std::string WideToText(WideView text, const Encoding& encoding, std::size_t& firstMissing) {
  // Set before either branch, since Utf16ToUtf8 writes an index only when it finds a lone
  // surrogate and npos has to mean that nothing was lost.
  firstMissing = std::string::npos;
  if (encoding.utf8) return Utf16ToUtf8(text, "?", &firstMissing);
  return detail::WideToBytes(text, encoding, firstMissing);
}

WideString TextToWide(std::string_view text, const Encoding& encoding) {
  if (encoding.utf8) return Utf8ToUtf16(text);
  return detail::BytesToWide(text, encoding);
}

std::string WideToAnsi(WideView text, std::size_t& firstMissing) {
  return WideToText(text, kCodePageEncoding, firstMissing);
}

std::string WideToAnsi(WideView text) {
  std::size_t firstMissing;
  return WideToText(text, kCodePageEncoding, firstMissing);
}

WideString AnsiToWide(std::string_view text) { return TextToWide(text, kCodePageEncoding); }

std::array<unsigned char, 256> UpperTable(const Encoding& encoding) {
  if (encoding.name == nullptr) return AnsiUpperTable();
  std::array<unsigned char, 256> table{};
  for (unsigned b = 0; b < 256; ++b)
    table[b] = static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 32 : b);
  // In UTF-8 the bytes from 0x80 up are parts of longer sequences, so none has a capital of its
  // own and the ASCII mapping is complete.
  if (encoding.utf8) return table;
  // The 128 upper bytes at once, one character each way in a single-byte set;
  // a letter changes only where its capital comes back as itself.
  std::string bytes(128, '\0');
  for (unsigned b = 0; b < 128; ++b) bytes[b] = static_cast<char>(0x80 + b);
  const WideString wide = TextToWide(bytes, encoding);
  // The loops below pair byte and character by index. A different length breaks that pairing, so
  // only the ASCII part is returned.
  if (wide.size() != bytes.size()) return table;
  WideString upper = wide;
  for (char16_t& c : upper)
    if (!High(c) && !Low(c) && c != u'\uFFFD') c = detail::UpperUnit(c);
  std::size_t missing;
  const std::string back = WideToText(upper, encoding, missing);
  if (back.size() != bytes.size()) return table;
  // Reading the bytes back exposes capitals the encoding lacks: they return as some other
  // character and the byte keeps its own value. In Windows-1252, 0xE9 gives É, which returns from
  // 0xC9, so that entry becomes 0xC9.
  const WideString again = TextToWide(back, encoding);
  if (again.size() != bytes.size()) return table;
  for (unsigned b = 0; b < 128; ++b)
    if (upper[b] != wide[b] && again[b] == upper[b])
      table[0x80 + b] = static_cast<unsigned char>(back[b]);
  return table;
}

}  // namespace v8napi
