// Inside the database access layer only: a described column made a field,
// and one fetched value decoded into it.
#pragma once

#include <cstdint>
#include <string>

#include "dbaccess/config.h"
#include "dbaccess/field.h"
#include "dbaccess/internal.h"

namespace dbaccess {

// The blob of a field of the query `owner` (query.cpp).
void ReadQueryBlob(QueryState& owner, const std::uint8_t (&id)[8], std::string& out);
namespace detail {
class Sqlda;
}
// The output descriptor of the query `owner` (query.cpp).
detail::Sqlda& QueryOutput(QueryState& owner);

namespace detail {

struct FieldCodec {
  // The kind a described column becomes; ftUnknown for one that is not kept
  // (D_FLOAT, ARRAY, QUAD).
  static TFieldType Kind(const XSQLVAR& v);
  // Makes `f` the field of output column `column`, described as `v`.
  static void Describe(TField& f, const XSQLVAR& v, int column, std::string name,
                       const Config& config, QueryState* owner);
  static int Column(const TField& f) { return f.column_; }
  // Takes the fetched value of `v` into `f`; conversion failures surface here.
  static void Decode(TField& f, const XSQLVAR& v);
};

}  // namespace detail
}  // namespace dbaccess
