// The text of a whole result document, for comparing what the add-in wrote.
#pragma once

#include <string>
#include <vector>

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

}  // namespace rrdtest
