// The values a component object keeps for the markers of its statements,
// and what a call sends of them.
#pragma once

#include <string>
#include <vector>

#include "dbaccess/param_value.h"
#include "v8napi/host_value.h"
#include "v8napi/text.h"
#include "v8napi/variant.h"

namespace rrdexport {

class ParameterSet {
 public:
  // Gives `name` the value, replacing one it had; the value is copied.
  void Set(v8napi::WideView name, v8napi::HostValue value);
  void Clear() { values_.clear(); }
  bool Empty() const { return values_.empty(); }

  // The value of each marker, in order, as the call sends it (text in
  // `encoding`); throws naming a marker without a value or a value that
  // cannot be sent as it is.
  std::vector<dbaccess::ParamValue> ForMarkers(const std::vector<std::string>& markers,
                                               const v8napi::Encoding& encoding) const;

 private:
  struct Named {
    v8napi::WideString name;
    v8napi::HostValue value;
  };
  const Named* Find(v8napi::WideView name) const;
  std::vector<Named> values_;
};

// Throws `what` (a message's beginning: its subject and verb) with the
// character of `p` that the text would not hold as written, if there is one.
void CheckUnaltered(const v8napi::StringParam& p, const std::string& what,
                    const v8napi::Encoding& encoding);

}  // namespace rrdexport
