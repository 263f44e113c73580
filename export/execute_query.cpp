// ExecuteQuery: run one statement and save its whole result as an XML file.
#include <stdexcept>
#include <string>
#include <vector>

#include "dbaccess/config.h"
#include "dbaccess/database.h"
#include "dbaccess/query.h"
#include "dbaccess/statement_text.h"
#include "dbaccess/value_text.h"
#include "export/document.h"
#include "export/rediReraDivu.h"
#include "export/settings.h"
#include "export/xml_text.h"
#include "v8napi/variant.h"

namespace rrdexport {

namespace {

std::string Param(v8napi::tVariant* params, long count, long i) {
  if (i >= count) return {};
  return std::string(TrimBlanks(v8napi::VariantToStr(params[i])));
}

// The text of a column's current value, escaped, appended to a row line.
void AppendFieldText(std::string& line, const dbaccess::TField& field, std::string& scratch,
                     char timeSeparator) {
  using dbaccess::TFieldType;
  using dbaccess::text::DatePattern;
  const TFieldType type = field.DataType();
  if (type == TFieldType::ftDate || type == TFieldType::ftTime || type == TFieldType::ftDateTime) {
    const double value = field.AsDateTime();
    if (value == 0.0) return;  // NULL, midnight, 30.12.1899: written empty
    scratch.clear();
    dbaccess::text::AppendDateTime(scratch, value,
                                   type == TFieldType::ftDate   ? DatePattern::Date
                                   : type == TFieldType::ftTime ? DatePattern::Time
                                                                : DatePattern::DateTime,
                                   timeSeparator);
    AppendXmlEscaped(line, scratch);
    return;
  }
  AppendXmlEscaped(line, field.AsString(scratch));
}

}  // namespace

bool DoExecuteQuery(v8napi::TV8UserObject& object, v8napi::tVariant& result,
                    v8napi::tVariant* params, long count, v8napi::IAddInDefBase*& /*connection*/) {
  const Settings& settings = CurrentSettings();
  if (!LoadError().empty()) throw std::runtime_error(LoadError());

  // Declared in creation order; released in reverse: the document, the
  // transaction, the query, the connection, on every path.
  dbaccess::TIBDatabase database;
  dbaccess::TIBQuery query;
  dbaccess::TIBTransaction transaction;
  DocumentBuffer document;

  transaction.SetDefaultDatabase(&database);
  database.SetDefaultTransaction(&transaction);
  query.SetDatabase(&database);
  query.SetTransaction(&transaction);

  database.SetDatabaseName(Param(params, count, 0));
  std::vector<std::string> lines;
  if (count >= 4) lines = dbaccess::SplitLines(Param(params, count, 3));
  if (lines.empty()) lines = settings.defaultConnectionParams;
  database.SetParams(std::move(lines));
  database.SetLoginPrompt(false);
  query.SetSQLText(Param(params, count, 1));
  const std::string fileName = Param(params, count, 2);

  database.Open();
  query.Open();

  document.AppendLine("<?xml version=\"1.0\" encoding=\"WINDOWS-1251\" ?>");
  document.AppendLine("<TABLE>");
  document.AppendLine("\t<FIELDS>");
  const int fieldCount = query.FieldCount();
  std::vector<std::string> names(static_cast<std::size_t>(fieldCount));
  std::string line;
  for (int i = 0; i < fieldCount; ++i) {
    AppendColumnName(names[static_cast<std::size_t>(i)], query.Fields(i).FieldName());
    line = "\t\t<FIELD NAME=\"";
    line += names[static_cast<std::size_t>(i)];
    line += "\"/>";
    document.AppendLine(line);
  }
  document.AppendLine("\t</FIELDS>");
  document.AppendLine("\t<DATA>");

  const char timeSeparator = dbaccess::CurrentConfig().timeSeparator;
  std::string scratch;
  while (!query.Eof()) {
    line.assign("\t\t<ROW ");
    for (int i = 0; i < fieldCount; ++i) {
      line += ' ';
      line += names[static_cast<std::size_t>(i)];
      line += "=\"";
      AppendFieldText(line, query.Fields(i), scratch, timeSeparator);
      line += '"';
    }
    line += " />";
    document.AppendLine(line);
    query.Next();
  }

  query.Close();
  database.Close();

  document.AppendLine("\t</DATA>");
  document.AppendLine("</TABLE>");
  SaveToFile(fileName, document.View());

  v8napi::SetBoolResult(object, result, true);
  return true;
}

}  // namespace rrdexport
