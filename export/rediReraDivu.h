// The one component class of the library and its method.
#pragma once

#include <string>
#include <string_view>

#include "v8napi/registry.h"
#include "v8napi/user_object.h"

namespace rrdexport {

class TRediReraDivu : public v8napi::TV8UserObject {};

bool DoExecuteQuery(v8napi::TV8UserObject& object, v8napi::tVariant& result,
                    v8napi::tVariant* params, long count, v8napi::IAddInDefBase*& connection);

// Settings that could not be applied at load; every call reports it.
std::string& LoadError();

// The library's main block: reads and applies the settings (looking in
// `systemSettingsDirectory` last) and registers the class.
void RegisterAddIn(std::string_view systemSettingsDirectory);

}  // namespace rrdexport
