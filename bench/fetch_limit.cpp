// The fetch limit: what any export of a select must at least spend. Attaches
// the way the add-in does (the client library loaded at run time, a DPB of
// plain text items, a transaction with the server's default parameters),
// prepares, describes and executes the statement and fetches every row with
// one isc_dsql_fetch each. Every column's bytes are read and summed so that
// nothing can be skipped; nothing is formatted and nothing is written.
//
// Usage: rrd-fetch-limit DATABASE SQL [PARAMS]
//   PARAMS: lines name=value (user_name, password, lc_ctype, sql_role_name).
// Prints the row count and the checksum.

#include <dlfcn.h>
#include <ibase.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Api {
  decltype(&::isc_attach_database) attach_database;
  decltype(&::isc_detach_database) detach_database;
  decltype(&::isc_start_multiple) start_multiple;
  decltype(&::isc_commit_transaction) commit_transaction;
  decltype(&::isc_rollback_transaction) rollback_transaction;
  decltype(&::fb_interpret) interpret;
  decltype(&::isc_dsql_alloc_statement2) dsql_alloc_statement2;
  decltype(&::isc_dsql_prepare) dsql_prepare;
  decltype(&::isc_dsql_describe) dsql_describe;
  decltype(&::isc_dsql_execute) dsql_execute;
  decltype(&::isc_dsql_fetch) dsql_fetch;
  decltype(&::isc_dsql_free_statement) dsql_free_statement;
};

template <typename F>
bool Resolve(void* lib, const char* name, F& out) {
  void* p = dlsym(lib, name);
  if (p == nullptr) {
    std::fprintf(stderr, "rrd-fetch-limit: %s missing in the client library\n", name);
    return false;
  }
  out = reinterpret_cast<F>(p);
  return true;
}

bool Load(Api& api) {
  void* lib = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "rrd-fetch-limit: %s\n", dlerror());
    return false;
  }
  return Resolve(lib, "isc_attach_database", api.attach_database) &&
         Resolve(lib, "isc_detach_database", api.detach_database) &&
         Resolve(lib, "isc_start_multiple", api.start_multiple) &&
         Resolve(lib, "isc_commit_transaction", api.commit_transaction) &&
         Resolve(lib, "isc_rollback_transaction", api.rollback_transaction) &&
         Resolve(lib, "fb_interpret", api.interpret) &&
         Resolve(lib, "isc_dsql_alloc_statement2", api.dsql_alloc_statement2) &&
         Resolve(lib, "isc_dsql_prepare", api.dsql_prepare) &&
         Resolve(lib, "isc_dsql_describe", api.dsql_describe) &&
         Resolve(lib, "isc_dsql_execute", api.dsql_execute) &&
         Resolve(lib, "isc_dsql_fetch", api.dsql_fetch) &&
         Resolve(lib, "isc_dsql_free_statement", api.dsql_free_statement);
}

Api api;

// A failed client call, with the client library's lines.
struct ClientError {
  std::string text;
};

void Check(ISC_STATUS result, const ISC_STATUS* status, const char* what) {
  if (result == 0) return;
  std::string text = std::string(what) + " failed";
  const ISC_STATUS* p = status;
  char line[1024];
  while (api.interpret(line, sizeof line, &p) > 0) text.append("\n  ").append(line);
  throw ClientError{std::move(text)};
}

// Text items only, as the bench passes them; anything else is a usage error.
bool BuildDpb(std::string_view params, std::string& dpb) {
  dpb.assign(1, static_cast<char>(isc_dpb_version1));
  while (!params.empty()) {
    const size_t end = params.find_first_of("\r\n");
    const std::string_view line = params.substr(0, end);
    params = end == std::string_view::npos ? std::string_view{} : params.substr(end + 1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    char item;
    if (name == "user_name") {
      item = isc_dpb_user_name;
    } else if (name == "password") {
      item = isc_dpb_password;
    } else if (name == "lc_ctype") {
      item = isc_dpb_lc_ctype;
    } else if (name == "sql_role_name") {
      item = isc_dpb_sql_role_name;
    } else {
      std::fprintf(stderr, "rrd-fetch-limit: unsupported parameter %.*s\n",
                   static_cast<int>(name.size()), name.data());
      return false;
    }
    if (value.size() > 255) {
      std::fprintf(stderr, "rrd-fetch-limit: parameter %.*s too long\n",
                   static_cast<int>(name.size()), name.data());
      return false;
    }
    dpb.push_back(item);
    dpb.push_back(static_cast<char>(value.size()));
    dpb.append(value);
  }
  return true;
}

// One owner per handle; cleanup errors are dropped on purpose.
class Attachment {
 public:
  Attachment(const char* database, const std::string& dpb) {
    ISC_STATUS_ARRAY status;
    Check(api.attach_database(status, 0, database, &handle_, static_cast<short>(dpb.size()),
                              dpb.data()),
          status, "attach");
  }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  ~Attachment() {
    ISC_STATUS_ARRAY ignored;
    if (handle_ != 0) api.detach_database(ignored, &handle_);
  }
  isc_db_handle* get() { return &handle_; }

 private:
  isc_db_handle handle_ = 0;
};

class Transaction {
 public:
  explicit Transaction(Attachment& db) {
    // One connection, no TPB: the server's default transaction parameters.
    struct {
      isc_db_handle* database;
      int tpb_length;
      const char* tpb;
    } teb{db.get(), 0, nullptr};
    ISC_STATUS_ARRAY status;
    Check(api.start_multiple(status, &handle_, 1, &teb), status, "start transaction");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    ISC_STATUS_ARRAY ignored;
    if (handle_ != 0) api.rollback_transaction(ignored, &handle_);
  }
  void Commit() {
    ISC_STATUS_ARRAY status;
    Check(api.commit_transaction(status, &handle_), status, "commit");
  }
  isc_tr_handle* get() { return &handle_; }

 private:
  isc_tr_handle handle_ = 0;
};

class Statement {
 public:
  explicit Statement(Attachment& db) {
    ISC_STATUS_ARRAY status;
    Check(api.dsql_alloc_statement2(status, db.get(), &handle_), status, "allocate statement");
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    ISC_STATUS_ARRAY ignored;
    if (handle_ != 0) api.dsql_free_statement(ignored, &handle_, DSQL_drop);
  }
  isc_stmt_handle* get() { return &handle_; }

 private:
  isc_stmt_handle handle_ = 0;
};

struct XsqldaFree {
  void operator()(XSQLDA* p) const noexcept { std::free(p); }
};
using Xsqlda = std::unique_ptr<XSQLDA, XsqldaFree>;

Xsqlda MakeXsqlda(short n) {
  auto* p = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
  if (p == nullptr) throw std::bad_alloc();
  p->version = SQLDA_VERSION1;
  p->sqln = n;
  return Xsqlda(p);
}

struct Totals {
  uint64_t rows = 0;
  uint64_t sum = 0;
};

Totals FetchAll(const char* database, const char* sql, const std::string& dpb) {
  ISC_STATUS_ARRAY status;
  Attachment db(database, dpb);
  Transaction tr(db);
  Statement stmt(db);
  Check(api.dsql_prepare(status, tr.get(), stmt.get(), 0, sql, SQL_DIALECT_V6, nullptr), status,
        "prepare");
  Xsqlda out = MakeXsqlda(1);
  Check(api.dsql_describe(status, stmt.get(), SQL_DIALECT_V6, out.get()), status, "describe");
  if (out->sqld > out->sqln) {
    out = MakeXsqlda(out->sqld);
    Check(api.dsql_describe(status, stmt.get(), SQL_DIALECT_V6, out.get()), status, "describe");
  }
  const size_t columns = static_cast<size_t>(out->sqld);
  std::vector<std::vector<char>> buffers(columns);
  std::vector<ISC_SHORT> nulls(columns);
  for (size_t i = 0; i < columns; ++i) {
    XSQLVAR& v = out->sqlvar[i];
    const size_t size = static_cast<size_t>(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
    buffers[i].assign(size == 0 ? 1 : size, 0);
    v.sqldata = buffers[i].data();
    v.sqlind = (v.sqltype & 1) ? &nulls[i] : nullptr;
  }
  Check(api.dsql_execute(status, tr.get(), stmt.get(), SQL_DIALECT_V6, nullptr), status,
        "execute");
  Totals t;
  for (;;) {
    const ISC_STATUS r = api.dsql_fetch(status, stmt.get(), SQL_DIALECT_V6, out.get());
    if (r == 100) break;
    Check(r, status, "fetch");
    ++t.rows;
    for (size_t i = 0; i < columns; ++i) {
      const XSQLVAR& v = out->sqlvar[i];
      if (v.sqlind != nullptr && *v.sqlind != 0) {
        t.sum += 1;
        continue;
      }
      const auto* p = reinterpret_cast<const unsigned char*>(v.sqldata);
      size_t n = static_cast<size_t>(v.sqllen);
      if ((v.sqltype & ~1) == SQL_VARYING) {
        uint16_t len;
        std::memcpy(&len, p, sizeof len);
        p += 2;
        if (len < n) n = len;
      }
      for (size_t k = 0; k < n; ++k) t.sum += p[k];
    }
  }
  tr.Commit();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: rrd-fetch-limit DATABASE SQL [PARAMS]\n");
    return 2;
  }
  std::string dpb;
  if (!BuildDpb(argc == 4 ? std::string_view(argv[3]) : std::string_view{}, dpb)) return 2;
  if (!Load(api)) return 1;
  try {
    const Totals t = FetchAll(argv[1], argv[2], dpb);
    std::printf("rows=%llu checksum=%llu\n", static_cast<unsigned long long>(t.rows),
                static_cast<unsigned long long>(t.sum));
    return 0;
  } catch (const ClientError& e) {
    std::fprintf(stderr, "rrd-fetch-limit: %s\n", e.text.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rrd-fetch-limit: %s\n", e.what());
  }
  return 1;
}
