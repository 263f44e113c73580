// The component's method ExecuteQuery.
#pragma once

#include "v8napi/registry.h"
#include "v8napi/user_object.h"

namespace rrdexport {

// Runs one statement and saves its whole result as an XML file; throws with
// the message the caller is to see.
bool DoExecuteQuery(v8napi::TV8UserObject& object, v8napi::tVariant& result,
                    v8napi::tVariant* params, long count, v8napi::IAddInDefBase*& connection);

}  // namespace rrdexport
