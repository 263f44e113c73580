// A connection, a transaction and a query for tests of the database layer.
#pragma once

#include <string>
#include <vector>

#include "dbaccess/database.h"
#include "dbaccess/query.h"
#include "support/fbtest.h"

namespace dbtest {

// A connection, a transaction and a query linked as the export links them.
struct Session {
  dbaccess::TIBDatabase database;
  dbaccess::TIBQuery query;
  dbaccess::TIBTransaction transaction;

  explicit Session(const fbtest::TestDatabase& db) : Session(db.Name(), db.Params()) {}

  Session(const std::string& name, const std::vector<std::string>& params) {
    transaction.SetDefaultDatabase(&database);
    database.SetDefaultTransaction(&transaction);
    query.SetDatabase(&database);
    query.SetTransaction(&transaction);
    database.SetDatabaseName(name);
    database.SetParams(params);
    database.SetLoginPrompt(false);
  }

  // Opens `sql` on its first row.
  dbaccess::TIBQuery& Open(const std::string& sql) {
    query.SetSQLText(sql);
    query.Open();
    return query;
  }

  // Opens `sql` and returns every row's values as text.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    Open(sql);
    std::vector<std::vector<std::string>> rows;
    std::string scratch;
    while (!query.Eof()) {
      auto& row = rows.emplace_back();
      for (int i = 0; i < query.FieldCount(); ++i) {
        const dbaccess::TField& f = query.Fields(i);
        row.emplace_back(f.IsNull() ? "<null>" : std::string(f.AsString(scratch)));
      }
      query.Next();
    }
    return rows;
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 0; i < query.FieldCount(); ++i) names.push_back(query.Fields(i).FieldName());
    return names;
  }
};

}  // namespace dbtest
