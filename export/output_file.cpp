#include "export/output_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#endif

#include "v8napi/text.h"

namespace rrdexport {

// ---- what both systems share ----------------------------------------------

namespace {

// The system's text for an error, without trailing blanks, line breaks and periods.
// On Windows in `encoding`; elsewhere as the C library gives it.
std::string SystemErrorText(int code, const v8napi::Encoding& encoding) {
#if defined(_WIN32)
  wchar_t buffer[1024] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, buffer, 1024, nullptr);
  std::size_t missing;
  std::string text = v8napi::WideToText(
      std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n), encoding, missing);
#else
  (void)encoding;
  char buffer[1024] = {};
  std::string text = strerror_r(code, buffer, sizeof buffer);
#endif
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

}  // namespace

void OutputFile::ThrowWriteError(int code) const {
  throw std::runtime_error("Stream write error. " + SystemErrorText(code, encoding_));
}

void OutputFile::ThrowCannotCreate(int code) const {
  throw std::runtime_error("Cannot create file \"" + AbsolutePath(fileName_) + "\". " +
                           SystemErrorText(code, encoding_));
}

void OutputFile::ThrowNotReplaced(int code) const {
  throw std::runtime_error("The changes were committed, but the file \"" +
                           AbsolutePath(fileName_) + "\" could not be replaced. " +
                           SystemErrorText(code, encoding_));
}

namespace {

// A suffix for a temporary file's name that another export at the same time
// does not pick: the name is then created exclusively, and a clash only
// means another try.
template <typename Char>
std::basic_string<Char> RandomSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = static_cast<std::uint64_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (counter.fetch_add(1) << 48) ^
#if defined(_WIN32)
                    (static_cast<std::uint64_t>(GetCurrentProcessId()) << 24);
#else
                    (static_cast<std::uint64_t>(::getpid()) << 24);
#endif
  // splitmix64
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  std::basic_string<Char> out;
  for (int i = 0; i < 8; ++i, x >>= 5)
    out += static_cast<Char>("0123456789abcdefghijklmnopqrstuv"[x & 31]);
  return out;
}

// The hidden name beside `path`: ".<name>.<random>".
template <typename Char>
std::basic_string<Char> HiddenName(const std::basic_string<Char>& path, std::size_t slash) {
  const std::size_t start = slash == std::basic_string<Char>::npos ? 0 : slash + 1;
  std::basic_string<Char> out = path.substr(0, start);
  out += static_cast<Char>('.');
  out += path.substr(start);
  out += static_cast<Char>('.');
  out += RandomSuffix<Char>();
  return out;
}

constexpr int kNameTries = 16;

}  // namespace

OutputFile::OutputFile(std::string fileName, std::u16string name, v8napi::Encoding encoding)
    : fileName_(std::move(fileName)),
      encoding_(encoding),
#if defined(_WIN32)
      name_(name.begin(), name.end())
#else
      // File names go to the system in its own encoding, UTF-8.
      name_(v8napi::WideToUtf8(name))
#endif
{
}

void OutputFile::WriteInPlace(const std::string_view* pieces, std::size_t count) {
  BeginInPlace();
  for (std::size_t i = 0; i < count; ++i) PutInPlace(pieces[i]);
  EndInPlace();
}

#if !defined(_WIN32)

// ---- POSIX -----------------------------------------------------------------

namespace {

// A descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes it; 0 or the error of the close.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// While it lives, SIGXFSZ is blocked on this thread, so a write beyond the
// file-size limit fails with EFBIG instead of killing the host. A signal
// raised meanwhile is taken off before the mask is restored.
class FileSizeSignalBlocked {
 public:
  FileSizeSignalBlocked() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGXFSZ);
    ::pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~FileSizeSignalBlocked() {
    if (!sigismember(&old_, SIGXFSZ)) {
      sigset_t pending;
      if (::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
        const timespec now{};
        while (::sigtimedwait(&set_, nullptr, &now) < 0 && errno == EINTR) {
        }
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  FileSizeSignalBlocked(const FileSizeSignalBlocked&) = delete;
  FileSizeSignalBlocked& operator=(const FileSizeSignalBlocked&) = delete;

 private:
  sigset_t set_;
  sigset_t old_;
};

// The piece in which a temporary file is copied into a target written in place.
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

int WriteAll(int fd, std::string_view bytes) {
  FileSizeSignalBlocked blocked;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The file a name stands for: symbolic links followed, as an open would.
std::string Resolve(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) break;
    std::string to(link.data(), static_cast<std::size_t>(n));
    if (to.front() != '/') {
      const std::size_t slash = path.rfind('/');
      to = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + to;
    }
    path = std::move(to);
  }
  return path;
}

std::string DirectoryOf(const std::string& path, std::size_t slash) {
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The process's umask, read without changing it: a change, however short,
// would reach files other threads create meanwhile.
mode_t CurrentUmask() {
  Fd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (status.get() >= 0) {
    char buffer[4096];
    const ssize_t n = ::read(status.get(), buffer, sizeof buffer - 1);
    if (n > 0) {
      buffer[n] = '\0';
      if (const char* line = std::strstr(buffer, "\nUmask:")) {
        char* end = nullptr;
        const unsigned long mask = std::strtoul(line + 7, &end, 8);
        if (end != line + 7) return static_cast<mode_t>(mask & 0777);
      }
    }
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

}  // namespace

OutputFile::~OutputFile() {
  RemoveTemporary();
  if (out_ >= 0) ::close(out_);
  if (createdTarget_) ::unlink(name_.c_str());
}

void OutputFile::RemoveTemporary() noexcept {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool OutputFile::Prepare() {
  target_ = Resolve(name_);
  // No file name: the open in place reports it.
  if (target_.empty() || target_.back() == '/') return false;
  const std::size_t slash = target_.rfind('/');
#if defined(O_TMPFILE)
  // Unnamed until it is complete: nothing is left behind if the process dies.
  fd_ = ::open(DirectoryOf(target_, slash).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return true;
#endif
  for (int i = 0; i < kNameTries; ++i) {
    std::string name = HiddenName(target_, slash);
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      temporary_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

int OutputFile::Write(std::string_view bytes) { return WriteAll(fd_, bytes); }

void OutputFile::Ready() {
  if (fd_ < 0) {
    OpenInPlace();
    return;
  }
  struct stat st {};
  const bool exists = ::lstat(target_.c_str(), &st) == 0;
  bool inPlace = exists && !(S_ISREG(st.st_mode) && st.st_nlink == 1);
  if (!inPlace) {
    // The replaced file's owner, group and mode; a new file's mode as an
    // open with 0666 would give it.
    struct stat own {};
    if (exists && ::fstat(fd_, &own) == 0 && (own.st_uid != st.st_uid || own.st_gid != st.st_gid))
      inPlace = ::fchown(fd_, st.st_uid, st.st_gid) != 0;
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (!inPlace && ::fchmod(fd_, mode) != 0) ThrowCannotCreate(errno);
  }
  if (!inPlace && temporary_.empty()) {
    // An unnamed file gets its hidden name only now, complete, and the
    // rename after the commit makes it the output file. Without /proc or
    // the right to link an unnamed file, it is copied in place.
    const std::size_t slash = target_.rfind('/');
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    inPlace = true;
    for (int i = 0; i < kNameTries; ++i) {
      std::string name = HiddenName(target_, slash);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          (errno != EEXIST && ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
        temporary_ = std::move(name);
        inPlace = false;
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  if (inPlace) OpenInPlace();
}

void OutputFile::OpenInPlace() {
  // Write-only and not truncated before the commit; a FIFO without a reader
  // fails at once (ENXIO) instead of waiting, and is then written blocking,
  // as a reader expects.
  int fd = ::open(name_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
    createdTarget_ = fd >= 0;
  }
  if (fd < 0) ThrowCannotCreate(errno);
  out_ = fd;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

void OutputFile::BeginInPlace() {
  struct stat st {};
  if (::fstat(out_, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(out_, 0) != 0)
    ThrowNotReplaced(errno);
}

void OutputFile::PutInPlace(std::string_view bytes) {
  if (const int code = WriteAll(out_, bytes)) ThrowNotReplaced(code);
}

void OutputFile::EndInPlace() {
  Fd out(out_);
  out_ = -1;
  if (const int code = out.Close()) ThrowNotReplaced(code);
  createdTarget_ = false;
}

void OutputFile::Replace() {
  if (out_ < 0) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) ThrowNotReplaced(errno);
    temporary_.clear();
    RemoveTemporary();
    return;
  }
  // In place, from the complete temporary copy.
  BeginInPlace();
  const std::unique_ptr<char[]> piece(new char[kCopyPiece]);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, piece.get(), kCopyPiece, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowNotReplaced(errno);
    if (n == 0) break;
    PutInPlace({piece.get(), static_cast<std::size_t>(n)});
    at += n;
  }
  EndInPlace();
}

std::string AbsolutePath(const std::string& fileName) {
  std::string path = fileName;
  if (path.empty() || path.front() != '/') {
    std::vector<char> cwd(4096);
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE || cwd.size() > (1u << 20)) return fileName;
      cwd.resize(cwd.size() * 2);
    }
    path = std::string(cwd.data()) + "/" + path;
  }
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  if (out.empty() || (!fileName.empty() && fileName.back() == '/')) out += '/';
  return out;
}

#else

// ---- Windows ---------------------------------------------------------------

namespace {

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

}  // namespace

OutputFile::~OutputFile() {
  RemoveTemporary();
  if (out_ != nullptr) CloseHandle(static_cast<HANDLE>(out_));
  if (createdTarget_) DeleteFileW(name_.c_str());
}

void OutputFile::RemoveTemporary() noexcept {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
  temporary_.clear();
}

bool OutputFile::Prepare() {
  std::vector<wchar_t> full(32768);
  const DWORD n = GetFullPathNameW(name_.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return false;
  target_.assign(full.data(), n);
  const std::size_t slash = target_.find_last_of(L"\\/");
  for (int i = 0; i < kNameTries; ++i) {
    std::wstring temporary = HiddenName(target_, slash);
    // Shared with nobody while it is written.
    const HANDLE h = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      temporary_ = std::move(temporary);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return false;
}

int OutputFile::Write(std::string_view bytes) { return WriteAll(static_cast<HANDLE>(handle_), bytes); }

void OutputFile::Ready() {
  if (handle_ == nullptr) {
    OpenInPlace();
    return;
  }
  const HANDLE h = static_cast<HANDLE>(handle_);
  handle_ = nullptr;
  if (!CloseHandle(h)) ThrowWriteError(static_cast<int>(GetLastError()));
}

void OutputFile::OpenInPlace() {
  const HANDLE h = CreateFileW(name_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD code = GetLastError();
  if (h == INVALID_HANDLE_VALUE) ThrowCannotCreate(static_cast<int>(code));
  out_ = h;
  createdTarget_ = code != ERROR_ALREADY_EXISTS;
}

void OutputFile::BeginInPlace() {
  const HANDLE h = static_cast<HANDLE>(out_);
  if (GetFileType(h) == FILE_TYPE_DISK && !SetEndOfFile(h))
    ThrowNotReplaced(static_cast<int>(GetLastError()));
}

void OutputFile::PutInPlace(std::string_view bytes) {
  if (const int code = WriteAll(static_cast<HANDLE>(out_), bytes)) ThrowNotReplaced(code);
}

void OutputFile::EndInPlace() {
  Handle out(static_cast<HANDLE>(out_));
  out_ = nullptr;
  if (const int code = out.Close()) ThrowNotReplaced(code);
  createdTarget_ = false;
}

void OutputFile::Replace() {
  if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING))
    ThrowNotReplaced(static_cast<int>(GetLastError()));
  temporary_.clear();
}

std::string AbsolutePath(const std::string& fileName) {
  char buffer[4096];
  DWORD n = GetFullPathNameA(fileName.c_str(), sizeof buffer, buffer, nullptr);
  if (n == 0 || n >= sizeof buffer) return fileName;
  return std::string(buffer, n);
}

#endif

}  // namespace rrdexport
