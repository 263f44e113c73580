// The output file on Windows: the replaced file's attributes and security
// kept, the target written in place held by a byte-range lock.
#include <windows.h>

#include <aclapi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "export/output_file.h"
#include "export/output_file_detail.h"
#include "v8napi/text.h"

namespace rrdexport {

std::string detail::SystemText(int code, const v8napi::Encoding& encoding) {
  wchar_t buffer[1024] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, buffer, 1024, nullptr);
  std::size_t missing;
  return v8napi::WideToText(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n),
                            encoding, missing);
}

std::uint64_t detail::ProcessId() { return static_cast<std::uint64_t>(GetCurrentProcessId()); }

namespace {

using detail::HiddenName;
using detail::kCopyPiece;
using detail::kNameTries;

// A handle, closed when it goes.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  int Close() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) ? 0 : static_cast<int>(GetLastError());
  }

 private:
  HANDLE h_;
};

int WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return static_cast<int>(GetLastError());
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
}

// Attributes a replacing file takes over from the replaced one.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Memory the security functions hand out, freed when it goes.
class LocalMemory {
 public:
  LocalMemory() = default;
  ~LocalMemory() {
    if (p_ != nullptr) LocalFree(p_);
  }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  PSECURITY_DESCRIPTOR* out() { return &p_; }
  PSECURITY_DESCRIPTOR get() const { return p_; }

 private:
  PSECURITY_DESCRIPTOR p_ = nullptr;
};

// The temporary file given the target's attributes and security: its DACL
// (inherited or protected, as the target's), and its owner and group where
// they differ. False when that cannot be done: the target is then written
// in place and keeps its own.
bool TakeOver(HANDLE target, HANDLE temporary, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(temporary, FileBasicInfo, &basic, sizeof basic)) return false;
  basic.FileAttributes = (attributes & kKeptAttributes) != 0 ? (attributes & kKeptAttributes)
                                                             : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(temporary, FileBasicInfo, &basic, sizeof basic)) return false;

  constexpr SECURITY_INFORMATION kWhat =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSID owner = nullptr, group = nullptr, ownOwner = nullptr, ownGroup = nullptr;
  PACL dacl = nullptr;
  LocalMemory theirs, ours;
  if (GetSecurityInfo(target, SE_FILE_OBJECT, kWhat, &owner, &group, &dacl, nullptr,
                      theirs.out()) != ERROR_SUCCESS ||
      GetSecurityInfo(temporary, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                      &ownOwner, &ownGroup, nullptr, nullptr, ours.out()) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(theirs.get(), &control, &revision)) return false;
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION |
                              ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                  : UNPROTECTED_DACL_SECURITY_INFORMATION);
  if (owner != nullptr && ownOwner != nullptr && !EqualSid(owner, ownOwner))
    what |= OWNER_SECURITY_INFORMATION;
  if (group != nullptr && ownGroup != nullptr && !EqualSid(group, ownGroup))
    what |= GROUP_SECURITY_INFORMATION;
  return SetSecurityInfo(temporary, SE_FILE_OBJECT, what, owner, group, dacl, nullptr) ==
         ERROR_SUCCESS;
}

// Whether `file`, opened by `name`, is reached through a symbolic link or a
// junction: its final path is another.
bool ThroughLink(HANDLE file, const std::wstring& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return true;
  std::vector<wchar_t> final(32768);
  const DWORD n = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= final.size()) return false;
  std::wstring path(final.data(), n);
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    path.replace(0, 8, L"\\\\");
  else if (path.rfind(L"\\\\?\\", 0) == 0)
    path.erase(0, 4);
  return CompareStringOrdinal(path.c_str(), static_cast<int>(path.size()), name.c_str(),
                              static_cast<int>(name.size()), TRUE) != CSTR_EQUAL;
}

// MoveFileExW over the target; a sharing violation (a virus scanner or an
// indexer holding a file a moment) is tried again for up to two seconds.
DWORD Move(const std::wstring& from, const std::wstring& to) {
  const ULONGLONG until = GetTickCount64() + 2000;
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    const DWORD code = GetLastError();
    if ((code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION &&
         code != ERROR_ACCESS_DENIED) ||
        GetTickCount64() >= until)
      return code;
    Sleep(50);
  }
}

// What both routes open the existing target with: write access, and
// delete access as a replace needs, sharing everything.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

OutputFile::OutputFile(std::string fileName, std::u16string name, v8napi::Encoding encoding)
    : shown_(AbsolutePath(fileName)), encoding_(encoding), name_(name.begin(), name.end()) {
  std::vector<wchar_t> full(32768);
  const DWORD n = GetFullPathNameW(name_.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n != 0 && n < full.size()) name_.assign(full.data(), n);
}

bool OutputFile::TargetOpen() const { return out_ != nullptr; }

void OutputFile::RemoveCreatedTarget() noexcept { DeleteFileW(name_.c_str()); }

void OutputFile::RemoveTemporary() noexcept {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
  temporary_.clear();
}

bool OutputFile::Prepare() {
  const std::size_t slash = name_.find_last_of(L"\\/");
  if (name_.empty() || slash == name_.size() - 1) return false;
  for (int i = 0; i < kNameTries; ++i) {
    std::wstring temporary = HiddenName(name_, slash);
    // Shared with nobody while it is written; its security is set before
    // the commit.
    // The rights TakeOver needs: another account's file gets its owner
    // and group (WRITE_OWNER) and its ACL (WRITE_DAC).
    const HANDLE h = CreateFileW(temporary.c_str(),
                                 GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      temporary_ = std::move(temporary);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return false;
}

int OutputFile::Write(std::string_view bytes) {
  return WriteAll(static_cast<HANDLE>(handle_), bytes);
}

void OutputFile::ChooseRoute() {
  OpenExisting();
  if (handle_ == nullptr) {
    inPlace_ = true;
    if (out_ == nullptr) CreateInPlace();
    return;
  }
  if (out_ != nullptr) {
    const HANDLE target = static_cast<HANDLE>(out_);
    BY_HANDLE_FILE_INFORMATION info{};
    inPlace_ = inPlace_ || GetFileType(target) != FILE_TYPE_DISK ||
               !GetFileInformationByHandle(target, &info) || info.nNumberOfLinks != 1 ||
               ThroughLink(target, name_) ||
               !TakeOver(target, static_cast<HANDLE>(handle_), info.dwFileAttributes);
  }
}

bool OutputFile::TemporaryOpen() const { return handle_ != nullptr; }

void OutputFile::FlushTemporary() {
  const HANDLE temporary = static_cast<HANDLE>(handle_);
  // Errors the system defers come now, while the call can still roll back.
  if (!FlushFileBuffers(temporary)) ThrowWriteError(static_cast<int>(GetLastError()));
  handle_ = nullptr;
  if (!CloseHandle(temporary)) ThrowWriteError(static_cast<int>(GetLastError()));
}

void OutputFile::OpenExisting() {
  // A directory, the read-only attribute or a program holding the file
  // without delete sharing refuse here, before the commit.
  HANDLE h = CreateFileW(name_.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    // Without the right to read its security it is written in place.
    h = CreateFileW(name_.c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return;
    // A device or a pipe has no delete right to give, and a file the
    // account may write but not delete cannot be replaced: written in
    // place. A program holding the file without delete sharing refuses.
    h = CreateFileW(name_.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK && code != ERROR_ACCESS_DENIED) {
      CloseHandle(h);
      h = INVALID_HANDLE_VALUE;
    }
    if (h == INVALID_HANDLE_VALUE) ThrowCannotCreate(static_cast<int>(code));
    inPlace_ = true;
  }
  out_ = h;
  // The read-only attribute refuses writing whatever the account may do (a
  // replace would meet it after the commit).
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
    ThrowCannotCreate(ERROR_ACCESS_DENIED);
}

void OutputFile::CreateInPlace() {
  const HANDLE h = CreateFileW(name_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) ThrowCannotCreate(static_cast<int>(GetLastError()));
  out_ = h;
  createdTarget_ = true;
}

// Where calls writing one file in place meet: a byte far past any content,
// which no read or write of the file touches.
constexpr DWORD kTurnByteHigh = 0x7FFFFFFF, kTurnByteLow = 0xFFFFFFFE;

namespace {

// A file's volume and index, as the held file is told by.
bool Identity(HANDLE h, std::uint64_t& device, std::uint64_t& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  device = info.dwVolumeSerialNumber;
  id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

bool OutputFile::TargetIdentity(std::uint64_t& device, std::uint64_t& id) const {
  const HANDLE h = static_cast<HANDLE>(out_);
  return GetFileType(h) == FILE_TYPE_DISK && Identity(h, device, id);
}

bool OutputFile::NameIdentity(std::uint64_t& device, std::uint64_t& id) const {
  Handle now(CreateFileW(name_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return now.get() != INVALID_HANDLE_VALUE && Identity(now.get(), device, id);
}

bool OutputFile::TargetLockBusy() {
  // The lock goes with the handle.
  OVERLAPPED at{};
  at.Offset = kTurnByteLow;
  at.OffsetHigh = kTurnByteHigh;
  if (LockFileEx(static_cast<HANDLE>(out_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                 0, &at))
    return false;
  // A file system without locks: written as it comes.
  return GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING;
}

void OutputFile::SaveUnderName(const std::string_view* pieces, std::size_t count) {
  // The held file is let go as it was; one this call made is now another's name.
  ReleaseReserved();
  CloseHandle(static_cast<HANDLE>(out_));
  out_ = nullptr;
  held_ = false;
  createdTarget_ = false;
  if (temporary_.empty()) {
    // The document was held in memory: a temporary file for it now.
    if (!Prepare()) ThrowNotReplaced(static_cast<int>(GetLastError()));
    const HANDLE temporary = static_cast<HANDLE>(handle_);
    for (std::size_t i = 0; i < count; ++i)
      if (const int code = WriteAll(temporary, pieces[i])) ThrowNotReplaced(code);
    if (!FlushFileBuffers(temporary)) ThrowNotReplaced(static_cast<int>(GetLastError()));
    handle_ = nullptr;
    if (!CloseHandle(temporary)) ThrowNotReplaced(static_cast<int>(GetLastError()));
  }
  if (const DWORD code = Move(temporary_, name_)) ThrowNotReplaced(static_cast<int>(code));
  temporary_.clear();
}

void OutputFile::ReserveInPlace(std::uint64_t size) {
  const HANDLE h = static_cast<HANDLE>(out_);
  LARGE_INTEGER now{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &now) ||
      size <= static_cast<std::uint64_t>(now.QuadPart))
    return;
  // The room for the document taken now, the content as it is (a larger
  // allocation leaves the end of the file where it is).
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) return;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(h, FileAllocationInfo, &allocation, sizeof allocation)) {
    reserved_ = true;
    keptSize_ = standard.AllocationSize.QuadPart;
    return;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) ThrowWriteError(static_cast<int>(code));
}

void OutputFile::ReleaseReserved() noexcept {
  if (!reserved_) return;
  reserved_ = false;
  // The allocation the file had: the content and its end stay.
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(keptSize_);
  SetFileInformationByHandle(static_cast<HANDLE>(out_), FileAllocationInfo, &allocation, sizeof allocation);
}

int OutputFile::WriteTarget(std::string_view bytes) { return WriteAll(static_cast<HANDLE>(out_), bytes); }

int OutputFile::CutTarget() {
  if (GetFileType(static_cast<HANDLE>(out_)) == FILE_TYPE_DISK && !SetEndOfFile(static_cast<HANDLE>(out_)))
    return static_cast<int>(GetLastError());
  return 0;
}

int OutputFile::CloseTarget() noexcept {
  Handle out(static_cast<HANDLE>(out_));
  out_ = nullptr;
  return out.Close();
}

void OutputFile::CopyInPlace() {
  Handle from(CreateFileW(temporary_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (from.get() == INVALID_HANDLE_VALUE) ThrowNotReplaced(static_cast<int>(GetLastError()));
  const std::unique_ptr<char[]> piece(new char[kCopyPiece]);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(from.get(), piece.get(), static_cast<DWORD>(kCopyPiece), &n, nullptr))
      ThrowNotReplaced(static_cast<int>(GetLastError()));
    if (n == 0) break;
    PutInPlace({piece.get(), n});
  }
  EndInPlace();
}

bool OutputFile::RenameOver(int& code) {
  // A file open anywhere, here too, cannot be replaced by a rename.
  if (out_ != nullptr) CloseHandle(static_cast<HANDLE>(out_));
  out_ = nullptr;
  // It cannot be done across volumes, nor while a program holds the target
  // with delete sharing.
  code = static_cast<int>(Move(temporary_, name_));
  return code == 0;
}

void OutputFile::OpenForCopy(int code) {
  const HANDLE h = CreateFileW(name_.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) ThrowNotReplaced(code);
  out_ = h;
}

std::string AbsolutePath(const std::string& fileName) {
  char buffer[4096];
  DWORD n = GetFullPathNameA(fileName.c_str(), sizeof buffer, buffer, nullptr);
  if (n == 0 || n >= sizeof buffer) return fileName;
  return std::string(buffer, n);
}


}  // namespace rrdexport
