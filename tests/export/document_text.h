// The text of a whole result document, for comparing what the add-in wrote,
// and the check that a conforming reader gets back what it should.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/xml_reader.h"

namespace rrdtest {

// Names, then rows as lists of already escaped values, declared in `encoding`.
inline std::string Document(const std::vector<std::string>& names,
                            const std::vector<std::vector<std::string>>& rows,
                            const std::string& encoding = "WINDOWS-1251") {
  std::string doc = "<?xml version=\"1.0\" encoding=\"" + encoding +
                    "\" ?>\r\n<TABLE>\r\n\t<FIELDS>\r\n";
  for (const auto& n : names) doc += "\t\t<FIELD NAME=\"" + n + "\"/>\r\n";
  doc += "\t</FIELDS>\r\n\t<DATA>\r\n";
  for (const auto& row : rows) {
    doc += "\t\t<ROW ";
    for (std::size_t i = 0; i < row.size(); ++i) doc += " " + names[i] + "=\"" + row[i] + "\"";
    doc += " />\r\n";
  }
  return doc + "\t</DATA>\r\n</TABLE>\r\n";
}

// What an escaped golden text stands for: the five entities and decimal
// character references below 256 (all a golden text uses) resolved.
inline std::string Unescaped(std::string_view text) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    bool done = false;
    for (const auto& [entity, c] : kEntities) {
      if (rest.substr(0, entity.size()) == entity) {
        out += c;
        i += entity.size() - 1;
        done = true;
        break;
      }
    }
    if (!done && rest.substr(0, 2) == "&#" && rest.find(';') != std::string_view::npos) {
      const std::size_t end = rest.find(';');
      out += static_cast<char>(std::stoi(std::string(rest.substr(2, end - 2))));
      i += end;
      done = true;
    }
    if (!done) out += text[i];
  }
  return out;
}

// Whether a conforming reader takes `text` and gets back exactly `names`
// and `values` (as the database holds them, after the end-trim).
inline ::testing::AssertionResult ReaderGets(const std::string& text,
                                             const std::vector<std::string>& names,
                                             const std::vector<std::vector<std::string>>& values) {
  const XmlTable read = ReadXmlTable(text);
  if (!read.error.empty()) return ::testing::AssertionFailure() << "the reader refuses it: " << read.error;
  if (read.fields != names)
    return ::testing::AssertionFailure() << "the reader gets other names: "
                                         << ::testing::PrintToString(read.fields);
  if (read.rows.size() != values.size())
    return ::testing::AssertionFailure() << "the reader gets " << read.rows.size() << " rows, not "
                                         << values.size();
  for (std::size_t r = 0; r < values.size(); ++r)
    for (std::size_t i = 0; i < values[r].size() && i < read.rows[r].size(); ++i)
      if (read.rows[r][i] != values[r][i])
        return ::testing::AssertionFailure()
               << "row " << r + 1 << ", column " << names[i] << ": the reader gets "
               << ::testing::PrintToString(read.rows[r][i]).substr(0, 300) << ", the database holds "
               << ::testing::PrintToString(values[r][i]).substr(0, 300);
  return ::testing::AssertionSuccess();
}

// Whether `text` is the document of `names` and the golden `rows` (declared
// in `encoding`) byte for byte, and a conforming reader gets back from it the names and the values
// those golden texts stand for.
inline ::testing::AssertionResult IsDocument(const std::string& text,
                                             const std::vector<std::string>& names,
                                             const std::vector<std::vector<std::string>>& rows,
                                             const std::string& encoding = "WINDOWS-1251") {
  const std::string want = Document(names, rows, encoding);
  if (text != want) {
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(text.begin(), text.begin() + static_cast<long>(std::min(text.size(), want.size())),
                      want.begin()).first - text.begin());
    const std::size_t from = at < 100 ? 0 : at - 100;
    return ::testing::AssertionFailure()
           << "the bytes differ at " << at << " (" << text.size() << " bytes, " << want.size()
           << " expected):\n  got  " << ::testing::PrintToString(text.substr(from, 300))
           << "\n  want " << ::testing::PrintToString(want.substr(from, 300));
  }
  std::vector<std::vector<std::string>> values;
  for (const auto& row : rows) {
    std::vector<std::string>& v = values.emplace_back();
    for (const std::string& t : row) v.push_back(Unescaped(t));
  }
  return ReaderGets(text, names, values);
}

}  // namespace rrdtest
