// The database parameter buffer built from connection parameter lines.
#include <ibase.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "dbaccess/dpb.h"
#include "dbaccess/errors.h"

namespace {

using dbaccess::EConvertError;
using dbaccess::EIBClientError;
using dbaccess::detail::BuildDpb;
using dbaccess::detail::NameRule;
using dbaccess::detail::ReadInteger;
using dbaccess::detail::RuleOfName;

// Builds a string from byte values. Taking int lets the tables write values above 127, such as
// 0xC0, without a narrowing error, and the cast keeps their bit pattern. Appending one char at a
// time also keeps zero bytes: {28, 0} gives two bytes, where a C string would end at the zero.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// Turns raw bytes into text such as "01 1C 06 ", so that a failed comparison shows control and
// zero bytes legibly.
std::string Hex(const std::string& bytes) {
  std::string out;
  // Two digits, a blank and the closing NUL fill the four bytes exactly.
  char buf[4];
  // The loop variable has to be unsigned. Where char is signed, 0xFF would widen to -1, print as
  // FFFFFFFF and be cut to "FFF" by the buffer size.
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// One accepted input: the parameter lines and the complete buffer expected from them, version byte
// included.
struct BuildCase {
  const char* what;
  std::vector<std::string> lines;
  std::string dpb;
};

// The one byte that every expected buffer starts with. It stands alone when no line gives an item.
const std::string kVersion = Bytes({1});

// Each expected item is a code byte, a length byte and then that many value bytes. In the first
// case that makes 1 + (2 + 6) + (2 + 7) = 18 bytes. Items follow the order of the lines, and a
// repeated name adds a second item instead of replacing the first.
std::vector<BuildCase> BuildCases() {
  // How the less obvious bytes come about: 300 is 0x12C, whose low byte is 0x2C = 44. 20000 is
  // 0x4E20, stored low byte first as 32, 78, 0, 0. For sql_dialect, '0' is subtracted from the
  // first character only: "3x" gives 3 and an unchanged 'x', and a blank gives 32 - 48 = -16,
  // stored as 0xF0.
  return {
      {"the documented 18-byte example", {"user_name=SYSDBA", "lc_ctype=WIN1251"},
       kVersion + Bytes({28, 6}) + "SYSDBA" + Bytes({48, 7}) + "WIN1251"},
      {"a password as written", {"user_name=SYSDBA", "password=masterkey"},
       kVersion + Bytes({28, 6}) + "SYSDBA" + Bytes({29, 9}) + "masterkey"},
      {"upper-case name", {"USER_NAME=SYSDBA"}, kVersion + Bytes({28, 6}) + "SYSDBA"},
      {"prefixed name", {"isc_dpb_user_name=SYSDBA"}, kVersion + Bytes({28, 6}) + "SYSDBA"},
      {"prefix in mixed case", {"ISC_DPB_User_Name=SYSDBA"}, kVersion + Bytes({28, 6}) + "SYSDBA"},
      {"blanks in the value kept", {"user_name= SYSDBA "}, kVersion + Bytes({28, 8}) + " SYSDBA "},
      {"further = in the value", {"user_name=a=b"}, kVersion + Bytes({28, 3}) + "a=b"},
      {"empty value", {"user_name="}, kVersion + Bytes({28, 0})},
      {"value bytes above 127 untouched", {"password=\xC0\xFF"},
       kVersion + Bytes({29, 2, 0xC0, 0xFF})},
      {"skipped lines only", {"", "   ", "\t", "no equals sign", " \t=value"}, kVersion},
      {"no lines", {}, kVersion},
      {"skipped lines between items", {"", "user_name=A", "junk", "password=B"},
       kVersion + Bytes({28, 1, 'A', 29, 1, 'B'})},
      {"repeated names each add", {"user_name=A", "user_name=B"},
       kVersion + Bytes({28, 1, 'A', 28, 1, 'B'})},
      {"every text item",
       {"license=l", "sys_user_name=s", "encrypt_key=e", "password_enc=p", "lc_messages=m",
        "sql_role_name=r"},
       kVersion + Bytes({18, 1, 'l', 19, 1, 's', 20, 1, 'e', 30, 1, 'p', 47, 1, 'm', 60, 1, 'r'})},
      {"num_buffers keeps the low 8 bits", {"num_buffers=300"}, kVersion + Bytes({5, 1, 44})},
      {"every byte item",
       {"verify=1", "dbkey_scope=2", "damaged=3", "force_write=4", "no_reserve=5"},
       kVersion + Bytes({9, 1, 1, 13, 1, 2, 17, 1, 3, 24, 1, 4, 27, 1, 5})},
      {"negative byte item", {"force_write=-1"}, kVersion + Bytes({24, 1, 255})},
      {"sweep_interval little-endian", {"sweep_interval=20000"},
       kVersion + Bytes({22, 4, 32, 78, 0, 0})},
      {"sweep_interval negative", {"sweep_interval=-2"},
       kVersion + Bytes({22, 4, 0xFE, 0xFF, 0xFF, 0xFF})},
      {"sweep_interval hex bits", {"sweep_interval=$FFFFFFFF"},
       kVersion + Bytes({22, 4, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"connect_timeout little-endian", {"isc_dpb_connect_timeout=2"},
       kVersion + Bytes({57, 4, 2, 0, 0, 0})},
      {"sweep ignores its value", {"sweep=no"}, kVersion + Bytes({10, 1, 2})},
      {"flags ignore their value",
       {"activate_shadow=x", "delete_shadow=", "begin_log=1", "quit_log=abc"},
       kVersion + Bytes({21, 1, 0, 23, 1, 0, 25, 1, 0, 26, 1, 0})},
      {"sql_dialect 3", {"sql_dialect=3"}, kVersion + Bytes({63, 1, 3})},
      {"sql_dialect 1", {"sql_dialect=1"}, kVersion + Bytes({63, 1, 1})},
      {"sql_dialect keeps the rest of the value", {"sql_dialect=3x"},
       kVersion + Bytes({63, 2, 3, 'x'})},
      {"sql_dialect below '0' wraps", {"sql_dialect= "}, kVersion + Bytes({63, 1, 0xF0})},
      {"a 255-byte value fits", {"password=" + std::string(255, 'p')},
       kVersion + Bytes({29, 255}) + std::string(255, 'p')},
      {"Firebird 4 text items at their constants",
       {"session_time_zone=+03:00", "set_bind=int128 to native", "decfloat_round=ceiling",
        "ISC_DPB_DECFLOAT_TRAPS=Inexact"},
       kVersion + Bytes({91, 6}) + "+03:00" + Bytes({93, 16}) + "int128 to native" +
           Bytes({94, 7}) + "ceiling" + Bytes({95, 7}) + "Inexact"},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const BuildCase& c, std::ostream* out) { *out << c.what; }

// Adds nothing to the base. It exists to give the suite its name and GetParam() its type.
class DpbBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(DpbBuild, GivesTheBytes) {
  const BuildCase& c = GetParam();
  const std::string dpb = BuildDpb(c.lines);
  // Both sides go through Hex, so the whole buffer is compared and a difference can be read byte
  // by byte.
  EXPECT_EQ(Hex(dpb), Hex(c.dpb)) << c.what;
}

// The generated test names carry the index of a case, not its description, so inserting a case in
// the middle of the table renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Lines, DpbBuild, ::testing::ValuesIn(BuildCases()));

// Which exception type a refusal must have: kClient stands for EIBClientError, kConvert for
// EConvertError, which is raised when a value does not read as an integer.
enum class Kind { kClient, kConvert };

// One refused input. The message is compared in full, so a change of wording in the builder has to
// be made here too. An empty secret means that there is nothing to look for in the message.
struct RefusalCase {
  const char* what;
  std::vector<std::string> lines;
  Kind kind;
  std::string message;
  std::string secret;  // must not appear in the message
};

// Names are matched without trimming, so a blank on either side makes a name unknown, and an
// unknown name is quoted as written. In the last case each item takes 2 + 253 = 255 bytes: 128 of
// them end at 1 + 128 * 255 = 32641, which still fits, and the 129th would reach 32896.
std::vector<RefusalCase> RefusalCases() {
  // One byte more than a length byte can express.
  const std::string longValue(256, 's');
  return {
      {"refused name", {"page_size=4096"}, Kind::kClient,
       "DPB Constant (isc_dpb_page_size) is unsupported", ""},
      {"refused name shown lower-case without its prefix", {"ISC_DPB_Page_Size=4096"},
       Kind::kClient, "DPB Constant (isc_dpb_page_size) is unsupported", ""},
      {"unknown name", {"usr=SYSDBA"}, Kind::kClient, "DPB Constant (usr) is unknown", ""},
      {"unknown name shown as written", {"User-Name=x"}, Kind::kClient,
       "DPB Constant (User-Name) is unknown", ""},
      {"blank before the name", {" user_name=SYSDBA"}, Kind::kClient,
       "DPB Constant ( user_name) is unknown", ""},
      {"blank before the =", {"user_name =SYSDBA"}, Kind::kClient,
       "DPB Constant (user_name ) is unknown", ""},
      {"prefix removed only once", {"isc_dpb_isc_dpb_user_name=x"}, Kind::kClient,
       "DPB Constant (isc_dpb_isc_dpb_user_name) is unknown", ""},
      {"a later line fails after good ones", {"user_name=SYSDBA", "usr=x"}, Kind::kClient,
       "DPB Constant (usr) is unknown", ""},
      {"constant above the 67", {"set_db_charset=WIN1251"}, Kind::kClient,
       "DPB Constant (set_db_charset) is unknown", ""},
      {"Firebird 4 constant not taken", {"set_db_replica=1"}, Kind::kClient,
       "DPB Constant (set_db_replica) is unknown", ""},
      {"session_time_zone too long", {"session_time_zone=" + longValue}, Kind::kClient,
       "DPB Constant (isc_dpb_session_time_zone) has a value longer than 255 bytes", ""},
      {"not a number", {"num_buffers=abc"}, Kind::kConvert, "'abc' is not a valid integer value",
       ""},
      {"empty number", {"num_buffers="}, Kind::kConvert, "'' is not a valid integer value", ""},
      {"blank after the number", {"verify=12 "}, Kind::kConvert,
       "'12 ' is not a valid integer value", ""},
      {"32-bit overflow", {"sweep_interval=2147483648"}, Kind::kConvert,
       "'2147483648' is not a valid integer value", ""},
      {"value too long", {"password=" + longValue}, Kind::kClient,
       "DPB Constant (isc_dpb_password) has a value longer than 255 bytes", longValue},
      {"empty sql_dialect", {"sql_dialect="}, Kind::kClient,
       "DPB Constant (isc_dpb_sql_dialect) has no value", ""},
      {"buffer too long",
       std::vector<std::string>(129, "password=" + std::string(253, 'x')),
       Kind::kClient,
       "DPB Constant (isc_dpb_password) makes the parameter buffer longer than 32767 bytes",
       std::string(253, 'x')},
  };
}

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.what; }

class DpbRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The handler that runs shows the type actually thrown, and the kind check in it compares that
// with the table. An exception of some other type leaves the body and is reported by GoogleTest as
// a failure.
TEST_P(DpbRefusal, RaisesTheMessage) {
  const RefusalCase& c = GetParam();
  try {
    BuildDpb(c.lines);
    // Reached only when nothing was thrown. By default FAIL() records the failure and returns, so
    // neither handler below runs.
    FAIL() << c.what << ": no error";
  } catch (const EIBClientError& e) {
    EXPECT_EQ(c.kind, Kind::kClient) << c.what;
    EXPECT_EQ(e.what(), c.message) << c.what;
    // Refusals raised while building the buffer carry no SQL code.
    EXPECT_EQ(e.SQLCode(), 0);
    // Searching for an empty string succeeds at position 0, so without this condition the cases
    // with no secret would fail.
    if (!c.secret.empty()) {
      EXPECT_EQ(std::string(e.what()).find(c.secret), std::string::npos);
    }
  } catch (const EConvertError& e) {
    EXPECT_EQ(c.kind, Kind::kConvert) << c.what;
    EXPECT_EQ(e.what(), c.message) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, DpbRefusal, ::testing::ValuesIn(RefusalCases()));

// The attach's own binding: first, and ahead of the rules of every set_bind
// line, which a server applies in order (it keeps only the last item).
TEST(DpbBinding, GoesFirstAndLeadsEverySetBindLine) {
  // Six bytes long; the lengths and limits below follow from that.
  const std::string ours = "a to b";
  // With no set_bind line the binding becomes an item of its own, placed before the item of the
  // first line.
  EXPECT_EQ(Hex(BuildDpb({"user_name=U"}, ours)),
            Hex(kVersion + Bytes({93, 6}) + ours + Bytes({28, 1, 'U'})));
  // Each set_bind line, prefixed or not, has the binding and a semicolon put before its value: 6 +
  // 1 + 6 = 13 bytes for the first and 6 + 1 + 1 = 8 for the second. The separate leading item is
  // still written.
  EXPECT_EQ(Hex(BuildDpb({"set_bind=c to d", "isc_dpb_set_bind=e"}, ours)),
            Hex(kVersion + Bytes({93, 6}) + ours + Bytes({93, 13}) + "a to b;c to d" +
                Bytes({93, 8}) + "a to b;e"));
  // The joined value must fit its length byte.
  const std::string room(255 - ours.size() - 1, 'x');
  // The line's own value may take 255 - 6 - 1 = 248 bytes. The total is the version byte, the
  // leading item of 2 + 6 and the joined item of 2 + 255, together 266.
  EXPECT_EQ(BuildDpb({"set_bind=" + room}, ours).size(), 1 + 2 + ours.size() + 2 + 255);
  try {
    BuildDpb({"set_bind=" + room + "x"}, ours);
    ADD_FAILURE() << "accepted";
  } catch (const EIBClientError& e) {
    // The limit named is the room left for the line's own value, 248, not the 255 of the joined
    // one, so it depends on the length of the binding.
    EXPECT_STREQ(e.what(), "DPB Constant (isc_dpb_set_bind) has a value longer than 248 bytes");
  }
}

// The buffer may grow to exactly 32767 bytes and no further.
TEST(DpbLimit, BufferOfExactly32767BytesIsAccepted) {
  // 1 version byte + 128 items of 2 + 253 bytes = 32641; one more item of
  // 2 + 124 bytes reaches 32767.
  std::vector<std::string> lines(128, "lc_messages=" + std::string(253, 'x'));
  lines.push_back("lc_messages=" + std::string(124, 'x'));
  EXPECT_EQ(BuildDpb(lines).size(), 32767u);
  // Grows the last value to 125 bytes. That is far below the 255 allowed for one value, so only
  // the limit on the whole buffer can refuse it.
  lines.back() += 'x';
  EXPECT_THROW(BuildDpb(lines), EIBClientError);
}

// Each of the 67 names sits at the position of the client's own constant;
// exactly the 23 accepted ones give an item, the rest are refused.
TEST(DpbNames, EveryNameAtItsConstantAcceptedOrRefused) {
// Makes the text and the client header's constant from the same token, so the two cannot drift
// apart, and a name missing from the header stops the compilation.
#define DPB_NAME(n) {#n, isc_dpb_##n}
  const std::vector<std::pair<std::string, int>> names = {
      DPB_NAME(cdd_pathname), DPB_NAME(allocation), DPB_NAME(journal), DPB_NAME(page_size),
      DPB_NAME(num_buffers), DPB_NAME(buffer_length), DPB_NAME(debug),
      DPB_NAME(garbage_collect), DPB_NAME(verify), DPB_NAME(sweep), DPB_NAME(enable_journal),
      DPB_NAME(disable_journal), DPB_NAME(dbkey_scope), DPB_NAME(number_of_users),
      DPB_NAME(trace), DPB_NAME(no_garbage_collect), DPB_NAME(damaged), DPB_NAME(license),
      DPB_NAME(sys_user_name), DPB_NAME(encrypt_key), DPB_NAME(activate_shadow),
      DPB_NAME(sweep_interval), DPB_NAME(delete_shadow), DPB_NAME(force_write),
      DPB_NAME(begin_log), DPB_NAME(quit_log), DPB_NAME(no_reserve), DPB_NAME(user_name),
      DPB_NAME(password), DPB_NAME(password_enc), DPB_NAME(sys_user_name_enc),
      DPB_NAME(interp), DPB_NAME(online_dump), DPB_NAME(old_file_size),
      DPB_NAME(old_num_files), DPB_NAME(old_file), DPB_NAME(old_start_page),
      DPB_NAME(old_start_seqno), DPB_NAME(old_start_file), DPB_NAME(drop_walfile),
      DPB_NAME(old_dump_id), DPB_NAME(wal_backup_dir), DPB_NAME(wal_chkptlen),
      DPB_NAME(wal_numbufs), DPB_NAME(wal_bufsize), DPB_NAME(wal_grp_cmt_wait),
      DPB_NAME(lc_messages), DPB_NAME(lc_ctype), DPB_NAME(cache_manager), DPB_NAME(shutdown),
      DPB_NAME(online), DPB_NAME(shutdown_delay), DPB_NAME(reserved), DPB_NAME(overwrite),
      DPB_NAME(sec_attach), DPB_NAME(disable_wal), DPB_NAME(connect_timeout),
      DPB_NAME(dummy_packet_interval), DPB_NAME(gbak_attach), DPB_NAME(sql_role_name),
      DPB_NAME(set_page_buffers), DPB_NAME(working_directory), DPB_NAME(sql_dialect),
      DPB_NAME(set_db_readonly), DPB_NAME(set_db_sql_dialect), DPB_NAME(gfix_attach),
      DPB_NAME(gstat_attach),
  };
#undef DPB_NAME
  // The names expected to give an item. The others in the list above must be refused as
  // unsupported, which is a different answer from unknown.
  const std::set<std::string> accepted = {
      "license",     "sys_user_name", "encrypt_key",    "user_name",   "password",
      "password_enc", "lc_messages",  "lc_ctype",       "sql_role_name", "sql_dialect",
      "num_buffers", "verify",        "dbkey_scope",    "damaged",     "force_write",
      "no_reserve",  "sweep",         "sweep_interval", "activate_shadow", "delete_shadow",
      "begin_log",   "quit_log",      "connect_timeout"};
  // Guards the tables themselves: a dropped entry changes a count, and a name written twice in the
  // set collapses into one and leaves fewer than 23.
  ASSERT_EQ(names.size(), 67u);
  ASSERT_EQ(accepted.size(), 23u);
  for (const auto& [name, constant] : names) {
    SCOPED_TRACE(name);
    // "1" suits every accepted name: it reads as an integer, is a valid text and a dialect, and is
    // ignored by the flag items.
    const std::vector<std::string> lines = {name + "=1"};
    std::string written;
    EXPECT_EQ(RuleOfName(lines[0], written),
              accepted.count(name) != 0 ? NameRule::kSent : NameRule::kNotSent);
    EXPECT_EQ(written, name);
    if (accepted.count(name) != 0) {
      const std::string dpb = BuildDpb(lines);
      // Must stop this test when it fails, because the next line reads the second byte.
      ASSERT_GE(dpb.size(), 2u);
      // Byte 0 is the version, so byte 1 is the code of the first and only item.
      EXPECT_EQ(static_cast<unsigned char>(dpb[1]), constant);
    } else {
      try {
        BuildDpb(lines);
        ADD_FAILURE() << "accepted";
      } catch (const EIBClientError& e) {
        EXPECT_EQ(e.what(), "DPB Constant (isc_dpb_" + name + ") is unsupported");
      }
    }
  }
}

// What the settings check of one line says is what the builder does with it.
TEST(DpbNames, TheRuleOfALineIsWhatTheBuilderDoesWithIt) {
  // The third field is the name as RuleOfName hands it back: case, prefix and blanks stay as
  // typed, and it is empty for a skipped line.
  struct Case {
    const char* line;
    NameRule rule;
    const char* written;
  } cases[] = {
      {"ISC_DPB_User_Name=SYSDBA", NameRule::kSent, "ISC_DPB_User_Name"},
      {"session_time_zone=UTC", NameRule::kSent, "session_time_zone"},
      {"set_bind=int128 to legacy", NameRule::kSent, "set_bind"},
      {"user_name= SYSDBA ", NameRule::kSent, "user_name"},
      {"no equals sign", NameRule::kSkipped, ""},
      {" =value", NameRule::kSkipped, ""},
      {"user_name =SYSDBA", NameRule::kUnknown, "user_name "},
      {"\tuser_name=SYSDBA", NameRule::kUnknown, "\tuser_name"},
      {"isc_dpb_isc_dpb_user_name=x", NameRule::kUnknown, "isc_dpb_isc_dpb_user_name"},
      {"utf8_filename=1", NameRule::kUnknown, "utf8_filename"},
      {"set_db_readonly=1", NameRule::kNotSent, "set_db_readonly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Fresh for each line, so a skipped line is not compared with the name left by the one before.
    std::string written;
    // The switch below picks its check by the expected rule, so a wrong rule ends the test here
    // instead of causing a misleading second failure.
    ASSERT_EQ(RuleOfName(c.line, written), c.rule);
    EXPECT_EQ(written, c.written);
    const std::vector<std::string> lines = {c.line};
    switch (c.rule) {
      case NameRule::kSent:
        // More than the version byte means that an item was written; its contents are checked by
        // the DpbBuild cases.
        EXPECT_GT(BuildDpb(lines).size(), 1u);
        break;
      case NameRule::kSkipped:
        // A skipped line leaves the version byte alone and raises nothing.
        EXPECT_EQ(BuildDpb(lines), "\x01");
        break;
      // Both rules end in the same exception type. The DpbRefusal cases tell them apart by
      // message.
      case NameRule::kUnknown:
      case NameRule::kNotSent:
        EXPECT_THROW(BuildDpb(lines), EIBClientError);
        break;
    }
  }
}

// One text for ReadInteger. The value counts only when valid is true; refused texts carry a 0 that
// is not compared.
struct IntegerCase {
  const char* text;
  bool valid;
  std::int32_t value;
};

// The quotes make leading and trailing blanks visible in the output.
void PrintTo(const IntegerCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class IntegerReading : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerReading, ReadsOrRefuses) {
  const IntegerCase& c = GetParam();
  if (c.valid) {
    EXPECT_EQ(ReadInteger(c.text), c.value) << '"' << c.text << '"';
  } else {
    try {
      ReadInteger(c.text);
      // Reached only if the text was read without an error.
      ADD_FAILURE() << '"' << c.text << "\" accepted";
    } catch (const EConvertError& e) {
      // The message repeats the text exactly, blanks and tabs included.
      EXPECT_EQ(e.what(), "'" + std::string(c.text) + "' is not a valid integer value");
    }
  }
}

// Leading blanks are skipped, but a tab or a trailing blank is refused. One sign may follow, then
// $, x or 0x for hexadecimal, with at least one digit required. Hexadecimal may fill all 32 bits
// and wraps to negative: $80000000 is INT32_MIN and $FFFFFFFF is -1, while $100000000 needs a 33rd
// bit and is refused. Decimal must fit the signed range, so 2147483648 is refused although the
// same bits are accepted as $80000000.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerReading,
    ::testing::Values(IntegerCase{"0", true, 0}, IntegerCase{"300", true, 300},
                      IntegerCase{"  42", true, 42}, IntegerCase{"+7", true, 7},
                      IntegerCase{"-7", true, -7}, IntegerCase{"007", true, 7},
                      IntegerCase{"2147483647", true, 2147483647},
                      IntegerCase{"-2147483648", true, INT32_MIN},
                      IntegerCase{"$1F", true, 31}, IntegerCase{"$ff", true, 255},
                      IntegerCase{"x10", true, 16}, IntegerCase{"X10", true, 16},
                      IntegerCase{"0x10", true, 16}, IntegerCase{"0X1a", true, 26},
                      IntegerCase{"-$10", true, -16}, IntegerCase{" +0x7FFFFFFF", true, INT32_MAX},
                      IntegerCase{"$80000000", true, INT32_MIN},
                      IntegerCase{"$FFFFFFFF", true, -1},
                      IntegerCase{"", false, 0}, IntegerCase{" ", false, 0},
                      IntegerCase{"+", false, 0}, IntegerCase{"-", false, 0},
                      IntegerCase{"$", false, 0}, IntegerCase{"0x", false, 0},
                      IntegerCase{"$G", false, 0}, IntegerCase{"1 ", false, 0},
                      IntegerCase{"\t1", false, 0}, IntegerCase{"1.5", false, 0},
                      IntegerCase{"1e3", false, 0}, IntegerCase{"--1", false, 0},
                      IntegerCase{"- 1", false, 0}, IntegerCase{"abc", false, 0},
                      IntegerCase{"2147483648", false, 0},
                      IntegerCase{"-2147483649", false, 0},
                      IntegerCase{"$100000000", false, 0},
                      IntegerCase{"99999999999999999999999", false, 0}));

}  // namespace
