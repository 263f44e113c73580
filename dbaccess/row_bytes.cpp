/*
 * Turns the current row of an open query into a flat block of bytes and, later, such a block back
 * into field values. TRowBytes records once where each field's data and NULL indicator land in a
 * copy; Copy and ReadBlob then work on the row the query stands on, so both must run before it
 * moves on. TRowDecoder takes its own fields, offsets and descriptors, and so decodes without
 * touching the query again.
 */
#include "dbaccess/row_bytes.h"

#include <cstring>

#include "dbaccess/errors.h"
#include "dbaccess/field_codec.h"
#include "dbaccess/internal.h"
#include "dbaccess/query.h"
#include "dbaccess/sqlda.h"

namespace dbaccess {

TRowBytes::TRowBytes(TIBQuery& query) : state_(*query.state_), query_(query) {
  detail::Sqlda& out = QueryOutput(state_);
  size_ = out.RowSize();
  for (int i = 0; i < query.FieldCount(); ++i) {
    const TField& f = query.Fields(i);
    const int column = detail::FieldCodec::Column(f);
    columns_.push_back({out.DataOffset(column), out.NullOffset(column)});
    if (f.DataType() == TFieldType::ftMemo || f.DataType() == TFieldType::ftBlob)
      blobFields_.push_back(i);
  }
}

void TRowBytes::Copy(unsigned char* to) const { QueryOutput(state_).CopyRow(to); }

bool TRowBytes::ReadBlob(int field, std::string& out) const {
  detail::Sqlda& descriptors = QueryOutput(state_);
  const XSQLVAR& v = descriptors.var(detail::FieldCodec::Column(query_.Fields(field)));
  // As the decode reads it: a message marks NULL with any value but 0.
  if (v.sqlind != nullptr && *v.sqlind != 0) {
    out.clear();
    return false;
  }
  // For a blob column the row holds only an eight-byte id, so the content takes a separate read.
  std::uint8_t id[8];
  std::memcpy(id, v.sqldata, sizeof id);
  ReadQueryBlob(state_, id, out);
  return true;
}

struct TRowDecoder::Descriptors {
  std::vector<XSQLVAR> vars;
};

TRowDecoder::TRowDecoder(const TRowBytes& rows)
    : columns_(rows.columns_), vars_(std::make_unique<Descriptors>()) {
  detail::Sqlda& out = QueryOutput(rows.state_);
  for (int i = 0; i < rows.query_.FieldCount(); ++i) {
    const TField& f = rows.query_.Fields(i);
    fields_.push_back(f);
    vars_->vars.push_back(out.var(detail::FieldCodec::Column(f)));
  }
}

TRowDecoder::~TRowDecoder() = default;

void TRowDecoder::Decode(const unsigned char* row) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    XSQLVAR& v = vars_->vars[i];
    const TRowBytes::Column& c = columns_[i];
    // The copy's own bytes: the descriptor is pointed into it, never written through.
    unsigned char* base = const_cast<unsigned char*>(row);
    v.sqldata = reinterpret_cast<ISC_SCHAR*>(base + c.data);
    // Both pointers are set anew for each row; a column without an indicator gets a null sqlind,
    // since its offset is no place in the copy.
    v.sqlind = c.null == static_cast<std::size_t>(-1) ? nullptr
                                                      : reinterpret_cast<ISC_SHORT*>(base + c.null);
    detail::FieldCodec::Decode(fields_[i], v);
  }
}

}  // namespace dbaccess
