/*
 * Turns name=value lines into the byte string an attach call takes: one version byte, then items
 * made of an item byte, a length byte and a value. A line passes through up to three steps:
 * ItemName cuts out and normalises the name, ItemOf maps it to an item byte, and KindOf decides
 * how the value is encoded. RuleOfName runs the same steps without encoding, so it agrees with
 * BuildDpb on the name, though the value may still be refused. Nothing is kept between calls;
 * AppendUtf8FileName extends a buffer that BuildDpb has started.
 */
#include "dbaccess/dpb.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "dbaccess/blank.h"
#include "dbaccess/errors.h"

namespace dbaccess::detail {

namespace {

// The client's isc_dpb_ constants 1 to 67 without their prefix; the
// position is the item byte.
constexpr std::array<std::string_view, 67> kNames = {
    "cdd_pathname",     "allocation",       "journal",          "page_size",
    "num_buffers",      "buffer_length",    "debug",            "garbage_collect",
    "verify",           "sweep",            "enable_journal",   "disable_journal",
    "dbkey_scope",      "number_of_users",  "trace",            "no_garbage_collect",
    "damaged",          "license",          "sys_user_name",    "encrypt_key",
    "activate_shadow",  "sweep_interval",   "delete_shadow",    "force_write",
    "begin_log",        "quit_log",         "no_reserve",       "user_name",
    "password",         "password_enc",     "sys_user_name_enc", "interp",
    "online_dump",      "old_file_size",    "old_num_files",    "old_file",
    "old_start_page",   "old_start_seqno",  "old_start_file",   "drop_walfile",
    "old_dump_id",      "wal_backup_dir",   "wal_chkptlen",     "wal_numbufs",
    "wal_bufsize",      "wal_grp_cmt_wait", "lc_messages",      "lc_ctype",
    "cache_manager",    "shutdown",         "online",           "shutdown_delay",
    "reserved",         "overwrite",        "sec_attach",       "disable_wal",
    "connect_timeout",  "dummy_packet_interval", "gbak_attach", "sql_role_name",
    "set_page_buffers", "working_directory", "sql_dialect",     "set_db_readonly",
    "set_db_sql_dialect", "gfix_attach",    "gstat_attach",
};

// Later constants, by their Firebird 4 values; the gaps stay unknown names.
struct LaterName {
  std::string_view name;
  unsigned item;
};
constexpr LaterName kLaterNames[] = {
    {"session_time_zone", 91},
    {"set_bind", 93},
    {"decfloat_round", 94},
    {"decfloat_traps", 95},
};
// Must equal the set_bind entry of kLaterNames: BuildDpb compares the looked-up item with it to
// decide whether the binding is joined to a line's value.
constexpr unsigned kSetBind = 93;
constexpr char kUtf8FileName = 77;

enum class Kind {
  kRefused,
  kText,     // item, length, bytes
  kDialect,  // as text, first byte minus '0'
  kByte,     // item, 1, low 8 bits of the integer
  kSweep,    // item, 1, 2
  kInt32,    // item, 4, the integer least significant byte first
  kFlag,     // item, 1, 0
};

// Doubles as the list of what may be sent: an item without a case here is refused, so a name added
// to the tables is known but not sent until it gets one. The numbers count kNames from 1 or come
// from kLaterNames; 63, for example, is sql_dialect.
constexpr Kind KindOf(unsigned item) {
  switch (item) {
    case 18: case 19: case 20: case 28: case 29: case 30: case 47: case 48: case 60:
      return Kind::kText;
    case 91: case 93: case 94: case 95:
      return Kind::kText;
    case 63:
      return Kind::kDialect;
    case 5: case 9: case 13: case 17: case 24: case 27:
      return Kind::kByte;
    case 10:
      return Kind::kSweep;
    case 22:
      return Kind::kInt32;
    case 57:  // connect_timeout, in seconds
      return Kind::kInt32;
    case 21: case 23: case 25: case 26:
      return Kind::kFlag;
    default:
      return Kind::kRefused;
  }
}

// The length field is a single byte, so 255 is the longest value it can state.
constexpr std::size_t kMaxValue = 255;
constexpr std::size_t kMaxBuffer = 32767;

using text::AsciiLower;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void NotAnInteger(const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid integer value");
}

// Adds one finished item, or throws before touching `dpb`, so the buffer never ends in part of an
// item. The limit covers the version byte too: on 32760 bytes an item of 7 still fits, one of 8
// does not.
void Append(std::string& dpb, std::string_view name, std::string_view bytes) {
  if (dpb.size() + bytes.size() > kMaxBuffer)
    throw EIBClientError("DPB Constant (isc_dpb_" + std::string(name) +
                         ") makes the parameter buffer longer than 32767 bytes");
  dpb.append(bytes);
}

[[noreturn]] void TooLong(std::string_view name, std::size_t room) {
  throw EIBClientError("DPB Constant (isc_dpb_" + std::string(name) + ") has a value longer than " +
                       std::to_string(room) + " bytes");
}

void AppendText(std::string& dpb, unsigned item, std::string_view name, std::string_view value,
                bool dialect) {
  if (value.size() > kMaxValue) TooLong(name, kMaxValue);
  // The dialect step below rewrites bytes[2], which is there only if the value has at least one
  // byte. An empty plain text is allowed and goes out with length 0.
  if (dialect && value.empty())
    throw EIBClientError("DPB Constant (isc_dpb_" + std::string(name) + ") has no value");
  std::string bytes;
  bytes.reserve(2 + value.size());
  bytes += static_cast<char>(item);
  bytes += static_cast<char>(value.size());
  bytes.append(value);
  // Only the first value byte is converted: sql_dialect=3 holds '3', which is 51, less 48 gives 3,
  // and the item becomes 63, 1, 3.
  if (dialect) bytes[2] = static_cast<char>(static_cast<unsigned char>(bytes[2]) - 48u);
  Append(dpb, name, bytes);
}

}  // namespace

std::int32_t ReadInteger(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Catches a text that is empty or blank, and a sign or prefix with no digit behind it, such as
  // "-" or "0x".
  if (i == n) NotAnInteger(text);
  std::uint64_t value = 0;
  for (; i < n; ++i) {
    const int digit = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) NotAnInteger(text);
    // The range is tested after each digit, so `value` is below 2^32 before the next
    // multiplication and 64 bits cannot overflow, however many digits follow.
    value = value * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
    // Hexadecimal spells the 32 bits themselves; decimal must fit the range.
    if (value > (hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull)))
      NotAnInteger(text);
  }
  std::uint32_t bits = static_cast<std::uint32_t>(value);
  // Negating the unsigned bits avoids signed overflow at the lower end: for -2147483648 the value
  // is 0x80000000, and its negation is the same bits. A sign also works before hexadecimal, so
  // "-$1" and "$FFFFFFFF" both give -1.
  if (negative) bits = 0u - bits;
  return static_cast<std::int32_t>(bits);
}

namespace {

// The name part of a parameter line as the buffer knows it: lower-cased, the
// prefix removed once. False for a line that names nothing.
bool ItemName(const std::string& line, std::string_view& written, std::string& name) {
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  written = std::string_view(line.data(), eq);
  if (text::TrimBlanks(written).empty()) return false;
  name.assign(written);
  for (char& c : name) c = AsciiLower(c);
  constexpr std::string_view kPrefix = "isc_dpb_";
  if (std::string_view(name).starts_with(kPrefix)) name.erase(0, kPrefix.size());
  return true;
}

// The item byte of a name as ItemName gives it; 0 for a name the client lacks.
unsigned ItemOf(const std::string& name) {
  for (std::size_t k = 0; k < kNames.size(); ++k)
    if (kNames[k] == name) return static_cast<unsigned>(k + 1);
  for (const LaterName& later : kLaterNames)
    if (later.name == name) return later.item;
  return 0;
}

}  // namespace

NameRule RuleOfName(const std::string& line, std::string& written) {
  std::string_view spelt;
  std::string name;
  written.clear();
  if (!ItemName(line, spelt, name)) return NameRule::kSkipped;
  written = spelt;
  const unsigned item = ItemOf(name);
  // Has to come before KindOf, which would report 0 as refused and so turn an unknown name into
  // kNotSent.
  if (item == 0) return NameRule::kUnknown;
  return KindOf(item) == Kind::kRefused ? NameRule::kNotSent : NameRule::kSent;
}

// Compares normalised names without asking ItemOf, so "ISC_DPB_User_Name=x" matches "user_name",
// and a line can match even if BuildDpb would refuse it.
bool NamesItem(const std::vector<std::string>& lines, std::string_view item) {
  std::string_view written;
  std::string name;
  for (const std::string& line : lines)
    if (ItemName(line, written, name) && name == item) return true;
  return false;
}

// An item with length 0 and no value: its presence is the whole message. It goes at the end, so
// the version byte must already be in `dpb`.
void AppendUtf8FileName(std::string& dpb) {
  const char bytes[] = {kUtf8FileName, 0};
  Append(dpb, "utf8_filename", std::string_view(bytes, sizeof bytes));
}

std::optional<std::string> ItemValue(const std::vector<std::string>& lines,
                                     std::string_view item) {
  std::string_view written;
  std::string name;
  std::optional<std::string> value;
  // Later lines overwrite earlier ones, so the last wins. Skipping the name and one "=" keeps the
  // rest as it is: "password=a=b" gives "a=b", and "password=" gives an empty string, which
  // differs from no value.
  for (const std::string& line : lines)
    if (ItemName(line, written, name) && name == item) value = line.substr(written.size() + 1);
  return value;
}

// Items follow the order of the lines, and a repeated name is sent again each time. The buffer is
// local until the end, so a throw leaves the caller with no partial result.
std::string BuildDpb(const std::vector<std::string>& lines, std::string_view binding) {
  std::string dpb(1, '\x01');  // isc_dpb_version1
  if (!binding.empty()) AppendText(dpb, kSetBind, "set_bind", binding, false);
  std::string_view written;
  std::string name;
  for (const std::string& line : lines) {
    if (!ItemName(line, written, name)) continue;
    const std::size_t eq = written.size();

    const unsigned item = ItemOf(name);
    if (item == 0) throw EIBClientError("DPB Constant (" + std::string(written) + ") is unknown");

    const std::string value = line.substr(eq + 1);
    switch (KindOf(item)) {
      case Kind::kRefused:
        throw EIBClientError("DPB Constant (isc_dpb_" + name + ") is unsupported");
      case Kind::kText:
        // The joined value shares one length byte, so the binding and its ";" reduce the room for
        // the line. kLegacyBinding has 55 characters, leaving 255 - 56 = 199. The min stops the
        // unsigned subtraction from wrapping when the binding alone fills the limit.
        if (item == kSetBind && !binding.empty()) {
          // A server keeps only the last set_bind: the line's rules go after ours.
          const std::size_t room = kMaxValue - std::min(binding.size() + 1, kMaxValue);
          if (value.size() > room) TooLong(name, room);
          AppendText(dpb, item, name, std::string(binding) + ";" + value, false);
          break;
        }
        AppendText(dpb, item, name, value, false);
        break;
      case Kind::kDialect:
        AppendText(dpb, item, name, value, true);
        break;
      // Larger numbers are cut, not refused: num_buffers=300 is sent as 44, the low byte of 300.
      case Kind::kByte: {
        const std::int32_t number = ReadInteger(value);
        const char bytes[] = {static_cast<char>(item), 1,
                              static_cast<char>(static_cast<std::uint32_t>(number) & 0xFFu)};
        Append(dpb, name, std::string_view(bytes, sizeof bytes));
        break;
      }
      // The text after "=" is not read here, nor for kFlag below; naming the item is enough.
      case Kind::kSweep: {
        const char bytes[] = {static_cast<char>(item), 1, 2};
        Append(dpb, name, std::string_view(bytes, sizeof bytes));
        break;
      }
      // Shifting the unsigned form fixes the byte order whatever the machine's own:
      // sweep_interval=20000 is 0x4E20 and goes out as 22, 4, 32, 78, 0, 0.
      case Kind::kInt32: {
        const auto number = static_cast<std::uint32_t>(ReadInteger(value));
        const char bytes[] = {static_cast<char>(item), 4,
                              static_cast<char>(number & 0xFFu),
                              static_cast<char>((number >> 8) & 0xFFu),
                              static_cast<char>((number >> 16) & 0xFFu),
                              static_cast<char>((number >> 24) & 0xFFu)};
        Append(dpb, name, std::string_view(bytes, sizeof bytes));
        break;
      }
      case Kind::kFlag: {
        const char bytes[] = {static_cast<char>(item), 1, 0};
        Append(dpb, name, std::string_view(bytes, sizeof bytes));
        break;
      }
    }
  }
  return dpb;
}

}  // namespace dbaccess::detail
