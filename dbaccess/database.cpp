// Connection and transaction: attach, dialect, start, end, detach.
#include <algorithm>
#include <cstdint>
#include <string>
#include <exception>
#include <utility>

#include "dbaccess/cancel.h"
#include "dbaccess/config.h"
#include "dbaccess/dpb.h"
#include "dbaccess/errors.h"
#include "dbaccess/internal.h"
#include "dbaccess/objects.h"

namespace dbaccess {

namespace detail {
namespace {

// One entry of the transaction existence block of isc_start_multiple.
struct TransactionExistenceBlock {
  isc_db_handle* database;
  ISC_LONG tpbLength;
  const ISC_SCHAR* tpb;
};

void Tell(const std::vector<StatementUser*>& users) noexcept {
  // A copy: a user may unlink itself while it releases.
  std::vector<StatementUser*> copy;
  try {
    copy = users;
  } catch (...) {
    for (StatementUser* user : users) user->ReleaseStatement();
    return;
  }
  for (StatementUser* user : copy) user->ReleaseStatement();
}

template <typename T>
void AddOnce(std::vector<T*>& list, T* item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

template <typename T>
void Remove(std::vector<T*>& list, T* item) noexcept {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace
}  // namespace detail

struct TIBDatabase::State {
  std::string name;
  std::vector<std::string> params;
  bool loginPrompt = true;
  UpperTable nameUpper = CurrentConfig().upper;
  TIBTransaction* defaultTransaction = nullptr;
  int sqlDialect = 3;
  int dbSqlDialect = 3;
  std::optional<int> connectTimeout;
  std::vector<TIBTransaction*> transactions;
  std::vector<detail::StatementUser*> users;
  detail::Attachment attachment;
  detail::AttachmentObject object;  // the same, on the object path
  TCallCancel* cancel = nullptr;
};

struct TIBTransaction::State {
  TIBDatabase* database = nullptr;
  TTransactionAction defaultAction = TTransactionAction::TACommit;
  std::optional<int> lockTimeout;
  std::vector<detail::StatementUser*> users;
  detail::TransactionHandle handle;
  detail::TransactionObject object;  // the same, on the object path
};

namespace detail {

// The helpers of this file reach the private state through this one friend.
struct StateAccess {
  static TIBDatabase::State& Of(TIBDatabase& database) { return database.state(); }
  static TIBTransaction::State& Of(TIBTransaction& transaction) { return transaction.state(); }
};

}  // namespace detail

namespace {

bool Commits(TTransactionAction action) {
  return action == TTransactionAction::TACommit ||
         action == TTransactionAction::TACommitRetaining;
}

// Ends the transaction on its behalf by its DefaultAction, forced: a failed
// end is followed by a rollback and the handle is let go in any case. The
// error of a failed commit is handed back for the caller to raise or drop.
std::exception_ptr EndOnBehalfObject(TIBTransaction::State& t) noexcept {
  detail::Tell(t.users);
  detail::ObjectStatus status;
  std::exception_ptr error;
  const bool commit = Commits(t.defaultAction);
  if (commit)
    t.object->commit(&status);
  else
    t.object->rollback(&status);
  if (!status.Failed()) {
    t.object.Forget();
    return nullptr;
  }
  if (commit) {
    try {
      error = detail::ServerError(status.Vector()).Capture();
    } catch (...) {  // no memory for the message: that error instead
      error = std::current_exception();
    }
  }
  t.object.ReleaseQuietly();  // the rollback after the failed end
  return error;
}

std::exception_ptr EndOnBehalf(TIBTransaction::State& t) noexcept {
  if (t.object) return EndOnBehalfObject(t);
  if (!t.handle) return nullptr;
  detail::Tell(t.users);
  const detail::ClientApi& client = detail::Client();
  detail::CleanupStatus status;
  std::exception_ptr error;
  const bool commit = Commits(t.defaultAction);
  const ISC_STATUS rc = commit ? client.commit_transaction(status.get(), t.handle.get())
                               : client.rollback_transaction(status.get(), t.handle.get());
  if (rc > 0) {
    if (commit) {
      try {
        error = detail::ServerError(status.get()).Capture();
      } catch (...) {  // no memory for the message: that error instead
        error = std::current_exception();
      }
    }
    detail::CleanupStatus again;
    client.rollback_transaction(again.get(), t.handle.get());
  }
  t.handle.Forget();
  return error;
}

// Everything before the detach call: transactions ended, queries told.
std::exception_ptr EndEverything(TIBDatabase::State& s) noexcept {
  std::exception_ptr first;
  for (std::size_t i = 0; i < s.transactions.size(); ++i) {
    std::exception_ptr error = EndOnBehalf(detail::StateAccess::Of(*s.transactions[i]));
    if (error && !first) first = error;
  }
  detail::Tell(s.users);
  return first;
}

// The attachment is gone: nobody may cancel on its handle any more.
void Withdraw(TIBDatabase::State& s) noexcept {
  if (s.cancel != nullptr) s.cancel->Detached();
}

// Detaches on the object path. The attachment is withdrawn from the cancel
// first: a cancel must never reach an interface that is going, nor run in the
// engine beside the detach that tears the attachment down.
template <typename Detach>
void DetachObject(TIBDatabase::State& s, Detach detach) {
  Withdraw(s);
  detach();
}

void ForcedClose(TIBDatabase::State& s) noexcept {
  if (s.object) {
    EndEverything(s);
    DetachObject(s, [&] { s.object.ReleaseQuietly(); });
    return;
  }
  if (!s.attachment) return;
  EndEverything(s);
  s.attachment.ReleaseQuietly();
  Withdraw(s);
}

void SetDialect(TIBDatabase::State& s, int dialect) {
  s.dbSqlDialect = dialect;
  if (s.dbSqlDialect < s.sqlDialect) s.sqlDialect = s.dbSqlDialect;
}

int DialectOf(const ISC_SCHAR (&result)[512]) {
  const detail::ClientApi& client = detail::Client();
  int dialect = 1;
  if (static_cast<unsigned char>(result[0]) == isc_info_db_sql_dialect) {
    // The length is the server's word; never read past the buffer.
    const ISC_LONG length =
        std::clamp<ISC_LONG>(client.vax_integer(result + 1, 2), 0, ISC_LONG{sizeof result} - 3);
    dialect = static_cast<int>(client.vax_integer(result + 3, static_cast<short>(length)));
  }
  return dialect;
}

// Attach and dialect through the object interfaces: the same bytes.
void OpenObject(TIBDatabase::State& s, const std::string& dpb) {
  // A dispatcher for this attach alone, as the legacy attach makes one.
  const detail::ProviderObject dispatcher(detail::Master()->getDispatcher());
  detail::ObjectStatus status;
  detail::Own(s.object,
              dispatcher->attachDatabase(&status, s.name.c_str(),
                                                 static_cast<unsigned>(dpb.size()),
                                                 reinterpret_cast<const unsigned char*>(dpb.data())),
              status);
  if (s.cancel != nullptr) {
    s.cancel->Attached(detail::ObjectBits(s.object.get()));
    s.cancel->ThrowIfCancelled();
  }
  const ISC_SCHAR items[] = {isc_info_db_sql_dialect};
  ISC_SCHAR result[512] = {};
  s.object->getInfo(&status, sizeof items, reinterpret_cast<const unsigned char*>(items),
                    sizeof result, reinterpret_cast<unsigned char*>(result));
  status.Check();
  SetDialect(s, DialectOf(result));
}

}  // namespace

// ---- TIBDatabase ----

TIBDatabase::TIBDatabase() {
  detail::EnsureClientLoaded();
  state_ = std::make_unique<State>();
}

TIBDatabase::~TIBDatabase() {
  State& s = *state_;
  ForcedClose(s);
  for (TIBTransaction* t : s.transactions) detail::StateAccess::Of(*t).database = nullptr;
  s.transactions.clear();
  const std::vector<detail::StatementUser*> users = std::move(s.users);
  s.users.clear();
  for (detail::StatementUser* user : users) user->DatabaseDestroyed(*this);
}

void TIBDatabase::SetDatabaseName(std::string_view name) {
  if (Connected()) throw EIBClientError("Cannot perform operation -- DB is currently open");
  state_->name.assign(name);
}

const std::string& TIBDatabase::DatabaseName() const { return state_->name; }

void TIBDatabase::SetParams(std::vector<std::string> lines) {
  if (Connected()) throw EIBClientError("Cannot perform operation -- DB is currently open");
  state_->params = std::move(lines);
}

const std::vector<std::string>& TIBDatabase::Params() const { return state_->params; }

void TIBDatabase::SetNameUpper(const UpperTable& table) { state_->nameUpper = table; }
const UpperTable& TIBDatabase::NameUpper() const { return state_->nameUpper; }

void TIBDatabase::SetLoginPrompt(bool on) { state_->loginPrompt = on; }
bool TIBDatabase::LoginPrompt() const { return state_->loginPrompt; }

void TIBDatabase::SetDefaultTransaction(TIBTransaction* transaction) {
  state_->defaultTransaction = transaction;
}

TIBTransaction* TIBDatabase::DefaultTransaction() const { return state_->defaultTransaction; }

void TIBDatabase::SetCancel(TCallCancel* cancel) { state_->cancel = cancel; }
void TIBDatabase::SetDefaultConnectTimeout(std::optional<int> seconds) {
  state_->connectTimeout = seconds;
}

void TIBDatabase::Open() {
  State& s = *state_;
  if (s.attachment || s.object) return;
  if (s.name.empty()) throw EIBClientError("Database name is missing");
  // There is no login step: the parameter lines carry the login.
  std::string dpb;
  if (s.connectTimeout && !detail::NamesItem(s.params, "connect_timeout")) {
    std::vector<std::string> lines = s.params;
    lines.push_back("connect_timeout=" + std::to_string(*s.connectTimeout));
    dpb = detail::BuildDpb(lines, detail::kLegacyBinding);
  } else {
    dpb = detail::BuildDpb(s.params, detail::kLegacyBinding);
  }
  detail::AppendUtf8FileName(dpb);
  if (s.name.size() > 32767) throw EIBClientError("Database name is longer than 32767 bytes");

  if (s.cancel != nullptr) s.cancel->ThrowIfCancelled();
  if (detail::ObjectPath()) {
    OpenObject(s, dpb);
    return;
  }
  const detail::ClientApi& client = detail::Client();
  ISC_STATUS* status = detail::StatusVector();
  if (client.attach_database(status, static_cast<short>(s.name.size()), s.name.data(),
                             s.attachment.get(), static_cast<short>(dpb.size()),
                             dpb.data()) > 0) {
    s.attachment.Forget();
    detail::RaiseServerError(status);
  }
  if (s.cancel != nullptr) {
    // A cancel that came while no handle was there to cancel on.
    s.cancel->Attached(detail::HandleBits(*s.attachment.get()));
    s.cancel->ThrowIfCancelled();
  }

  const ISC_SCHAR items[] = {isc_info_db_sql_dialect};
  ISC_SCHAR result[512] = {};
  detail::Check(status, client.database_info(status, s.attachment.get(), sizeof items, items,
                                     sizeof result, result));
  SetDialect(s, DialectOf(result));
}

void TIBDatabase::Close() {
  State& s = *state_;
  if (!Connected()) return;
  // A failed commit has been rolled back by now; it is raised once the
  // attachment is gone, so the caller learns the changes were lost.
  std::exception_ptr commitError = EndEverything(s);
  if (s.object) {
    detail::ObjectStatus status;
    DetachObject(s, [&] {
      s.object->detach(&status);
      if (!status.Failed()) s.object.Forget();
    });
    if (status.Failed()) {
      if (commitError) std::rethrow_exception(commitError);
      status.Raise();
    }
    if (commitError) std::rethrow_exception(commitError);
    return;
  }
  ISC_STATUS* status = detail::StatusVector();
  if (detail::Client().detach_database(status, s.attachment.get()) > 0) {
    if (commitError) std::rethrow_exception(commitError);
    detail::RaiseServerError(status);
  }
  s.attachment.Forget();
  Withdraw(s);
  if (commitError) std::rethrow_exception(commitError);
}

void TIBDatabase::CloseQuietly() noexcept {
  State& s = *state_;
  if (s.object) {
    EndEverything(s);
    DetachObject(s, [&] {
      detail::ObjectStatus status;
      s.object->detach(&status);
      if (!status.Failed())
        s.object.Forget();
      else
        s.object.ReleaseQuietly();  // tried once more, ignoring errors
    });
    return;
  }
  if (!s.attachment) return;
  EndEverything(s);
  detail::CleanupStatus status;
  if (detail::Client().detach_database(status.get(), s.attachment.get()) <= 0) s.attachment.Forget();
  // A failed detach is tried once more by the release, ignoring errors.
  s.attachment.ReleaseQuietly();
  Withdraw(s);
}

bool TIBDatabase::Connected() const {
  return static_cast<bool>(state_->attachment) || static_cast<bool>(state_->object);
}
int TIBDatabase::SQLDialect() const { return state_->sqlDialect; }
int TIBDatabase::DBSQLDialect() const { return state_->dbSqlDialect; }

// ---- TIBTransaction ----

TIBTransaction::TIBTransaction() {
  detail::EnsureClientLoaded();
  state_ = std::make_unique<State>();
}

TIBTransaction::~TIBTransaction() {
  State& t = *state_;
  EndOnBehalf(t);
  if (t.database != nullptr) {
    TIBDatabase::State& s = detail::StateAccess::Of(*t.database);
    detail::Remove(s.transactions, this);
    if (s.defaultTransaction == this) s.defaultTransaction = nullptr;
  }
  const std::vector<detail::StatementUser*> users = std::move(t.users);
  t.users.clear();
  for (detail::StatementUser* user : users) user->TransactionDestroyed(*this);
}

void TIBTransaction::SetDefaultDatabase(TIBDatabase* database) {
  State& t = *state_;
  if (t.database == database) return;
  if (Active()) throw EIBClientError("Transaction is active");
  if (database != nullptr)
    detail::AddOnce(detail::StateAccess::Of(*database).transactions, this);
  if (t.database != nullptr)
    detail::Remove(detail::StateAccess::Of(*t.database).transactions, this);
  t.database = database;
}

TIBDatabase* TIBTransaction::DefaultDatabase() const { return state_->database; }

void TIBTransaction::SetDefaultAction(TTransactionAction action) { state_->defaultAction = action; }
TTransactionAction TIBTransaction::DefaultAction() const { return state_->defaultAction; }

void TIBTransaction::SetLockTimeout(std::optional<int> seconds) { state_->lockTimeout = seconds; }

void TIBTransaction::StartTransaction() {
  State& t = *state_;
  if (Active()) throw EIBClientError("Transaction is active");
  if (t.database == nullptr) throw EIBClientError("No databases are listed in transaction component");
  if (!t.database->Connected()) throw EIBClientError("Cannot perform operation -- DB is not open");
  // Without a lock timeout no parameter buffer: the server's default
  // read-write snapshot that waits. With one, the same snapshot that waits
  // that long, or not at all.
  std::string tpb;
  if (t.lockTimeout) {
    tpb = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency};
    if (*t.lockTimeout == 0) {
      tpb += static_cast<char>(isc_tpb_nowait);
    } else {
      const auto n = static_cast<std::uint32_t>(*t.lockTimeout);
      tpb += {isc_tpb_wait, isc_tpb_lock_timeout, 4, static_cast<char>(n & 0xFFu),
              static_cast<char>((n >> 8) & 0xFFu), static_cast<char>((n >> 16) & 0xFFu),
              static_cast<char>((n >> 24) & 0xFFu)};
    }
  }
  if (detail::ObjectPath()) {
    detail::ObjectStatus status;
    detail::Own(t.object,
                detail::AttachmentOf(*t.database)
                    ->startTransaction(&status, static_cast<unsigned>(tpb.size()),
                                       reinterpret_cast<const unsigned char*>(tpb.data())),
                status);
    return;
  }
  detail::TransactionExistenceBlock teb{detail::DbHandle(*t.database),
                                        static_cast<ISC_LONG>(tpb.size()),
                                        tpb.empty() ? nullptr : tpb.data()};
  ISC_STATUS* status = detail::StatusVector();
  if (detail::Client().start_multiple(status, t.handle.get(), 1, &teb) > 0) {
    t.handle.Forget();
    detail::RaiseServerError(status);
  }
}

namespace {

// Normal mode: a failure is raised and the transaction stays active.
void End(TIBTransaction::State& t, bool commit) {
  if (!t.handle && !t.object) throw EIBClientError("Transaction is not active");
  detail::Tell(t.users);
  if (t.object) {
    detail::ObjectStatus status;
    if (commit)
      t.object->commit(&status);
    else
      t.object->rollback(&status);
    status.Check();
    t.object.Forget();
    return;
  }
  const detail::ClientApi& client = detail::Client();
  ISC_STATUS* status = detail::StatusVector();
  detail::Check(status, commit ? client.commit_transaction(status, t.handle.get())
                               : client.rollback_transaction(status, t.handle.get()));
  t.handle.Forget();
}

}  // namespace

void TIBTransaction::Commit() { End(*state_, true); }
void TIBTransaction::Rollback() { End(*state_, false); }
bool TIBTransaction::Active() const {
  return static_cast<bool>(state_->handle) || static_cast<bool>(state_->object);
}

// ---- inside the layer ----

namespace detail {

isc_db_handle* DbHandle(TIBDatabase& database) {
  return StateAccess::Of(database).attachment.get();
}
isc_tr_handle* TrHandle(TIBTransaction& transaction) {
  return StateAccess::Of(transaction).handle.get();
}

fb::IAttachment* AttachmentOf(TIBDatabase& database) {
  return StateAccess::Of(database).object.get();
}
fb::ITransaction* TransactionOf(TIBTransaction& transaction) {
  return StateAccess::Of(transaction).object.get();
}

void TransactionAfter(TIBTransaction& transaction, fb::ITransaction* after) noexcept {
  TransactionObject& held = StateAccess::Of(transaction).object;
  if (after == held.get()) return;
  // The statement ended the transaction, and the client released it.
  held.Forget();
  held.Reset(after);
}

void Link(TIBDatabase& database, StatementUser* user) {
  AddOnce(StateAccess::Of(database).users, user);
}
void Unlink(TIBDatabase& database, StatementUser* user) noexcept {
  Remove(StateAccess::Of(database).users, user);
}
void Link(TIBTransaction& transaction, StatementUser* user) {
  AddOnce(StateAccess::Of(transaction).users, user);
}
void Unlink(TIBTransaction& transaction, StatementUser* user) noexcept {
  Remove(StateAccess::Of(transaction).users, user);
}

}  // namespace detail

}  // namespace dbaccess
