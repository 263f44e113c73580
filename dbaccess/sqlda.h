// Inside the database access layer only: descriptor areas of a statement.
#pragma once

#include <cstddef>
#include <vector>

#include "dbaccess/internal.h"
#include "dbaccess/objects.h"

namespace dbaccess::detail {

// Firebird 4's codes; the Firebird 3 headers lack them.
constexpr int kSqlBoolean = 32764;
constexpr int kSqlInt128 = 32752;
constexpr int kSqlDecFloat16 = 32760;
constexpr int kSqlDecFloat34 = 32762;

// An XSQLDA with its own storage, and the data and null buffers of its entries.
class Sqlda {
 public:
  void Allocate(int n);
  // Entries of an input descriptor may also be untyped (SQL_NULL, a marker
  // the server cannot type) or of the types only bound values reach.
  void MarkInput() { input_ = true; }
  void Reset();
  bool empty() const { return storage_.empty(); }
  XSQLDA* get() { return storage_.empty() ? nullptr : reinterpret_cast<XSQLDA*>(storage_.data()); }
  int count() { return storage_.empty() ? 0 : get()->sqln; }
  XSQLVAR& var(int i) { return get()->sqlvar[i]; }

  // Refuses a described entry of a type this layer does not know, then
  // gives every entry its data buffer and, for nullable entries, its indicator.
  void CheckDescribed();
  // The object path: the entries described from the statement's metadata
  // as the legacy describe fills them, the same refusal, and their data and
  // indicators in one message buffer laid out as `meta` says.
  void DescribeMessage(fb::IMessageMetadata* meta);
  // Every parameter goes to the server as NULL.
  void BindAllNull();
  // The message buffer of DescribeMessage.
  void* message() { return data_.data(); }

  // The fetched row as bytes: the data, then (legacy) the indicators, in
  // RowSize() bytes, a multiple of 8 so that copies stay aligned.
  std::size_t RowSize() const;
  void CopyRow(unsigned char* to) const;
  // Where entry `i`'s data and indicator are in such a copy; the indicator's
  // offset is npos for an entry that has none.
  std::size_t DataOffset(int i);
  std::size_t NullOffset(int i);

 private:
  void CheckTypes() const;
  void AllocateBuffers();

  std::vector<unsigned char> storage_;
  std::vector<unsigned char> data_;
  std::vector<ISC_SHORT> nulls_;
  // The object path: where each entry's indicator is in the message.
  std::vector<unsigned> nullOffsets_;
  bool input_ = false;
};

}  // namespace dbaccess::detail
