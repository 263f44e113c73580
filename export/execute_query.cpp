// ExecuteQuery: run one statement and save its whole result as an XML file.
#include <algorithm>
#include <cstdio>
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
#include "export/output_claim.h"
#include "export/rediReraDivu.h"
#include "export/settings.h"
#include "export/xml_text.h"
#include "v8napi/variant.h"

namespace rrdexport {

namespace {

// A parameter as the caller wrote it, or an error naming it (`what`, as a
// message begins: the parameter and its verb) and where it would have been
// altered.
v8napi::StringParam Param(v8napi::tVariant* params, long count, long i, const char* what) {
  if (i >= count) return {};
  v8napi::StringParam p = v8napi::ReadStringParam(params[i]);
  if (p.position == 0) return p;
  const std::string at = " at position " + std::to_string(p.position);
  if (p.character == 0) throw std::runtime_error(std::string(what) + " a zero character" + at);
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(p.character));
  throw std::runtime_error(std::string(what) + " a character that " + v8napi::CodePage() +
                           " cannot represent (" + code + ")" + at);
}

// The lead of a column, ' ' N(i) '="', is kept padded with zeros to at least
// kLeadRoom bytes, so that a short one is copied as one fixed-size block.
constexpr std::size_t kLeadRoom = 48;
constexpr std::size_t kMaxValueText = dbaccess::text::kMaxValueText;

// How a column's value reaches its row line.
enum class ValueKind {
  Number,  // integer, fixed point, floating point: generated text
  Date,    // date, time, timestamp: generated text, empty at 0.0
  Text,    // CHAR, VARCHAR: at most Size bytes
  Blob,    // any size
};

struct Column {
  Column(const dbaccess::TField& f, const std::string& name)
      : field(&f), lead(" " + name + "=\""), leadSize(lead.size()) {
    if (lead.size() < kLeadRoom) lead.resize(kLeadRoom, '\0');
    using dbaccess::TFieldType;
    switch (f.DataType()) {
      case TFieldType::ftDate:
      case TFieldType::ftTime:
      case TFieldType::ftDateTime:
        kind = ValueKind::Date;
        break;
      case TFieldType::ftString:
        kind = ValueKind::Text;
        break;
      case TFieldType::ftMemo:
      case TFieldType::ftBlob:
        kind = ValueKind::Blob;
        break;
      default:
        kind = ValueKind::Number;
        break;
    }
  }
  const dbaccess::TField* field;
  std::string lead;
  std::size_t leadSize;
  ValueKind kind;
};

// The row lines, written straight into the document: one reservation per
// row covers every value but a blob's (or a text longer than its column
// said), which ask for their own room in pieces.
class RowWriter {
 public:
  RowWriter(DocumentBuffer& document, const std::vector<Column>& columns, char decimalSeparator,
            char timeSeparator)
      : document_(document),
        columns_(columns),
        // Number and date texts begin and end with a digit, a sign or a
        // letter and hold no blank or special byte but the separators; when
        // those pass unescaped, trimming and escaping leave the texts as
        // they are.
        plainNumbers_(PassesUnescaped(decimalSeparator) && PassesUnescaped(timeSeparator)) {
    // roomAfter_[i]: what the columns from i on and the end of the row need.
    roomAfter_.assign(columns_.size() + 1, kRowEnd.size());
    for (std::size_t i = columns_.size(); i-- > 0;)
      roomAfter_[i] = roomAfter_[i + 1] + Room(columns_[i]);
  }

  void Write() {
    char* out = document_.Reserve(kRowStart.size() + roomAfter_[0]);
    std::memcpy(out, kRowStart.data(), kRowStart.size());
    out += kRowStart.size();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const Column& column = columns_[i];
      const dbaccess::TField& field = *column.field;
      out = PutLead(out, column);
      switch (column.kind) {
        case ValueKind::Date:
          // NULL, midnight, 30.12.1899: written empty. Otherwise the text
          // of the value by the kind's pattern, which Text gives.
          if (field.AsDateTime() == 0.0) break;
          [[fallthrough]];
        case ValueKind::Number:
          if (plainNumbers_)
            out += field.Text(out).size();  // written in place, nothing to escape
          else
            out = WriteXmlEscaped(out, TrimBlanks(field.Text(buffer_)));
          break;
        case ValueKind::Text: {
          const std::string_view text = TrimBlanks(field.Text(buffer_));
          if (text.size() <= TextRoom(column) / kMaxEscapedPerByte)
            out = WriteXmlEscaped(out, text);
          else
            out = WriteLong(out, text, i);
          break;
        }
        case ValueKind::Blob:
          out = WriteLong(out, TrimBlanks(field.AsString(scratch_)), i);
          break;
      }
      *out++ = '"';
    }
    std::memcpy(out, kRowEnd.data(), kRowEnd.size());
    document_.Commit(out + kRowEnd.size());
  }

 private:
  static constexpr std::string_view kRowStart = "\t\t<ROW ";
  static constexpr std::string_view kRowEnd = " />\r\n";
  // Long values are escaped in pieces of this size, so that the room asked
  // for stays small whatever the size of a blob.
  static constexpr std::size_t kPiece = 4096;

  // Most bytes a value's escaped text may take within the row's room.
  std::size_t TextRoom(const Column& column) const {
    switch (column.kind) {
      case ValueKind::Number:
      case ValueKind::Date:
        return plainNumbers_ ? kMaxValueText : kMaxEscapedPerByte * kMaxValueText;
      case ValueKind::Text:
        return kMaxEscapedPerByte * static_cast<std::size_t>(std::max(column.field->Size(), 0));
      case ValueKind::Blob:
        break;
    }
    return 0;
  }

  std::size_t Room(const Column& column) const {
    return std::max(kLeadRoom, column.leadSize) + TextRoom(column) + 1;
  }

  // `out` has room for max(kLeadRoom, leadSize) bytes.
  static char* PutLead(char* out, const Column& column) {
    if (column.leadSize <= kLeadRoom)
      std::memcpy(out, column.lead.data(), kLeadRoom);
    else
      std::memcpy(out, column.lead.data(), column.leadSize);
    return out + column.leadSize;
  }

  // The escaped `text` of column `i` with room asked for piece by piece;
  // returns with room for the rest of the row again.
  char* WriteLong(char* out, std::string_view text, std::size_t i) {
    while (!text.empty()) {
      document_.Commit(out);
      const std::string_view piece = text.substr(0, kPiece);
      text.remove_prefix(piece.size());
      out = WriteXmlEscaped(document_.Reserve(kMaxEscapedPerByte * piece.size()), piece);
    }
    document_.Commit(out);
    return document_.Reserve(1 + roomAfter_[i + 1]);
  }

  DocumentBuffer& document_;
  const std::vector<Column>& columns_;
  const bool plainNumbers_;
  std::vector<std::size_t> roomAfter_;
  char buffer_[kMaxValueText] = {};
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
  // A call that fails has changed nothing: whatever ends the transaction
  // but the commit below rolls it back.
  transaction.SetDefaultAction(dbaccess::TTransactionAction::TARollback);
  transaction.SetLockTimeout(settings.lockTimeout);
  database.SetDefaultConnectTimeout(settings.connectTimeout);

  // Nothing is sent unless every parameter arrives as the caller wrote it.
  const v8napi::StringParam databaseName = Param(params, count, 0, "The database name contains");
  const v8napi::StringParam sql = Param(params, count, 1, "The SQL text contains");
  const v8napi::StringParam output = Param(params, count, 2, "The output file name contains");
  const v8napi::StringParam lineText =
      Param(params, count, 3, "The connection parameters contain");
  if (output.text.empty()) throw std::runtime_error("The output file name is empty");

  database.SetDatabaseName(databaseName.text);
  std::vector<std::string> lines;
  if (count >= 4) lines = dbaccess::SplitLines(lineText.text);
  if (lines.empty()) lines = settings.defaultConnectionParams;
  database.SetParams(std::move(lines));
  database.SetLoginPrompt(false);
  query.SetSQLText(sql.text);
  const std::string& fileName = output.text;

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
  RowWriter rows(document, columns, config.decimalSeparator, config.timeSeparator);
  while (!query.Eof()) {
    rows.Write();
    query.Next();
  }

  // The file is claimed before the commit, so that a name that cannot be
  // written still rolls back; the document is written after it.
  OutputClaim claim(fileName);
  query.Close();
  transaction.Commit();
  database.Close();

  document.AppendLine("\t</DATA>");
  document.AppendLine("</TABLE>");
  SaveToFile(fileName, document.View());
  claim.Keep();

  v8napi::SetBoolResult(object, result, true);
  return true;
}

}  // namespace rrdexport
