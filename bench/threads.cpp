// Calls at once in one process: THREADS threads, started together, each
// making CALLS calls one after the other, and the wall time from the start
// until the last is done. Each thread has its own component object of the
// add-in (export), or its own attachment of a bare fetch loop (limit: the
// legacy functions; limit-object: the object interface). Throughout, the
// process holds one more attachment of the database open, idle, as a
// server's other sessions do (see bench::HeldOpen); before the start, the
// export makes one call of a one-row select, so the add-in has loaded its
// client as in a process that has run calls before.
//
// Usage: rrd-bench-threads PROGRAM THREADS CALLS DATABASE SQL PARAMS LIBRARY OUTPUT_DIR
//   PROGRAM: export | limit | limit-object; LIBRARY is the add-in (export);
//   OUTPUT_DIR takes the documents, one per thread, removed after each call.
// Prints: threads=.. calls=.. rows=.. wall_s=..; fails when a call fails or
// the calls do not all deliver the same rows (the same checksum, or
// documents of the same size).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fetch_loops.h"
#include "host/v8host.h"

namespace {

constexpr const char* kWarmUp = "SELECT 1 FROM RDB$DATABASE";

// All threads wait here until every one is ready, then start at once.
class StartLine {
 public:
  explicit StartLine(int parties) : waiting_(parties) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      started_ = std::chrono::steady_clock::now();
      go_.notify_all();
      return;
    }
    go_.wait(lock, [this] { return waiting_ == 0; });
  }
  std::chrono::steady_clock::time_point Started() const { return started_; }

 private:
  std::mutex mutex_;
  std::condition_variable go_;
  int waiting_;
  std::chrono::steady_clock::time_point started_;
};

// What one call delivered: rows and checksum, or the document's size.
struct Result {
  bool ok = false;
  unsigned long long rows = 0, fingerprint = 0;
  std::string error;
};

struct Job {
  std::string program, database, sql, params, library, outDir;
  int calls = 0;
};

void LimitThread(const Job& job, bench::ClientApi api, const std::string& dpb, StartLine& line,
                 std::vector<Result>& results) {
  line.ArriveAndWait();
  for (Result& r : results) {
    try {
      const bench::Totals t = bench::FetchAll(api, job.database.c_str(), job.sql.c_str(), dpb);
      r = {true, t.rows, t.sum, ""};
    } catch (const bench::ClientError& e) {
      r.error = e.text;
      return;
    } catch (const std::exception& e) {
      r.error = e.what();
      return;
    }
  }
}

// One thread's component object, made before the start.
struct Component {
  explicit Component(const v8host::AddIn& addIn) : object(addIn, u"TRediReraDivu") {}
  v8host::ComponentObject object;
  v8host::HostConnection connection;
  v8host::MemoryManager memory;
  long method = -1;
};

void ExportThread(const Job& job, const v8host::AddIn& addIn, int index, StartLine& line,
                  std::vector<Result>& results) {
  std::unique_ptr<Component> c;
  try {
    c = std::make_unique<Component>(addIn);
    if (c->object.Attach(c->connection, c->memory))
      c->method = c->object.Language().FindMethod(u"ВыполнитьЗапрос");
    if (c->method < 0) results[0].error = "the add-in refused Init or has no ВыполнитьЗапрос";
  } catch (const std::exception& e) {
    results[0].error = e.what();
  }
  line.ArriveAndWait();
  if (!results[0].error.empty()) return;
  const std::string output = job.outDir + "/thread-" + std::to_string(index) + ".xml";
  try {
    for (Result& r : results) {
      v8host::Params values;
      values.Wide(v8host::Utf8ToUtf16(job.database))
          .Wide(v8host::Utf8ToUtf16(job.sql))
          .Wide(v8host::Utf8ToUtf16(output))
          .Wide(v8host::Utf8ToUtf16(job.params));
      v8host::tVariant result = v8host::EmptyVariant();
      c->connection.Clear();
      const bool ok =
          c->object.Language().CallAsFunc(c->method, &result, values.Data(), values.Count()) &&
          result.vt == v8host::VTYPE_BOOL && v8host::BoolByte(result) == 1;
      v8host::ReleaseVariant(c->memory, result);
      struct stat st {};
      if (!ok || ::stat(output.c_str(), &st) != 0) {
        r.error = c->connection.Errors().empty()
                      ? std::string("ExecuteQuery returned False")
                      : v8host::Utf16ToUtf8(c->connection.Errors().front().description);
        return;
      }
      r = {true, 0, static_cast<unsigned long long>(st.st_size), ""};
      // The last document stays for its rows to be counted after the timing.
      if (&r != &results.back()) ::unlink(output.c_str());
    }
    c->object.InitDone().Done();
  } catch (const std::exception& e) {
    results[0].error = e.what();
  }
}

// The rows of a document the add-in wrote, which is then removed.
unsigned long long CountRows(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  static const char kRow[] = "\t\t<ROW ";
  unsigned long long rows = 0;
  std::vector<char> line(1 << 16);
  bool atLineStart = true;
  while (std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr) {
    if (atLineStart && std::strncmp(line.data(), kRow, sizeof kRow - 1) == 0) ++rows;
    atLineStart = std::strchr(line.data(), '\n') != nullptr;
  }
  std::fclose(f);
  ::unlink(path.c_str());
  return rows;
}

int Run(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: rrd-bench-threads export|limit|limit-object THREADS CALLS DATABASE SQL "
                 "PARAMS LIBRARY OUTPUT_DIR\n");
    return 2;
  }
  Job job;
  job.program = argv[1];
  const int threads = std::atoi(argv[2]);
  job.calls = std::atoi(argv[3]);
  job.database = argv[4];
  job.sql = argv[5];
  job.params = argv[6];
  job.library = argv[7];
  job.outDir = argv[8];
  if (threads <= 0 || job.calls <= 0 ||
      (job.program != "export" && job.program != "limit" && job.program != "limit-object")) {
    std::fprintf(stderr, "rrd-bench-threads: bad program, thread or call count\n");
    return 2;
  }

  std::string dpb;
  if (!bench::BuildDpb(job.params, dpb) || !bench::LoadClient(bench::ClientApi::kLegacy)) return 1;
  std::unique_ptr<bench::HeldOpen> open;
  try {
    open = std::make_unique<bench::HeldOpen>(job.database.c_str(), dpb);
  } catch (const bench::ClientError& e) {
    std::fprintf(stderr, "rrd-bench-threads: %s\n", e.text.c_str());
    return 1;
  }
  std::vector<std::vector<Result>> results(threads, std::vector<Result>(job.calls));
  std::vector<std::thread> workers;
  StartLine line(threads);
  if (job.program == "export") {
    v8host::AddIn addIn(job.library);
    {
      Job warm = job;
      warm.sql = kWarmUp;
      std::vector<Result> result(1);
      StartLine alone(1);
      ExportThread(warm, addIn, threads, alone, result);
      if (!result[0].ok) {
        std::fprintf(stderr, "rrd-bench-threads: the warm-up call failed: %s\n",
                     result[0].error.c_str());
        return 1;
      }
      CountRows(job.outDir + "/thread-" + std::to_string(threads) + ".xml");
    }
    for (int i = 0; i < threads; ++i)
      workers.emplace_back(ExportThread, std::cref(job), std::cref(addIn), i, std::ref(line),
                           std::ref(results[i]));
    for (std::thread& w : workers) w.join();
    for (int i = 0; i < threads; ++i) {
      const unsigned long long n =
          CountRows(job.outDir + "/thread-" + std::to_string(i) + ".xml");
      for (Result& r : results[i]) r.rows = n;
    }
  } else {
    const bench::ClientApi api =
        job.program == "limit" ? bench::ClientApi::kLegacy : bench::ClientApi::kObject;
    if (!bench::LoadClient(api)) return 1;
    for (int i = 0; i < threads; ++i)
      workers.emplace_back(LimitThread, std::cref(job), api, std::cref(dpb), std::ref(line),
                           std::ref(results[i]));
    for (std::thread& w : workers) w.join();
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - line.Started()).count();

  unsigned long long rows = 0;
  for (const std::vector<Result>& calls : results) {
    for (const Result& r : calls) {
      if (!r.ok) {
        std::fprintf(stderr, "rrd-bench-threads: a call failed: %s\n",
                     r.error.empty() ? "(not made)" : r.error.c_str());
        return 1;
      }
      if (r.rows != results[0][0].rows || r.fingerprint != results[0][0].fingerprint) {
        std::fprintf(stderr, "rrd-bench-threads: the calls delivered different results\n");
        return 1;
      }
      rows += r.rows;
    }
  }
  std::printf("threads=%d calls=%d rows=%llu wall_s=%.6f\n", threads, job.calls, rows, wall);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rrd-bench-threads: %s\n", e.what());
    return 2;
  }
}
