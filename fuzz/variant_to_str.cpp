// VariantToStr over arbitrary value records, and the conversion of messages
// back to wide text. The record's pointer is aimed at memory this target owns
// and its length stays inside it: the add-in trusts the host's pointers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "v8napi/text.h"
#include "v8napi/variant.h"

namespace {

bool Setup() {
  FUZZ_CHECK(v8napi::SetCodePage("WINDOWS-1251"));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  (void)ready;
  // Header: vt (2 bytes), pad (2), length (4), a null-pointer flag (1).
  if (size < 9) return 0;
  std::uint16_t vt, pad;
  std::uint32_t len;
  std::memcpy(&vt, data, 2);
  std::memcpy(&pad, data + 2, 2);
  std::memcpy(&len, data + 4, 4);
  const bool nullPointer = (data[8] & 1) != 0;
  const std::uint8_t* payload = data + 9;
  const std::size_t payloadSize = size - 9;

  // The payload, as bytes and as UTF-16 units, in memory of its own so that
  // the sanitizer sees any read past it.
  std::vector<char> bytes(payload, payload + payloadSize);
  std::vector<char16_t> units(payloadSize / 2);
  if (!units.empty()) std::memcpy(units.data(), payload, units.size() * 2);

  v8napi::tVariant value;
  std::memset(static_cast<void*>(&value), 0, sizeof value);
  value.vt = vt;
  value.pad = pad;
  const unsigned type = vt & 0xFFFu;
  if (type == v8napi::VTYPE_PWSTR) {
    value.str.len = units.empty() ? 0 : len % (units.size() + 1);
    value.str.ptr = nullPointer ? nullptr
                  : units.empty() ? static_cast<void*>(bytes.data()) : static_cast<void*>(units.data());
  } else {
    value.str.len = len % (bytes.size() + 1);
    value.str.ptr = nullPointer ? nullptr : bytes.data();
  }
  if (value.str.ptr == nullptr && !nullPointer) value.str.len = 0;

  const std::string text = v8napi::VariantToStr(value);

  if (type == v8napi::VTYPE_PSTR) {
    // The bytes before the first NUL, at most len of them.
    std::string expect;
    if (!nullPointer) {
      std::string_view all(bytes.data(), value.str.len);
      expect = std::string(all.substr(0, all.find('\0')));
    }
    FUZZ_CHECK(text == expect);
  } else if (type == v8napi::VTYPE_PWSTR) {
    if (nullPointer || value.str.len == 0) {
      FUZZ_CHECK(text.empty());
    } else {
      // One byte per unit at most in a single-byte code page (a surrogate
      // pair gives one "?"); ASCII units stay as they are, NUL included.
      FUZZ_CHECK(text.size() <= value.str.len);
      bool ascii = true;
      for (std::size_t i = 0; i < value.str.len; ++i) ascii = ascii && units[i] < 0x80;
      if (ascii) {
        FUZZ_CHECK(text.size() == value.str.len);
        for (std::size_t i = 0; i < text.size(); ++i)
          FUZZ_CHECK(static_cast<unsigned char>(text[i]) == units[i]);
      }
    }
  } else {
    FUZZ_CHECK(text.empty());
  }

  // The checked reading: a refusal points at a zero character or at one the
  // code page lacks, inside the string; without one, the text is the
  // trimmed string's own.
  const v8napi::StringParam param = v8napi::ReadStringParam(value);
  if (param.position != 0) {
    FUZZ_CHECK(param.position <= value.str.len);
    if (type == v8napi::VTYPE_PSTR) {
      FUZZ_CHECK(param.character == 0 && bytes[param.position - 1] == '\0');
    } else {
      const char16_t unit = units[param.position - 1];
      FUZZ_CHECK(param.character == 0 ? unit == 0 : unit != 0);
    }
  } else if (type == v8napi::VTYPE_PWSTR) {
    FUZZ_CHECK(param.text.find('\0') == std::string::npos);
    FUZZ_CHECK(v8napi::AnsiToWide(param.text) == param.wide);
  } else if (type == v8napi::VTYPE_PSTR) {
    FUZZ_CHECK(param.text.find('\0') == std::string::npos);
  }

  // A UTF8 connection's reading: refused only at a zero or an unpaired
  // surrogate; otherwise the text reads back as exactly the caller's.
  const v8napi::StringParam utf8 = v8napi::ReadStringParam(value, v8napi::kUtf8Encoding);
  if (utf8.position != 0) {
    FUZZ_CHECK(utf8.position <= value.str.len);
    if (type == v8napi::VTYPE_PWSTR) {
      const char16_t unit = units[utf8.position - 1];
      FUZZ_CHECK(utf8.character == 0 ? unit == 0 : unit >= 0xD800 && unit <= 0xDFFF);
    }
  } else {
    FUZZ_CHECK(utf8.text.find('\0') == std::string::npos);
    FUZZ_CHECK(v8napi::TextToWide(utf8.text, v8napi::kUtf8Encoding) == utf8.wide);
    for (std::size_t i = 0; i < utf8.text.size();) {
      const std::size_t n = v8napi::Utf8SequenceLength(std::string_view(utf8.text).substr(i));
      FUZZ_CHECK(n > 0);
      i += n;
    }
  }
  // Bytes read back as UTF-8: one unit or a pair per valid sequence, U+FFFD
  // for each byte that starts none.
  const v8napi::WideString fromUtf8 =
      v8napi::TextToWide(std::string_view(bytes.data(), bytes.size()), v8napi::kUtf8Encoding);
  FUZZ_CHECK(fromUtf8.size() <= bytes.size());

  // Messages go back to the host one unit per byte of the code page.
  const v8napi::WideString wide = v8napi::AnsiToWide(std::string_view(bytes.data(), bytes.size()));
  FUZZ_CHECK(wide.size() == bytes.size());
  return 0;
}
