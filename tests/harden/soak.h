// The mixed load of the soak test and the valgrind run: successful selects,
// failing statements and failing connections in turn, over several objects.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "harden/harden_support.h"

namespace harden {

constexpr const char* kSoakSetup =
    "CREATE TABLE S (ID INTEGER, NAME VARCHAR(30), AMOUNT NUMERIC(12,2), MEMO BLOB SUB_TYPE 1);\n"
    "INSERT INTO S VALUES (1, 'first', 12.50, 'a short memo');\n"
    "INSERT INTO S VALUES (2, 'second', -3.25, NULL);\n"
    "INSERT INTO S VALUES (3, NULL, NULL, 'another memo');\n"
    "COMMIT;\n";

class SoakLoad {
 public:
  SoakLoad(const AddIn& addIn, const fbtest::TestDatabase& db, const std::string& outDir,
           int objects)
      : db_(db), out_(outDir + "/soak.xml"), params_(JoinLines(db.Params())) {
    for (int i = 0; i < objects; ++i) sessions_.push_back(std::make_unique<Session>(addIn));
  }

  // Call number i; false (with `why` set) when it did not behave as it must.
  bool Call(int i, std::string& why) {
    Session& s = *sessions_[static_cast<std::size_t>(i) % sessions_.size()];
    const auto start = std::chrono::steady_clock::now();
    const int kind = i % 4 == 3 ? (i % 8 == 3 ? 2 : 3) : i % 4 == 1 ? 1 : 0;
    bool ok = false;
    bool wantOk = false;
    switch (i % 4) {
      case 0:
      case 2:
        ok = s.Execute(db_.Name(), "SELECT ID, NAME, AMOUNT, MEMO FROM S ORDER BY ID", out_,
                       params_);
        wantOk = true;
        break;
      case 1:
        ok = s.Execute(db_.Name(), "SELEKT * FROM S", out_, params_);
        break;
      default:
        // Failing connections: a database that is not there, a port where
        // nothing listens. (A wrong password is not among them: the server
        // answers a failed login only after a pause of its own.)
        if (i % 8 == 3)
          ok = s.Execute(db_.Name() + ".missing", "SELECT 1 FROM RDB$DATABASE", out_, params_);
        else
          ok = s.Execute("127.0.0.1/1:" + db_.Path(), "SELECT 1 FROM RDB$DATABASE", out_,
                         params_);
        break;
    }
    seconds_[kind] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++calls_[kind];
    const std::size_t errors = s.connection.Errors().size();
    if (ok != wantOk || errors != (wantOk ? 0u : 1u)) {
      why = "call " + std::to_string(i) + ": returned " + (ok ? "true" : "false") + " with " +
            std::to_string(errors) + " messages";
      for (const std::string& m : s.Messages()) why += "\n  " + m;
      return false;
    }
    if (!s.memory.Report().empty()) {
      why = "call " + std::to_string(i) + ": host memory: " + s.memory.Report();
      return false;
    }
    return true;
  }

  // Mean milliseconds per call of each kind, readable.
  std::string Timing() const {
    static const char* const names[] = {"select", "bad statement", "missing database",
                                        "nothing listening"};
    std::string text;
    for (int k = 0; k < 4; ++k) {
      if (calls_[k] == 0) continue;
      char line[96];
      std::snprintf(line, sizeof line, "%s%s %.1f ms", text.empty() ? "" : ", ", names[k],
                    1000.0 * seconds_[k] / calls_[k]);
      text += line;
    }
    return text;
  }

 private:
  double seconds_[4] = {};
  int calls_[4] = {};
  const fbtest::TestDatabase& db_;
  std::string out_;
  std::string params_;
  std::vector<std::unique_ptr<Session>> sessions_;
};

// Resident memory of this process, in bytes.
inline long ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Open file descriptors of this process.
inline int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    --n;  // the one opendir holds
  }
  return n;
}

}  // namespace harden
