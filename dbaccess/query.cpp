#include "dbaccess/query.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "dbaccess/column_names.h"
#include "dbaccess/config.h"
#include "dbaccess/errors.h"
#include "dbaccess/internal.h"
#include "dbaccess/statement_text.h"
#include "dbaccess/value_text.h"

namespace dbaccess {

namespace {

using detail::Check;
using detail::Client;
using detail::StatusVector;

constexpr char kInvalidConversion[] = "Invalid data conversion";
constexpr char kBlobStalls[] = "Blob read stopped: the server sends only empty segments";
// Far more than conversions ever put in a row, and quickly reached.
constexpr int kMaxEmptySegments = 10000;

// Firebird 4's codes; the Firebird 3 headers lack them.
constexpr int kSqlBoolean = 32764;
constexpr int kSqlInt128 = 32752;

// An XSQLDA with its own storage, and the data and null buffers of its entries.
class Sqlda {
 public:
  void Allocate(int n) {
    storage_.assign(XSQLDA_LENGTH(n < 1 ? 1 : n), 0);
    XSQLDA* d = get();
    d->version = SQLDA_VERSION1;
    d->sqln = static_cast<ISC_SHORT>(n);
    d->sqld = static_cast<ISC_SHORT>(n);
    data_.clear();
    nulls_.clear();
  }
  void Reset() {
    storage_.clear();
    data_.clear();
    nulls_.clear();
  }
  bool empty() const { return storage_.empty(); }
  XSQLDA* get() { return storage_.empty() ? nullptr : reinterpret_cast<XSQLDA*>(storage_.data()); }
  int count() { return storage_.empty() ? 0 : get()->sqln; }
  XSQLVAR& var(int i) { return get()->sqlvar[i]; }

  // Gives every entry its data buffer and, for nullable entries, its indicator.
  void AllocateBuffers() {
    const int n = count();
    std::size_t total = 0;
    std::vector<std::size_t> offsets(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      XSQLVAR& v = var(i);
      std::size_t len = static_cast<std::size_t>(v.sqllen < 1 ? 1 : v.sqllen);
      if ((v.sqltype & ~1) == SQL_VARYING) len = static_cast<std::size_t>(v.sqllen) + 2;
      offsets[static_cast<std::size_t>(i)] = total;
      total += (len + 7) & ~static_cast<std::size_t>(7);
    }
    data_.assign(total == 0 ? 1 : total, 0);
    nulls_.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      XSQLVAR& v = var(i);
      v.sqldata = reinterpret_cast<ISC_SCHAR*>(data_.data() + offsets[static_cast<std::size_t>(i)]);
      v.sqlind = (v.sqltype & 1) ? &nulls_[static_cast<std::size_t>(i)] : nullptr;
    }
  }

  // Every parameter goes to the server as NULL.
  void BindAllNull() {
    for (int i = 0; i < count(); ++i) {
      XSQLVAR& v = var(i);
      v.sqltype = static_cast<ISC_SHORT>(v.sqltype | 1);
      v.sqlind = &nulls_[static_cast<std::size_t>(i)];
      nulls_[static_cast<std::size_t>(i)] = -1;
    }
  }

 private:
  std::vector<unsigned char> storage_;
  std::vector<unsigned char> data_;
  std::vector<ISC_SHORT> nulls_;
};

bool KnownType(int code) {
  switch (code) {
    case SQL_VARYING: case SQL_TEXT: case SQL_DOUBLE: case SQL_FLOAT: case SQL_LONG:
    case SQL_SHORT: case SQL_TIMESTAMP: case SQL_BLOB: case SQL_D_FLOAT: case SQL_ARRAY:
    case SQL_QUAD: case SQL_TYPE_TIME: case SQL_TYPE_DATE: case SQL_INT64:
    case kSqlBoolean: case kSqlInt128:
      return true;
    default:
      return false;
  }
}

void CheckDescribed(Sqlda& d) {
  for (int i = 0; i < d.count(); ++i) {
    const int code = d.var(i).sqltype & ~1;
    if (!KnownType(code))
      throw EIBClientError("Unknown SQL Data type (" + std::to_string(code) + ")");
  }
  d.AllocateBuffers();
}

struct FieldDef {
  TFieldType type = TFieldType::ftUnknown;
  int size = 0;
  int precision = 0;
  bool fixedChar = false;
};

FieldDef DefineField(const XSQLVAR& v) {
  const int scale = v.sqlscale;
  FieldDef f;
  auto scaled = [&](TFieldType unscaled, int precision, bool boundedBelow) {
    if (scale == 0) {
      f.type = unscaled;
    } else if (!boundedBelow || scale >= -4) {
      f.type = TFieldType::ftBCD;
      f.size = -scale;
      f.precision = precision;
    } else {
      f.type = TFieldType::ftFloat;
    }
  };
  switch (v.sqltype & ~1) {
    case SQL_VARYING: f.type = TFieldType::ftString; f.size = v.sqllen; break;
    case SQL_TEXT: f.type = TFieldType::ftString; f.size = v.sqllen; f.fixedChar = true; break;
    case SQL_DOUBLE: case SQL_FLOAT: f.type = TFieldType::ftFloat; break;
    case SQL_LONG: scaled(TFieldType::ftInteger, 9, true); break;
    case SQL_SHORT: scaled(TFieldType::ftSmallint, 4, false); break;
    case SQL_INT64: scaled(TFieldType::ftLargeint, 18, true); break;
    case kSqlInt128: scaled(TFieldType::ftLargeint, 38, true); break;
    case kSqlBoolean: f.type = TFieldType::ftBoolean; break;
    case SQL_TIMESTAMP: f.type = TFieldType::ftDateTime; break;
    case SQL_TYPE_TIME: f.type = TFieldType::ftTime; break;
    case SQL_TYPE_DATE: f.type = TFieldType::ftDate; break;
    case SQL_BLOB:
      f.type = v.sqlsubtype == 1 ? TFieldType::ftMemo : TFieldType::ftBlob;
      f.size = 8;
      break;
    default: f.type = TFieldType::ftUnknown; break;  // D_FLOAT, ARRAY, QUAD
  }
  return f;
}

std::int64_t ReadInteger(const XSQLVAR& v) {
  switch (v.sqltype & ~1) {
    case SQL_SHORT: { ISC_SHORT x; std::memcpy(&x, v.sqldata, sizeof x); return x; }
    case SQL_LONG: { ISC_LONG x; std::memcpy(&x, v.sqldata, sizeof x); return x; }
    default: { ISC_INT64 x; std::memcpy(&x, v.sqldata, sizeof x); return x; }
  }
}

text::Int128 ReadInt128(const XSQLVAR& v) {
  // Two 64-bit words in the machine's order, the low one first on the
  // little-endian targets we build for.
  std::uint64_t words[2];
  std::memcpy(words, v.sqldata, sizeof words);
  return {words[1], words[0]};
}

// The unscaled integer of a scaled column divided by 10^-scale, as a double.
double Unscale(double unscaled, int scale) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const int k = -scale;
  return k <= 22 ? unscaled / kPow10[k] : unscaled / std::pow(10.0, k);
}

bool YearInRange(const std::tm& t) { return t.tm_year + 1900 >= 1 && t.tm_year + 1900 <= 9999; }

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

  isc_stmt_handle statement = 0;
  bool prepared = false;
  int statementType = 0;
  std::string scannedText;
  Sqlda in;
  Sqlda out;

  bool open = false;
  bool cursorOpen = false;
  bool eof = true;
  std::vector<TField> fields;

  ~QueryState() {
    DropStatementQuietly();
    if (database) detail::Unlink(*database, this);
    if (transaction) detail::Unlink(*transaction, this);
  }

  void ReleaseStatement() noexcept override {
    CloseCursorQuietly();
    DropStatementQuietly();
    fields.clear();
    open = false;
    eof = true;
  }

  void DatabaseDestroyed(TIBDatabase& gone) noexcept override {
    if (&gone == database) database = nullptr;
  }
  void TransactionDestroyed(TIBTransaction& gone) noexcept override {
    if (&gone == transaction) transaction = nullptr;
  }

  void CloseCursorQuietly() noexcept {
    if (cursorOpen && statement != 0) {
      detail::CleanupStatus status;
      Client().dsql_free_statement(status.get(), &statement, DSQL_close);
    }
    cursorOpen = false;
  }

  void DropStatementQuietly() noexcept {
    if (statement != 0) {
      detail::CleanupStatus status;
      Client().dsql_free_statement(status.get(), &statement, DSQL_drop);
      statement = 0;
    }
    prepared = false;
    cursorOpen = false;
  }

  void DropStatement() {
    if (statement != 0) {
      ISC_STATUS* status = StatusVector();
      if (Client().dsql_free_statement(status, &statement, DSQL_drop) > 0 &&
          !detail::StatusHolds(status, isc_bad_stmt_handle))
        detail::RaiseServerError(status);
      statement = 0;
    }
    prepared = false;
    cursorOpen = false;
  }

  int Dialect() const { return database->SQLDialect(); }

  void Prepare() {
    ScannedStatement scanned = ScanStatement(statementText);
    scannedText = std::move(scanned.text);
    const int n = static_cast<int>(scanned.params.size());
    if (n > 0) in.Allocate(n); else in.Reset();
    out.Reset();

    const detail::ClientApi& api = Client();
    Check(api.dsql_alloc_statement2(StatusVector(), detail::DbHandle(*database), &statement));
    try {
      const unsigned short dialect = static_cast<unsigned short>(Dialect());
      Check(api.dsql_prepare(StatusVector(), detail::TrHandle(*transaction), &statement, 0,
                             scannedText.c_str(), dialect, nullptr));
      const ISC_SCHAR item = isc_info_sql_stmt_type;
      ISC_SCHAR info[8] = {};
      Check(api.dsql_sql_info(StatusVector(), &statement, 1, &item, sizeof info, info));
      if (info[0] != isc_info_sql_stmt_type) throw EIBClientError("Unknown error");
      const short len = static_cast<short>(api.vax_integer(info + 1, 2));
      statementType = static_cast<int>(api.vax_integer(info + 3, len < 0 || len > 4 ? 0 : len));

      if (statementType == isc_info_sql_stmt_get_segment ||
          statementType == isc_info_sql_stmt_put_segment ||
          statementType == isc_info_sql_stmt_start_trans) {
        DropStatement();
        throw EIBClientError("Not permitted");
      }
      const bool described = statementType >= 1 && statementType <= 13;
      if (described && n > 0) {
        Check(api.dsql_describe_bind(StatusVector(), &statement, dialect, in.get()));
        CheckDescribed(in);
      }
      if (statementType == isc_info_sql_stmt_select ||
          statementType == isc_info_sql_stmt_exec_procedure ||
          statementType == isc_info_sql_stmt_select_for_upd) {
        out.Allocate(1);
        Check(api.dsql_describe(StatusVector(), &statement, dialect, out.get()));
        const int columns = out.get()->sqld;
        if (columns > out.get()->sqln) {
          out.Allocate(columns);
          Check(api.dsql_describe(StatusVector(), &statement, dialect, out.get()));
        } else if (columns == 0) {
          out.Reset();
        }
        if (!out.empty()) CheckDescribed(out);
      }
    } catch (...) {
      DropStatementQuietly();
      throw;
    }
    prepared = true;
  }

  // Fields for the kept columns, named uniquely in describe order.
  void MakeFields() {
    fields.clear();
    ColumnNamer namer(Dialect(), CurrentConfig().upper);
    for (int i = 0; i < out.count(); ++i) {
      const XSQLVAR& v = out.var(i);
      std::size_t len = static_cast<std::size_t>(v.aliasname_length < 0 ? 0 : v.aliasname_length);
      if (len > 32) len = 32;
      std::string_view alias(v.aliasname, len);
      if (std::size_t nul = alias.find('\0'); nul != std::string_view::npos) alias = alias.substr(0, nul);
      std::string name = namer.Add(alias);
      FieldDef def = DefineField(v);
      if (def.type == TFieldType::ftUnknown || name == "IBX_INTERNAL_DBKEY") continue;
      TField& f = fields.emplace_back();
      f.name_ = std::move(name);
      f.type_ = def.type;
      f.size_ = def.size;
      f.precision_ = def.precision;
      f.fixedChar_ = def.fixedChar;
      f.wide_ = (v.sqltype & ~1) == kSqlInt128 && def.type != TFieldType::ftFloat;
      f.wideScale_ = v.sqlscale;
      f.column_ = i;
    }
    const Config& config = CurrentConfig();
    for (TField& f : fields) {
      f.owner_ = this;
      f.decimalSeparator_ = config.decimalSeparator;
      f.timeSeparator_ = config.timeSeparator;
    }
  }

  void Execute() {
    const detail::ClientApi& api = Client();
    const unsigned short dialect = static_cast<unsigned short>(Dialect());
    XSQLDA* input = in.empty() ? nullptr : in.get();
    isc_tr_handle* tr = detail::TrHandle(*transaction);
    switch (statementType) {
      case isc_info_sql_stmt_select:
      case isc_info_sql_stmt_select_for_upd:
        MakeFields();
        Check(api.dsql_execute2(StatusVector(), tr, &statement, dialect, input, nullptr));
        cursorOpen = true;
        Check(api.dsql_set_cursor_name(StatusVector(), &statement, cursorName.c_str(), 0));
        open = true;
        try {
          Fetch();
        } catch (...) {
          fields.clear();
          open = false;
          eof = true;
          throw;
        }
        return;
      case isc_info_sql_stmt_exec_procedure: {
        XSQLDA* output = out.empty() ? nullptr : out.get();
        ISC_STATUS* status = StatusVector();
        if (api.dsql_execute2(status, tr, &statement, dialect, input, output) > 0) {
          if (detail::StatusHolds(status, isc_lock_conflict)) detail::RaiseServerError(status);
          detail::CleanupStatus ignored;
          api.dsql_prepare(ignored.get(), tr, &statement, 0, scannedText.c_str(), dialect, nullptr);
          Check(api.dsql_execute2(StatusVector(), tr, &statement, dialect, input, output));
        }
        break;
      }
      default:
        Check(api.dsql_execute(StatusVector(), tr, &statement, dialect, input));
        break;
    }
    open = true;
    eof = true;
  }

  void Fetch() {
    ISC_STATUS* status = StatusVector();
    const ISC_STATUS r =
        Client().dsql_fetch(status, &statement, static_cast<unsigned short>(Dialect()), out.get());
    if (r == 0) {
      Capture();
      eof = false;
      return;
    }
    if (r == 100 || detail::StatusHolds(status, isc_dsql_cursor_err)) {
      eof = true;
      return;
    }
    CloseCursorQuietly();
    detail::RaiseServerError(status);
  }

  // Takes the fetched row into the fields; conversion failures surface here.
  void Capture() {
    const detail::ClientApi& api = Client();
    for (TField& f : fields) {
      const XSQLVAR& v = out.var(f.column_);
      f.null_ = v.sqlind != nullptr && *v.sqlind == -1;
      if (f.null_) continue;
      const int code = v.sqltype & ~1;
      switch (f.type_) {
        case TFieldType::ftString: {
          if (code == SQL_VARYING) {
            ISC_SHORT len;
            std::memcpy(&len, v.sqldata, sizeof len);
            if (len < 0 || len > v.sqllen)
              throw EIBClientError("Size Mismatch - Field " + f.name_ + " size is too small for data");
            f.text_ = {v.sqldata + 2, static_cast<std::size_t>(len)};
          } else {
            f.text_ = {v.sqldata, static_cast<std::size_t>(v.sqllen)};
          }
          break;
        }
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger:
        case TFieldType::ftLargeint:
          if (f.wide_)
            f.wideValue_ = ReadInt128(v);
          else
            f.integer_ = ReadInteger(v);
          break;
        case TFieldType::ftBoolean:
          f.integer_ = *reinterpret_cast<const unsigned char*>(v.sqldata) != 0 ? 1 : 0;
          break;
        case TFieldType::ftBCD: {
          if (f.wide_) {
            f.wideValue_ = ReadInt128(v);  // exact at any size: formatted from the digits
            break;
          }
          // Ten-thousandths: u x 10^(4 + scale), exactly.
          std::int64_t w = ReadInteger(v);
          for (int k = 4 + v.sqlscale; k > 0; --k)
            if (__builtin_mul_overflow(w, 10, &w)) throw EIBClientError(kInvalidConversion);
          for (int k = 4 + v.sqlscale; k < 0; ++k) w /= 10;
          f.integer_ = w;
          break;
        }
        case TFieldType::ftFloat: {
          double x;
          if (code == SQL_DOUBLE) {
            std::memcpy(&x, v.sqldata, sizeof x);
          } else if (code == SQL_FLOAT) {
            float y;
            std::memcpy(&y, v.sqldata, sizeof y);
            x = y;
          } else if (code == kSqlInt128) {
            x = Unscale(text::Int128ToDouble(ReadInt128(v)), v.sqlscale);
          } else {
            x = Unscale(static_cast<double>(ReadInteger(v)), v.sqlscale);
          }
          if (v.sqlscale != 0) x = text::RoundScaled(x, v.sqlscale);
          f.real_ = x;
          break;
        }
        case TFieldType::ftDate: {
          std::tm t{};
          api.decode_sql_date(reinterpret_cast<const ISC_DATE*>(v.sqldata), &t);
          if (!YearInRange(t)) throw EIBClientError(kInvalidConversion);
          f.civil_ = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, 0, 0, 0};
          f.real_ = text::DateValue(f.civil_.year, f.civil_.month, f.civil_.day);
          break;
        }
        case TFieldType::ftTime: {
          std::tm t{};
          api.decode_sql_time(reinterpret_cast<const ISC_TIME*>(v.sqldata), &t);
          f.civil_ = {0, 0, 0, t.tm_hour, t.tm_min, t.tm_sec};
          f.real_ = text::TimeValue(t.tm_hour, t.tm_min, t.tm_sec);
          break;
        }
        case TFieldType::ftDateTime: {
          std::tm t{};
          api.decode_date(reinterpret_cast<const ISC_QUAD*>(v.sqldata), &t);
          if (!YearInRange(t)) throw EIBClientError(kInvalidConversion);
          f.civil_ = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
          f.real_ = text::DateTimeValue(f.civil_.year, f.civil_.month, f.civil_.day, t.tm_hour,
                                        t.tm_min, t.tm_sec);
          break;
        }
        case TFieldType::ftMemo:
        case TFieldType::ftBlob:
          std::memcpy(f.blobId_, v.sqldata, sizeof f.blobId_);
          break;
        case TFieldType::ftUnknown:
          break;
      }
    }
  }

  // The whole content of a blob, in requests of at most 16384 bytes.
  void ReadBlob(const std::uint8_t (&id)[8], std::string& out) {
    out.clear();
    if (database == nullptr || transaction == nullptr) throw EIBClientError("Blob outside its query");
    const detail::ClientApi& api = Client();
    ISC_QUAD quad;
    std::memcpy(&quad, id, sizeof quad);
    detail::BlobHandle blob;
    Check(api.open_blob2(StatusVector(), detail::DbHandle(*database),
                         detail::TrHandle(*transaction), blob.get(), &quad, 0, nullptr));
    const ISC_SCHAR items[] = {isc_info_blob_num_segments, isc_info_blob_max_segment,
                               isc_info_blob_total_length, isc_info_blob_type};
    ISC_SCHAR info[100] = {};
    Check(api.blob_info(StatusVector(), blob.get(), sizeof items, items, sizeof info, info));
    long total = 0;
    for (std::size_t p = 0; p + 3 <= sizeof info && info[p] != isc_info_end;) {
      const int item = static_cast<unsigned char>(info[p]);
      const short len = static_cast<short>(api.vax_integer(info + p + 1, 2));
      if (len < 0 || p + 3 + static_cast<std::size_t>(len) > sizeof info) break;
      if (item == isc_info_blob_total_length) total = api.vax_integer(info + p + 3, len);
      p += 3 + static_cast<std::size_t>(len);
    }
    if (total < 0) total = 0;
    out.resize(static_cast<std::size_t>(total));
    // The end is the total length or the end of the blob. An empty segment
    // is not the end: the server sends one where a character set conversion
    // has split a character across stored segments.
    std::size_t read = 0;
    int emptyInARow = 0;
    while (read < out.size()) {
      const std::size_t want = std::min<std::size_t>(16384, out.size() - read);
      unsigned short actual = 0;
      ISC_STATUS* status = StatusVector();
      const ISC_STATUS r = api.get_segment(status, blob.get(), &actual, static_cast<unsigned short>(want),
                                           out.data() + read);
      if (r > 0 && status[1] == isc_segstr_eof) break;
      if (r > 0 && status[1] != isc_segment) detail::RaiseServerError(status);
      if (actual > want) actual = static_cast<unsigned short>(want);
      if (actual != 0)
        emptyInARow = 0;
      else if (++emptyInARow == kMaxEmptySegments)
        throw EIBClientError(kBlobStalls);
      read += actual;
    }
    out.resize(read);
    Check(api.close_blob(StatusVector(), blob.get()));
    blob.Forget();
  }
};

// --- TField -----------------------------------------------------------------

std::string_view TField::Text(char* buffer) const {
  if (null_) return {};
  char* end = buffer;
  switch (type_) {
    case TFieldType::ftString: {
      std::string_view s = text_;
      if (std::size_t nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
      return s;
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
      end = wide_ ? text::FormatInt128(buffer, wideValue_, 0, decimalSeparator_)
                  : text::FormatInteger(buffer, integer_);
      break;
    case TFieldType::ftBCD:
      end = wide_ ? text::FormatInt128(buffer, wideValue_, wideScale_, decimalSeparator_)
                  : text::FormatFixed(buffer, integer_, decimalSeparator_);
      break;
    case TFieldType::ftBoolean: {
      const std::string_view word = integer_ != 0 ? "true" : "false";
      std::memcpy(buffer, word.data(), word.size());
      end = buffer + word.size();
      break;
    }
    case TFieldType::ftFloat:
      end = text::FormatFloat(buffer, real_, decimalSeparator_);
      break;
    case TFieldType::ftDate:
      end = text::FormatCivil(buffer, civil_, text::DatePattern::Date, timeSeparator_);
      break;
    case TFieldType::ftTime:
      end = text::FormatCivil(buffer, civil_, text::DatePattern::Time, timeSeparator_);
      break;
    case TFieldType::ftDateTime:
      end = text::FormatCivil(buffer, civil_, text::DatePattern::DateTime, timeSeparator_);
      break;
    case TFieldType::ftMemo:
    case TFieldType::ftBlob:
    case TFieldType::ftUnknown:
      break;
  }
  return {buffer, static_cast<std::size_t>(end - buffer)};
}

std::string_view TField::AsString(std::string& scratch) const {
  if (null_) return {};
  if (type_ == TFieldType::ftMemo || type_ == TFieldType::ftBlob) {
    owner_->ReadBlob(blobId_, scratch);
    return scratch;
  }
  if (type_ == TFieldType::ftString) {
    char unused[1];
    return Text(unused);
  }
  char buffer[text::kMaxValueText];
  scratch.assign(Text(buffer));
  return scratch;
}

std::string TField::AsString() const {
  std::string scratch;
  std::string_view v = AsString(scratch);
  return std::string(v);
}

double TField::AsDateTime() const {
  switch (type_) {
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return null_ ? 0.0 : real_;
    default:
      throw EIBClientError("Cannot access field '" + name_ + "' as type DateTime");
  }
}

// --- TIBQuery ---------------------------------------------------------------

TIBQuery::TIBQuery() {
  detail::EnsureClientLoaded();
  state_ = std::make_unique<QueryState>();
}

TIBQuery::~TIBQuery() = default;

void TIBQuery::SetDatabase(TIBDatabase* database) {
  QueryState& s = *state_;
  if (s.database == database) return;
  if (s.database) {
    s.ReleaseStatement();
    detail::Unlink(*s.database, state_.get());
  }
  s.database = database;
  if (database) detail::Link(*database, state_.get());
}

void TIBQuery::SetTransaction(TIBTransaction* transaction) {
  QueryState& s = *state_;
  if (s.transaction == transaction) return;
  if (s.transaction) {
    s.ReleaseStatement();
    detail::Unlink(*s.transaction, state_.get());
  }
  s.transaction = transaction;
  if (transaction) detail::Link(*transaction, state_.get());
}

void TIBQuery::SetSQLText(std::string_view text) {
  QueryState& s = *state_;
  if (s.open) Close();
  s.DropStatement();
  s.statementText = StatementText(text);
}

void TIBQuery::Open() {
  QueryState& s = *state_;
  if (s.open) return;
  if (s.database == nullptr) throw EIBClientError("Database not assigned");
  if (s.transaction == nullptr) throw EIBClientError("Transaction not assigned");
  if (!s.database->Connected()) s.database->Open();
  if (!s.transaction->Active()) s.transaction->StartTransaction();
  bool blank = true;
  for (char c : s.statementText)
    if (static_cast<unsigned char>(c) > ' ') {
      blank = false;
      break;
    }
  if (blank) throw EIBClientError("Empty SQL Statement");
  if (!s.prepared) s.Prepare();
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
  if (s.cursorOpen && s.statement != 0) {
    s.cursorOpen = false;
    ISC_STATUS* status = StatusVector();
    if (Client().dsql_free_statement(status, &s.statement, DSQL_close) > 0 &&
        !detail::StatusHolds(status, isc_bad_stmt_handle) &&
        !detail::StatusHolds(status, isc_dsql_cursor_close_err)) {
      s.fields.clear();
      s.open = false;
      s.eof = true;
      detail::RaiseServerError(status);
    }
  }
  s.fields.clear();
  s.open = false;
  s.eof = true;
}

bool TIBQuery::Eof() const { return state_->eof; }
bool TIBQuery::Active() const { return state_->open; }
int TIBQuery::FieldCount() const { return static_cast<int>(state_->fields.size()); }
const TField& TIBQuery::Fields(int index) const { return state_->fields.at(static_cast<std::size_t>(index)); }

}  // namespace dbaccess
