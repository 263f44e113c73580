#include "export/registration.h"

#include <stdexcept>
#include <string>

#include "dbaccess/config.h"
#include "export/call_encoding.h"
#include "export/component.h"
#include "export/execute_query.h"
#include "export/report.h"
#include "export/settings.h"
#include "v8napi/registry.h"
#include "v8napi/text.h"
#include "v8napi/user_object.h"
#include "v8napi/variant.h"

namespace rrdexport {

namespace {

TRediReraDivu& Component(v8napi::TV8UserObject& object) {
  return static_cast<TRediReraDivu&>(object);
}

bool DoSetParameter(v8napi::TV8UserObject& object, v8napi::tVariant* params, long count,
                    v8napi::IAddInDefBase*& /*connection*/) {
  const unsigned nameType = count >= 1 ? v8napi::VariantType(params[0]) : 0u;
  const v8napi::HostValue name = count >= 1 ? v8napi::CopyHostValue(params[0]) : v8napi::HostValue{};
  if ((nameType != v8napi::VTYPE_PSTR && nameType != v8napi::VTYPE_PWSTR) || name.text.empty())
    throw std::runtime_error("The parameter name must be a non-empty string");
  v8napi::HostValue value = count >= 2 ? v8napi::CopyHostValue(params[1]) : v8napi::HostValue{};
  if (value.kind == v8napi::HostValue::Kind::kRefused)
    throw std::runtime_error("Parameter \"" + v8napi::WideToAnsi(name.text) +
                             "\": a value of host type " + std::to_string(value.type) +
                             " cannot be sent to the database");
  Component(object).parameters.Set(name.text, std::move(value));
  return true;
}

bool DoClearParameters(v8napi::TV8UserObject& object, v8napi::tVariant* /*params*/,
                       long /*count*/, v8napi::IAddInDefBase*& /*connection*/) {
  Component(object).parameters.Clear();
  return true;
}

void RowCount(v8napi::TV8UserObject& object, v8napi::tVariant& value) {
  v8napi::SetCountResult(object, value, Component(object).rowCount);
}

void RowsAffected(v8napi::TV8UserObject& object, v8napi::tVariant& value) {
  v8napi::SetCountResult(object, value, Component(object).rowsAffected);
}

void Version(v8napi::TV8UserObject& object, v8napi::tVariant& value) {
  v8napi::SetWideResult(object, value, RRD_VERSION_TEXT);
}

void Report(v8napi::TV8UserObject& object, v8napi::tVariant& value) {
  v8napi::SetWideResult(object, value,
                        v8napi::TextToWide(ReportText(CurrentSettings()), v8napi::kUtf8Encoding));
}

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
  reg.AddProc(u"SetParameter", u"УстановитьПараметр", 2, &DoSetParameter);
  reg.AddProc(u"ClearParameters", u"ОчиститьПараметры", 0, &DoClearParameters);
  reg.AddReadOnlyProp(u"RowCount", u"КоличествоСтрок", &RowCount);
  reg.AddReadOnlyProp(u"RowsAffected", u"ОбработаноСтрок", &RowsAffected);
  reg.AddReadOnlyProp(u"Version", u"Версия", &Version);
  reg.AddReadOnlyProp(u"Report", u"Отчет", &Report);
}

}  // namespace rrdexport
