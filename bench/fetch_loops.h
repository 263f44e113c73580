// The bare fetch loops the export is measured against: attach the way the
// add-in does (the client library loaded at run time, a DPB of plain text
// items, a transaction with the server's default parameters), prepare,
// describe and execute the statement and fetch every row, reading and
// summing every column's bytes so nothing can be skipped; nothing is
// formatted and nothing is written. One loop through the legacy functions
// (one isc_dsql_fetch per row into an XSQLDA), one through the object
// interface (one IResultSet::fetchNext per row into one message buffer).
// Both sum the same bytes: the same checksum for the same rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

enum class ClientApi { kLegacy, kObject };

struct Totals {
  std::uint64_t rows = 0;
  std::uint64_t sum = 0;
};

// A failed client call, with the client library's lines.
struct ClientError {
  std::string text;
};

// Loads libfbclient.so.2 once; false (with a message on stderr) when it or
// an entry point of `api` is missing. Safe to call from several threads.
bool LoadClient(ClientApi api);

// Text items only (user_name, password, lc_ctype, sql_role_name, one
// name=value a line); false with a message on stderr for anything else.
bool BuildDpb(std::string_view params, std::string& dpb);

// An attachment held open meanwhile (through the legacy functions), as a
// server's other sessions hold its database: the embedded engine then does
// not close the database after a call and open it again for the next
// (threads that attach all at once to a closed database wait about a second
// there). Throws ClientError.
class HeldOpen {
 public:
  HeldOpen(const char* database, const std::string& dpb);
  ~HeldOpen();
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

 private:
  unsigned handle_ = 0;
};

// One whole select; throws ClientError.
Totals FetchAll(ClientApi api, const char* database, const char* sql, const std::string& dpb);

}  // namespace bench
