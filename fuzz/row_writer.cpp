// The document's row lines over arbitrary values, kinds, column sizes and
// spill points, against the lines built the plain way: the same bytes, and
// no write past a reservation (the sink aborts on one in this build).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "export/xml_document.h"
#include "export/xml_text.h"
#include "fuzz/check.h"
#include "tests/support/plain_document.h"
#include "v8napi/text.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, data + size};
  const std::size_t threshold = std::size_t{1} << (in.Byte() % 20);
  const std::size_t block = 1 + in.Byte() % 200;
  const char decimal = "..,&< "[in.Byte() % 6];
  const auto rules = in.Byte() % 2 == 0 ? rrdexport::XmlRules::Strict : rrdexport::XmlRules::Plain;
  std::vector<plaindoc::Column> columns(in.Byte() % 6);
  for (plaindoc::Column& c : columns) {
    c.kind = static_cast<ValueKind>(in.Byte() % 4);
    c.size = in.Byte() % 40;
    c.name = in.Bytes(in.Byte() % 60);
  }
  std::vector<plaindoc::Row> rows;
  while (in.p < in.end && rows.size() < 200) {
    plaindoc::Row row;
    for (const plaindoc::Column& c : columns) {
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

  std::string refusal;
  const std::string expected = plaindoc::Document(columns, rows, rules, &refusal);

  static const std::string path = "/tmp/fuzz-row-writer-" + std::to_string(::getpid()) + ".xml";
  // A refused name or value fails the document with the message the plain
  // way gives, and leaves no file.
  std::string thrown;
  try {
    rrdexport::XmlDocument document(path, v8napi::AnsiToWide(path), decimal, ':', rules,
                                    threshold, block);
    document.Begin();
    for (const plaindoc::Column& c : columns) document.AddField(c.name, c.kind, c.size);
    document.BeginRows();
    for (const plaindoc::Row& row : rows) document.AddRow(plaindoc::HeldValues(row));
    document.Complete();
    document.Save();
  } catch (const std::runtime_error& e) {
    thrown = e.what();
  }
  // A message ends at a zero byte (the database layer never gives a name
  // holding one; the input here may).
  FUZZ_CHECK(thrown == refusal.c_str());
  if (!refusal.empty()) {
    FUZZ_CHECK(!std::ifstream(path).good());
    return 0;
  }
  std::ostringstream got;
  {
    std::ifstream file(path, std::ios::binary);
    got << file.rdbuf();
  }
  std::remove(path.c_str());
  FUZZ_CHECK(got.str() == expected);
  return 0;
}
