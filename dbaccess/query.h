// The query cursor: one statement, its columns as fields, its rows forward once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "dbaccess/field.h"
#include "dbaccess/param_value.h"

namespace dbaccess {

class TIBDatabase;
class TIBTransaction;

class TIBQuery {
 public:
  // Loads the client library on first use; throws when it cannot be loaded.
  TIBQuery();
  ~TIBQuery();
  TIBQuery(const TIBQuery&) = delete;
  TIBQuery& operator=(const TIBQuery&) = delete;

  void SetDatabase(TIBDatabase* database);
  void SetTransaction(TIBTransaction* transaction);
  // Replaces the statement text; an open query is closed and its statement released.
  void SetSQLText(std::string_view text);

  // The values of the markers, one per marker in the order of the text, for
  // every Open from now; none: every marker goes as NULL.
  void SetParams(std::optional<std::vector<ParamValue>> values);
  // What numbers and dates write for the configured separators where that
  // takes more than the one byte (a character beyond ASCII in UTF-8); empty:
  // the byte itself.
  void SetSeparatorTexts(std::string decimal, std::string time);

  // Connects and starts the transaction where needed, and prepares the
  // statement: a select's fields are then described, and nothing has run.
  void Prepare();
  // Prepare, then runs the statement; a select stands on its first row.
  void Open();
  void Next();
  void Close();
  bool Eof() const;  // no current row (EOF is a C macro)
  bool Active() const;
  // The rows the open statement inserted, updated and deleted (the server's
  // counts); 0 when it is not open.
  std::uint64_t RowsAffected();

  int FieldCount() const;
  const TField& Fields(int index) const;

  // From the next Open on, the fetched rows are left as bytes for a
  // TRowBytes to hand on: the fields describe the columns but hold no values.
  void KeepRowsAsBytes();

 private:
  friend class TRowBytes;
  std::unique_ptr<QueryState> state_;
};

}  // namespace dbaccess
