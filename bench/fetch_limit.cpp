// The fetch limit: what any export of a select must at least spend (see
// fetch_loops.h): the legacy loop, or with --object the object interface's.
//
// Usage: rrd-fetch-limit [--object] DATABASE SQL [PARAMS]
//   PARAMS: lines name=value (user_name, password, lc_ctype, sql_role_name).
// Prints the row count and the checksum.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "fetch_loops.h"

int main(int argc, char** argv) {
  bench::ClientApi which = bench::ClientApi::kLegacy;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--object") == 0) {
    which = bench::ClientApi::kObject;
    first = 2;
  }
  const int args = argc - first;
  if (args < 2 || args > 3) {
    std::fprintf(stderr, "usage: rrd-fetch-limit [--object] DATABASE SQL [PARAMS]\n");
    return 2;
  }
  std::string dpb;
  if (!bench::BuildDpb(args == 3 ? std::string_view(argv[first + 2]) : std::string_view{}, dpb))
    return 2;
  if (!bench::LoadClient(which)) return 1;
  try {
    const bench::Totals t = bench::FetchAll(which, argv[first], argv[first + 1], dpb);
    std::printf("rows=%llu checksum=%llu\n", static_cast<unsigned long long>(t.rows),
                static_cast<unsigned long long>(t.sum));
    return 0;
  } catch (const bench::ClientError& e) {
    std::fprintf(stderr, "rrd-fetch-limit: %s\n", e.text.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rrd-fetch-limit: %s\n", e.what());
  }
  return 1;
}
