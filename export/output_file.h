// The output file of a document. The document goes to a temporary file in
// the output file's directory, which replaces the output file only once the
// export has succeeded; where no temporary can be made there, the document
// is written into the output file itself at the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rrdexport {

class OutputFile {
 public:
  // Nothing on disk is touched until Prepare.
  explicit OutputFile(std::string fileName);
  // A temporary file not yet in place is removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the temporary file; false when none can be made in the directory.
  bool Prepare();
  // Appends to the temporary file; 0, or the system's error code. A
  // file-size limit gives an error, never a signal.
  int Write(std::string_view bytes);
  // After the commit: the complete temporary file becomes the output file.
  // A target that is not a plain file of its own (a device, a FIFO, a file
  // with other hard links, one whose owner cannot be kept) is written in
  // place from the temporary copy instead.
  void Replace();
  // Without a temporary file: the pieces written into the output file itself.
  void WriteInPlace(const std::string_view* pieces, std::size_t count);

  // "Stream write error. <the system's text>".
  [[noreturn]] static void ThrowWriteError(int code);

 private:
  [[noreturn]] void ThrowCannotCreate(int code) const;
  void RemoveTemporary() noexcept;

  std::string fileName_;  // as the caller gave it: for messages
#if defined(_WIN32)
  std::wstring target_;
  std::wstring temporary_;
  void* handle_ = nullptr;  // the temporary file's, or null
#else
  std::string target_;     // the file the name stands for, links followed
  std::string temporary_;  // the hidden name, empty for an unnamed one
  int fd_ = -1;
#endif
};

// `fileName` made absolute against the current directory, "." and ".." folded.
std::string AbsolutePath(const std::string& fileName);

}  // namespace rrdexport
