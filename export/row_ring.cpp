#include "export/row_ring.h"

#include <algorithm>
#include <utility>

namespace rrdexport {

RowBatch::RowBatch(std::size_t rowSize, std::size_t blobColumns)
    : rowSize_(std::max<std::size_t>(rowSize, 1)), blobColumns_(blobColumns) {}

void RowBatch::Clear(std::size_t keep) {
  count_ = 0;
  bytes_ = 0;
  last = false;
  error = nullptr;
  failedBlob = -1;
  std::size_t kept = 0;
  for (const std::string& blob : blobs_) kept += blob.capacity();
  // A batch that once held large blobs does not keep their memory.
  if (kept > keep) {
    blobs_.clear();
    blobs_.shrink_to_fit();
  }
}

unsigned char* RowBatch::AddRow() {
  if (count_ == capacity_) {
    // Grown by doubling from one row: a batch of wide rows holds few.
    const std::size_t capacity = std::max<std::size_t>(capacity_ * 2, 1);
    std::unique_ptr<unsigned char[]> rows(new unsigned char[capacity * rowSize_]);
    if (count_ != 0) std::copy(rows_.get(), rows_.get() + count_ * rowSize_, rows.get());
    rows_ = std::move(rows);
    capacity_ = capacity;
  }
  ++count_;
  const std::size_t slots = count_ * blobColumns_;
  if (blobs_.size() < slots) blobs_.resize(slots);
  if (present_.size() < slots) present_.resize(slots);
  return rows_.get() + (count_ - 1) * rowSize_;
}

RowRing::RowRing(std::vector<RowBatch*> batches) : free_(std::move(batches)) {}

RowBatch* RowRing::Free() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stopped_ || !free_.empty(); });
  if (stopped_) return nullptr;
  RowBatch* batch = free_.back();
  free_.pop_back();
  return batch;
}

void RowRing::Push(RowBatch* batch) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    full_.push_back(batch);
    held_ += batch->Bytes();
    ++out_;
  }
  changed_.notify_all();
}

void RowRing::WaitDrained() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stopped_ || out_ == 0; });
}

std::size_t RowRing::Held() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

void RowRing::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

RowBatch* RowRing::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || !full_.empty(); });
  if (full_.empty()) return nullptr;
  RowBatch* batch = full_.front();
  full_.pop_front();
  return batch;
}

void RowRing::Recycle(RowBatch* batch) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= batch->Bytes();
    --out_;
    free_.push_back(batch);
  }
  changed_.notify_all();
}

void RowRing::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace rrdexport
