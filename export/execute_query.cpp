// ExecuteQuery: run one statement and save its whole result as an XML file.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/config.h"
#include "dbaccess/database.h"
#include "dbaccess/query.h"
#include "dbaccess/statement_text.h"
#include "dbaccess/value_text.h"
#include "export/rediReraDivu.h"
#include "export/settings.h"
#include "export/xml_document.h"
#include "export/xml_text.h"
#include "v8napi/variant.h"

namespace rrdexport {

namespace {

std::string Param(v8napi::tVariant* params, long count, long i) {
  if (i >= count) return {};
  return std::string(TrimBlanks(v8napi::VariantToStr(params[i])));
}

static_assert(static_cast<std::size_t>(dbaccess::text::kMaxValueText) == kMaxGeneratedText);

// How each kind of field reaches the document.
ValueKind ValueKindOf(dbaccess::TFieldType type) {
  using dbaccess::TFieldType;
  switch (type) {
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return ValueKind::Date;
    case TFieldType::ftString:
      return ValueKind::Text;
    case TFieldType::ftMemo:
    case TFieldType::ftBlob:
      return ValueKind::Blob;
    case TFieldType::ftUnknown:
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftBCD:
      break;
  }
  return ValueKind::Number;
}

// The query's current row, as the document reads it.
class FieldValues final : public RowValues {
 public:
  explicit FieldValues(const dbaccess::TIBQuery& query) {
    for (int i = 0; i < query.FieldCount(); ++i) fields_.push_back(&query.Fields(i));
  }
  std::string_view Text(std::size_t column, char* buffer) const override {
    return fields_[column]->Text(buffer);
  }
  double DateTime(std::size_t column) const override { return fields_[column]->AsDateTime(); }
  std::string_view Blob(std::size_t column, std::string& scratch) const override {
    return fields_[column]->AsString(scratch);
  }

 private:
  std::vector<const dbaccess::TField*> fields_;
};

}  // namespace

bool DoExecuteQuery(v8napi::TV8UserObject& object, v8napi::tVariant& result,
                    v8napi::tVariant* params, long count, v8napi::IAddInDefBase*& /*connection*/) {
  const Settings& settings = CurrentSettings();
  if (!LoadError().empty()) throw std::runtime_error(LoadError());

  // Declared in creation order; released in reverse: the document, the
  // transaction, the query, the connection, on every path. A document not
  // saved takes its temporary file with it.
  dbaccess::TIBDatabase database;
  dbaccess::TIBQuery query;
  dbaccess::TIBTransaction transaction;
  const dbaccess::Config& config = dbaccess::CurrentConfig();
  XmlDocument document(Param(params, count, 2), config.decimalSeparator, config.timeSeparator);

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

  database.Open();
  query.Open();

  document.Begin();
  for (int i = 0; i < query.FieldCount(); ++i) {
    const dbaccess::TField& field = query.Fields(i);
    document.AddField(field.FieldName(), ValueKindOf(field.DataType()),
                      static_cast<std::size_t>(field.Size() > 0 ? field.Size() : 0));
  }
  document.BeginRows();
  const FieldValues values(query);
  while (!query.Eof()) {
    document.AddRow(values);
    query.Next();
  }
  query.Close();

  // Two orderings carry the behaviour. The document is complete on its way
  // to disk before Close, which commits: Close is the only place a refused
  // commit is reported. The output file changes only after that commit, so
  // any failure up to here leaves an existing file as it was.
  document.Complete();
  database.Close();
  document.Save();

  v8napi::SetBoolResult(object, result, true);
  return true;
}

}  // namespace rrdexport
