// Helpers of the hardening tests: a private copy of the add-in with its own
// settings file, a host session around one component object, and what the
// server says about the attachments and transactions left on a database.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/database.h"
#include "dbaccess/query.h"
#include "host/v8host.h"
#include "support/fbtest.h"

namespace harden {

namespace fs = std::filesystem;
using namespace v8host;

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view tag) {
    const fs::path base = fs::path(fbtest::ScratchDir());
    for (int i = 0;; ++i) {
      path_ = base / (std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
                      std::to_string(Counter()++));
      std::error_code ec;
      if (fs::create_directories(path_, ec)) break;
      if (i > 100) throw std::runtime_error("cannot make a directory in " + base.string());
    }
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }
  std::string File(std::string_view name) const { return (path_ / name).string(); }

 private:
  static int& Counter() {
    static int n = 0;
    return n;
  }
  fs::path path_;
};

inline void WriteText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets or clears the immutable flag; false where the file system or our
// privileges do not allow it.
inline bool SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// The settings file of a test copy: the shipped defaults with another client
// library, and default parameters that log in to the test server.
inline std::string SettingsWithClient(const std::string& clientLibrary) {
  std::string text = "CodePage = WINDOWS-1251\nClientLibrary = " + clientLibrary +
                     "\n[DefaultConnectionParams]\n";
  for (const std::string& line : fbtest::ServerParams()) text += line + "\n";
  return text;
}

// The add-in copied into a directory of its own with a settings file beside
// it, and loaded from there: a library instance of its own, with its own
// client library. REDIRERADIVU_CONF is unset while it loads, so the file
// beside the copy is the one read.
class AddInCopy {
 public:
  AddInCopy(const std::string& library, const std::string& settings)
      : dir_("addin"), path_(dir_.File("libRediReraDivu.so")) {
    fs::copy_file(library, path_);
    WriteText(dir_.File("libRediReraDivu.conf"), settings);
    const char* env = std::getenv("REDIRERADIVU_CONF");
    const std::optional<std::string> saved = env ? std::optional<std::string>(env) : std::nullopt;
    ::unsetenv("REDIRERADIVU_CONF");
    try {
      addIn_.emplace(path_);
    } catch (...) {
      if (saved) ::setenv("REDIRERADIVU_CONF", saved->c_str(), 1);
      throw;
    }
    if (saved) ::setenv("REDIRERADIVU_CONF", saved->c_str(), 1);
  }
  AddIn& Get() { return *addIn_; }
  const std::string& Path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
  std::optional<AddIn> addIn_;
};

// One component object of class TRediReraDivu, attached to its own host
// connection and memory manager; ExecuteQuery by its method number.
class Session {
 public:
  explicit Session(const AddIn& addIn) : object_(addIn, u"TRediReraDivu") {
    if (!object_.Attach(connection, memory)) throw std::runtime_error("Init/setMemManager refused");
    method_ = object_.Language().FindMethod(u"ExecuteQuery");
    if (method_ < 0) throw std::runtime_error("no ExecuteQuery");
  }
  ~Session() { object_.Destroy(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ILanguageExtenderBase& Lang() { return object_.Language(); }

  // One call with fresh error records; the result is released as the host does.
  bool Execute(Params& params, long count = -1) {
    connection.Clear();
    tVariant result = EmptyVariant();
    const bool ok =
        Lang().CallAsFunc(method_, &result, params.Data(), count < 0 ? params.Count() : count);
    lastResultVt = result.vt;
    lastResultBool = result.vt == VTYPE_BOOL && BoolByte(result) == 1;
    ReleaseVariant(memory, result);
    return ok;
  }
  bool Execute(const std::string& database, const std::string& sql, const std::string& output,
               const std::string& connectionParams) {
    Params p;
    p.Narrow(database).Narrow(sql).Narrow(output).Narrow(connectionParams);
    return Execute(p);
  }

  // The messages reported since the last call, as UTF-8.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& e : connection.Errors()) out.push_back(Utf16ToUtf8(e.description));
    return out;
  }

  MemoryManager memory;
  HostConnection connection;
  unsigned lastResultVt = 0;
  bool lastResultBool = false;

 private:
  ComponentObject object_;
  long method_ = -1;
};

// Lines joined with CR LF, as the fourth parameter carries them.
inline std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// One value of a select, as isql-fb sees it from outside.
inline std::string Scalar(const fbtest::TestDatabase& db, const std::string& select) {
  std::string out = db.RunSql("SET HEADING OFF;\n" + select + ";\n");
  out.erase(0, out.find_first_not_of(" \r\n\t"));
  out.erase(out.find_last_not_of(" \r\n\t") + 1);
  return out;
}

// What other user attachments hold on a database: their number and the
// number of their transactions, in one look.
struct Leftovers {
  int attachments = 0;
  int transactions = 0;
  bool operator==(const Leftovers& o) const {
    return attachments == o.attachments && transactions == o.transactions;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Leftovers& l) {
  return out << l.attachments << " attachments, " << l.transactions << " transactions";
}

inline Leftovers OtherUsers(const fbtest::TestDatabase& db) {
  const std::string out = db.RunSql(
      "SET HEADING OFF;\n"
      "SELECT\n"
      " (SELECT COUNT(*) FROM MON$ATTACHMENTS A\n"
      "   WHERE A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND A.MON$SYSTEM_FLAG = 0),\n"
      " (SELECT COUNT(*) FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A\n"
      "   ON A.MON$ATTACHMENT_ID = T.MON$ATTACHMENT_ID\n"
      "   WHERE A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND A.MON$SYSTEM_FLAG = 0)\n"
      "FROM RDB$DATABASE;\n");
  Leftovers l;
  const char* p = out.c_str();
  char* end = nullptr;
  l.attachments = static_cast<int>(std::strtol(p, &end, 10));
  if (end == p) throw std::runtime_error("unexpected isql-fb output: " + out);
  p = end;
  l.transactions = static_cast<int>(std::strtol(p, &end, 10));
  if (end == p) throw std::runtime_error("unexpected isql-fb output: " + out);
  return l;
}

// A connection of the test's own through the database layer: the
// connection, its transaction and one query, linked and attached.
class OwnConnection {
 public:
  explicit OwnConnection(const fbtest::TestDatabase& db) {
    transaction_.SetDefaultDatabase(&database_);
    database_.SetDefaultTransaction(&transaction_);
    query_.SetDatabase(&database_);
    query_.SetTransaction(&transaction_);
    database_.SetDatabaseName(db.Name());
    database_.SetParams(db.Params());
    database_.SetLoginPrompt(false);
    database_.Open();
  }
  // Runs a statement in the transaction, which stays open.
  dbaccess::TIBQuery& Run(const std::string& sql) {
    query_.SetSQLText(sql);
    query_.Open();
    return query_;
  }
  void Rollback() {
    query_.Close();
    transaction_.Rollback();
  }

 private:
  dbaccess::TIBDatabase database_;
  dbaccess::TIBQuery query_;
  dbaccess::TIBTransaction transaction_;
};

// A connection of the test's own that holds a row lock until it is let go.
class RowLock {
 public:
  RowLock(const fbtest::TestDatabase& db, const std::string& update) : connection_(db) {
    connection_.Run(update);
  }
  void Release() { connection_.Rollback(); }

 private:
  OwnConnection connection_;
};

}  // namespace harden
