#include "dbaccess/query.h"

#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "dbaccess/bind.h"
#include "dbaccess/blank.h"
#include "dbaccess/blob.h"
#include "dbaccess/column_names.h"
#include "dbaccess/config.h"
#include "dbaccess/database.h"
#include "dbaccess/errors.h"
#include "dbaccess/field_codec.h"
#include "dbaccess/internal.h"
#include "dbaccess/objects.h"
#include "dbaccess/sqlda.h"
#include "dbaccess/statement_handle.h"
#include "dbaccess/statement_text.h"

namespace dbaccess {

namespace {

namespace fb = detail::fb;
using detail::Check;
using detail::Client;
using detail::StatusVector;

std::string NextCursorName() {
  // Unique within the process, so within every connection; 8 decimal digits.
  static std::atomic<unsigned> counter{static_cast<unsigned>(std::time(nullptr)) % 50000000u};
  unsigned n = 10000000u + counter.fetch_add(1) % 90000000u;
  return std::to_string(n);
}

// What isc_info_sql_records says: the rows inserted, updated and deleted.
std::uint64_t ChangedRows(const unsigned char (&info)[64]) {
  const detail::ClientApi& api = Client();
  const auto* p = reinterpret_cast<const ISC_SCHAR*>(info);
  if (info[0] != isc_info_sql_records) return 0;
  const long total = api.vax_integer(p + 1, 2);
  std::uint64_t rows = 0;
  for (std::size_t at = 3; at + 3 <= sizeof info && at < 3 + static_cast<std::size_t>(total) &&
                           info[at] != isc_info_end;) {
    const int item = info[at];
    const short len = static_cast<short>(api.vax_integer(p + at + 1, 2));
    if (len < 0 || at + 3 + static_cast<std::size_t>(len) > sizeof info) break;
    const long value = api.vax_integer(p + at + 3, len);
    if ((item == isc_info_req_insert_count || item == isc_info_req_update_count ||
         item == isc_info_req_delete_count) && value > 0)
      rows += static_cast<std::uint64_t>(value);
    at += 3 + static_cast<std::size_t>(len);
  }
  return rows;
}

}  // namespace

struct QueryState final : detail::StatementUser {
  TIBDatabase* database = nullptr;
  TIBTransaction* transaction = nullptr;
  std::string statementText;
  std::string decimalText, timeText;
  std::string cursorName = NextCursorName();

  detail::StatementHandle statement;
  int statementType = 0;
  std::string scannedText;
  detail::Sqlda in;
  detail::Sqlda out;
  // The object path: what the statement's messages look like.
  detail::MetadataObject inMeta;
  detail::MetadataObject outMeta;
  // The input as the bound values go (their own types), when any are.
  detail::MetadataObject boundMeta;
  // The values for the markers, in marker order; none: every marker is NULL.
  std::optional<std::vector<ParamValue>> values;
  // The input entries as the server described them.
  std::vector<XSQLVAR> inDescribed;
  std::optional<std::uint64_t> changed;
  // The fetch's status, made once: each call clears it first.
  detail::ObjectStatus fetchStatus;

  bool open = false;
  bool eof = true;
  bool described = false;  // `fields` made for the prepared select
  bool decode = true;      // the fields take each row's values
  std::vector<TField> fields;

  ~QueryState() {
    statement.DropQuietly();
    if (database) detail::Unlink(*database, this);
    if (transaction) detail::Unlink(*transaction, this);
  }

  void ReleaseStatement() noexcept override {
    statement.CloseCursorQuietly();
    statement.DropQuietly();
    inMeta.ReleaseQuietly();
    outMeta.ReleaseQuietly();
    boundMeta.ReleaseQuietly();
    EndRows();
  }

  void DatabaseDestroyed(TIBDatabase& gone) noexcept override {
    if (&gone == database) database = nullptr;
  }
  void TransactionDestroyed(TIBTransaction& gone) noexcept override {
    if (&gone == transaction) transaction = nullptr;
  }

  // No rows and no fields: the query is closed.
  void EndRows() noexcept {
    fields.clear();
    described = false;
    open = false;
    eof = true;
  }

  int Dialect() const { return database->SQLDialect(); }

  void Prepare() {
    ScannedStatement scanned = ScanStatement(statementText);
    scannedText = std::move(scanned.text);
    const int n = static_cast<int>(scanned.params.size());
    if (n > 0) {
      in.Allocate(n);
      in.MarkInput();
    } else {
      in.Reset();
    }
    inDescribed.clear();
    out.Reset();
    if (detail::ObjectPath()) {
      PrepareObject(n);
      return;
    }

    const detail::ClientApi& api = Client();
    ISC_STATUS* status = StatusVector();
    Check(status, api.dsql_alloc_statement2(status, detail::DbHandle(*database), statement.get()));
    try {
      const unsigned short dialect = static_cast<unsigned short>(Dialect());
      Check(status, api.dsql_prepare(status, detail::TrHandle(*transaction), statement.get(), 0,
                             scannedText.c_str(), dialect, nullptr));
      const ISC_SCHAR item = isc_info_sql_stmt_type;
      ISC_SCHAR info[8] = {};
      Check(status, api.dsql_sql_info(status, statement.get(), 1, &item, sizeof info, info));
      if (info[0] != isc_info_sql_stmt_type) throw EIBClientError("Unknown error");
      const short len = static_cast<short>(api.vax_integer(info + 1, 2));
      statementType = static_cast<int>(api.vax_integer(info + 3, len < 0 || len > 4 ? 0 : len));

      RefuseKind();
      if (Described() && n > 0) {
        Check(status, api.dsql_describe_bind(status, statement.get(), dialect, in.get()));
        in.CheckDescribed();
        KeepDescribed();
      }
      if (HasOutput()) {
        out.Allocate(1);
        Check(status, api.dsql_describe(status, statement.get(), dialect, out.get()));
        const int columns = out.get()->sqld;
        if (columns > out.get()->sqln) {
          out.Allocate(columns);
          Check(status, api.dsql_describe(status, statement.get(), dialect, out.get()));
        } else if (columns == 0) {
          out.Reset();
        }
        if (!out.empty()) out.CheckDescribed();
      }
    } catch (...) {
      statement.DropQuietly();
      throw;
    }
    statement.SetPrepared();
  }

  // The kinds a query does not run.
  void RefuseKind() {
    if (statementType == isc_info_sql_stmt_get_segment ||
        statementType == isc_info_sql_stmt_put_segment ||
        statementType == isc_info_sql_stmt_start_trans) {
      statement.Drop();
      throw EIBClientError("Not permitted");
    }
  }
  // The codes 1 to 13 are the kinds the client library names
  // (isc_info_sql_stmt_*): 1 select, 2 insert, 3 update, 4 delete, 5 DDL,
  // 6 get segment, 7 put segment, 8 execute procedure, 9 start
  // transaction, 10 commit, 11 rollback, 12 select for update, 13 set
  // generator. Any other code is a kind newer servers added: it runs once,
  // undescribed, as the statement it is.
  bool Described() const { return statementType >= 1 && statementType <= 13; }
  void KeepDescribed() { inDescribed.assign(in.get()->sqlvar, in.get()->sqlvar + in.count()); }

  // A statement run once whose output is one row: an execute procedure
  // statement with output columns (also DML with RETURNING, on Firebird 3
  // and 4).
  bool SingleRow() const {
    return statementType == isc_info_sql_stmt_exec_procedure && !fields.empty();
  }
  bool Rows() const {
    return statementType == isc_info_sql_stmt_select ||
           statementType == isc_info_sql_stmt_select_for_upd || SingleRow();
  }

  // The values into the input: each goes as its own type, a text for a
  // BLOB marker through a blob made for it first.
  void Bind() {
    boundMeta.ReleaseQuietly();
    if (!values) {
      in.BindAllNull();
      return;
    }
    const int n = in.count();
    if (n == 0) return;
    if (static_cast<int>(values->size()) != n || static_cast<int>(inDescribed.size()) != n)
      throw EIBClientError("Unknown error");
    std::vector<detail::BoundType> types(static_cast<std::size_t>(n));
    std::vector<std::array<std::uint8_t, 8>> blobs(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < types.size(); ++i) {
      types[i] = detail::BoundTypeOf(inDescribed[i], (*values)[i]);
      std::uint8_t id[8] = {};
      if (types[i].blob) detail::CreateBlob(*database, *transaction, (*values)[i].bytes, id);
      std::memcpy(blobs[i].data(), id, sizeof id);
    }
    if (detail::ObjectPath())
      BindObject(types);
    else
      BindLegacy(types);
    for (std::size_t i = 0; i < types.size(); ++i) {
      std::uint8_t id[8];
      std::memcpy(id, blobs[i].data(), sizeof id);
      detail::WriteValue(in.var(static_cast<int>(i)), types[i], (*values)[i], id);
    }
  }

  static short TextSubtype(const XSQLVAR& described, detail::TextSet set) {
    switch (set) {
      case detail::TextSet::kDescribed: return described.sqlsubtype;
      case detail::TextSet::kOctets: return 1;
      case detail::TextSet::kNone: break;
    }
    return 0;
  }

  void BindLegacy(const std::vector<detail::BoundType>& types) {
    for (std::size_t i = 0; i < types.size(); ++i) {
      XSQLVAR& v = in.var(static_cast<int>(i));
      const XSQLVAR& described = inDescribed[i];
      const detail::BoundType& t = types[i];
      v.sqltype = static_cast<ISC_SHORT>((t.keep ? described.sqltype : t.type) | 1);
      v.sqllen = t.keep ? described.sqllen : t.length;
      v.sqlscale = t.keep || t.blob ? described.sqlscale : 0;
      v.sqlsubtype = t.keep || t.blob ? described.sqlsubtype
                     : t.type == SQL_VARYING ? TextSubtype(described, t.set) : 0;
    }
    in.CheckDescribed();
  }

  void BindObject(const std::vector<detail::BoundType>& types) {
    detail::ObjectStatus status;
    detail::MetadataBuilderObject builder;
    detail::Own(builder, inMeta->getBuilder(&status), status);
    for (std::size_t i = 0; i < types.size(); ++i) {
      const detail::BoundType& t = types[i];
      if (t.keep || t.blob) continue;
      const unsigned at = static_cast<unsigned>(i);
      unsigned charSet = 0;
      if (t.set == detail::TextSet::kDescribed) {
        charSet = inMeta->getCharSet(&status, at);
        status.Check();
      } else if (t.set == detail::TextSet::kOctets) {
        charSet = 1;
      }
      builder->setType(&status, at, static_cast<unsigned>(t.type));
      status.Check();
      builder->setSubType(&status, at, 0);
      status.Check();
      builder->setLength(&status, at, static_cast<unsigned>(t.length));
      status.Check();
      builder->setScale(&status, at, 0);
      status.Check();
      builder->setCharSet(&status, at, charSet);
      status.Check();
    }
    detail::Own(boundMeta, builder->getMetadata(&status), status);
    in.DescribeMessage(boundMeta.get());
  }

  // The rows the statement inserted, updated and deleted, as the server counts them.
  std::uint64_t ChangedRowCount() {
    if (changed) return *changed;
    const unsigned char item = isc_info_sql_records;
    unsigned char info[64] = {};
    if (detail::ObjectPath()) {
      detail::ObjectStatus status;
      statement.object()->getInfo(&status, 1, &item, sizeof info, info);
      status.Check();
    } else {
      ISC_STATUS* status = StatusVector();
      Check(status, Client().dsql_sql_info(status, statement.get(), 1,
                                           reinterpret_cast<const ISC_SCHAR*>(&item), sizeof info,
                                           reinterpret_cast<ISC_SCHAR*>(info)));
    }
    changed = ChangedRows(info);
    return *changed;
  }

  // After an execute procedure run: its output is the one row, except
  // where a change with RETURNING changed nothing.
  void OutputRow() {
    open = true;
    eof = true;
    if (!SingleRow()) return;
    if (!text::EqualsNoCase(LeadingWord(scannedText), "EXECUTE") && ChangedRowCount() == 0) return;
    try {
      Capture();
    } catch (...) {
      EndRows();
      throw;
    }
    eof = false;
  }

  bool HasOutput() const {
    return statementType == isc_info_sql_stmt_select ||
           statementType == isc_info_sql_stmt_exec_procedure ||
           statementType == isc_info_sql_stmt_select_for_upd;
  }

  // The object path's prepare and describe: the same kinds, refusals and
  // descriptors, from the statement's metadata.
  fb::IStatement* PrepareText(detail::ObjectStatus& status) {
    return detail::AttachmentOf(*database)->prepare(
        &status, detail::TransactionOf(*transaction),
        static_cast<unsigned>(std::strlen(scannedText.c_str())), scannedText.c_str(),
        static_cast<unsigned>(Dialect()), fb::IStatement::PREPARE_PREFETCH_METADATA);
  }

  void PrepareObject(int n) {
    inMeta.ReleaseQuietly();
    outMeta.ReleaseQuietly();
    detail::ObjectStatus status;
    detail::Own(statement.object(), PrepareText(status), status);
    try {
      fb::IStatement* prepared = statement.object().get();
      statementType = static_cast<int>(prepared->getType(&status));
      status.Check();
      RefuseKind();
      if (Described() && n > 0) {
        detail::Own(inMeta, prepared->getInputMetadata(&status), status);
        in.DescribeMessage(inMeta.get());
        KeepDescribed();
      }
      if (HasOutput()) {
        detail::Own(outMeta, prepared->getOutputMetadata(&status), status);
        const unsigned columns = outMeta->getCount(&status);
        status.Check();
        if (columns == 0) {
          out.Reset();
        } else {
          out.Allocate(static_cast<int>(columns));
          out.DescribeMessage(outMeta.get());
        }
      }
    } catch (...) {
      statement.DropQuietly();
      throw;
    }
    statement.SetPrepared();
  }

  // Fields for the kept columns, named uniquely in describe order.
  void MakeFields() {
    fields.clear();
    described = true;
    const Config& config = CurrentConfig();
    ColumnNamer namer(Dialect(), database->NameUpper());
    for (int i = 0; i < out.count(); ++i) {
      const XSQLVAR& v = out.var(i);
      std::size_t len = static_cast<std::size_t>(v.aliasname_length < 0 ? 0 : v.aliasname_length);
      if (len > 32) len = 32;
      std::string_view alias(v.aliasname, len);
      if (std::size_t nul = alias.find('\0'); nul != std::string_view::npos) alias = alias.substr(0, nul);
      std::string name = namer.Add(alias);
      // IBX_INTERNAL_DBKEY is the name the data access components whose
      // interface this layer follows give the row key they add for their own
      // use; their results never show it, and the documents leave it out too.
      if (detail::FieldCodec::Kind(v) == TFieldType::ftUnknown || name == "IBX_INTERNAL_DBKEY")
        continue;
      detail::FieldCodec::Describe(fields.emplace_back(), v, i, std::move(name), config, this);
      fields.back().decimalText_ = decimalText;
      fields.back().timeText_ = timeText;
    }
  }

  void Execute() {
    if (statementType == isc_info_sql_stmt_exec_procedure) {
      RunProcedure();
      OutputRow();
      return;
    }
    if (detail::ObjectPath()) {
      ExecuteObject();
      return;
    }
    const detail::ClientApi& api = Client();
    const unsigned short dialect = static_cast<unsigned short>(Dialect());
    XSQLDA* input = in.empty() ? nullptr : in.get();
    isc_tr_handle* tr = detail::TrHandle(*transaction);
    ISC_STATUS* status = StatusVector();
    switch (statementType) {
      case isc_info_sql_stmt_select:
      case isc_info_sql_stmt_select_for_upd:
        Check(status, api.dsql_execute2(status, tr, statement.get(), dialect, input, nullptr));
        statement.SetCursorOpen();
        Check(status, api.dsql_set_cursor_name(status, statement.get(), cursorName.c_str(), 0));
        FirstRow();
        return;
      default:
        Check(status, api.dsql_execute(status, tr, statement.get(), dialect, input));
        break;
    }
    open = true;
    eof = true;
  }

  // The cursor is open: its first row is read at once.
  void FirstRow() {
    open = true;
    try {
      Fetch();
    } catch (...) {
      EndRows();
      throw;
    }
  }

  // A procedure's statement runs once. The one failure followed by a second
  // execute is a request the server refused to start because it no longer
  // matches the procedure this connection now holds: nothing of it ran, so
  // the text is prepared anew and that run is the statement's only one.
  // Every other failure (an exception, a constraint, a conversion, a lock or
  // update conflict, a deadlock, a cancel, a lost connection) is raised as
  // the first execute gave it: the procedure may have done work by then that
  // no rollback takes back (sequence steps, autonomous transactions).
  void RunProcedure() {
    if (ExecuteProcedure(true)) return;
    const std::string described = OutputShape();
    statement.DropQuietly();
    Prepare();
    // The columns were named and written before the run: a procedure whose
    // outputs changed too cannot fill them. Nothing of it ran; the next call
    // prepares it as it now stands.
    if (OutputShape() != described) {
      const ISC_STATUS outOfDate[] = {isc_arg_gds, isc_req_sync, isc_arg_end};
      detail::RaiseServerError(outOfDate);
    }
    Bind();
    ExecuteProcedure(false);
  }

  // What the output columns were described as: types, lengths and names.
  std::string OutputShape() {
    std::string shape;
    for (int i = 0; i < out.count(); ++i) {
      const XSQLVAR& v = out.var(i);
      const ISC_SHORT numbers[] = {v.sqltype, v.sqlscale, v.sqlsubtype, v.sqllen, v.aliasname_length};
      shape.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
      shape.append(v.aliasname, sizeof v.aliasname);
    }
    return shape;
  }

  // False: the request was out of date and `mayRetry`; nothing was raised.
  bool ExecuteProcedure(bool mayRetry) {
    if (detail::ObjectPath()) {
      fb::IMessageMetadata* input = in.empty() ? nullptr : boundMeta ? boundMeta.get() : inMeta.get();
      fb::IMessageMetadata* output = out.empty() ? nullptr : outMeta.get();
      detail::ObjectStatus status;
      fb::ITransaction* after = statement.object()->execute(
          &status, detail::TransactionOf(*transaction), input,
          input == nullptr ? nullptr : in.message(), output,
          output == nullptr ? nullptr : out.message());
      if (status.Failed()) {
        if (mayRetry && RequestOutOfDate(status.Vector())) return false;
        status.Raise();
      }
      detail::TransactionAfter(*transaction, after);
      return true;
    }
    ISC_STATUS* status = StatusVector();
    if (Client().dsql_execute2(status, detail::TrHandle(*transaction), statement.get(),
                               static_cast<unsigned short>(Dialect()), in.empty() ? nullptr : in.get(),
                               out.empty() ? nullptr : out.get()) > 0) {
      if (mayRetry && RequestOutOfDate(status)) return false;
      detail::RaiseServerError(status);
    }
    return true;
  }

  // "request synchronization error" and nothing else: the request's messages
  // no longer fit the procedure (its inputs were changed by another
  // connection, and this one has loaded the new version since the prepare).
  // The server checks that before the request starts. The same code with a
  // PSQL stack trace comes from a call inside a procedure that was already
  // running, and a changed output message is found only after the body ran:
  // neither is retried.
  static bool RequestOutOfDate(const ISC_STATUS* status) {
    return status[0] == isc_arg_gds && status[1] == isc_req_sync &&
           (status[2] == isc_arg_end || status[2] == isc_arg_warning);
  }

  // The same runs through the object interfaces: a select opens its cursor
  // (named as the legacy one), and a statement that ends the transaction
  // hands back the transaction that follows (none).
  void ExecuteObject() {
    fb::IStatement* prepared = statement.object().get();
    fb::ITransaction* tr = detail::TransactionOf(*transaction);
    fb::IMessageMetadata* input = in.empty() ? nullptr : boundMeta ? boundMeta.get() : inMeta.get();
    void* inputMessage = input == nullptr ? nullptr : in.message();
    detail::ObjectStatus status;
    switch (statementType) {
      case isc_info_sql_stmt_select:
      case isc_info_sql_stmt_select_for_upd:
        MakeFields();
        detail::Own(statement.cursor(),
                    prepared->openCursor(&status, tr, input, inputMessage, outMeta.get(), 0), status);
        statement.SetCursorOpen();
        prepared->setCursorName(&status, cursorName.c_str());
        status.Check();
        FirstRow();
        return;
      default: {
        fb::ITransaction* after =
            prepared->execute(&status, tr, input, inputMessage, nullptr, nullptr);
        status.Check();
        detail::TransactionAfter(*transaction, after);
        break;
      }
    }
    open = true;
    eof = true;
  }

  void Fetch() {
    if (statement.cursor()) {
      detail::ObjectStatus& status = fetchStatus;
      const int r = statement.cursor()->fetchNext(&status, out.message());
      if (r == fb::IStatus::RESULT_OK) {
        Capture();
        eof = false;
        return;
      }
      if (r == fb::IStatus::RESULT_NO_DATA ||
          (status.Failed() && detail::StatusHolds(status.Vector(), isc_dsql_cursor_err))) {
        eof = true;
        return;
      }
      statement.CloseCursorQuietly();
      status.Raise();
    }
    ISC_STATUS* status = StatusVector();
    const ISC_STATUS r =
        Client().dsql_fetch(status, statement.get(), static_cast<unsigned short>(Dialect()), out.get());
    if (r == 0) {
      Capture();
      eof = false;
      return;
    }
    // isc_dsql_cursor_err: the server holds the cursor open no longer, so
    // nothing more can come from it. The rows end there as with 100, and the
    // rows already read stand, rather than failing a result read to where
    // the server stopped.
    if (r == 100 || detail::StatusHolds(status, isc_dsql_cursor_err)) {
      eof = true;
      return;
    }
    statement.CloseCursorQuietly();
    detail::RaiseServerError(status);
  }

  // Takes the fetched row into the fields; conversion failures surface here.
  void Capture() {
    if (!decode) return;
    for (TField& f : fields) detail::FieldCodec::Decode(f, out.var(detail::FieldCodec::Column(f)));
  }
};

void ReadQueryBlob(QueryState& owner, const std::uint8_t (&id)[8], std::string& out) {
  out.clear();
  if (owner.database == nullptr || owner.transaction == nullptr)
    throw EIBClientError("Blob outside its query");
  detail::ReadBlob(*owner.database, *owner.transaction, id, out);
}

detail::Sqlda& QueryOutput(QueryState& owner) { return owner.out; }

// --- TIBQuery ---------------------------------------------------------------

TIBQuery::TIBQuery() {
  detail::EnsureClientLoaded();
  state_ = std::make_unique<QueryState>();
}

TIBQuery::~TIBQuery() = default;

namespace {

// Moves the query from the connection or transaction `held` to `next`; the
// statement is released before it leaves the old one.
template <typename T>
void Relink(QueryState& s, T*& held, T* next) {
  if (held == next) return;
  if (held) {
    s.ReleaseStatement();
    detail::Unlink(*held, &s);
  }
  held = next;
  if (next) detail::Link(*next, &s);
}

}  // namespace

void TIBQuery::SetDatabase(TIBDatabase* database) { Relink(*state_, state_->database, database); }

void TIBQuery::SetTransaction(TIBTransaction* transaction) {
  Relink(*state_, state_->transaction, transaction);
}

void TIBQuery::SetSeparatorTexts(std::string decimal, std::string time) {
  state_->decimalText = std::move(decimal);
  state_->timeText = std::move(time);
}

void TIBQuery::SetSQLText(std::string_view text) {
  QueryState& s = *state_;
  if (s.open) Close();
  s.statement.Drop();
  s.statementText = StatementText(text);
}

void TIBQuery::Prepare() {
  QueryState& s = *state_;
  if (s.open) return;
  if (s.database == nullptr) throw EIBClientError("Database not assigned");
  if (s.transaction == nullptr) throw EIBClientError("Transaction not assigned");
  if (!s.database->Connected()) s.database->Open();
  if (!s.transaction->Active()) s.transaction->StartTransaction();
  if (text::TrimBlanks(s.statementText).empty()) throw EIBClientError("Empty SQL Statement");
  if (!s.statement.Prepared()) s.Prepare();
  if (!s.described && (s.statementType == isc_info_sql_stmt_select ||
                       s.statementType == isc_info_sql_stmt_select_for_upd ||
                       (s.statementType == isc_info_sql_stmt_exec_procedure && !s.out.empty())))
    s.MakeFields();
}

void TIBQuery::Open() {
  QueryState& s = *state_;
  if (s.open) return;
  Prepare();
  s.changed.reset();
  s.Bind();
  s.Execute();
}

void TIBQuery::Next() {
  QueryState& s = *state_;
  if (!s.open) throw EIBClientError("Cannot perform this operation on a closed dataset");
  if (s.eof) return;
  if (s.SingleRow()) {
    s.eof = true;
    return;
  }
  s.Fetch();
}

void TIBQuery::Close() {
  QueryState& s = *state_;
  try {
    s.statement.CloseCursor();
  } catch (...) {
    s.EndRows();
    throw;
  }
  s.EndRows();
}

void TIBQuery::SetParams(std::optional<std::vector<ParamValue>> values) {
  state_->values = std::move(values);
}

std::uint64_t TIBQuery::RowsAffected() {
  QueryState& s = *state_;
  // Only these kinds change rows themselves; for the others no round trip.
  const bool changes = s.statementType == isc_info_sql_stmt_insert ||
                       s.statementType == isc_info_sql_stmt_update ||
                       s.statementType == isc_info_sql_stmt_delete ||
                       s.statementType == isc_info_sql_stmt_exec_procedure;
  if (!s.open || !s.statement.Prepared() || !changes) return 0;
  return s.ChangedRowCount();
}

bool TIBQuery::Eof() const { return state_->eof; }
bool TIBQuery::Active() const { return state_->open; }
int TIBQuery::FieldCount() const { return static_cast<int>(state_->fields.size()); }
void TIBQuery::KeepRowsAsBytes() { state_->decode = false; }
const TField& TIBQuery::Fields(int index) const { return state_->fields.at(static_cast<std::size_t>(index)); }

}  // namespace dbaccess
