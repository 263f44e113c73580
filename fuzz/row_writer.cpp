// The document's row lines over arbitrary values, kinds, column sizes and
// spill points, against the lines built the plain way: the same bytes, and
// no write past a reservation (the sink aborts on one in this build).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "export/xml_document.h"
#include "export/xml_text.h"
#include "fuzz/check.h"

namespace {

using rrdexport::ValueKind;

struct Input {
  const std::uint8_t* p;
  const std::uint8_t* end;
  std::uint8_t Byte() { return p < end ? *p++ : 0; }
  std::string Bytes(std::size_t n) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end - p));
    std::string out(reinterpret_cast<const char*>(p), n);
    p += n;
    return out;
  }
};

class Values final : public rrdexport::RowValues {
 public:
  explicit Values(const std::vector<std::string>& row) : row_(row) {}
  std::string_view Text(std::size_t column, char* buffer) const override {
    const std::string& t = row_[column];
    if (t.size() <= rrdexport::kMaxGeneratedText && t.size() % 2 == 1) {
      std::copy(t.begin(), t.end(), buffer);
      return {buffer, t.size()};
    }
    return t;
  }
  double DateTime(std::size_t column) const override { return row_[column].empty() ? 0.0 : 2.5; }
  std::string_view Blob(std::size_t column, std::string& scratch) const override {
    scratch = row_[column];
    return scratch;
  }

 private:
  const std::vector<std::string>& row_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, data + size};
  const std::size_t threshold = std::size_t{1} << (in.Byte() % 20);
  const std::size_t block = 1 + in.Byte() % 200;
  const char decimal = "..,&< "[in.Byte() % 6];
  struct Column {
    std::string name;
    ValueKind kind;
    std::size_t size;
  };
  std::vector<Column> columns(in.Byte() % 6);
  for (Column& c : columns) {
    c.kind = static_cast<ValueKind>(in.Byte() % 4);
    c.size = in.Byte() % 40;
    c.name = in.Bytes(in.Byte() % 60);
  }
  std::vector<std::vector<std::string>> rows;
  while (in.p < in.end && rows.size() < 200) {
    std::vector<std::string> row;
    for (const Column& c : columns) {
      if (c.kind == ValueKind::Number || c.kind == ValueKind::Date) {
        // Generated texts: digits, sign, exponent and the separators.
        std::string t = in.Bytes(in.Byte() % (rrdexport::kMaxGeneratedText + 1));
        for (char& ch : t) ch = "0123456789-E:"[static_cast<unsigned char>(ch) % 13];
        if (!t.empty() && t.front() == ':') t.front() = '1';
        if (!t.empty() && t.back() == ':') t.back() = '1';
        for (char& ch : t) if (ch == ':') ch = decimal;
        row.push_back(t);
      } else {
        const std::size_t n = in.Byte();
        row.push_back(in.Bytes(n % 4 == 0 ? n * 40 : n % 64));
      }
    }
    rows.push_back(std::move(row));
  }

  std::string expected = "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\" ?>\r\n<TABLE>\r\n\t<FIELDS>\r\n";
  std::vector<std::string> names;
  for (const Column& c : columns) {
    std::string name;
    rrdexport::AppendColumnName(name, c.name);
    expected += "\t\t<FIELD NAME=\"" + name + "\"/>\r\n";
    names.push_back(name);
  }
  expected += "\t</FIELDS>\r\n\t<DATA>\r\n";
  for (const auto& row : rows) {
    expected += "\t\t<ROW ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      expected += " " + names[i] + "=\"";
      rrdexport::AppendXmlEscaped(expected, row[i]);
      expected += "\"";
    }
    expected += " />\r\n";
  }
  expected += "\t</DATA>\r\n</TABLE>\r\n";

  static const std::string path = "/tmp/fuzz-row-writer-" + std::to_string(::getpid()) + ".xml";
  {
    rrdexport::XmlDocument document(path, decimal, ':', threshold, block);
    document.Begin();
    for (const Column& c : columns) document.AddField(c.name, c.kind, c.size);
    document.BeginRows();
    for (const auto& row : rows) document.AddRow(Values(row));
    document.Complete();
    document.Save();
  }
  std::ifstream file(path, std::ios::binary);
  std::ostringstream got;
  got << file.rdbuf();
  FUZZ_CHECK(got.str() == expected);
  return 0;
}
