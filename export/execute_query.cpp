// ExecuteQuery: run one statement and save its whole result as an XML file.
#include "export/execute_query.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/cancel.h"
#include "dbaccess/config.h"
#include "dbaccess/database.h"
#include "dbaccess/errors.h"
#include "dbaccess/query.h"
#include "dbaccess/statement_text.h"
#include "dbaccess/value_text.h"
#include "export/call_encoding.h"
#include "export/call_log.h"
#include "export/call_thread.h"
#include "export/component.h"
#include "export/parameters.h"
#include "export/row_stages.h"
#include "export/settings.h"
#include "export/xml_document.h"
#include "export/xml_text.h"
#include "v8napi/host_types.h"
#include "v8napi/text.h"
#include "v8napi/user_object.h"
#include "v8napi/variant.h"

namespace rrdexport {

namespace {

// How a parameter is to reach the system.
enum class Into {
  kText,      // the call's encoding: a character it lacks is refused
  kFileName,  // a name in the caller's own characters: only a zero character would alter it
};

// A parameter as the caller wrote it, or an error naming it (`what`, as a
// message begins: the parameter and its verb) and where it would have been
// altered.
v8napi::StringParam Param(v8napi::tVariant* params, long count, long i, const char* what,
                          const v8napi::Encoding& encoding, Into into = Into::kText) {
  if (i >= count) return {};
  v8napi::StringParam p = v8napi::ReadStringParam(params[i], encoding);
  if (into == Into::kFileName && p.character != 0) {
    const std::size_t zero = p.wide.find(u'\0');
    p.position = zero == v8napi::WideString::npos ? 0 : p.trimmed + zero + 1;
    p.character = 0;
  }
  CheckUnaltered(p, what, encoding);
  return p;
}

// The connection lines as the attach sends them: in UTF-8, as it says the
// database name is. The settings' lines are in the file's encoding.
std::vector<std::string> ConnectionLines(const Settings& settings,
                                         const v8napi::StringParam* lineText) {
  std::vector<std::string> lines;
  if (lineText != nullptr) lines = dbaccess::SplitLines(lineText->text);
  if (!lines.empty()) return lines;
  for (const std::string& line : settings.defaultConnectionParams)
    lines.push_back(settings.utf8 ? line : v8napi::AnsiToUtf8(line));
  return lines;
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
    case TFieldType::ftBoolean:
      break;
  }
  return ValueKind::Number;
}

// The separators as the call's document writes them.
struct CallSeparators {
  std::string decimal;
  std::string time;  // empty: none
};

// Under StrictXml every byte is in the call's encoding, the separators too;
// without it they stay the code page's bytes.
CallSeparators SeparatorsOf(bool strict, const v8napi::Encoding& encoding) {
  const dbaccess::Config& config = dbaccess::CurrentConfig();
  CallSeparators s{std::string(1, config.decimalSeparator),
                   config.timeSeparator == '\0' ? std::string() : std::string(1, config.timeSeparator)};
  if (!strict) return s;
  s.decimal = SeparatorInEncoding(config.decimalSeparator, encoding, "DecimalSeparator");
  if (!s.time.empty()) s.time = SeparatorInEncoding(config.timeSeparator, encoding, "TimeSeparator");
  return s;
}

// What a call did.
struct CallCounts {
  std::uint64_t rows = 0;      // written into the document
  std::uint64_t affected = 0;  // inserted, updated or deleted
};

// The database work of one call: everything from creating the connection
// to releasing it, on the call's own thread. It touches nothing of the host.
CallCounts Export(const v8napi::StringParam& databaseName, const v8napi::StringParam& sql,
                  const v8napi::StringParam& output, std::vector<std::string> lines,
                  std::optional<std::vector<dbaccess::ParamValue>> params,
                  const v8napi::Encoding& encoding, const CallSeparators& separators,
                  dbaccess::TCallCancel& cancel, RowProgress& progress) {
  CallCounts counts;
  const Settings& settings = CurrentSettings();
  // Declared in creation order; released in reverse: the document, the
  // transaction, the query, the connection, on every path. A document not
  // saved takes its temporary file with it.
  dbaccess::TIBDatabase database;
  dbaccess::TIBQuery query;
  dbaccess::TIBTransaction transaction;

  transaction.SetDefaultDatabase(&database);
  database.SetDefaultTransaction(&transaction);
  query.SetDatabase(&database);
  query.SetTransaction(&transaction);
  // A call that fails has changed nothing: whatever ends the transaction
  // but the commit below rolls it back.
  transaction.SetDefaultAction(dbaccess::TTransactionAction::TARollback);
  transaction.SetLockTimeout(settings.lockTimeout);
  // A server that takes the connection and never answers has no attachment
  // to cancel on: the call's deadline bounds the attach too.
  database.SetDefaultConnectTimeout(settings.connectTimeout ? settings.connectTimeout
                                                            : settings.callTimeout);
  database.SetCancel(&cancel);

  const dbaccess::Config& config = dbaccess::CurrentConfig();
  XmlDocument document(output.text, output.wide, separators.decimal.front(),
                       separators.time.empty() ? '\0' : separators.time.front(),
                       settings.strictXml ? StrictRulesOf(encoding) : XmlRules::Plain,
                       DocumentSink::kDefaultThreshold, DocumentSink::kDefaultBlock, encoding);

  database.SetDatabaseName(databaseName.text);
  database.SetParams(std::move(lines));
  // The code page's table is the configured one.
  if (encoding.name != nullptr) database.SetNameUpper(v8napi::UpperTable(encoding));
  database.SetLoginPrompt(false);
  query.SetSQLText(sql.text);
  // The fields write the configured byte; another text takes its place.
  const auto other = [](const std::string& text, char byte) {
    return text.size() == 1 && text.front() == byte ? std::string() : text;
  };
  query.SetSeparatorTexts(other(separators.decimal, config.decimalSeparator),
                          config.timeSeparator == '\0' ? std::string()
                                                        : other(separators.time, config.timeSeparator));
  query.SetParams(std::move(params));

  database.Open();
  // The columns are described and named before the statement runs, so that
  // a name the document cannot hold refuses the call with nothing changed.
  query.Prepare();
  document.Begin(DeclaredName(encoding));
  for (int i = 0; i < query.FieldCount(); ++i) {
    const dbaccess::TField& field = query.Fields(i);
    document.AddField(field.FieldName(), ValueKindOf(field.DataType()),
                      static_cast<std::size_t>(field.Size() > 0 ? field.Size() : 0));
  }
  // Fetched here, formatted and written beside the fetch (export/row_stages.cpp).
  query.KeepRowsAsBytes();
  query.Open();
  document.BeginRows();
  counts.rows = WriteRows(query, document, cancel, &progress);
  counts.affected = query.RowsAffected();
  query.Close();

  // Two orderings carry the behaviour. The document is complete on its way
  // to disk before the commit (written, and the output file opened where it
  // is to be written in place), so any failure up to the commit rolls back
  // and leaves an existing file as it was; the output file changes only
  // after the commit, the one step whose failure says the changes stay.
  document.Complete([&] { cancel.ThrowIfCancelled(); });
  // Past its deadline a call commits nothing.
  cancel.ThrowIfCancelled();
  // A COMMIT or ROLLBACK as the statement has ended the transaction as it
  // says: nothing is left to commit.
  if (transaction.Active()) transaction.Commit();
  // Committed: a failing detach cannot take that back, and the document is
  // saved whatever it says.
  database.CloseQuietly();
  document.Save();
  return counts;
}

// The message of a call cancelled at its deadline: ours, then the lines of
// what the work raised on its way out (the server's, where it said some).
std::string CancelledMessage(int seconds, const std::exception_ptr& error) {
  std::string message = "The call was cancelled after " + std::to_string(seconds) + " seconds";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    if (*e.what() != '\0') message.append("\r\n").append(e.what());
  } catch (...) {
  }
  return message;
}

// What a message may quote that the log must not show.
void HideFromLog(CallRecord& record, const std::vector<std::string>& lines,
                 const std::optional<std::vector<dbaccess::ParamValue>>& values,
                 const v8napi::Encoding& encoding) {
  if (CurrentSettings().logFile.empty()) return;
  for (const std::string& line : lines)
    if (const std::size_t at = PasswordValueAt(line); at != std::string::npos)
      record.hidden.push_back(line.substr(at));
  if (!values) return;
  for (const dbaccess::ParamValue& v : *values)
    if (v.kind == dbaccess::ParamValue::Kind::kText || v.kind == dbaccess::ParamValue::Kind::kBytes)
      record.hidden.push_back(v8napi::WideToUtf8(v8napi::TextToWide(v.bytes, encoding)));
}

// The line the host's status line shows while a call runs, in `out`
// (NUL-terminated); nothing is allocated on the host's thread for it.
void ProgressLine(std::uint64_t rows, std::uint64_t bytes, char16_t (&out)[80]) {
  char text[80];
  char* end = text + std::snprintf(text, sizeof text, "RediReraDivu: %llu rows, %llu MB",
                                   static_cast<unsigned long long>(rows),
                                   static_cast<unsigned long long>(bytes >> 20));
  std::size_t i = 0;
  for (const char* c = text; c < end && i + 1 < std::size(out); ++c) out[i++] = *c;
  out[i] = u'\0';
}

// The call as the host sees it; `record` gets what the log says of it.
void ExecuteQueryCall(v8napi::TV8UserObject& object, v8napi::tVariant& result,
                      v8napi::tVariant* params, long count, v8napi::IAddInDefBase* connection,
                      CallRecord& record, v8napi::Encoding& messageEncoding) {
  // The counts say what this call did: nothing, until it succeeds.
  auto* component = dynamic_cast<TRediReraDivu*>(&object);
  if (component != nullptr) component->rowCount = component->rowsAffected = 0;
  const Settings& settings = CurrentSettings();
  if (!settings.error.empty()) throw std::runtime_error(settings.error);

  // What comes from the host is read here, on the host's thread. Nothing is
  // sent unless every parameter arrives as the caller wrote it. The lines
  // come first: their lc_ctype is the encoding of the statement, the values
  // and the messages.
  const v8napi::StringParam lineText = Param(params, count, 3, "The connection parameters contain",
                                             v8napi::kUtf8Encoding);
  std::vector<std::string> lines = ConnectionLines(settings, count >= 4 ? &lineText : nullptr);
  // Without StrictXml the text is the code page's and the document says
  // WINDOWS-1251, whatever the connection's set.
  v8napi::SetMessageEncoding(v8napi::kUtf8Encoding);
  messageEncoding = v8napi::kUtf8Encoding;
  const v8napi::Encoding encoding =
      settings.strictXml ? StrictEncodingOfLines(lines) : v8napi::kCodePageEncoding;
  v8napi::SetMessageEncoding(encoding);
  messageEncoding = encoding;
  const CallSeparators separators = SeparatorsOf(settings.strictXml, encoding);
  // A lone surrogate has no UTF-8 form: the client would open another file.
  const v8napi::StringParam databaseName =
      Param(params, count, 0, "The database name contains", v8napi::kUtf8Encoding);
  const v8napi::StringParam sql = Param(params, count, 1, "The SQL text contains", encoding);
  const v8napi::StringParam output =
      Param(params, count, 2, "The output file name contains", encoding, Into::kFileName);
  record.database = databaseName.text;
  record.statement = v8napi::WideToUtf8(sql.wide);
  if (output.text.empty()) throw std::runtime_error("The output file name is empty");

  // Once a value is set, every marker needs one: checked here, before
  // anything reaches the server. A text the scan refuses fails later, where
  // it always has.
  std::optional<std::vector<dbaccess::ParamValue>> values;
  if (component != nullptr && !component->parameters.Empty()) {
    std::vector<std::string> markers;
    try {
      markers = dbaccess::ScanStatement(dbaccess::StatementText(sql.text)).params;
    } catch (const dbaccess::EIBClientError&) {
    }
    values = component->parameters.ForMarkers(markers, encoding);
  }
  HideFromLog(record, lines, values, encoding);

  dbaccess::TCallCancel cancel;
  std::optional<std::chrono::milliseconds> timeout;
  if (settings.callTimeout) timeout = std::chrono::seconds(*settings.callTimeout);
  CallCounts counts;
  RowProgress progress;
  // Shown and cleared on the host's thread, which waits for the call's.
  bool statusShown = false;
  WaitTicker ticker;
  if (connection != nullptr)
    ticker.show = [&] {
      char16_t line[80];
      ProgressLine(progress.rows.load(std::memory_order_relaxed),
                   progress.bytes.load(std::memory_order_relaxed), line);
      v8napi::HostSetStatusLine(connection, line);
      statusShown = true;
    };
  const std::exception_ptr error = RunCall(
      [&] {
        counts = Export(databaseName, sql, output, std::move(lines), std::move(values), encoding,
                        separators, cancel, progress);
      },
      timeout, [&](bool abort) { cancel.Cancel(abort); }, std::chrono::seconds(3), &ticker);
  if (statusShown) v8napi::HostResetStatusLine(connection);
  if (error) {
    if (cancel.Cancelled()) throw std::runtime_error(CancelledMessage(*settings.callTimeout, error));
    std::rethrow_exception(error);
  }

  if (component != nullptr) {
    component->rowCount = counts.rows;
    component->rowsAffected = counts.affected;
  }
  record.rows = counts.rows;
  record.affected = counts.affected;
  v8napi::SetBoolResult(object, result, true);
}

}  // namespace

bool DoExecuteQuery(v8napi::TV8UserObject& object, v8napi::tVariant& result,
                    v8napi::tVariant* params, long count, v8napi::IAddInDefBase*& connection) {
  const Settings& settings = CurrentSettings();
  const auto start = std::chrono::steady_clock::now();
  CallRecord record;
  v8napi::Encoding messageEncoding = v8napi::kCodePageEncoding;
  auto log = [&] {
    if (settings.logFile.empty()) return;
    record.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
    AppendCallLog(settings.logFile, settings.utf8, record);
  };
  // Noted and passed on: the boundary reports it.
  try {
    ExecuteQueryCall(object, result, params, count, connection, record, messageEncoding);
  } catch (const std::exception& e) {
    if (!settings.logFile.empty())
      record.message = v8napi::WideToUtf8(v8napi::TextToWide(e.what(), messageEncoding));
    log();
    throw;
  } catch (...) {
    log();
    throw;
  }
  record.ok = true;
  log();
  return true;
}

}  // namespace rrdexport
