// The fixture of the end-to-end export tests: one add-in session per test,
// against a database reached as the parameter says (the test server or the
// embedded engine).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/addin.h"
#include "support/fbtest.h"

namespace rrdtest {

class ExportFixture : public ::testing::TestWithParam<fbtest::Where> {
 protected:
  void SetUp() override {
    if (GetParam() == fbtest::Where::kServer) FBTEST_REQUIRE_SERVER();
    addIn_.emplace(DocumentLibrary());
    session_.emplace(*addIn_);
  }
  void TearDown() override { session_.reset(); }

  // Login lines for the database and its connection character set.
  static std::string ParamText(const fbtest::TestDatabase& db, const std::string& lcCtype,
                               const std::string& separator = "\r\n") {
    std::vector<std::string> lines = db.Params();
    lines.push_back("lc_ctype=" + lcCtype);
    return JoinLines(lines, separator);
  }

  // A wide-string call of all four parameters.
  bool Call(const fbtest::TestDatabase& db, const std::u16string& sql, const std::string& output,
            const std::string& lcCtype) {
    v8host::Params p;
    p.Wide(v8host::Utf8ToUtf16(db.Name())).Wide(sql).Wide(v8host::Utf8ToUtf16(output))
        .Wide(v8host::Utf8ToUtf16(ParamText(db, lcCtype)));
    return session_->Call(p);
  }

  // A database of `charset`, its setup script written in that set too.
  fbtest::TestDatabase Make(const std::string& charset, const std::string& setup) {
    return fbtest::TestDatabase::Create(
        GetParam(),
        fbtest::DatabaseOptions().DefaultCharset(charset).ScriptCharset(charset).Setup(setup));
  }

  std::string Output(const std::string& tag) { return fbtest::UniquePath(tag, ".xml"); }
  Session& component() { return *session_; }

 private:
  std::optional<v8host::AddIn> addIn_;
  std::optional<Session> session_;
};

}  // namespace rrdtest
