#include "export/row_stages.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dbaccess/cancel.h"
#include "dbaccess/query.h"
#include "dbaccess/row_bytes.h"
#include "export/call_thread.h"
#include "export/row_ring.h"
#include "export/xml_document.h"

namespace rrdexport {

StageTuning& Tuning() {
  static StageTuning tuning;
  return tuning;
}

namespace {

// The formatter calls no client: a small stack does.
constexpr std::size_t kFormatterStack = std::size_t{4} << 20;
// Past this many bytes handed on, the fetch lets the formatter catch up
// before it reads more blobs, so that large blobs are never held twice.
constexpr std::size_t kHeldBlobs = std::size_t{32} << 20;

// A batch's row, as the document reads it.
class BatchValues final : public RowValues {
 public:
  BatchValues(dbaccess::TRowDecoder& decoder, const std::vector<int>& blobFields)
      : decoder_(decoder), blobOf_(decoder.FieldCount(), -1) {
    for (std::size_t k = 0; k < blobFields.size(); ++k)
      blobOf_[static_cast<std::size_t>(blobFields[k])] = static_cast<int>(k);
  }
  void At(const RowBatch& batch, std::size_t row) {
    batch_ = &batch;
    row_ = row;
  }
  std::string_view Text(std::size_t column, char* buffer) const override {
    return decoder_.Field(column).Text(buffer);
  }
  double DateTime(std::size_t column) const override {
    return decoder_.Field(column).AsDateTime();
  }
  std::string_view Blob(std::size_t column, std::string& /*scratch*/) const override {
    const int k = blobOf_[column];
    // The read that failed: its error, where the blob would have been written.
    if (k == batch_->failedBlob && row_ + 1 == batch_->Rows()) std::rethrow_exception(batch_->error);
    const std::string* blob = batch_->Blob(row_, static_cast<std::size_t>(k));
    return blob == nullptr ? std::string_view() : std::string_view(*blob);
  }

 private:
  dbaccess::TRowDecoder& decoder_;
  std::vector<int> blobOf_;  // per field: its blob's place in a row, or -1
  const RowBatch* batch_ = nullptr;
  std::size_t row_ = 0;
};

class Stages {
 public:
  Stages(dbaccess::TIBQuery& query, XmlDocument& document, const dbaccess::TCallCancel& cancel,
         RowProgress* progress)
      : tuning_(Tuning()),
        progress_(progress),
        rows_(query),
        query_(query),
        document_(document),
        cancel_(cancel),
        decoder_(rows_),
        values_(decoder_, rows_.BlobFields()) {}

  // The rows fetched; all of them are in the document once Run returns.
  std::uint64_t Rows() const { return fetched_; }

  void Run() {
    batches_.push_back(NewBatch());
    RowBatch& first = *batches_.front();
    Fill(first, nullptr);
    if (first.last || tuning_.oneStage || UsableProcessors() < 2) {
      OneStage(first);
      return;
    }
    while (batches_.size() < std::max<std::size_t>(tuning_.batches, 2))
      batches_.push_back(NewBatch());
    std::vector<RowBatch*> free;
    for (std::size_t i = 1; i < batches_.size(); ++i) free.push_back(batches_[i].get());
    RowRing ring(std::move(free));
    CallThread formatter(
        [&] {
          try {
            while (RowBatch* batch = ring.Next()) {
              Format(*batch);
              const bool last = batch->last;
              ring.Recycle(batch);
              if (last) return;
            }
          } catch (...) {
            ring.Stop();
            throw;
          }
        },
        kFormatterStack, false);
    if (!formatter.Started()) {
      OneStage(first);
      return;
    }
    {
      // However the fetch ends, the formatter is let go before it is joined.
      struct Closing {
        RowRing& ring;
        ~Closing() { ring.Close(); }
      } closing{ring};
      ring.Push(&first);
      for (bool last = first.last; !last;) {
        RowBatch* batch = ring.Free();
        if (batch == nullptr) break;  // the formatter stopped: its error is the one
        Fill(*batch, &ring);
        last = batch->last;
        ring.Push(batch);
      }
    }
    if (const std::exception_ptr error = formatter.Join()) std::rethrow_exception(error);
  }

 private:
  std::unique_ptr<RowBatch> NewBatch() const {
    return std::make_unique<RowBatch>(rows_.Size(), rows_.BlobFields().size());
  }

  bool Full(const RowBatch& batch) const {
    return batch.Bytes() >= tuning_.batchBytes ||
           (tuning_.batchRows != 0 && batch.Rows() >= tuning_.batchRows);
  }

  // Copies rows from the current one on until the batch is full or the
  // fetch ends; its failure is kept in the batch, after the rows before it.
  void Fill(RowBatch& batch, RowRing* ring) {
    batch.Clear(2 * tuning_.batchBytes);
    const std::vector<int>& blobs = rows_.BlobFields();
    try {
      while (!query_.Eof()) {
        // Rows the client already holds need no server: the deadline stops them here.
        cancel_.ThrowIfCancelled();
        if (!blobs.empty() && ring != nullptr && ring->Held() > kHeldBlobs) ring->WaitDrained();
        rows_.Copy(batch.AddRow());
        for (std::size_t k = 0; k < blobs.size(); ++k) {
          std::string& blob = batch.Blob(k);
          try {
            batch.SetPresent(k, rows_.ReadBlob(blobs[k], blob));
          } catch (...) {
            batch.failedBlob = static_cast<int>(k);
            throw;
          }
          batch.AddBytes(blob.size());
        }
        ++fetched_;
        query_.Next();
        if (Full(batch)) return;
      }
    } catch (...) {
      batch.error = std::current_exception();
    }
    batch.last = true;
  }

  // Every row of the batch into the document, then its failure if it has one.
  void Format(const RowBatch& batch) {
    for (std::size_t i = 0; i < batch.Rows(); ++i) {
      cancel_.ThrowIfCancelled();
      if (tuning_.rowDelay.count() > 0) std::this_thread::sleep_for(tuning_.rowDelay);
      decoder_.Decode(batch.Row(i));
      values_.At(batch, i);
      document_.AddRow(values_);
      if (progress_ != nullptr) {
        progress_->rows.store(++formatted_, std::memory_order_relaxed);
        progress_->bytes.store(document_.Size(), std::memory_order_relaxed);
      }
    }
    if (batch.error) std::rethrow_exception(batch.error);
  }

  // Both stages on this thread, a batch at a time.
  void OneStage(RowBatch& batch) {
    for (;;) {
      Format(batch);
      if (batch.last) return;
      Fill(batch, nullptr);
    }
  }

  const StageTuning& tuning_;
  RowProgress* const progress_;
  dbaccess::TRowBytes rows_;
  dbaccess::TIBQuery& query_;
  XmlDocument& document_;
  const dbaccess::TCallCancel& cancel_;
  dbaccess::TRowDecoder decoder_;
  BatchValues values_;
  std::vector<std::unique_ptr<RowBatch>> batches_;
  std::uint64_t fetched_ = 0;    // by the fetching stage only
  std::uint64_t formatted_ = 0;  // by the formatting stage only
};

}  // namespace

std::uint64_t WriteRows(dbaccess::TIBQuery& query, XmlDocument& document,
                        const dbaccess::TCallCancel& cancel, RowProgress* progress) {
  Stages stages(query, document, cancel, progress);
  stages.Run();
  return stages.Rows();
}

}  // namespace rrdexport
