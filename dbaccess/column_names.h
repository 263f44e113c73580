// Unique column names with the canonical-name rule. Pure.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "dbaccess/config.h"

namespace dbaccess {

std::string CanonicalName(std::string_view name, int dialect, const UpperTable& upper);

// Names the columns of one statement in describe order.
class ColumnNamer {
 public:
  ColumnNamer(int dialect, const UpperTable& upper) : dialect_(dialect), upper_(upper) {}
  // `alias` as described (read up to its NUL, at most 32 characters).
  std::string Add(std::string_view alias);

 private:
  int dialect_;
  const UpperTable& upper_;
  std::unordered_set<std::string> canonical_;
  // Per base: the counts from 1 up to this one are all taken, so a later
  // column with the same base may start after it (names only accumulate).
  std::unordered_map<std::string, unsigned> taken_;
};

}  // namespace dbaccess
