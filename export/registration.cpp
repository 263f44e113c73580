#include "export/registration.h"

#include "dbaccess/config.h"
#include "export/call_encoding.h"
#include "export/execute_query.h"
#include "export/settings.h"
#include "v8napi/registry.h"
#include "v8napi/text.h"
#include "v8napi/user_object.h"

namespace rrdexport {

namespace {

// The one component class of the library.
class TRediReraDivu : public v8napi::TV8UserObject {};

}  // namespace

dbaccess::Config ConfigOf(const Settings& settings) {
  dbaccess::Config config;
  config.clientLibrary = settings.clientLibrary;
  config.decimalSeparator = settings.decimalSeparator;
  config.timeSeparator = settings.timeSeparator;
  config.upper = v8napi::AnsiUpperTable();
  // A strict document refuses a zero byte rather than lose what follows it.
  config.wholeText = settings.strictXml;
  config.clientInterface = settings.legacyClientInterface ? dbaccess::ClientInterface::kLegacy
                                                          : dbaccess::ClientInterface::kAuto;
  return config;
}

void RegisterAddIn(std::string_view systemSettingsDirectory) {
  Settings& s = LoadCurrentSettings(systemSettingsDirectory);
  if (s.error.empty() && !v8napi::SetCodePage(s.codePage))
    s.error = "Settings file \"" + s.path + "\": unknown code page \"" + s.codePage + "\"";
  TakeIntoCodePage(s);
#if !defined(_WIN32)
  // A strict document declares the code page's set where the call's text
  // is in it; on Windows the thread's code page is checked by each call.
  if (s.error.empty() && s.strictXml && !EncodingOfCodePage(s.codePage))
    s.error = "Settings file \"" + s.path + "\", line " + std::to_string(s.codePageLine) +
              ": CodePage " + s.codePage + " has no XML declaration here";
#endif
  dbaccess::Configure(ConfigOf(s));

  v8napi::TClassReg& reg = v8napi::ClassRegList().AddClass(
      &v8napi::CreateObject<TRediReraDivu>, u"RediReraDivu", u"TRediReraDivu");
  reg.AddFunc(u"ExecuteQuery", u"ВыполнитьЗапрос", 4, &DoExecuteQuery);
}

}  // namespace rrdexport
