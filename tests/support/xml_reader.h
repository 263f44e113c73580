// The result document as conforming XML 1.0 readers take it (libxml2 and
// expat, in the tests only): what a caller's own reader would get, or why
// either refuses it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rrdtest {

struct XmlTable {
  // Empty when both readers took the document and read the same names and
  // values; otherwise the first complaint with line and column, or what in
  // the document is not shaped as TABLE / FIELDS / FIELD NAME / DATA / ROW.
  std::string error;
  std::string encoding;                       // as declared
  std::vector<std::string> fields;            // the FIELD NAMEs, in order
  std::vector<std::vector<std::string>> rows;  // each ROW's values, in the fields' order
};

// Names and values come back in the document's declared encoding, as the
// reader decoded them: entities and character references resolved,
// attribute values normalized as XML 1.0 says.
XmlTable ReadXmlTable(std::string_view bytes);

}  // namespace rrdtest
