// ExecuteQuery: run one statement and save its whole result as an XML file.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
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

// One column of the row lines: its field and the text before its value,
// ' ' N(i) '="', padded with zeros to at least kLeadRoom bytes so that a short
// one is copied as one fixed-size block.
constexpr std::size_t kLeadRoom = 48;

struct Column {
  Column(const dbaccess::TField& f, const std::string& name)
      : field(&f), lead(" " + name + "=\""), leadSize(lead.size()) {
    if (lead.size() < kLeadRoom) lead.resize(kLeadRoom, '\0');
  }
  const dbaccess::TField* field;
  std::string lead;
  std::size_t leadSize;
};

// The row lines, written straight into the document.
class RowWriter {
 public:
  RowWriter(DocumentBuffer& document, char decimalSeparator, char timeSeparator)
      : document_(document),
        // Number and date texts begin and end with a digit, a sign or a
        // letter and hold no blank or special byte but the separators; when
        // those pass unescaped, trimming and escaping leave the texts as
        // they are.
        plainNumbers_(PassesUnescaped(decimalSeparator) && PassesUnescaped(timeSeparator)) {}

  void Write(const std::vector<Column>& columns) {
    char* out = document_.Reserve(kRowStart.size());
    std::memcpy(out, kRowStart.data(), kRowStart.size());
    document_.Commit(out + kRowStart.size());
    for (const Column& column : columns) WriteAttribute(column);
    out = document_.Reserve(kRowEnd.size());
    std::memcpy(out, kRowEnd.data(), kRowEnd.size());
    document_.Commit(out + kRowEnd.size());
  }

 private:
  static constexpr std::string_view kRowStart = "\t\t<ROW ";
  static constexpr std::string_view kRowEnd = " />\r\n";
  // Values longer than this are escaped in pieces, so that the room asked
  // for stays small whatever the size of a blob.
  static constexpr std::size_t kPiece = 4096;

  void WriteAttribute(const Column& column) {
    using dbaccess::TFieldType;
    const dbaccess::TField& field = *column.field;
    const TFieldType type = field.DataType();
    std::string_view text;
    bool generated = false;
    switch (type) {
      case TFieldType::ftDate:
      case TFieldType::ftTime:
      case TFieldType::ftDateTime:
        // NULL, midnight, 30.12.1899: written empty. Otherwise the text of
        // the value by the kind's pattern, which Text gives.
        if (field.AsDateTime() == 0.0) break;
        text = field.Text(buffer_);
        generated = true;
        break;
      case TFieldType::ftMemo:
      case TFieldType::ftBlob:
        text = field.AsString(scratch_);
        break;
      case TFieldType::ftString:
        text = field.Text(buffer_);
        break;
      default:
        text = field.Text(buffer_);
        generated = true;
        break;
    }

    if (generated && plainNumbers_) {
      // The text is in buffer_: both pieces go as fixed-size blocks.
      char* out = document_.Reserve(kLeadRoom + sizeof buffer_ + 1);
      out = PutLead(out, column);
      std::memcpy(out, buffer_, sizeof buffer_);
      out += text.size();
      *out++ = '"';
      document_.Commit(out);
      return;
    }
    text = TrimBlanks(text);
    std::string_view piece = text.substr(0, kPiece);
    char* out = document_.Reserve(std::max(kLeadRoom, column.leadSize) +
                                  kMaxEscapedPerByte * piece.size() + 1);
    out = WriteXmlEscaped(PutLead(out, column), piece);
    for (text.remove_prefix(piece.size()); !text.empty(); text.remove_prefix(piece.size())) {
      document_.Commit(out);
      piece = text.substr(0, kPiece);
      out = WriteXmlEscaped(document_.Reserve(kMaxEscapedPerByte * piece.size() + 1), piece);
    }
    *out++ = '"';
    document_.Commit(out);
  }

  // `out` has room for max(kLeadRoom, leadSize) bytes.
  static char* PutLead(char* out, const Column& column) {
    if (column.leadSize <= kLeadRoom)
      std::memcpy(out, column.lead.data(), kLeadRoom);
    else
      std::memcpy(out, column.lead.data(), column.leadSize);
    return out + column.leadSize;
  }

  DocumentBuffer& document_;
  const bool plainNumbers_;
  char buffer_[dbaccess::text::kMaxValueText] = {};
  std::string scratch_;  // blob content
};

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
  std::vector<Column> columns;
  columns.reserve(static_cast<std::size_t>(fieldCount));
  std::string line;
  for (int i = 0; i < fieldCount; ++i) {
    const dbaccess::TField& field = query.Fields(i);
    std::string name;
    AppendColumnName(name, field.FieldName());
    line = "\t\t<FIELD NAME=\"";
    line += name;
    line += "\"/>";
    document.AppendLine(line);
    columns.emplace_back(field, name);
  }
  document.AppendLine("\t</FIELDS>");
  document.AppendLine("\t<DATA>");

  const dbaccess::Config& config = dbaccess::CurrentConfig();
  RowWriter rows(document, config.decimalSeparator, config.timeSeparator);
  while (!query.Eof()) {
    rows.Write(columns);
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
