// The output file of a document. The document goes to a temporary file in
// the output file's directory, which replaces the output file only once the
// export has succeeded; where no temporary can be made there, the document
// is written into the output file itself at the end.
//
// Everything that can fail is done before the commit (Prepare, Write,
// Ready); only the last step follows it (Replace or WriteInPlace), and its
// failure says that the changes were committed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "v8napi/text.h"

namespace rrdexport {

class OutputFile {
 public:
  // `fileName`: the name as messages show it (8-bit text in `encoding`,
  // which the system's texts in them are given in too); `name`: the
  // caller's own characters, which reach the file system. Nothing on disk
  // is touched until Prepare.
  OutputFile(std::string fileName, std::u16string name,
             v8napi::Encoding encoding = v8napi::kCodePageEncoding);
  // A temporary file not yet in place is removed, and so is an output file
  // that Ready created but that was never written whole.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the temporary file; false when none can be made in the directory.
  bool Prepare();
  // Appends to the temporary file; 0, or the system's error code. A
  // file-size limit gives an error, never a signal.
  int Write(std::string_view bytes);
  // Before the commit, the complete temporary file made ready to replace
  // the output file. A target that is not a plain file of its own (a
  // device, a FIFO, a file with other hard links, one whose owner cannot be
  // kept), or any target when there is no temporary file, is opened to be
  // written in place: for writing, not truncated, created when missing; a
  // FIFO without a reader fails at once. Throws "Cannot create file ...".
  void Ready();
  // After the commit: the temporary file becomes the output file, or its
  // copy is written into the target Ready opened.
  void Replace();
  // After the commit, without a temporary file: the target Ready opened,
  // truncated and written with the pieces.
  void WriteInPlace(const std::string_view* pieces, std::size_t count);

  // "Stream write error. <the system's text>".
  [[noreturn]] void ThrowWriteError(int code) const;

 private:
  [[noreturn]] void ThrowCannotCreate(int code) const;
  // "The changes were committed, but the file ... could not be replaced. ..."
  [[noreturn]] void ThrowNotReplaced(int code) const;
  void OpenInPlace();
  // The in-place target truncated (a file), written, closed.
  void BeginInPlace();
  void PutInPlace(std::string_view bytes);
  void EndInPlace();
  void RemoveTemporary() noexcept;

  std::string fileName_;  // for messages
  v8napi::Encoding encoding_;  // of the messages
  bool createdTarget_ = false;  // by OpenInPlace, not yet written whole
#if defined(_WIN32)
  std::wstring name_;       // as the caller gave it
  std::wstring target_;     // its full path
  std::wstring temporary_;
  void* handle_ = nullptr;  // the temporary file's, or null
  void* out_ = nullptr;     // the target written in place, or null
#else
  std::string name_;       // as the caller gave it, in UTF-8
  std::string target_;     // the file the name stands for, links followed
  std::string temporary_;  // the hidden name, empty for an unnamed one
  int fd_ = -1;            // the temporary file
  int out_ = -1;           // the target written in place
#endif
};

// `fileName` made absolute against the current directory, "." and ".." folded.
std::string AbsolutePath(const std::string& fileName);

}  // namespace rrdexport
