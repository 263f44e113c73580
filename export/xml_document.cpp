#include "export/xml_document.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "export/xml_text.h"
#include "v8napi/text.h"

namespace rrdexport {

// ---- the sink ----------------------------------------------------------------

namespace {

std::unique_ptr<char[]> NewBlock(std::size_t size) { return std::unique_ptr<char[]>(new char[size]); }

}  // namespace

DocumentSink::DocumentSink(OutputFile& file, std::size_t threshold, std::size_t block)
    : file_(file), threshold_(threshold), blockSize_(std::max<std::size_t>(block, 1)) {}

DocumentSink::~DocumentSink() = default;

void DocumentSink::OverrunAbort() {
  std::fputs("document: a writer went past its reserved room\n", stderr);
  std::abort();
}

void DocumentSink::Append(std::string_view bytes) {
  if (bytes.empty()) return;  // no block may exist yet to copy into
  char* out = Reserve(bytes.size());
  std::memcpy(out, bytes.data(), bytes.size());
  Commit(out + bytes.size());
}

void DocumentSink::MakeRoom(std::size_t n) {
  const std::size_t size = std::max(n, blockSize_);
  if (!blocks_.empty()) {
    const std::size_t used = static_cast<std::size_t>(at_ - blocks_.back().data.get());
    // Memory taken counts, not bytes written: a block more past the
    // threshold spills instead.
    if (!spillTried_ && taken_ + size > threshold_) Spill();
    if (Spilled()) {
      // One block, reused: larger only for a reservation larger than it.
      Flush();
      if (n > blocks_.back().capacity) {
        blocks_.back() = Block{NewBlock(n), n};
        taken_ = n;
        Use(blocks_.back());
      }
      return;
    }
    // Held in memory: a new block, what was written stays where it is.
    used_.push_back(used);
    held_ += used;
  }
  blocks_.push_back(Block{NewBlock(size), size});
  taken_ += size;
  Use(blocks_.back());
}

void DocumentSink::Spill() {
  spillTried_ = true;
  if (!file_.Prepare()) return;  // held in memory, written in place at the end
  spilled_ = true;
  for (std::size_t i = 0; i < used_.size(); ++i) {
    if (writeError_ == 0 && used_[i] != 0)
      writeError_ = file_.Write({blocks_[i].data.get(), used_[i]});
  }
  flushed_ = held_;
  if (!blocks_.empty()) blocks_.erase(blocks_.begin(), blocks_.end() - 1);
  taken_ = blocks_.empty() ? 0 : blocks_.back().capacity;
  used_.clear();
  held_ = 0;
}

void DocumentSink::Flush() {
  char* start = blocks_.back().data.get();
  if (writeError_ == 0 && at_ != start)
    writeError_ = file_.Write({start, static_cast<std::size_t>(at_ - start)});
  flushed_ += static_cast<std::size_t>(at_ - start);
  at_ = start;
}

void DocumentSink::Complete(const std::function<void()>& waiting) {
  if (!spillTried_) Spill();
  if (Spilled() && !blocks_.empty()) Flush();
  if (writeError_ != 0) file_.ThrowWriteError(writeError_);
  // Flushed when spilled: no bytes are left in the block.
  file_.Ready(Size(), waiting);
}

void DocumentSink::Save() {
  if (Spilled()) {
    file_.Replace();
    return;
  }
  std::vector<std::string_view> pieces;
  pieces.reserve(blocks_.size());
  for (std::size_t i = 0; i < used_.size(); ++i) pieces.emplace_back(blocks_[i].data.get(), used_[i]);
  if (!blocks_.empty())
    pieces.emplace_back(blocks_.back().data.get(),
                        static_cast<std::size_t>(at_ - blocks_.back().data.get()));
  file_.WriteInPlace(pieces.data(), pieces.size());
}

// ---- the rows ----------------------------------------------------------------

namespace {

// The lead of a column, ' ' N(i) '="', is kept padded with zeros to at least
// kLeadRoom bytes, so that a short one is copied as one fixed-size block.
constexpr std::size_t kLeadRoom = 48;

// Most bytes of a text written within the row's own room; a longer one asks
// for room of its actual size. The row's room then follows what the values
// hold, not the widths the columns declare.
constexpr std::size_t kInlineText = 256;

}  // namespace

struct XmlDocument::Column {
  Column(const std::string& name, ValueKind k, std::size_t s)
      : lead(" " + name + "=\""), leadSize(lead.size()), kind(k), size(s) {
    if (lead.size() < kLeadRoom) lead.resize(kLeadRoom, '\0');
  }
  std::string lead;
  std::size_t leadSize;
  ValueKind kind;
  std::size_t size;
};

// The row lines, written straight into the sink: one reservation per row
// covers every value but a blob's or a text longer than kInlineText, which
// ask for their own room in pieces.
class XmlDocument::RowWriter {
 public:
  RowWriter(DocumentSink& sink, const std::vector<Column>& columns, char decimalSeparator,
            char timeSeparator, XmlRules rules, const std::vector<bool>& undefined,
            const std::string& encodingName)
      : sink_(sink),
        columns_(columns),
        rules_(rules),
        undefined_(undefined),
        encodingName_(encodingName),
        // Number and date texts begin and end with a digit, a sign or a
        // letter and hold no blank or special byte but the separators; when
        // those pass unescaped, trimming and escaping leave the texts as
        // they are.
        plainNumbers_(PassesUnescaped(decimalSeparator, rules) &&
                      PassesUnescaped(timeSeparator, rules)) {
    // roomAfter_[i]: what the columns from i on and the end of the row need.
    roomAfter_.assign(columns_.size() + 1, kRowEnd.size());
    for (std::size_t i = columns_.size(); i-- > 0;)
      roomAfter_[i] = roomAfter_[i + 1] + Room(columns_[i]);
  }

  void Write(const RowValues& values) {
    ++row_;
    char* out = sink_.Reserve(kRowStart.size() + roomAfter_[0]);
    std::memcpy(out, kRowStart.data(), kRowStart.size());
    out += kRowStart.size();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const Column& column = columns_[i];
      out = PutLead(out, column);
      switch (column.kind) {
        case ValueKind::Date:
          // NULL, midnight, 30.12.1899: written empty. Otherwise the text
          // of the value by the kind's pattern.
          if (values.DateTime(i) == 0.0) break;
          [[fallthrough]];
        case ValueKind::Number:
          if (plainNumbers_) {
            // Written in place, nothing to escape.
            const std::string_view text = values.Text(i, out);
            if (!text.empty() && text.data() != out) std::memmove(out, text.data(), text.size());
            out += text.size();
          } else {
            out = Escape(out, TrimBlanks(values.Text(i, buffer_)), i);
          }
          break;
        case ValueKind::Text: {
          const std::string_view text = TrimBlanks(values.Text(i, buffer_));
          if (text.size() <= TextRoom(column) / kMaxEscapedPerByte)
            out = Escape(out, text, i);
          else
            out = WriteLong(out, text, i);
          break;
        }
        case ValueKind::Blob:
          out = WriteLong(out, TrimBlanks(values.Blob(i, scratch_)), i);
          break;
      }
      *out++ = '"';
    }
    std::memcpy(out, kRowEnd.data(), kRowEnd.size());
    sink_.Commit(out + kRowEnd.size());
  }

 private:
  static constexpr std::string_view kRowStart = "\t\t<ROW ";
  static constexpr std::string_view kRowEnd = " />\r\n";
  // Long values are escaped in pieces of this size, so that the room asked
  // for stays small whatever the size of a blob.
  static constexpr std::size_t kPiece = 4096;

  // Most bytes a value's escaped text may take within the row's room.
  std::size_t TextRoom(const Column& column) const {
    switch (column.kind) {
      case ValueKind::Number:
      case ValueKind::Date:
        return plainNumbers_ ? kMaxGeneratedText : kMaxEscapedPerByte * kMaxGeneratedText;
      case ValueKind::Text:
        return kMaxEscapedPerByte * std::min(column.size, kInlineText);
      case ValueKind::Blob:
        break;
    }
    return 0;
  }

  std::size_t Room(const Column& column) const {
    return std::max(kLeadRoom, column.leadSize) + TextRoom(column) + 1;
  }

  // `out` has room for max(kLeadRoom, leadSize) bytes.
  static char* PutLead(char* out, const Column& column) {
    if (column.leadSize <= kLeadRoom)
      std::memcpy(out, column.lead.data(), kLeadRoom);
    else
      std::memcpy(out, column.lead.data(), column.leadSize);
    return out + column.leadSize;
  }

  // The escaped `text` of column `i`.
  char* Escape(char* out, std::string_view text, std::size_t i) {
    out = WriteXmlEscaped(out, text, rules_, refused_);
    if (refused_ || Undefined(text) < text.size()) Refuse(text, i);
    return out;
  }

  // The first byte of `text` the declared set leaves undefined, or npos.
  std::size_t Undefined(std::string_view text) const {
    if (undefined_.empty()) return std::string_view::npos;
    for (std::size_t k = 0; k < text.size(); ++k)
      if (undefined_[static_cast<unsigned char>(text[k])]) return k;
    return std::string_view::npos;
  }

  // The escaped `text` of column `i` with room asked for piece by piece;
  // returns with room for the rest of the row again.
  char* WriteLong(char* out, const std::string_view text, std::size_t i) {
    for (std::string_view rest = text; !rest.empty();) {
      sink_.Commit(out);
      const std::string_view piece = rest.substr(0, PieceEnd(rest, kPiece, rules_));
      rest.remove_prefix(piece.size());
      out = WriteXmlEscaped(sink_.Reserve(kMaxEscapedPerByte * piece.size()), piece, rules_,
                            refused_);
    }
    if (refused_ || Undefined(text) < text.size()) Refuse(text, i);
    sink_.Commit(out);
    return sink_.Reserve(1 + roomAfter_[i + 1]);
  }

  // The value of column `i` holds a byte the rules refuse: the call fails
  // naming the first one.
  [[noreturn]] void Refuse(std::string_view text, std::size_t i) const {
    const std::size_t at = FindRefused(text, rules_);
    const std::size_t undefined = Undefined(text);
    const std::string name = columns_[i].lead.substr(1, columns_[i].leadSize - 3);
    if (undefined < at)
      throw std::runtime_error(UndefinedByteRefusal(
          row_, name, static_cast<unsigned char>(text[undefined]), encodingName_));
    throw std::runtime_error(
        ValueRefusal(row_, name, at < text.size() ? text.substr(at) : std::string_view(), rules_));
  }

  DocumentSink& sink_;
  const std::vector<Column>& columns_;
  const XmlRules rules_;
  const std::vector<bool>& undefined_;
  const std::string& encodingName_;
  const bool plainNumbers_;
  std::size_t row_ = 0;    // the row being written, from 1
  bool refused_ = false;   // a byte the rules refuse was met
  std::vector<std::size_t> roomAfter_;
  char buffer_[kMaxGeneratedText] = {};
  std::string scratch_;  // blob content
};

// ---- the document ------------------------------------------------------------

XmlDocument::XmlDocument(std::string fileName, std::u16string name, char decimalSeparator,
                         char timeSeparator, XmlRules rules, std::size_t threshold,
                         std::size_t block, v8napi::Encoding encoding)
    : file_(std::move(fileName), std::move(name), encoding),
      sink_(file_, threshold, block),
      decimalSeparator_(decimalSeparator),
      timeSeparator_(timeSeparator),
      rules_(rules) {
  if (encoding.name == nullptr || encoding.utf8) return;
  byteSet_ = ByteSetNamed(encoding.name);
  if (rules != XmlRules::StrictBytes || byteSet_ == nullptr) return;
  // A byte the set leaves undefined stops a reader: the same table on every
  // platform, whatever the system's converter makes of the byte.
  std::vector<bool> undefined(256, false);
  bool any = false;
  for (unsigned b = 0; b < 128; ++b) {
    if (byteSet_->upper[b] != 0) continue;
    undefined[0x80 + b] = true;
    any = true;
  }
  if (!any) return;
  undefined_ = std::move(undefined);
  encodingName_ = encoding.name;
}

XmlDocument::~XmlDocument() = default;

void XmlDocument::AppendLine(std::string_view line) {
  sink_.Append(line);
  sink_.Append("\r\n");
}

void XmlDocument::Begin(std::string_view encoding) {
  std::string declaration = "<?xml version=\"1.0\" encoding=\"";
  declaration.append(encoding).append("\" ?>");
  AppendLine(declaration);
  AppendLine("<TABLE>");
  AppendLine("\t<FIELDS>");
}

void XmlDocument::AddField(std::string_view fieldName, ValueKind kind, std::size_t size) {
  std::string name;
  AppendColumnName(name, fieldName);
  // Names are written unescaped: under Strict only XML names get here.
  if (IsStrict(rules_)) {
    const std::string refusal = ColumnNameRefusal(columns_.size() + 1, name, rules_, byteSet_);
    if (!refusal.empty()) throw std::runtime_error(refusal);
  }
  AppendLine("\t\t<FIELD NAME=\"" + name + "\"/>");
  columns_.emplace_back(name, kind, size);
}

void XmlDocument::BeginRows() {
  AppendLine("\t</FIELDS>");
  AppendLine("\t<DATA>");
  rows_ = std::make_unique<RowWriter>(sink_, columns_, decimalSeparator_, timeSeparator_, rules_,
                                      undefined_, encodingName_);
}

void XmlDocument::AddRow(const RowValues& values) { rows_->Write(values); }

void XmlDocument::Complete(const std::function<void()>& waiting) {
  AppendLine("\t</DATA>");
  AppendLine("</TABLE>");
  sink_.Complete(waiting);
}

void XmlDocument::Save() { sink_.Save(); }

}  // namespace rrdexport
