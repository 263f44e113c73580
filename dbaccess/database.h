// Connection and transaction over the Firebird client library.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/config.h"

namespace dbaccess {

class TIBTransaction;
class TCallCancel;
namespace detail {
struct StateAccess;
}

// Whether the loaded client library is driven through its object interfaces
// (false before the first connection object has loaded it).
bool ClientObjectInterfaces();

// The client library as a call uses it: loaded if it is not yet (the load's
// EIBClientError when it cannot be), the file it came from, its own version
// text (empty where it has none), and the path the calls take.
struct ClientDescription {
  std::string file;
  std::string version;
  bool objectInterfaces = false;
};
ClientDescription DescribeClient();

enum class TTransactionAction { TARollback, TACommit, TARollbackRetaining, TACommitRetaining };
enum class TAutoStopAction { saNone, saRollback, saCommit, saRollbackRetaining, saCommitRetaining };

class TIBDatabase {
 public:
  // Loads the client library on first use; throws when it cannot be loaded.
  TIBDatabase();
  // A connection still connected is closed in forced mode, ignoring errors.
  ~TIBDatabase();
  TIBDatabase(const TIBDatabase&) = delete;
  TIBDatabase& operator=(const TIBDatabase&) = delete;

  // In UTF-8, whatever the connection's character set: the attach says so.
  void SetDatabaseName(std::string_view name);
  const std::string& DatabaseName() const;
  void SetParams(std::vector<std::string> lines);
  const std::vector<std::string>& Params() const;
  // Upper-casing of column names in the connection's character set; the
  // configured one until set.
  void SetNameUpper(const UpperTable& table);
  const UpperTable& NameUpper() const;
  void SetLoginPrompt(bool on);
  bool LoginPrompt() const;
  void SetDefaultTransaction(TIBTransaction* transaction);
  TIBTransaction* DefaultTransaction() const;
  // Where the attachment is published while it is held, so that another
  // thread can cancel the running client call; Open refuses to start, or to
  // go on after the attach, once it is cancelled. Set before Open.
  void SetCancel(TCallCancel* cancel);
  // Seconds the attach may take, used when no line gives connect_timeout;
  // none: the client library's own bound.
  void SetDefaultConnectTimeout(std::optional<int> seconds);

  void Open();
  // Ends active transactions on their behalf, then detaches. On the
  // success path a failed commit is rolled back and its error raised after
  // the attachment has been released.
  void Close();
  // Detaches ignoring errors, as the destructor does: after a commit
  // nothing the detach says changes the outcome.
  void CloseQuietly() noexcept;
  bool Connected() const;
  int SQLDialect() const;
  int DBSQLDialect() const;

  struct State;

 private:
  friend struct detail::StateAccess;
  State& state() { return *state_; }
  std::unique_ptr<State> state_;
};

class TIBTransaction {
 public:
  TIBTransaction();
  // A transaction still active is ended by its DefaultAction, forced.
  ~TIBTransaction();
  TIBTransaction(const TIBTransaction&) = delete;
  TIBTransaction& operator=(const TIBTransaction&) = delete;

  void SetDefaultDatabase(TIBDatabase* database);
  TIBDatabase* DefaultDatabase() const;
  void SetDefaultAction(TTransactionAction action);
  TTransactionAction DefaultAction() const;
  // Seconds a statement waits for a lock another transaction holds: none
  // waits as long as that transaction lives, 0 not at all.
  void SetLockTimeout(std::optional<int> seconds);

  void StartTransaction();
  void Commit();
  void Rollback();
  bool Active() const;

  struct State;

 private:
  friend struct detail::StateAccess;
  State& state() { return *state_; }
  std::unique_ptr<State> state_;
};

}  // namespace dbaccess
