#include "dbaccess/query.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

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

}  // namespace

struct QueryState final : detail::StatementUser {
  TIBDatabase* database = nullptr;
  TIBTransaction* transaction = nullptr;
  std::string statementText;
  std::string cursorName = NextCursorName();

  detail::StatementHandle statement;
  int statementType = 0;
  std::string scannedText;
  detail::Sqlda in;
  detail::Sqlda out;
  // The object path: what the statement's messages look like.
  detail::MetadataObject inMeta;
  detail::MetadataObject outMeta;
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
    if (n > 0) in.Allocate(n); else in.Reset();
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
    }
  }

  void Execute() {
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
      case isc_info_sql_stmt_exec_procedure: {
        XSQLDA* output = out.empty() ? nullptr : out.get();
        // The request prepared for a procedure can be out of date by the time
        // it runs (the procedure, or what it uses, was changed since): its
        // first execute fails, and the same text prepared again on the same
        // handle runs as it stands now. A lock conflict is not such a
        // failure: another transaction holds what the procedure needs, and a
        // second run would only meet the same lock; it is raised as it is.
        if (api.dsql_execute2(status, tr, statement.get(), dialect, input, output) > 0) {
          if (detail::StatusHolds(status, isc_lock_conflict)) detail::RaiseServerError(status);
          detail::CleanupStatus ignored;
          api.dsql_prepare(ignored.get(), tr, statement.get(), 0, scannedText.c_str(), dialect, nullptr);
          Check(status, api.dsql_execute2(status, tr, statement.get(), dialect, input, output));
        }
        break;
      }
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

  // The same runs through the object interfaces: a select opens its cursor
  // (named as the legacy one), a procedure's request out of date is prepared
  // again once, and a statement that ends the transaction hands back the
  // transaction that follows (none).
  void ExecuteObject() {
    fb::IStatement* prepared = statement.object().get();
    fb::ITransaction* tr = detail::TransactionOf(*transaction);
    fb::IMessageMetadata* input = in.empty() ? nullptr : inMeta.get();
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
      case isc_info_sql_stmt_exec_procedure: {
        fb::IMessageMetadata* output = out.empty() ? nullptr : outMeta.get();
        void* outputMessage = output == nullptr ? nullptr : out.message();
        fb::ITransaction* after =
            prepared->execute(&status, tr, input, inputMessage, output, outputMessage);
        if (status.Failed()) {
          if (detail::StatusHolds(status.Vector(), isc_lock_conflict)) status.Raise();
          detail::ObjectStatus ignored;
          statement.object().ReleaseQuietly();
          statement.object().Reset(PrepareText(ignored));
          if (ignored.Failed()) {
            statement.object().Abandon();
            // What the legacy call says of a statement whose prepare failed.
            const ISC_STATUS unprepared[] = {isc_arg_gds, isc_unprepared_stmt, isc_arg_end};
            detail::RaiseServerError(unprepared);
          }
          after = statement.object()->execute(&status, tr, input, inputMessage, output,
                                              outputMessage);
          status.Check();
        }
        detail::TransactionAfter(*transaction, after);
        break;
      }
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
                       s.statementType == isc_info_sql_stmt_select_for_upd))
    s.MakeFields();
}

void TIBQuery::Open() {
  QueryState& s = *state_;
  if (s.open) return;
  Prepare();
  s.in.BindAllNull();
  s.Execute();
}

void TIBQuery::Next() {
  QueryState& s = *state_;
  if (!s.open) throw EIBClientError("Cannot perform this operation on a closed dataset");
  if (s.eof) return;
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

bool TIBQuery::Eof() const { return state_->eof; }
bool TIBQuery::Active() const { return state_->open; }
int TIBQuery::FieldCount() const { return static_cast<int>(state_->fields.size()); }
void TIBQuery::KeepRowsAsBytes() { state_->decode = false; }
const TField& TIBQuery::Fields(int index) const { return state_->fields.at(static_cast<std::size_t>(index)); }

}  // namespace dbaccess
