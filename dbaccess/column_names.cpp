/*
 * Gives each column of a statement a name whose canonical form no earlier column has. Names clash
 * when CanonicalName makes them equal, so the namer stores canonical forms, not the spellings Add
 * returns. A clashing alias gets the next free number, and a counter per base saves repeating the
 * search.
 */
#include "dbaccess/column_names.h"

#include "dbaccess/blank.h"

#include <algorithm>
#include <charconv>

namespace dbaccess {

namespace {

constexpr std::size_t kMaxAliasLength = 32;
constexpr std::size_t kMaxNameLength = 31;

std::string Upper(std::string_view s, const UpperTable& upper) {
  std::string out(s.size(), '\0');
  for (std::size_t i = 0; i < s.size(); ++i)
    out[i] = static_cast<char>(upper[static_cast<unsigned char>(s[i])]);
  return out;
}

}  // namespace

std::string CanonicalName(std::string_view name, int dialect, const UpperTable& upper) {
  name = text::TrimBlanks(name);
  if (dialect == 1 || name.empty() || name.front() != '"') return Upper(name, upper);

  // A quoted identifier: the quotes go, a doubled quote inside stands for one.
  const std::string_view inner = name.size() >= 2 ? name.substr(1, name.size() - 2)
                                                  : std::string_view{};
  std::string out;
  out.reserve(inner.size());
  // Between the outer quotes, a""b becomes a"b, with its letter case kept.
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out.push_back(inner[i]);
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return out;
}

std::string ColumnNamer::Add(std::string_view alias) {
  alias = alias.substr(0, std::min(alias.find('\0'), kMaxAliasLength));

  std::string_view base = alias;
  std::size_t length = alias.size();
  unsigned count = 0;
  std::string candidate(alias);
  if (alias.empty()) {
    base = "F_";
    length = 2;
    count = 1;
    candidate = "F_1";
  }

  std::string canonical = CanonicalName(candidate, dialect_, upper_);
  if (canonical_.count(canonical)) {
    auto [known, inserted] = taken_.try_emplace(std::string(base), count);
    if (!inserted) count = std::max(count, known->second);
    // After ID and ID1, another ID tries ID1, settles on ID2 and records 2.
    do {
      ++count;
      char digits[16];
      const auto r = std::to_chars(digits, digits + sizeof digits, count);
      const auto d = static_cast<std::size_t>(r.ptr - digits);
      // The base is cut, not the number: 32 characters with count 7 keep 30, giving 31.
      const std::size_t prefix =
          length + d <= kMaxNameLength ? base.size() : std::min(base.size(), kMaxNameLength - d);
      candidate.assign(base.substr(0, prefix));
      candidate.append(digits, d);
      canonical = CanonicalName(candidate, dialect_, upper_);
    } while (canonical_.count(canonical));
    known->second = count;
  } else if (count > 0) {
    // F_1 was free, but its number is still recorded for the next empty alias.
    auto& known = taken_[std::string(base)];
    known = std::max(known, count);
  }
  canonical_.insert(std::move(canonical));
  return candidate;
}

}  // namespace dbaccess
