#include "export/rediReraDivu.h"

#include <stdexcept>

#include "dbaccess/config.h"
#include "export/settings.h"
#include "v8napi/text.h"
#include "v8napi/variant.h"

namespace rrdexport {

namespace {
// Settings that could not be applied at load; every call reports it.
std::string& LoadError() {
  static std::string error;
  return error;
}
}  // namespace

bool DoExecuteQuery(v8napi::TV8UserObject& /*object*/, v8napi::tVariant& /*result*/,
                    v8napi::tVariant* /*params*/, long /*count*/,
                    v8napi::IAddInDefBase*& /*connection*/) {
  if (!LoadError().empty()) throw std::runtime_error(LoadError());
  throw std::runtime_error("ExecuteQuery is not available in this build");
}

void RegisterAddIn() {
  const Settings& s = CurrentSettings();
  LoadError() = s.error;
  if (LoadError().empty() && !v8napi::SetCodePage(s.codePage))
    LoadError() = "Settings file \"" + s.path + "\": unknown code page \"" + s.codePage + "\"";

  dbaccess::Config config;
  config.clientLibrary = s.clientLibrary;
  config.decimalSeparator = s.decimalSeparator;
  config.timeSeparator = s.timeSeparator;
  config.upper = v8napi::AnsiUpperTable();
  dbaccess::Configure(config);

  v8napi::TClassReg& reg = v8napi::ClassRegList().AddClass(
      &v8napi::CreateObject<TRediReraDivu>, u"RediReraDivu", u"TRediReraDivu");
  reg.AddFunc(u"ExecuteQuery", u"ВыполнитьЗапрос", 4, &DoExecuteQuery);
}

}  // namespace rrdexport
