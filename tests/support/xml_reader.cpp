/*
 * Parses the same bytes with libxml2 and then expat, and reports an error unless both agree. The
 * libxml2 tree is walked for the expected shape, while expat's start-element callback gathers
 * names and values without judging how they nest. Each side fills a Content in UTF-8, and the two
 * are compared last; the table handed back carries its text converted to the declared encoding. A
 * failed parse or an unexpected element ends the work at once, so on an error the table may be
 * partly filled.
 */
#include "support/xml_reader.h"

#include <expat.h>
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
  // An empty name means the document declared no encoding; the UTF-8 text is then handed on as it
  // is.
  if (encoding.empty() || encoding == "UTF-8") {
    out = text;
    return true;
  }
  iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // The owner is made only after the check for -1: that value is not null, so a unique_ptr would
  // pass it to iconv_close.
  std::unique_ptr<void, int (*)(iconv_t)> owner(cd, iconv_close);
  std::string in = text;
  char* inp = in.data();
  std::size_t inLeft = in.size();
  // UTF-32 needs four bytes for a one-byte character, and the 16 more leave room for a byte order
  // mark, also when the text is empty.
  out.resize(in.size() * 4 + 16);
  char* outp = out.data();
  std::size_t outLeft = out.size();
  if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1)) return false;
  // Cuts off the unused room: three Cyrillic letters are 6 bytes in UTF-8 and get 40 bytes here;
  // in a single-byte set 37 stay unused, which leaves 3.
  out.resize(out.size() - outLeft);
  return true;
}

bool Named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The element children of `node`; text between them may only be blanks.
std::vector<const xmlNode*> Elements(const xmlNode* node, std::string& error) {
  std::vector<const xmlNode*> out;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      out.push_back(c);
    } else if (c->type == XML_TEXT_NODE && xmlIsBlankNode(const_cast<xmlNode*>(c)) == 0) {
      // The walk goes on after this, so a later complaint about the shape may replace it; the
      // closing comparison does not.
      error = "text inside <" + std::string(reinterpret_cast<const char*>(node->name)) + ">";
    }
  }
  return out;
}

// What the document says, as a reader hands it on in UTF-8: each FIELD's
// NAME, then each ROW's attributes, names and values.
struct Content {
  std::vector<std::string> fields;
  std::vector<std::vector<std::pair<std::string, std::string>>> rows;
  // Order counts at every level, including the order of attributes within a row.
  bool operator==(const Content&) const = default;
};

// expat's map of a single-byte set: each byte's code point, -1 where the
// set has none (iconv says which, as it does for libxml2).
int SingleByteMap(void* /*data*/, const XML_Char* name, XML_Encoding* info) {
  // The byte order is part of the name, so iconv writes no byte order mark and each character is
  // exactly four bytes.
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return XML_STATUS_ERROR;
  std::unique_ptr<void, int (*)(iconv_t)> owner(cd, iconv_close);
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[8] = {};
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1, outLeft = sizeof out;
    // Back to the initial state, so that a byte that failed leaves nothing behind for the next
    // one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool one = iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1) &&
                     outLeft == sizeof out - 4;
    // A byte that starts a longer sequence: not a single-byte set.
    if (!one && inLeft == 1 && errno == EINVAL) return XML_STATUS_ERROR;
    // The lowest byte comes first: 0xC0 in windows-1251 gives 10 04 00 00, so 0x10 | 0x04 << 8 =
    // 0x410. The fourth byte is zero for every code point. For expat, -1 makes the byte an error
    // if the document uses it.
    info->map[b] = one ? static_cast<int>(out[0] | out[1] << 8 | out[2] << 16) : -1;
  }
  info->data = nullptr;
  // A converter is needed only for sequences of several bytes, and this map has none.
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// The document read by expat, the reader most others are built on, whose
// rules differ from libxml2's (its names are XML 1.0 fourth edition's):
// empty when it takes the document, otherwise its complaint.
std::string ReadWithExpat(std::string_view bytes, Content& content) {
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                 XML_ParserFree);
  if (!parser) return "no expat parser";
  XML_SetUserData(parser.get(), &content);
  XML_SetUnknownEncodingHandler(parser.get(), SingleByteMap, nullptr);
  // expat takes a plain function pointer, so the lambda captures nothing and reaches the content
  // through the user data set above.
  XML_SetStartElementHandler(parser.get(), [](void* data, const XML_Char* name,
                                              const XML_Char** attributes) {
    Content& c = *static_cast<Content*>(data);
    const std::string element = name;
    // Attributes come as name, value, name, value, then a null; [1] is therefore the first
    // attribute's value. That it belongs to NAME is checked later, on the tree.
    if (element == "FIELD" && attributes[0] != nullptr) c.fields.emplace_back(attributes[1]);
    if (element != "ROW") return;
    auto& row = c.rows.emplace_back();
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) row.emplace_back(a[0], a[1]);
  });
  // The cast to int holds because ReadXmlTable refuses larger input before it calls this. XML_TRUE
  // marks the last piece, so a document that breaks off is an error too.
  if (XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) ==
      XML_STATUS_OK)
    return {};
  return "expat: line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
         std::to_string(XML_GetCurrentColumnNumber(parser.get()) + 1) + ": " +
         XML_ErrorString(XML_GetErrorCode(parser.get()));
}

}  // namespace

XmlTable ReadXmlTable(std::string_view bytes) {
  XmlTable table;
  // Both parsers take the length as an int.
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
  // NONET keeps the parser from fetching anything over the network. NOERROR and NOWARNING only
  // stop the printing: the context still records the error read below. HUGE lifts the library's
  // built-in size limits.
  std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(
      ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), "document.xml", nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE));
  // A namespace error (an unbound prefix) leaves a tree, but no reader that
  // knows namespaces takes the document.
  if (!doc || ctxt->wellFormed == 0 || ctxt->nsWellFormed == 0) {
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    std::string message = e != nullptr && e->message != nullptr ? e->message : "not well-formed";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // For parser errors libxml2 keeps the column in int2.
    table.error = "line " + std::to_string(e != nullptr ? e->line : 0) + ", column " +
                  std::to_string(e != nullptr ? e->int2 : 0) + ": " + message;
    return table;
  }
  if (doc->encoding != nullptr) table.encoding = reinterpret_cast<const char*>(doc->encoding);
  // Both readers must take it, and give the same names and values.
  Content expat;
  // Runs before the shape is checked, so expat's refusal is reported ahead of any misplaced
  // element.
  table.error = ReadWithExpat(bytes, expat);
  if (!table.error.empty()) return table;
  Content libxml;

  // Converts a value for the table only; the UTF-8 form goes into `libxml` separately. A failure
  // is noted in the error and does not stop the walk.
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
    const xmlAttr* name = field->properties;
    // Exactly one attribute is allowed, hence the test that nothing follows the first.
    if (!Named(field, "FIELD") || name == nullptr || name->next != nullptr ||
        xmlStrcmp(name->name, BAD_CAST "NAME") != 0) {
      table.error = "a <FIELDS> entry is not <FIELD NAME=...>";
      return table;
    }
    // The last argument, 1, puts the text of entities in place of references to them, as expat
    // does.
    std::unique_ptr<xmlChar, XmlFree> value(xmlNodeListGetString(doc.get(), name->children, 1));
    text(value.get(), table.fields.emplace_back());
    libxml.fields.emplace_back(value ? reinterpret_cast<const char*>(value.get()) : "");
  }
  // The names as the reader sees them, to match each row's attributes.
  std::vector<std::string> utf8Names;
  // Each entry passed the loop above, so `properties` is not null here.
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
    // Added before its attributes are checked, so that rows.size() is the row's number, from 1, in
    // the messages below.
    std::vector<std::string>& values = table.rows.emplace_back();
    auto& read = libxml.rows.emplace_back();
    std::size_t i = 0;
    for (const xmlAttr* a = row->properties; a != nullptr; a = a->next, ++i) {
      const std::string name = reinterpret_cast<const char*>(a->name);
      // The bound is tested first: a row with more attributes than fields must not index past the
      // names.
      if (i >= utf8Names.size() || name != utf8Names[i]) {
        table.error = "row " + std::to_string(table.rows.size()) + ": attribute \"" + name +
                      "\" where the fields say otherwise";
        return table;
      }
      std::unique_ptr<xmlChar, XmlFree> value(xmlNodeListGetString(doc.get(), a->children, 1));
      text(value.get(), values.emplace_back());
      read.emplace_back(name, value ? reinterpret_cast<const char*>(value.get()) : "");
    }
    // Surplus attributes have already returned above, so this catches rows that are too short:
    // with three fields and two attributes, i ends at 2.
    if (i != utf8Names.size()) {
      table.error = "row " + std::to_string(table.rows.size()) + " has " + std::to_string(i) +
                    " values for " + std::to_string(utf8Names.size()) + " fields";
      return table;
    }
  }
  // Compared only when nothing was noted on the way, so that an earlier, more exact complaint is
  // kept.
  if (table.error.empty() && !(libxml == expat)) table.error = "expat reads other names or values";
  return table;
}

}  // namespace rrdtest
