/*
 * Parses a document with libxml2 and copies its field names and row values into an XmlTable,
 * turning libxml2's UTF-8 back into the encoding the document declared. ReadXmlTable first
 * requires a well-formed tree, then walks it through Elements and Named: the fields first, then
 * the rows, whose attributes are matched to those fields by position. A fault of shape ends the
 * walk at once with a text in the table's error, so the fields and rows read before it may still
 * be there; callers must look at the error first.
 */
#include "support/xml_reader.h"

#include <iconv.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>

namespace rrdtest {

namespace {

struct CtxtFree {
  void operator()(xmlParserCtxt* c) const noexcept { xmlFreeParserCtxt(c); }
};
struct DocFree {
  void operator()(xmlDoc* d) const noexcept { xmlFreeDoc(d); }
};
struct XmlFree {
  void operator()(xmlChar* s) const noexcept { xmlFree(s); }
};

// UTF-8 (the reader's own) into `encoding`; false when a character has no
// place there.
bool FromUtf8(const std::string& text, const std::string& encoding, std::string& out) {
  out.clear();
  // An undeclared encoding counts as UTF-8, and then the text needs no conversion.
  if (encoding.empty() || encoding == "UTF-8") {
    out = text;
    return true;
  }
  iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Closes the converter on each return below, the failing one included.
  std::unique_ptr<void, int (*)(iconv_t)> owner(cd, iconv_close);
  // iconv takes a non-const pointer to its input, so it is given a copy.
  std::string in = text;
  char* inp = in.data();
  std::size_t inLeft = in.size();
  // Room for the widest case, one input byte becoming four, plus 16 bytes for a byte order mark: 3
  // bytes of input get 28. One iconv call is then enough, with no loop to grow the buffer.
  out.resize(in.size() * 4 + 16);
  char* outp = out.data();
  std::size_t outLeft = out.size();
  if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1)) return false;
  // iconv lowered outLeft by what it wrote, so this cuts the unused tail: 28 bytes with 25 left
  // gives 3.
  out.resize(out.size() - outLeft);
  return true;
}

bool Named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The element children of `node`; text between them may only be blanks.
std::vector<const xmlNode*> Elements(const xmlNode* node, std::string& error) {
  // Stray text sets the error but does not stop the walk; the elements still come back in document
  // order.
  std::vector<const xmlNode*> out;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      out.push_back(c);
    } else if (c->type == XML_TEXT_NODE && xmlIsBlankNode(const_cast<xmlNode*>(c)) == 0) {
      error = "text inside <" + std::string(reinterpret_cast<const char*>(node->name)) + ">";
    }
  }
  return out;
}

}  // namespace

XmlTable ReadXmlTable(std::string_view bytes) {
  XmlTable table;
  // libxml2 takes the length as an int, so a larger size would be cut by the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    table.error = "too large for the reader";
    return table;
  }
  xmlInitParser();
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) {
    table.error = "no parser context";
    return table;
  }
  // NOERROR and NOWARNING only keep libxml2 from printing; the error stays in the context and is
  // read below. HUGE lifts the parser's built-in size limits, and NONET keeps it off the network.
  std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(
      ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), "document.xml", nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE));
  // A namespace error (an unbound prefix) leaves a tree, but no reader that
  // knows namespaces takes the document.
  if (!doc || ctxt->wellFormed == 0 || ctxt->nsWellFormed == 0) {
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    std::string message = e != nullptr && e->message != nullptr ? e->message : "not well-formed";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // For a parser error libxml2 keeps the column in int2.
    table.error = "line " + std::to_string(e != nullptr ? e->line : 0) + ", column " +
                  std::to_string(e != nullptr ? e->int2 : 0) + ": " + message;
    return table;
  }
  if (doc->encoding != nullptr) table.encoding = reinterpret_cast<const char*>(doc->encoding);

  auto text = [&](const xmlChar* s, std::string& out) {
    if (!FromUtf8(s == nullptr ? "" : reinterpret_cast<const char*>(s), table.encoding, out))
      table.error = "a value has no place in " + table.encoding;
  };

  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr || !Named(root, "TABLE")) {
    table.error = "the root is not <TABLE>";
    return table;
  }
  const std::vector<const xmlNode*> parts = Elements(root, table.error);
  if (parts.size() != 2 || !Named(parts[0], "FIELDS") || !Named(parts[1], "DATA")) {
    table.error = "<TABLE> does not hold <FIELDS> then <DATA>";
    return table;
  }
  for (const xmlNode* field : Elements(parts[0], table.error)) {
    // Exactly one attribute is allowed, so the first must be NAME and have no next.
    const xmlAttr* name = field->properties;
    if (!Named(field, "FIELD") || name == nullptr || name->next != nullptr ||
        xmlStrcmp(name->name, BAD_CAST "NAME") != 0) {
      table.error = "a <FIELDS> entry is not <FIELD NAME=...>";
      return table;
    }
    // The 1 asks for entity references to be replaced by their text. The result is a new string
    // the caller frees, and it can be null for an empty value, which text() takes as "".
    std::unique_ptr<xmlChar, XmlFree> value(xmlNodeListGetString(doc.get(), name->children, 1));
    text(value.get(), table.fields.emplace_back());
  }
  // The names as the reader sees them, to match each row's attributes.
  std::vector<std::string> utf8Names;
  // The properties need no null check here: the loop above has returned already if a field lacked
  // its NAME.
  for (const xmlNode* field : Elements(parts[0], table.error)) {
    std::unique_ptr<xmlChar, XmlFree> value(
        xmlNodeListGetString(doc.get(), field->properties->children, 1));
    utf8Names.emplace_back(value ? reinterpret_cast<const char*>(value.get()) : "");
  }
  for (const xmlNode* row : Elements(parts[1], table.error)) {
    if (!Named(row, "ROW")) {
      table.error = "a <DATA> entry is not <ROW>";
      return table;
    }
    std::vector<std::string>& values = table.rows.emplace_back();
    std::size_t i = 0;
    // With fields A and B, a row must give A at i = 0 and B at i = 1. B first stops at i = 0, and
    // a third attribute stops at i = 2, before utf8Names is read past its end.
    for (const xmlAttr* a = row->properties; a != nullptr; a = a->next, ++i) {
      const std::string name = reinterpret_cast<const char*>(a->name);
      if (i >= utf8Names.size() || name != utf8Names[i]) {
        table.error = "row " + std::to_string(table.rows.size()) + ": attribute \"" + name +
                      "\" where the fields say otherwise";
        return table;
      }
      std::unique_ptr<xmlChar, XmlFree> value(xmlNodeListGetString(doc.get(), a->children, 1));
      text(value.get(), values.emplace_back());
    }
    // The loop catches wrong and surplus attributes; a row that ends too early is seen only here.
    if (i != utf8Names.size()) {
      table.error = "row " + std::to_string(table.rows.size()) + " has " + std::to_string(i) +
                    " values for " + std::to_string(utf8Names.size()) + " fields";
      return table;
    }
  }
  return table;
}

}  // namespace rrdtest
