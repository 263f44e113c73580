// The rows of a call on their way from the fetch to the formatter: batches
// of copied rows, and the bounded ring that hands them over in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rrdexport {

// Rows copied as bytes, end to end, and the contents of their blobs; after
// the rows, how the fetch ended when it ended here.
class RowBatch {
 public:
  // `rowSize`: bytes of one row's copy; `blobColumns`: blobs per row.
  RowBatch(std::size_t rowSize, std::size_t blobColumns);

  // Empty again; blob memory beyond `keep` bytes is given back.
  void Clear(std::size_t keep);
  // Room for one more row's copy at its end (aligned as the first).
  unsigned char* AddRow();
  const unsigned char* Row(std::size_t i) const { return rows_.get() + i * rowSize_; }
  std::size_t Rows() const { return count_; }
  // Blob `k` of the last row added.
  std::string& Blob(std::size_t k) { return blobs_[(count_ - 1) * blobColumns_ + k]; }
  // Blob `k` of row `i`: nullptr when NULL.
  const std::string* Blob(std::size_t i, std::size_t k) const {
    const std::size_t slot = i * blobColumns_ + k;
    return present_[slot] ? &blobs_[slot] : nullptr;
  }
  void SetPresent(std::size_t k, bool present) { present_[(count_ - 1) * blobColumns_ + k] = present; }
  // Counts blob bytes towards the batch's size.
  void AddBytes(std::size_t n) { bytes_ += n; }
  // Rows and blob contents held.
  std::size_t Bytes() const { return count_ * rowSize_ + bytes_; }

  // The fetch's end after the rows: `error` (null at the end of the rows);
  // `failedBlob` >= 0 when it is the read of that blob of the last row.
  bool last = false;
  std::exception_ptr error;
  int failedBlob = -1;

 private:
  const std::size_t rowSize_;
  const std::size_t blobColumns_;
  std::unique_ptr<unsigned char[]> rows_;
  std::size_t capacity_ = 0;  // rows
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;     // blob contents
  std::vector<std::string> blobs_;
  std::vector<bool> present_;
};

// A fixed number of batches going round between the fetch, which fills
// them, and the formatter, which writes them out in the order handed.
// Either side waits for the other; a formatter that stops (Stop) ends the
// fetch's waits, and a fetch that goes (Close) ends the formatter's.
class RowRing {
 public:
  explicit RowRing(std::vector<RowBatch*> batches);

  // The fetch: a batch to fill, once one is free; null once stopped.
  RowBatch* Free();
  // Hands a filled batch on (dropped once stopped).
  void Push(RowBatch* batch);
  // Waits until the formatter holds no batch, or it stopped.
  void WaitDrained();
  // Bytes of the batches handed on and not yet written.
  std::size_t Held();
  void Close();

  // The formatter: the next batch, in order; null once closed with none left.
  RowBatch* Next();
  // A written batch, back to the fetch.
  void Recycle(RowBatch* batch);
  void Stop();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RowBatch*> free_;
  std::deque<RowBatch*> full_;
  std::size_t held_ = 0;   // bytes pushed, not yet recycled
  std::size_t out_ = 0;    // batches pushed, not yet recycled
  bool stopped_ = false;
  bool closed_ = false;
};

}  // namespace rrdexport
