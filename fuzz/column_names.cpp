// The column-name rule over arbitrary aliases: names are unique by their
// canonical form and stay within 31 characters when the aliases do.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "dbaccess/column_names.h"
#include "dbaccess/config.h"
#include "fuzz/check.h"

namespace {

dbaccess::UpperTable Cp1251Upper() {
  dbaccess::UpperTable t = dbaccess::AsciiUpperTable();
  for (int c = 0xE0; c <= 0xFF; ++c) t[c] = static_cast<unsigned char>(c - 0x20);
  t[0xB8] = 0xA8;
  return t;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const dbaccess::UpperTable ascii = dbaccess::AsciiUpperTable();
  static const dbaccess::UpperTable cp1251 = Cp1251Upper();
  if (size < 1) return 0;
  const int dialect = data[0] & 1 ? 1 : 3;
  const dbaccess::UpperTable& upper = data[0] & 2 ? cp1251 : ascii;
  dbaccess::ColumnNamer namer(dialect, upper);
  std::unordered_set<std::string> canonical;

  // Aliases: a length byte (0 to 39), then that many bytes.
  std::size_t i = 1;
  for (int column = 0; column < 400 && i < size; ++column) {
    const std::size_t want = data[i++] % 40;
    const std::size_t n = std::min(want, size - i);
    const std::string_view raw(reinterpret_cast<const char*>(data + i), n);
    i += n;
    const std::string_view alias = raw.substr(0, std::min<std::size_t>(raw.find('\0'), 32));

    const std::string name = namer.Add(raw);
    const std::string canon = dbaccess::CanonicalName(name, dialect, upper);
    FUZZ_CHECK(canonical.insert(canon).second);
    FUZZ_CHECK(!name.empty());
    if (alias.size() <= 31) FUZZ_CHECK(name.size() <= 31);
    FUZZ_CHECK(name.size() <= 32);
    if (name != alias) {
      // A prefix of the base followed by the count in decimal.
      const std::string_view base = alias.empty() ? std::string_view("F_") : alias;
      std::size_t p = 0;
      while (p < base.size() && p < name.size() && name[p] == base[p]) ++p;
      // The count starts at the first position the base and the name part
      // (or earlier when the base itself ends in digits).
      bool ok = false;
      for (std::size_t k = 0; k <= p && !ok; ++k) {
        const std::string_view count = std::string_view(name).substr(k);
        if (!AllDigits(count) || count[0] == '0') continue;
        if (k != base.size() && k + count.size() != 31) continue;
        ok = true;
      }
      FUZZ_CHECK(ok);
    }
  }
  return 0;
}
