// Keys of the settings file: what is taken, what is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "export/settings.h"
#include "support/fbtest.h"

namespace {

// Feeds short settings texts to ParseSettings and checks the value it yields or the exact message
// it refuses with. The tests on separators, timeout, strictness and client interface each walk a
// table in which an empty error marks an accepted text. For a refused text only the message is
// compared, so the value columns of those rows have no effect. The last test goes through
// LoadSettings instead, and ties the settings file of the current run to the client path the run
// claims to use.
TEST(ParseSettings, Separators) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
    char decimal;
    // '\0' stands for no separator at all. Rows that leave a key out show its default: '.' for
    // decimals and ':' for times.
    char time;
  } cases[] = {
      {"DecimalSeparator = ,\nTimeSeparator = .\n", "", ',', '.'},
      {"DecimalSeparator = \" \"\n", "", ' ', ':'},
      // Digits would run together without a decimal separator.
      {"DecimalSeparator =\n", "Settings file \"s.conf\", line 1: DecimalSeparator must be one character",
       '.', ':'},
      {"# empty in quotes\r\nDecimalSeparator = \"\"\r\n",
       "Settings file \"s.conf\", line 2: DecimalSeparator must be one character", '.', ':'},
      {"DecimalSeparator = ,,\n", "Settings file \"s.conf\", line 1: DecimalSeparator must be one character",
       '.', ':'},
      // Times of fixed width need none.
      {"TimeSeparator =\n", "", '.', '\0'},
      {"TimeSeparator = \"\"\n", "", '.', '\0'},
      {"TimeSeparator = ::\n",
       "Settings file \"s.conf\", line 1: TimeSeparator must be one character or empty", '.', ':'},
  };
  for (const Case& c : cases) {
    // All cases share the same assertions, so the trace is what tells which text failed.
    SCOPED_TRACE(c.text);
    // The text is passed directly; "s.conf" is the name that the messages quote.
    const rrdexport::Settings s = rrdexport::ParseSettings(c.text, "s.conf");
    EXPECT_EQ(s.error, c.error);
    // Leaves this case only; the remaining rows still run.
    if (!s.error.empty()) continue;
    EXPECT_EQ(s.decimalSeparator, c.decimal);
    EXPECT_EQ(s.timeSeparator, c.time);
  }
}

TEST(ParseSettings, CallTimeout) {
  const char* const refused =
      "Settings file \"s.conf\", line 1: CallTimeout must be a number of seconds from 1 to "
      "32767, or empty";
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
    // nullopt means no timeout was set. A missing key and an empty value both give it, while 0 is
    // refused and not read as "none".
    std::optional<int> seconds;
  } cases[] = {
      {"", "", std::nullopt},
      {"CallTimeout =\n", "", std::nullopt},
      {"calltimeout = 3\n", "", 3},
      {"CallTimeout = \"32767\"\n", "", 32767},
      // 0 would cancel every call at once.
      {"CallTimeout = 0\n", refused, std::nullopt},
      {"CallTimeout = 32768\n", refused, std::nullopt},
      {"CallTimeout = -1\n", refused, std::nullopt},
      {"CallTimeout = 3s\n", refused, std::nullopt},
      {"CallTimeout = 1 0\n", refused, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const rrdexport::Settings s = rrdexport::ParseSettings(c.text, "s.conf");
    EXPECT_EQ(s.error, c.error);
    if (s.error.empty()) {
      // Both sides are optionals, so an unset timeout equals only nullopt and never a number.
      EXPECT_EQ(s.callTimeout, c.seconds);
    }
  }
}

TEST(ParseSettings, StrictXml) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
    // The empty text shows that strict is the default. Key and value ignore case, and the value
    // may be quoted. A # after the value does not start a comment: "no # raw" is taken whole and
    // refused.
    bool strict;
  } cases[] = {
      {"", "", true},
      {"StrictXml = yes\n", "", true},
      {"strictxml = NO\n", "", false},
      {"StrictXml = \"No\"\n", "", false},
      {"StrictXml =\n", "Settings file \"s.conf\", line 1: StrictXml must be yes or no", true},
      {"StrictXml = 0\n", "Settings file \"s.conf\", line 1: StrictXml must be yes or no", true},
      {"StrictXml = no # raw\n", "Settings file \"s.conf\", line 1: StrictXml must be yes or no", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const rrdexport::Settings s = rrdexport::ParseSettings(c.text, "s.conf");
    EXPECT_EQ(s.error, c.error);
    if (s.error.empty()) {
      EXPECT_EQ(s.strictXml, c.strict);
    }
  }
}

TEST(ParseSettings, ClientInterface) {
  const char* const refused =
      "Settings file \"s.conf\", line 1: ClientInterface must be \"auto\" or \"legacy\"";
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
    // False stands for auto, which is also the default. When the key is repeated the last line
    // wins: legacy followed by Auto gives false.
    bool legacy;
  } cases[] = {
      {"", "", false},
      {"ClientInterface = auto\n", "", false},
      {"clientinterface = LEGACY\n", "", true},
      {"ClientInterface = \"legacy\"\n", "", true},
      {"ClientInterface = legacy\nClientInterface = Auto\n", "", false},
      {"ClientInterface =\n", refused, false},
      {"ClientInterface = object\n", refused, false},
      {"ClientInterface = legacy # old client\n", refused, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const rrdexport::Settings s = rrdexport::ParseSettings(c.text, "s.conf");
    EXPECT_EQ(s.error, c.error);
    if (s.error.empty()) {
      EXPECT_EQ(s.legacyClientInterface, c.legacy);
    }
  }
}

// A file is UTF-8 when it starts with the byte-order mark, or when it is
// valid UTF-8 beyond ASCII; otherwise it is in the code page. Either way
// the separators end as the code page's bytes and the default lines go to
// the client in UTF-8.
TEST(ParseSettings, TheFilesEncoding) {
  const std::string utf8 = "TimeSeparator = \xD0\xB6\n[DefaultConnectionParams]\npassword=\xD0\xBF\xD1\x8C\n";
  const std::string cp1251 = "TimeSeparator = \xE6\n[DefaultConnectionParams]\npassword=\xEF\xFC\n";
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* what;
    std::string text;
    bool utf8;
    const char* line;  // the default line as read
  } cases[] = {
      {"UTF-8", utf8, true, "password=\xD0\xBF\xD1\x8C"},
      {"UTF-8 with the mark", bom + utf8, true, "password=\xD0\xBF\xD1\x8C"},
      {"the code page", cp1251, false, "password=\xEF\xFC"},
      // The mark alone says UTF-8, even for a file of ASCII.
      {"ASCII with the mark", bom + "TimeSeparator = .\n[DefaultConnectionParams]\npassword=pw\n", true,
       "password=pw"},
      {"ASCII", "TimeSeparator = .\n[DefaultConnectionParams]\npassword=pw\n", false, "password=pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rrdexport::Settings s = rrdexport::ParseSettings(c.text, "s.conf");
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.utf8, c.utf8);
    EXPECT_EQ(s.defaultConnectionParams, std::vector<std::string>{c.line});
    rrdexport::TakeIntoCodePage(s);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.timeSeparator, c.text.find('.') == std::string::npos ? '\xE6' : '.');
  }

  // A mark is no part of the first key.
  EXPECT_EQ(rrdexport::ParseSettings(bom + "StrictXml = no\n", "s.conf").error, "");
  // A UTF-8 separator counts as one character, but must be one of the code page.
  EXPECT_EQ(rrdexport::ParseSettings("TimeSeparator = \xD0\xB6\xD0\xB6\n", "s.conf").error,
            "Settings file \"s.conf\", line 1: TimeSeparator must be one character or empty");
  rrdexport::Settings kazakh = rrdexport::ParseSettings("# \xD0\xB6\nDecimalSeparator = \xD2\x9B\n", "s.conf");
  ASSERT_EQ(kazakh.error, "");
  rrdexport::TakeIntoCodePage(kazakh);
  EXPECT_EQ(kazakh.error,
            "Settings file \"s.conf\", line 2: DecimalSeparator must be a character of the code page "
            "WINDOWS-1251");
  // The last line of a key holds, also over an earlier UTF-8 one.
  rrdexport::Settings last =
      rrdexport::ParseSettings("TimeSeparator = \xD2\x9B\nTimeSeparator = -\n", "s.conf");
  rrdexport::TakeIntoCodePage(last);
  EXPECT_EQ(last.error, "");
  EXPECT_EQ(last.timeSeparator, '-');
}

// Each line of the section is checked as the parameter block takes a call's
// lines, so a bad one fails every call naming its line, before any connection.
TEST(ParseSettings, DefaultConnectionLines) {
  struct Case {
    const char* line;
    const char* error;  // empty: taken
  } cases[] = {
      {"user_name=SYSDBA", ""},
      {"ISC_DPB_LC_CTYPE=WIN1251", ""},
      {"password= blanks are part of the value ", ""},
      {"a line without an equals sign is skipped", ""},
      {"user_name = SYSDBA",
       "line 3: \"user_name \" is no connection parameter name (write name=value without blanks "
       "around \"=\")"},
      {"  user_name=SYSDBA",
       "line 3: \"  user_name\" is no connection parameter name (write name=value without blanks "
       "around \"=\")"},
      {"usr_name=SYSDBA",
       "line 3: \"usr_name\" is no connection parameter name (write name=value without blanks "
       "around \"=\")"},
      {"StrictXml = no", "line 3: the setting StrictXml belongs above [DefaultConnectionParams]"},
      {"calltimeout=30", "line 3: the setting CallTimeout belongs above [DefaultConnectionParams]"},
      {"page_size=8192", "line 3: \"page_size\" is a connection parameter the add-in does not send"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const rrdexport::Settings s = rrdexport::ParseSettings(
        std::string("CodePage = WINDOWS-1251\n[DefaultConnectionParams]\n") + c.line + "\nlc_ctype=UTF8\n",
        "s.conf");
    if (*c.error == '\0') {
      EXPECT_EQ(s.error, "");
      EXPECT_EQ(s.defaultConnectionParams, (std::vector<std::string>{c.line, "lc_ctype=UTF8"}));
    } else {
      EXPECT_EQ(s.error, std::string("Settings file \"s.conf\", ") + c.error);
    }
  }
}

// The settings file the run names (REDIRERADIVU_CONF) asks for the run's
// client path: the suites' second run is on the legacy calls indeed.
TEST(ClientPath, TheRunsSettingsAskForTheRunsPath) {
  const char* named = std::getenv("REDIRERADIVU_CONF");
  // getenv returns null for an unset variable, so the test has to stop here before the pointer is
  // used as a path.
  ASSERT_NE(named, nullptr) << "the run names no settings file";
  rrdexport::SettingsLocations where;
  where.named = named;
  const rrdexport::Settings s = rrdexport::LoadSettings(where);
  // Fatal, because the flag compared next means nothing if the file was refused.
  ASSERT_EQ(s.error, "");
  // Checked in both directions: an ordinary run whose file asks for legacy fails just as a legacy
  // run whose file does not.
  EXPECT_EQ(s.legacyClientInterface, fbtest::LegacyClientRun());
}

}  // namespace
