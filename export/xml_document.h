// The XML result document: its lines, written while the cursor is read,
// through a sink that holds the first few MB in memory and spills the rest
// to a temporary file beside the output file; saved after the commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/output_file.h"
#include "export/xml_text.h"

namespace rrdexport {

// How a value reaches its row line.
enum class ValueKind {
  Number,  // integer, fixed point, floating point: generated text
  Date,    // date, time, timestamp: generated text, empty at 0.0
  Text,    // CHAR, VARCHAR: at most the column's declared size
  Blob,    // any size
};

// Most bytes of a Number or Date text.
constexpr std::size_t kMaxGeneratedText = 48;

// The current row's values, read by the document column by column.
class RowValues {
 public:
  // Number, Date, Text: the value's text. A Number's or a Date's is written
  // at `buffer` (kMaxGeneratedText bytes); a text may be viewed where it is.
  virtual std::string_view Text(std::size_t column, char* buffer) const = 0;
  // Date: the date-time value; 0.0 (NULL among them) is written empty.
  virtual double DateTime(std::size_t column) const = 0;
  // Blob: the content, in `scratch` or where it is held.
  virtual std::string_view Blob(std::size_t column, std::string& scratch) const = 0;

 protected:
  ~RowValues() = default;
};

// Where the document's bytes go: blocks in memory up to a threshold (the
// memory the blocks take), then the temporary file, through one reused
// block. A write error of the spill
// is kept and reported when the document is complete, after the last row:
// an error of the statement or a fetch is the one reported first, and the
// call still fails before the commit.
class DocumentSink {
 public:
  static constexpr std::size_t kDefaultThreshold = std::size_t{4} << 20;
  static constexpr std::size_t kDefaultBlock = std::size_t{1} << 20;

  DocumentSink(OutputFile& file, std::size_t threshold = kDefaultThreshold,
               std::size_t block = kDefaultBlock);
  ~DocumentSink();
  DocumentSink(const DocumentSink&) = delete;
  DocumentSink& operator=(const DocumentSink&) = delete;

  // Room for `n` bytes, for writing in place: write at most `n` bytes there,
  // then Commit the end of what was written.
  char* Reserve(std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - at_)) MakeRoom(n);
#if !defined(NDEBUG)
    reserved_ = at_ + n;
#endif
    return at_;
  }
  void Commit(char* end) {
#if !defined(NDEBUG)
    // The room of a reservation is all a writer may use.
    if (end < at_ || end > reserved_) OverrunAbort();
#endif
    at_ = end;
  }
  void Append(std::string_view bytes);

  // Before the commit, every byte on its way: to the temporary file when
  // one can be made (all of a document that never spilled, too), else held
  // in memory; the output file ready (OutputFile::Ready). Throws "Stream
  // write error. ..." or "Cannot create file ...". `waiting` runs while
  // another call holds a file to be written in place.
  void Complete(const std::function<void()>& waiting = nullptr);
  // After the commit: the temporary file replaces the output file, or the
  // held document is written into it.
  void Save();
  // Whether the bytes went to a temporary file.
  bool Spilled() const { return spilled_; }
  // Bytes written so far.
  std::uint64_t Size() const {
    return flushed_ + held_ +
           (blocks_.empty() ? 0 : static_cast<std::uint64_t>(at_ - blocks_.back().data.get()));
  }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t capacity;
  };
  void MakeRoom(std::size_t n);
  void Spill();
  void Flush();
  void Use(Block& block) {
    at_ = block.data.get();
    end_ = at_ + block.capacity;
  }
  [[noreturn]] static void OverrunAbort();

  OutputFile& file_;
  const std::size_t threshold_;
  const std::size_t blockSize_;
  bool spillTried_ = false;
  bool spilled_ = false;
  int writeError_ = 0;
  // Held blocks, full but the last, which is being written; once spilled,
  // only that one. `used_` holds each full block's size.
  std::vector<Block> blocks_;
  std::vector<std::size_t> used_;
  std::size_t held_ = 0;     // bytes in the full blocks
  std::size_t taken_ = 0;    // memory of the blocks
  std::uint64_t flushed_ = 0;  // bytes handed to the temporary file
  char* at_ = nullptr;
  char* end_ = nullptr;
#if !defined(NDEBUG)
  char* reserved_ = nullptr;
#endif
};

// The document, in the order it is written: Begin, one AddField per column,
// BeginRows, one AddRow per row, Complete (before the commit), Save (after).
class XmlDocument {
 public:
  // `fileName` as messages show it (in `encoding`), `name` as the file
  // system gets it.
  XmlDocument(std::string fileName, std::u16string name, char decimalSeparator,
              char timeSeparator, XmlRules rules,
              std::size_t threshold = DocumentSink::kDefaultThreshold,
              std::size_t block = DocumentSink::kDefaultBlock,
              v8napi::Encoding encoding = v8napi::kCodePageEncoding);
  ~XmlDocument();

  // `encoding`: the name the declaration gives, the values' encoding.
  void Begin(std::string_view encoding = "WINDOWS-1251");
  // `size`: the most bytes a Text value holds (its column's size). Under
  // Strict, throws "Column N is named ..." for a name that is no XML name.
  void AddField(std::string_view fieldName, ValueKind kind, std::size_t size);
  void BeginRows();
  // Under Strict, throws "Row N, column ... holds ..." for a value XML
  // cannot hold.
  void AddRow(const RowValues& values);
  // The closing lines, and the document complete on its way to disk:
  // before the commit, throws "Cannot create file ..." or "Stream write
  // error. ...". `waiting` as for DocumentSink::Complete.
  void Complete(const std::function<void()>& waiting = nullptr);
  // After the commit; throws "The changes were committed, but ...".
  void Save();

  bool Spilled() const { return sink_.Spilled(); }
  std::uint64_t Size() const { return sink_.Size(); }

 private:
  class RowWriter;
  struct Column;

  void AppendLine(std::string_view line);

  OutputFile file_;
  DocumentSink sink_;
  const char decimalSeparator_;
  const char timeSeparator_;
  const XmlRules rules_;
  // StrictBytes: the bytes the declared set leaves undefined, refused in
  // values; empty when it has none.
  std::string encodingName_;
  std::vector<bool> undefined_;
  // The declared single-byte set, whose code points names are judged on;
  // null for UTF-8 and the code page (WINDOWS-1251 then).
  const ByteSet* byteSet_ = nullptr;
  std::vector<Column> columns_;
  std::unique_ptr<RowWriter> rows_;
};

}  // namespace rrdexport
