/*
 * Holds the one process-wide Config in a function-local static, built with its defaults on first
 * use and replaced whole by Configure.
 */
#include "dbaccess/config.h"

namespace dbaccess {

UpperTable AsciiUpperTable() {
  UpperTable t{};
  for (unsigned i = 0; i < t.size(); ++i)
    t[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
  return t;
}

namespace {
Config& Current() {
  static Config config;
  return config;
}
}  // namespace

void Configure(const Config& config) { Current() = config; }
const Config& CurrentConfig() { return Current(); }

}  // namespace dbaccess
