// The output file of a document. The document goes to a temporary file in
// the output file's directory, which replaces the output file only once the
// export has succeeded; where no temporary can be made there, the document
// is written into the output file itself at the end.
//
// Everything that can fail is checked before the commit (Prepare, Write,
// Ready: the existing output file checked for the replace or opened for
// writing in place, the temporary file's bytes on disk); after it only the
// last step follows (Replace or WriteInPlace). Its failure says that the changes were committed; that is
// left only for targets that cannot take back what they were given (a FIFO
// whose reader goes away, a device failing mid-write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "v8napi/text.h"

namespace rrdexport {

class OutputFile {
 public:
  // `fileName`: the name as messages show it (8-bit text in `encoding`,
  // which the system's texts in them are given in too); `name`: the
  // caller's own characters, which reach the file system. Both are made
  // absolute here, once: a change of the current directory during the call
  // moves none of the later steps. Nothing on disk is touched until Prepare.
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
  // file-size limit gives an error, never a signal. Writeback starts as the
  // file grows, so that the flush in Ready has little left to do.
  int Write(std::string_view bytes);
  // Before the commit, with the document complete (`size` bytes): the
  // temporary file flushed to disk and closed as far as the system reports
  // errors. A target to be replaced is checked without being opened for
  // writing (its mode and ACL, its flags; on Windows opened for delete),
  // and the temporary file takes over its owner, group, mode, ACL and
  // extended attributes (attributes and security on Windows). A target
  // that is not a plain file of its own (a device, a FIFO, a file with
  // other hard links, mounted over the name or reached through a link on
  // Windows, one whose owner or attributes cannot be kept, one that may be
  // written but not deleted on Windows), or any target when the directory
  // takes no temporary file or keeps every name it is given, is to be
  // written in place: opened for writing (a refusal, a directory, a FIFO
  // without a reader fail here), created when missing, held exclusively
  // against other calls (`waiting` runs while another holds it, and may
  // throw), room for the document taken on its file system. Throws
  // "Cannot create file ..." or "Stream write error. ...".
  void Ready(std::uint64_t size, const std::function<void()>& waiting = nullptr);
  // After the commit: the temporary file becomes the output file; where the
  // rename cannot be done (a file mounted over the name, another file
  // system), or the target is to be written in place, the temporary copy is
  // written into the target Ready opened. Where the name no longer leads
  // to the file held for writing in place (another program put a file
  // there or removed it), the document is saved under the name by a rename.
  void Replace();
  // After the commit, without a temporary file: the target Ready opened,
  // truncated and written with the pieces (or saved under the name, as
  // Replace does).
  void WriteInPlace(const std::string_view* pieces, std::size_t count);

  // "Stream write error. <the system's text>".
  [[noreturn]] void ThrowWriteError(int code) const;

 private:
  [[noreturn]] void ThrowCannotCreate(int code) const;
  // "The changes were committed, but the file ... could not be replaced. ..."
  [[noreturn]] void ThrowNotReplaced(int code) const;

  // Each system's own steps (output_file_posix.cpp, output_file_win.cpp).
  // Ready's first step: whether the target is replaced or written in place,
  // checked as that needs; one to be written in place opened or created,
  // one to be replaced given over to the temporary file.
  void ChooseRoute();
  // Whether the temporary file is still open for writing.
  bool TemporaryOpen() const;
  // Its bytes on disk and its writing closed, errors reported.
  void FlushTemporary();
  // The existing target opened for writing (on Windows also to be
  // replaced: for delete, its security read).
  void OpenExisting();
  // A missing target created to be written in place.
  void CreateInPlace();
  // The temporary file renamed over the name; false with the system's
  // error where it cannot be.
  bool RenameOver(int& code);
  // The file the name leads to opened to take the copy; throws
  // "could not be replaced" with `code` where it cannot be.
  void OpenForCopy(int code);
  // The device (volume) and inode (file index) of the target held for
  // writing in place, and of the file the name leads to now; false where
  // the target is no plain file, or the name leads to none.
  bool TargetIdentity(std::uint64_t& device, std::uint64_t& id) const;
  bool NameIdentity(std::uint64_t& device, std::uint64_t& id) const;
  // Tries to hold the target exclusively: true while another holds it
  // (false also where the file system has no locks).
  bool TargetLockBusy();
  // The document saved under the name by a temporary file and a rename,
  // the held file let go as it was.
  void SaveUnderName(const std::string_view* pieces, std::size_t count);
  // Room for `size` bytes taken in the target to be written in place.
  void ReserveInPlace(std::uint64_t size);
  // That room given back, the file as it was: for a call that fails
  // before the target is written.
  void ReleaseReserved() noexcept;
  // Appends to the target written in place, cuts it at what was written,
  // closes it: 0, or the system's error code.
  int WriteTarget(std::string_view bytes);
  int CutTarget();
  int CloseTarget() noexcept;
  // The temporary file's content written into the target.
  void CopyInPlace();
  void RemoveTemporary() noexcept;
  // Whether the target is open; the one Ready created removed.
  bool TargetOpen() const;
  void RemoveCreatedTarget() noexcept;

  // The order of the steps (output_file.cpp).
  // The target written in place held against other calls.
  void LockInPlace(const std::function<void()>& waiting);
  // Whether the name still leads to the file held for writing in place
  // (always, where none is held).
  bool NameHeld() const;
  // The target written from its start, cut to what was written, closed.
  void PutInPlace(std::string_view bytes);
  void EndInPlace();

  std::string shown_;           // the absolute name, for messages
  v8napi::Encoding encoding_;   // of the messages
  bool createdTarget_ = false;  // by CreateInPlace, not yet written whole
  bool inPlace_ = false;        // the target is to be written in place
  bool held_ = false;           // the target to be written in place is held exclusively
  std::uint64_t heldDevice_ = 0;   // of the held file: its device (volume) and
  std::uint64_t heldId_ = 0;       // inode (file index)
  bool reserved_ = false;          // room taken in the target written in place
  std::int64_t keptSize_ = 0;      // its size (allocation on Windows) before
#if defined(_WIN32)
  std::wstring name_;       // the absolute name
  std::wstring temporary_;
  void* handle_ = nullptr;  // the temporary file's, or null
  void* out_ = nullptr;     // the existing or created target, or null
#else
  std::string name_;       // the absolute name, in UTF-8
  std::string target_;     // the file the name stands for, links followed
  std::string temporary_;  // the hidden name, empty for an unnamed one
  int fd_ = -1;            // the temporary file
  int out_ = -1;           // the target written in place
  bool linkAsTarget_ = false;  // the unnamed temporary file becomes the new target by a link
  std::uint64_t written_ = 0;      // to the temporary file
  std::uint64_t writtenBack_ = 0;  // of it, whose writeback was started
  std::int64_t keptTime_[2] = {};  // its time of change before the room was taken
  // The unnamed temporary file given its hidden name; false where it cannot be.
  bool NameTemporary();
#endif
};

// `fileName` made absolute against the current directory, "." and ".." folded.
std::string AbsolutePath(const std::string& fileName);

}  // namespace rrdexport
