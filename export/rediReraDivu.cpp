/*
 * Reads the settings, configures the text and database layers from them, and registers the
 * component class with its method. Registration goes ahead even after a settings error, whose text
 * stays in LoadError.
 */
#include "export/rediReraDivu.h"

#include <stdexcept>

#include "dbaccess/config.h"
#include "export/settings.h"
#include "v8napi/text.h"
#include "v8napi/variant.h"

namespace rrdexport {

std::string& LoadError() {
  static std::string error;
  return error;
}

void RegisterAddIn(std::string_view systemSettingsDirectory) {
  LoadCurrentSettings(systemSettingsDirectory);
  const Settings& s = CurrentSettings();
  LoadError() = s.error;
  // An error from the load is kept, not overwritten: the code page is tried only without one.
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
