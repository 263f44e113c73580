// The database parameter buffer from arbitrary parameter lines: either a
// well-formed buffer of one item per line that has a name, or one of the
// layer's own errors, never naming a password that was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/dpb.h"
#include "dbaccess/errors.h"
#include "dbaccess/statement_text.h"
#include "fuzz/check.h"

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The name as the buffer knows it: lower-cased, without one isc_dpb_ prefix.
std::string ItemName(std::string_view written) {
  std::string name = Lower(written);
  if (name.rfind("isc_dpb_", 0) == 0) name.erase(0, 8);
  return name;
}

bool Blank(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > 32) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The lines as the export makes them from its fourth parameter; a leading
  // byte chooses whether a long value is spliced in, so the length limits
  // are reached without huge inputs.
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  std::vector<std::string> lines =
      dbaccess::SplitLines(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if ((mode & 3) == 1 && !lines.empty()) lines.back() += std::string(200 + (mode >> 2), 'v');
  if ((mode & 3) == 2)
    for (int i = 0; i < 140; ++i) lines.push_back("lc_messages=" + std::string(250, 'm'));

  // Every password value becomes a run of DEL bytes of its own length, a
  // byte no other line and no message text holds: a message with such a run
  // repeats a password.
  constexpr char kMark = '\x7f';
  for (std::string& line : lines) {
    const std::size_t eq = line.find('=');
    const std::string name =
        eq == std::string::npos ? std::string() : ItemName(std::string_view(line).substr(0, eq));
    for (std::size_t i = 0; i < line.size(); ++i)
      if (line[i] == kMark) line[i] = '~';
    if (name == "password" || name == "password_enc")
      for (std::size_t i = eq + 1; i < line.size(); ++i) line[i] = kMark;
  }
  const std::string secretRun(6, kMark);
  // The attach's own binding leads the buffer; the top bit of the mode byte
  // asks for it.
  const std::string_view binding =
      (mode & 0x80) != 0 ? dbaccess::detail::kLegacyBinding : std::string_view();
  std::string dpb;
  try {
    dpb = dbaccess::detail::BuildDpb(lines, binding);
  } catch (const dbaccess::EIBClientError& e) {
    const std::string message = e.what();
    FUZZ_CHECK(message.rfind("DPB Constant (", 0) == 0);
    FUZZ_CHECK(message.find(secretRun) == std::string::npos);
    return 0;
  } catch (const dbaccess::EConvertError& e) {
    const std::string message = e.what();
    FUZZ_CHECK(message.find("' is not a valid integer value") != std::string::npos);
    FUZZ_CHECK(message.find(secretRun) == std::string::npos);
    return 0;
  }

  // The version byte, then item, length, bytes, exactly to the end.
  FUZZ_CHECK(!dpb.empty() && dpb[0] == 1);
  FUZZ_CHECK(dpb.size() <= 32767);
  std::size_t items = 0;
  std::size_t i = 1;
  while (i < dpb.size()) {
    const unsigned item = static_cast<unsigned char>(dpb[i]);
    // Firebird 3's items, and the four Firebird 4 adds that we send.
    FUZZ_CHECK((item >= 1 && item <= 67) || item == 91 || (item >= 93 && item <= 95));
    FUZZ_CHECK(i + 1 < dpb.size());
    i += 2 + static_cast<unsigned char>(dpb[i + 1]);
    ++items;
  }
  FUZZ_CHECK(i == dpb.size());

  // The binding first, then one item per line with a name, in order; text
  // items carry the value, a set_bind line's after the binding's.
  std::size_t expectItems = 0;
  std::size_t at = 1;
  if (!binding.empty()) {
    FUZZ_CHECK(static_cast<unsigned char>(dpb[1]) == 93);
    FUZZ_CHECK(dpb.compare(3, static_cast<unsigned char>(dpb[2]), binding) == 0);
    at += 2 + binding.size();
    ++expectItems;
  }
  for (const std::string& line : lines) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || Blank(std::string_view(line).substr(0, eq))) continue;
    ++expectItems;
    FUZZ_CHECK(at + 1 < dpb.size());
    const std::string name = ItemName(std::string_view(line).substr(0, eq));
    const std::string value = line.substr(eq + 1);
    const std::size_t len = static_cast<unsigned char>(dpb[at + 1]);
    if (name == "user_name" || name == "password" || name == "password_enc" ||
        name == "lc_ctype" || name == "sql_role_name" || name == "lc_messages") {
      FUZZ_CHECK(len == value.size());
      FUZZ_CHECK(dpb.compare(at + 2, len, value) == 0);
    } else if (name == "set_bind") {
      const std::string sent = binding.empty() ? value : std::string(binding) + ";" + value;
      FUZZ_CHECK(len == sent.size());
      FUZZ_CHECK(dpb.compare(at + 2, len, sent) == 0);
    }
    at += 2 + len;
  }
  FUZZ_CHECK(items == expectItems);
  return 0;
}
