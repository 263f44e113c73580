// The XML result document: built in memory while the cursor is read, saved once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rrdexport {

// One growing block for the whole document. It grows with realloc, which for
// large blocks remaps pages instead of copying, so the peak stays near the
// document's own size.
class DocumentBuffer {
 public:
  DocumentBuffer() = default;
  ~DocumentBuffer();
  DocumentBuffer(const DocumentBuffer&) = delete;
  DocumentBuffer& operator=(const DocumentBuffer&) = delete;

  void Append(std::string_view bytes);
  // A line and its CR LF.
  void AppendLine(std::string_view line);
  std::string_view View() const { return {data_, size_}; }
  std::size_t Size() const { return size_; }

 private:
  void Grow(std::size_t needed);
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Creates or truncates `fileName` and writes `bytes`. Throws with
// "Cannot create file ..." or "Stream write error".
void SaveToFile(const std::string& fileName, std::string_view bytes);

// `fileName` made absolute against the current directory, "." and ".." folded.
std::string AbsolutePath(const std::string& fileName);

}  // namespace rrdexport
