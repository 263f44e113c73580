// The one component class of the library and its method.
#pragma once

#include "v8napi/registry.h"
#include "v8napi/user_object.h"

namespace rrdexport {

class TRediReraDivu : public v8napi::TV8UserObject {};

bool DoExecuteQuery(v8napi::TV8UserObject& object, v8napi::tVariant& result,
                    v8napi::tVariant* params, long count, v8napi::IAddInDefBase*& connection);

// The library's main block: applies the settings and registers the class.
void RegisterAddIn();

}  // namespace rrdexport
