// The add-in as the platform drives it, for every test that loads it: a
// component object in a host session, and a private copy of the library
// with settings of its own.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/v8host.h"
#include "support/fbtest.h"
#include "support/files.h"

namespace rrdtest {

namespace fs = std::filesystem;
using namespace v8host;

// The settings file of a test copy: the shipped defaults with another client
// library, and default parameters that log in to the test server.
inline std::string SettingsWithClient(const std::string& clientLibrary) {
  return "CodePage = WINDOWS-1251\nClientLibrary = " + clientLibrary +
         "\n[DefaultConnectionParams]\n" + JoinLines(fbtest::ServerParams(), "\n");
}

// REDIRERADIVU_CONF set to `value` (unset when empty) for the scope, and
// restored however the scope is left.
class ScopedSettingsVariable {
 public:
  explicit ScopedSettingsVariable(const std::string& value) {
    if (const char* env = std::getenv(kName)) saved_ = env;
    if (value.empty()) ::unsetenv(kName);
    else ::setenv(kName, value.c_str(), 1);
  }
  ~ScopedSettingsVariable() {
    if (saved_) ::setenv(kName, saved_->c_str(), 1);
    else ::unsetenv(kName);
  }
  ScopedSettingsVariable(const ScopedSettingsVariable&) = delete;
  ScopedSettingsVariable& operator=(const ScopedSettingsVariable&) = delete;

 private:
  static constexpr const char* kName = "REDIRERADIVU_CONF";
  std::optional<std::string> saved_;
};

// The library a document test loads: the shipped one, or the test build,
// which alone reads RRD_TEST_ROW_STAGES, when a run sets that.
inline const char* DocumentLibrary() {
#if defined(RRD_TEST_ADDIN_PATH)
  const char* stages = std::getenv("RRD_TEST_ROW_STAGES");
  if (stages != nullptr && *stages != '\0') return RRD_TEST_ADDIN_PATH;
#endif
  return RRD_ADDIN_PATH;
}

// The add-in copied into a directory of its own and loaded from there: a
// library instance of its own, which reads its settings when it loads.
class AddInCopy {
 public:
  // Copied only; files go beside it before Load.
  explicit AddInCopy(const std::string& library = DocumentLibrary())
      : dir_("addin"), path_(dir_.File("libRediReraDivu.so")) {
    fs::copy_file(library, path_);
  }
  // Copied with `settings` (and the run's client path) as the file beside it,
  // and loaded so that file is read.
  AddInCopy(const std::string& library, const std::string& settings) : AddInCopy(library) {
    WriteText(Beside(), fbtest::WithRunClientInterface(settings));
    Load();
  }

  // Loads the copy with REDIRERADIVU_CONF naming `named` (unset when empty).
  AddIn& Load(const std::string& named = "") {
    ScopedSettingsVariable variable(named);
    addIn_.emplace(path_);
    return *addIn_;
  }

  AddIn& Get() { return *addIn_; }
  const std::string& Path() const { return path_; }
  std::string Dir() const { return dir_.Path().string(); }
  // The settings file beside the copy.
  std::string Beside() const { return dir_.File("libRediReraDivu.conf"); }

 private:
  TempDir dir_;
  std::string path_;
  std::optional<AddIn> addIn_;
};

// One component object of class TRediReraDivu on its own host connection and
// memory manager, ExecuteQuery by its method number. When it goes, it is
// ended and destroyed as the platform does, and the host memory is whole.
class Session {
 public:
  explicit Session(const AddIn& addIn) : object_(addIn, u"TRediReraDivu") {
    if (!object_.Attach(connection, memory)) throw std::runtime_error("Init/setMemManager refused");
    method_ = object_.Language().FindMethod(u"ExecuteQuery");
    if (method_ != 0) throw std::runtime_error("ExecuteQuery is not method 0");
  }
  ~Session() {
    object_.InitDone().Done();
    EXPECT_EQ(object_.Destroy(), 0);
    EXPECT_EQ(memory.Report(), "") << "host memory must be given back exactly once";
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ILanguageExtenderBase& Lang() { return object_.Language(); }

  // One call with fresh error records (`count` parameters; -1: all); the
  // result is released as the host does.
  bool Execute(Params& params, long count = -1) {
    connection.Clear();
    tVariant result = EmptyVariant();
    const bool ok =
        Lang().CallAsFunc(method_, &result, params.Data(), count < 0 ? params.Count() : count);
    lastResultVt = result.vt;
    lastResultBool = result.vt == VTYPE_BOOL && BoolByte(result) == 1;
    ReleaseVariant(memory, result);
    return ok;
  }
  bool Execute(const std::string& database, const std::string& sql, const std::string& output,
               const std::string& connectionParams) {
    Params p;
    p.Narrow(database).Narrow(sql).Narrow(output).Narrow(connectionParams);
    return Execute(p);
  }

  // Execute, checking what every call keeps to: True with no message, or a
  // result left alone with exactly one message.
  bool Call(Params& params) {
    const bool ok = Execute(params);
    if (ok) {
      EXPECT_EQ(lastResultVt, VTYPE_BOOL);
      EXPECT_TRUE(lastResultBool);
      EXPECT_TRUE(connection.Errors().empty());
    } else {
      EXPECT_EQ(lastResultVt, VTYPE_EMPTY) << "a failed call leaves the result alone";
      EXPECT_EQ(connection.Errors().size(), 1u) << "exactly one message per failure";
    }
    return ok;
  }

  // A procedure by its name (English or Russian) with fresh error records.
  bool Procedure(std::u16string_view name, Params& params) {
    connection.Clear();
    const std::u16string n(name);
    const long method = Lang().FindMethod(n.c_str());
    if (method < 0) throw std::runtime_error("no method " + Utf16ToUtf8(name));
    return Lang().CallAsProc(method, params.Data(), params.Count());
  }
  // SetParameter(name, the first value of `value`).
  bool SetParameter(std::u16string_view name, Params& value,
                    std::u16string_view method = u"SetParameter") {
    Params p;
    p.Wide(name).Raw(value[0]);
    return Procedure(method, p);
  }
  bool ClearParameters() {
    Params none;
    return Procedure(u"ClearParameters", none);
  }
  // A property read as the host reads it, as text: a number in decimal, a
  // string as UTF-8; nullopt when the read fails.
  std::optional<std::string> Property(std::u16string_view name) {
    const std::u16string n(name);
    const long prop = Lang().FindProp(n.c_str());
    if (prop < 0) throw std::runtime_error("no property " + Utf16ToUtf8(name));
    tVariant v = EmptyVariant();
    if (!Lang().GetPropVal(prop, &v)) return std::nullopt;
    std::string text;
    if (v.vt == VTYPE_I4) {
      text = std::to_string(v.lVal);
    } else if (v.vt == VTYPE_R8) {
      double d;
      std::memcpy(&d, v.area, sizeof d);
      text = std::to_string(static_cast<long long>(d));
    } else if (v.vt == VTYPE_PWSTR) {
      text = Utf16ToUtf8(std::u16string_view(v.wstr.pwstrVal, v.wstr.wstrLen));
    } else {
      text = "<type " + std::to_string(v.vt) + ">";
    }
    ReleaseVariant(memory, v);
    return text;
  }

  // The messages reported since the last call, as UTF-8.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& e : connection.Errors()) out.push_back(Utf16ToUtf8(e.description));
    return out;
  }
  // The first of them.
  std::string Message() const {
    return connection.Errors().empty() ? "<none>" : Utf16ToUtf8(connection.Errors()[0].description);
  }

  MemoryManager memory;
  HostConnection connection;
  unsigned lastResultVt = 0;
  bool lastResultBool = false;

 private:
  ComponentObject object_;
  long method_ = -1;
};

}  // namespace rrdtest
