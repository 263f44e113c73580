// The component object: what it keeps between calls.
#pragma once

#include <cstdint>

#include "export/parameters.h"
#include "v8napi/user_object.h"

namespace rrdexport {

class TRediReraDivu : public v8napi::TV8UserObject {
 public:
  ParameterSet parameters;
  // What the last ExecuteQuery did: rows written into its document, rows
  // its statement inserted, updated or deleted; 0 after a failed one.
  std::uint64_t rowCount = 0;
  std::uint64_t rowsAffected = 0;
};

}  // namespace rrdexport
