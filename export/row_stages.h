// The rows of one call in two stages: the call's thread fetches and copies
// them, a second thread decodes, formats and writes them into the document.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace dbaccess {
class TCallCancel;
class TIBQuery;
}  // namespace dbaccess

namespace rrdexport {

class XmlDocument;

// How the rows are handed on. Fixed at library load; only a test build
// changes it.
struct StageTuning {
  std::size_t batchBytes = std::size_t{1} << 20;  // a batch is full from here
  std::size_t batchRows = 0;                      // and at this many rows, when set
  std::size_t batches = 8;                        // in the ring: the fixed bound
  bool oneStage = false;                          // never a second thread
  std::chrono::milliseconds rowDelay{0};          // the formatter waits so long per row
};
StageTuning& Tuning();

// How far the rows have got, for another thread to show while they are written.
struct RowProgress {
  std::atomic<std::uint64_t> rows{0};   // in the document
  std::atomic<std::uint64_t> bytes{0};  // of the document so far
};

// Writes every row of `query` (open, its rows kept as bytes, standing on its
// first row) into `document` (its rows begun), in order. A result that fits
// in one batch, a process that may use one processor only, or a second
// thread that cannot be started: all on the calling thread. The first
// failure in row order is raised, whichever stage met it; the second thread
// has ended before this returns or raises. Gives the number of rows written;
// `progress`, where given, follows them as they are written.
std::uint64_t WriteRows(dbaccess::TIBQuery& query, XmlDocument& document,
                        const dbaccess::TCallCancel& cancel, RowProgress* progress = nullptr);

}  // namespace rrdexport
