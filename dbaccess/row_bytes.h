// A select's rows handed on as bytes: each fetched row's message copied on
// the thread that fetches it (with its blobs, read there: they are client
// calls), and decoded into fields later, on any thread, without the client.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/field.h"

namespace dbaccess {

class TIBQuery;
struct QueryState;

// The copying side, on the fetching thread. Made for an open query that
// keeps its rows as bytes (TIBQuery::KeepRowsAsBytes); valid while it is.
class TRowBytes {
 public:
  explicit TRowBytes(TIBQuery& query);

  // Bytes of one row's copy, a multiple of 8: copies laid end to end at an
  // address aligned to 8 stay aligned.
  std::size_t Size() const { return size_; }
  // The current row, into `to` (Size() bytes).
  void Copy(unsigned char* to) const;
  // The fields whose values are blobs, in field order.
  const std::vector<int>& BlobFields() const { return blobFields_; }
  // Blob field `field` of the current row: false when NULL; else its whole
  // content in `out`.
  bool ReadBlob(int field, std::string& out) const;

 private:
  friend class TRowDecoder;
  struct Column {
    std::size_t data;
    std::size_t null;  // npos: the column is never NULL
  };

  QueryState& state_;
  const TIBQuery& query_;
  std::size_t size_ = 0;
  std::vector<Column> columns_;  // per field
  std::vector<int> blobFields_;
};

// The decoding side: fields of its own, taking a copied row's values.
class TRowDecoder {
 public:
  explicit TRowDecoder(const TRowBytes& rows);
  ~TRowDecoder();
  TRowDecoder(const TRowDecoder&) = delete;
  TRowDecoder& operator=(const TRowDecoder&) = delete;

  // Takes the row copied at `row` into the fields; the conversion failures
  // of a fetch surface here. Text values view the copy: valid while it is.
  void Decode(const unsigned char* row);
  // The fields, as the query's; a blob field's value is its NULL flag only.
  const TField& Field(std::size_t i) const { return fields_[i]; }
  std::size_t FieldCount() const { return fields_.size(); }

 private:
  struct Descriptors;  // the columns' descriptors, pointed at each row

  std::vector<TField> fields_;
  std::vector<TRowBytes::Column> columns_;
  std::unique_ptr<Descriptors> vars_;
};

}  // namespace dbaccess
