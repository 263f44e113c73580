// The result document built the plain way, from the text rules alone, for
// the row writer to be compared against; and a row source over held texts.
#pragma once

#include <cstring>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "export/xml_document.h"
#include "export/xml_text.h"

namespace plaindoc {

struct Column {
  std::string name;
  rrdexport::ValueKind kind;
  std::size_t size;  // a Text column's declared size
};

// Per column the value's text; a Date's empty text stands for 0.0.
using Row = std::vector<std::string>;

class HeldValues final : public rrdexport::RowValues {
 public:
  explicit HeldValues(const Row& row) : row_(row) {}
  std::string_view Text(std::size_t column, char* buffer) const override {
    const std::string& text = row_[column];
    if (text.empty()) return {};  // no bytes, and no address, as a NULL's text
    // Every other text that fits is handed over at the buffer, as generated
    // texts are; the rest where they are held, so both ways are seen.
    if (text.size() <= rrdexport::kMaxGeneratedText && text.size() % 2 == 0) {
      std::memcpy(buffer, text.data(), text.size());
      return {buffer, text.size()};
    }
    return text;
  }
  double DateTime(std::size_t column) const override { return row_[column].empty() ? 0.0 : 1.0; }
  std::string_view Blob(std::size_t column, std::string& scratch) const override {
    scratch = row_[column];
    return scratch;
  }

 private:
  const Row& row_;
};

// The document under `rules`. Under Strict a name or a value the rules
// refuse gives an empty text, with the refusal the writer must throw put in
// `refusal`.
inline std::string Document(const std::vector<Column>& columns, const std::vector<Row>& rows,
                            rrdexport::XmlRules rules = rrdexport::XmlRules::Plain,
                            std::string* refusal = nullptr) {
  auto refuse = [&](std::string message) {
    if (refusal != nullptr) *refusal = std::move(message);
    return std::string();
  };
  std::string doc = "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\" ?>\r\n<TABLE>\r\n\t<FIELDS>\r\n";
  std::vector<std::string> names;
  for (const Column& c : columns) {
    std::string name;
    rrdexport::AppendColumnName(name, c.name);
    if (rules == rrdexport::XmlRules::Strict && !rrdexport::XmlNameFault(name).empty())
      return refuse(rrdexport::ColumnNameRefusal(names.size() + 1, name));
    doc += "\t\t<FIELD NAME=\"" + name + "\"/>\r\n";
    names.push_back(name);
  }
  doc += "\t</FIELDS>\r\n\t<DATA>\r\n";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    doc += "\t\t<ROW ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      doc += " " + names[i] + "=\"";
      const std::string& value = rows[r][i];
      if (!rrdexport::AppendXmlEscaped(doc, value, rules)) {
        const std::string_view trimmed = rrdexport::TrimBlanks(value);
        const std::size_t at = rrdexport::FindRefused(trimmed, rules);
        return refuse(rrdexport::ValueRefusal(r + 1, names[i], static_cast<unsigned char>(trimmed[at])));
      }
      doc += "\"";
    }
    doc += " />\r\n";
  }
  return doc + "\t</DATA>\r\n</TABLE>\r\n";
}

}  // namespace plaindoc
