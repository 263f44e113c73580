#include "export/output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <aclapi.h>
#else
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <linux/stat.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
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
  throw std::runtime_error("Cannot create file \"" + shown_ + "\". " +
                           SystemErrorText(code, encoding_));
}

void OutputFile::ThrowNotReplaced(int code) const {
  throw std::runtime_error("The changes were committed, but the file \"" + shown_ +
                           "\" could not be replaced. " + SystemErrorText(code, encoding_));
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

// Bytes of the temporary file after which their writeback is started.
constexpr std::uint64_t kWritebackStride = std::uint64_t{8} << 20;

// The piece in which a temporary file is copied into a target written in place.
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

}  // namespace

void OutputFile::WriteInPlace(const std::string_view* pieces, std::size_t count) {
  if (!NameHeld()) {
    SaveUnderName(pieces, count);
    return;
  }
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

// The current directory; empty when it cannot be told.
std::string CurrentDirectory() {
  std::vector<char> cwd(4096);
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE || cwd.size() > (1u << 20)) return {};
    cwd.resize(cwd.size() * 2);
  }
  return cwd.data();
}

// `name` against `cwd`, as the system would take it: nothing folded, since
// ".." after a link is not the link's directory.
std::string Joined(const std::string& cwd, const std::string& name) {
  if (name.empty() || name.front() == '/' || cwd.empty()) return name;
  return cwd + "/" + name;
}

// `name` against `cwd`, "." and ".." folded: how messages show it.
std::string Folded(const std::string& cwd, const std::string& name) {
  const std::string path = Joined(cwd, name);
  if (path.empty() || path.front() != '/') return name;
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
  if (out.empty() || name.back() == '/') out += '/';
  return out;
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

// One reading of the current directory serves both names.
OutputFile::OutputFile(std::string fileName, std::u16string name, v8napi::Encoding encoding)
    : encoding_(encoding) {
  const std::string cwd = CurrentDirectory();
  shown_ = Folded(cwd, fileName);
  // File names go to the system in its own encoding, UTF-8.
  name_ = Joined(cwd, v8napi::WideToUtf8(name));
}

OutputFile::~OutputFile() {
  RemoveTemporary();
  if (out_ >= 0) {
    ReleaseReserved();
    ::close(out_);
  }
  if (createdTarget_) ::unlink(target_.c_str());
}

void OutputFile::RemoveTemporary() noexcept {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// statx through the system call: the library loads on C libraries older
// than their wrapper. False where the kernel has none.
bool StatX(const std::string& path, unsigned mask, struct statx& out) {
  return ::syscall(SYS_statx, AT_FDCWD, path.c_str(), 0, mask, &out) == 0;
}

// Whether an inode flag is set: from statx where the file system tells it,
// else through a read-only descriptor (never one for writing, which a
// folder watcher would see closed).
bool HasFlag(const std::string& path, std::uint64_t attribute, int flag) {
  struct statx sx {};
  if (StatX(path, STATX_BASIC_STATS, sx) && (sx.stx_attributes_mask & attribute) == attribute)
    return (sx.stx_attributes & attribute) != 0;
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  int flags = 0;
  return fd.get() >= 0 && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & flag) != 0;
}

// A directory whose names may be added but not removed nor renamed: a
// named temporary file would stay in it, and no rename replaces a file.
bool AppendOnly(const std::string& directory) {
  return HasFlag(directory, STATX_ATTR_APPEND, FS_APPEND_FL);
}

// Whether a file is mounted over `path` (a bind-mounted file, as containers
// mount one-file volumes): a rename over it fails with EBUSY.
bool MountedOver(const std::string& path, const std::string& directory) {
  struct statx file {}, dir {};
  if (!StatX(path, STATX_BASIC_STATS | STATX_MNT_ID, file)) return false;
  if ((file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return (file.stx_mask & STATX_MNT_ID) != 0 && StatX(directory, STATX_MNT_ID, dir) &&
         (dir.stx_mask & STATX_MNT_ID) != 0 && dir.stx_mnt_id != file.stx_mnt_id;
}

// In a sticky directory only the owner of a file or of the directory may
// rename over it.
bool StickyRefuses(const struct stat& file, const std::string& directory) {
  struct stat dir {};
  const uid_t self = ::geteuid();
  return self != 0 && file.st_uid != self && ::stat(directory.c_str(), &dir) == 0 &&
         (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != self;
}

// What `call(buffer, size)` gives whole (an attribute list or value): its
// size asked first, asked again where it grew meanwhile.
template <typename Call>
bool ReadWhole(Call call, std::string& out) {
  for (int i = 0; i < 8; ++i) {
    const ssize_t n = call(nullptr, 0);
    if (n < 0) return false;
    out.resize(static_cast<std::size_t>(n));
    if (n == 0) return true;
    const ssize_t m = call(out.data(), out.size());
    if (m >= 0) {
      out.resize(static_cast<std::size_t>(m));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// The names of an attribute list; a file system without attributes has none.
bool AttributeNames(const std::function<ssize_t(char*, std::size_t)>& list,
                    std::vector<std::string>& names) {
  std::string all;
  if (!ReadWhole(list, all)) return errno == ENOTSUP;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\0', at);
    names.push_back(all.substr(at, end - at));
    at = end == std::string::npos ? all.size() : end + 1;
  }
  return true;
}

// The extended attributes of the file at `path` (its POSIX ACL among them,
// and each namespace the caller may set) given to `temporary`, and those
// the temporary file got of its own that the file lacks (an inherited
// default ACL) taken off. False where one cannot be: the file is then
// written in place and keeps all it has.
bool TakeOverAttributes(const std::string& path, int temporary) {
  std::vector<std::string> theirs, ours;
  if (!AttributeNames([&](char* b, std::size_t n) { return ::listxattr(path.c_str(), b, n); }, theirs) ||
      !AttributeNames([&](char* b, std::size_t n) { return ::flistxattr(temporary, b, n); }, ours))
    return false;
  for (const std::string& name : ours)
    if (std::find(theirs.begin(), theirs.end(), name) == theirs.end() &&
        ::fremovexattr(temporary, name.c_str()) != 0)
      return false;
  std::string value, own;
  for (const std::string& name : theirs) {
    if (!ReadWhole([&](char* b, std::size_t n) { return ::getxattr(path.c_str(), name.c_str(), b, n); },
                   value))
      return false;
    // One both have alike (a security label) is not set: setting it may be refused.
    if (ReadWhole([&](char* b, std::size_t n) { return ::fgetxattr(temporary, name.c_str(), b, n); }, own) &&
        own == value)
      continue;
    if (::fsetxattr(temporary, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

}  // namespace

bool OutputFile::Prepare() {
  target_ = Resolve(name_);
  // No file name: the open in place reports it.
  if (target_.empty() || target_.back() == '/') return false;
  const std::size_t slash = target_.rfind('/');
  const std::string directory = DirectoryOf(target_, slash);
#if defined(O_TMPFILE)
  // Unnamed until it is complete: nothing is left behind if the process dies.
  fd_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return true;
#endif
  // A named one could not be removed again.
  if (AppendOnly(directory)) return false;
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

int OutputFile::Write(std::string_view bytes) {
  if (const int code = WriteAll(fd_, bytes)) return code;
  // Writeback of what was written starts every kWritebackStride bytes
  // rather than at the flush before the commit; where the file system
  // cannot, the flush does it all.
  written_ += bytes.size();
  if (written_ - writtenBack_ >= kWritebackStride) {
    ::sync_file_range(fd_, static_cast<off_t>(writtenBack_),
                      static_cast<off_t>(written_ - writtenBack_), SYNC_FILE_RANGE_WRITE);
    writtenBack_ = written_;
  }
  return 0;
}

void OutputFile::Ready(std::uint64_t size, const std::function<void()>& waiting) {
  struct stat st {};
  const bool exists = ::stat(name_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) ThrowCannotCreate(errno);
  const std::string directory = DirectoryOf(target_, target_.rfind('/'));
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a FIFO takes the document in place; a directory refuses here.
    inPlace_ = true;
  } else {
    // A directory that keeps every name takes no rename: an existing file
    // there is written in place, and a new one is the unnamed temporary
    // file itself, given the name after the commit.
    const bool keepsNames = AppendOnly(directory);
    linkAsTarget_ = keepsNames && !exists && fd_ >= 0 && temporary_.empty();
    inPlace_ = fd_ < 0 || (keepsNames && !linkAsTarget_) ||
               (exists && (st.st_nlink != 1 || MountedOver(name_, directory) ||
                           StickyRefuses(st, directory)));
  }
  if (exists && !inPlace_) {
    // To be replaced: checked without opening it for writing, which a
    // folder watcher would see closed however the call ends. The mode and
    // its ACL, then the flags a rename meets.
    if (::faccessat(AT_FDCWD, name_.c_str(), W_OK, AT_EACCESS) != 0) ThrowCannotCreate(errno);
    if (HasFlag(name_, STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND, FS_IMMUTABLE_FL | FS_APPEND_FL))
      ThrowCannotCreate(EPERM);
    inPlace_ = !TakeOver(st);
  } else if (!inPlace_ && ::fchmod(fd_, 0666 & ~CurrentUmask()) != 0) {
    // A new file's mode as an open with 0666 would give it.
    ThrowCannotCreate(errno);
  }
  // An unnamed temporary file gets its name only after the commit: a failed
  // call adds no name to the directory.
  if (!inPlace_ && temporary_.empty()) inPlace_ = !CanNameTemporary();
  if (inPlace_) {
    if (exists)
      OpenExisting();
    else
      CreateInPlace();
  }
  if (fd_ >= 0) FlushTemporary();
  if (inPlace_) {
    LockInPlace(waiting);
    ReserveInPlace(size);
  }
}

bool OutputFile::TakeOver(const struct stat& st) {
  // Owner and group first: a change of owner clears what the attributes and the mode then set.
  struct stat own {};
  if (::fstat(fd_, &own) != 0) return false;
  if ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) && ::fchown(fd_, st.st_uid, st.st_gid) != 0)
    return false;
  return TakeOverAttributes(name_, fd_) && ::fchmod(fd_, st.st_mode & 07777) == 0;
}

bool OutputFile::CanNameTemporary() const {
  // Without /proc (or the right to link an unnamed file, which only a
  // link can tell) the document is copied in place.
  struct stat self {}, own {};
  return ::stat(("/proc/self/fd/" + std::to_string(fd_)).c_str(), &self) == 0 &&
         ::fstat(fd_, &own) == 0 && self.st_ino == own.st_ino && self.st_dev == own.st_dev;
}

bool OutputFile::NameTemporary() {
  // An unnamed file gets its hidden name once the document is committed,
  // and the rename right after makes it the output file.
  const std::size_t slash = target_.rfind('/');
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int i = 0; i < kNameTries; ++i) {
    std::string name = HiddenName(target_, slash);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno != EEXIST && ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
      temporary_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

void OutputFile::FlushTemporary() {
  // Errors the system defers (a full disk, a quota, an NFS server's) come
  // now, while the call can still roll back, and a crash after the rename
  // finds the new file whole.
  if (::fdatasync(fd_) != 0) ThrowWriteError(errno);
  // Its writable descriptor is closed now, so that it tells its errors and
  // a watcher sees its close before the rename, not after; a read-only one
  // stays for a copy in place. Without /proc, closing a duplicate tells
  // what closing it would, since file systems report on every close.
  const int reader = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_CLOEXEC);
  const int closed = reader >= 0 ? fd_ : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (closed < 0) ThrowWriteError(errno);
  if (reader >= 0) fd_ = reader;
  if (::close(closed) != 0 && errno != EINTR) ThrowWriteError(errno);
}

void OutputFile::OpenExisting() {
  // Write-only and not truncated; a FIFO without a reader fails at once
  // (ENXIO) instead of waiting, and is then written blocking, as a reader
  // expects. A file that may not be written (read-only, immutable,
  // append-only, a directory) is refused here, before the commit.
  const int fd = ::open(name_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) ThrowCannotCreate(errno);
  out_ = fd;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

void OutputFile::CreateInPlace() {
  // Where the name's links lead: a link into a missing directory says so.
  const int fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) ThrowCannotCreate(errno);
  out_ = fd;
  createdTarget_ = true;
}

void OutputFile::LockInPlace(const std::function<void()>& waiting) {
  struct stat st {};
  if (::fstat(out_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Calls writing one file in place take turns: each holds the whole file
  // from before its commit to its last byte. The lock belongs to this
  // descriptor, so two calls of one process exclude each other too. It
  // binds only programs that ask for it.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  while (::fcntl(out_, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    // A file system without locks: written as it comes.
    if (errno != EAGAIN && errno != EACCES) break;
    // The call's deadline still holds while it waits.
    if (waiting) waiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  held_ = true;
  heldDevice_ = static_cast<std::uint64_t>(st.st_dev);
  heldId_ = static_cast<std::uint64_t>(st.st_ino);
}

bool OutputFile::NameHeld() const {
  if (!held_) return true;
  struct stat st {};
  return ::stat(name_.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == heldDevice_ &&
         static_cast<std::uint64_t>(st.st_ino) == heldId_;
}

void OutputFile::ReserveInPlace(std::uint64_t size) {
  struct stat st {};
  if (size == 0 || ::fstat(out_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The blocks for the whole document, taken now with the content as it is:
  // a full disk, a quota or the file-size limit fail the call before the
  // commit. Where the file system cannot do it, the writes take their chance.
  FileSizeSignalBlocked blocked;
  if (::fallocate(out_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) {
    reserved_ = true;
    keptSize_ = static_cast<std::int64_t>(st.st_size);
    keptTime_[0] = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    keptTime_[1] = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return;
  }
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) ThrowWriteError(errno);
}

void OutputFile::ReleaseReserved() noexcept {
  if (!reserved_) return;
  reserved_ = false;
  // A cut at the size the file has frees the blocks taken past its end;
  // its time of change is put back as it was.
  if (::ftruncate(out_, static_cast<off_t>(keptSize_)) == 0) {
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(keptTime_[0]), static_cast<long>(keptTime_[1])}};
    ::futimens(out_, times);
  }
}

void OutputFile::PutInPlace(std::string_view bytes) {
  // Being written over: the room taken stays, whatever happens now.
  reserved_ = false;
  if (const int code = WriteAll(out_, bytes)) ThrowNotReplaced(code);
}

void OutputFile::EndInPlace() {
  // Written over from the start: a longer old content is cut off here.
  struct stat st {};
  if (::fstat(out_, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t end = ::lseek(out_, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(out_, end) != 0) ThrowNotReplaced(errno);
  }
  reserved_ = false;
  // Closing it lets the next call in.
  Fd out(out_);
  out_ = -1;
  if (const int code = out.Close()) ThrowNotReplaced(code);
  createdTarget_ = false;
}

void OutputFile::CopyInPlace() {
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

void OutputFile::SaveUnderName(const std::string_view* pieces, std::size_t count) {
  // The held file is let go as it was; one this call made is now another's name.
  struct stat held {};
  const mode_t mode = ::fstat(out_, &held) == 0 ? (held.st_mode & 07777) : (0666 & ~CurrentUmask());
  ReleaseReserved();
  ::close(out_);
  out_ = -1;
  held_ = false;
  createdTarget_ = false;
  if (fd_ < 0) {
    // The document was held in memory: a temporary file for it now.
    if (!Prepare()) ThrowNotReplaced(errno != 0 ? errno : EACCES);
    for (std::size_t i = 0; i < count; ++i)
      if (const int code = WriteAll(fd_, pieces[i])) ThrowNotReplaced(code);
  } else {
    target_ = Resolve(name_);
  }
  ::fchmod(fd_, mode);
  if (temporary_.empty() && !NameTemporary()) ThrowNotReplaced(errno);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) ThrowNotReplaced(errno);
  temporary_.clear();
  RemoveTemporary();
}

void OutputFile::Replace() {
  if (!NameHeld()) {
    SaveUnderName(nullptr, 0);
    return;
  }
  if (!inPlace_) {
    const bool saved =
        linkAsTarget_
            ? ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd_)).c_str(), AT_FDCWD,
                       target_.c_str(), AT_SYMLINK_FOLLOW) == 0
            : (!temporary_.empty() || NameTemporary()) && ::rename(temporary_.c_str(), target_.c_str()) == 0;
    if (saved) {
      temporary_.clear();
      RemoveTemporary();
      return;
    }
    // The name cannot be given to another file (a mount over it that the
    // check could not see: EBUSY; a file another program made meanwhile),
    // or the unnamed file no name: the copy goes into the file the name
    // leads to.
    const int code = errno;
    const int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) ThrowNotReplaced(code);
    out_ = fd;
    LockInPlace(nullptr);
  }
  CopyInPlace();
  RemoveTemporary();
}

std::string AbsolutePath(const std::string& fileName) {
  return Folded(CurrentDirectory(), fileName);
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

OutputFile::~OutputFile() {
  RemoveTemporary();
  if (out_ != nullptr) {
    ReleaseReserved();
    CloseHandle(static_cast<HANDLE>(out_));
  }
  if (createdTarget_) DeleteFileW(name_.c_str());
}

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
  written_ += bytes.size();
  return WriteAll(static_cast<HANDLE>(handle_), bytes);
}

void OutputFile::Ready(std::uint64_t size, const std::function<void()>& waiting) {
  OpenExisting();
  if (handle_ == nullptr) {
    inPlace_ = true;
    if (out_ == nullptr) CreateInPlace();
    LockInPlace(waiting);
    ReserveInPlace(size);
    return;
  }
  const HANDLE temporary = static_cast<HANDLE>(handle_);
  if (out_ != nullptr) {
    const HANDLE target = static_cast<HANDLE>(out_);
    BY_HANDLE_FILE_INFORMATION info{};
    inPlace_ = inPlace_ || GetFileType(target) != FILE_TYPE_DISK ||
               !GetFileInformationByHandle(target, &info) || info.nNumberOfLinks != 1 ||
               ThroughLink(target, name_) || !TakeOver(target, temporary, info.dwFileAttributes);
  }
  // Errors the system defers come now, while the call can still roll back.
  if (!FlushFileBuffers(temporary)) ThrowWriteError(static_cast<int>(GetLastError()));
  handle_ = nullptr;
  if (!CloseHandle(temporary)) ThrowWriteError(static_cast<int>(GetLastError()));
  if (inPlace_) {
    LockInPlace(waiting);
    ReserveInPlace(size);
  }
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

void OutputFile::LockInPlace(const std::function<void()>& waiting) {
  const HANDLE h = static_cast<HANDLE>(out_);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return;
  // Calls writing one file in place take turns: each holds the file from
  // before its commit to its last byte (the lock goes with the handle). It
  // binds only programs that ask for it.
  for (;;) {
    OVERLAPPED at{};
    at.Offset = kTurnByteLow;
    at.OffsetHigh = kTurnByteHigh;
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
    // A file system without locks: written as it comes.
    if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) break;
    // The call's deadline still holds while it waits.
    if (waiting) waiting();
    Sleep(10);
  }
  held_ = true;
  heldDevice_ = info.dwVolumeSerialNumber;
  heldId_ = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

bool OutputFile::NameHeld() const {
  if (!held_) return true;
  Handle now(CreateFileW(name_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  return now.get() != INVALID_HANDLE_VALUE && GetFileInformationByHandle(now.get(), &info) &&
         info.dwVolumeSerialNumber == heldDevice_ &&
         ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == heldId_;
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

void OutputFile::PutInPlace(std::string_view bytes) {
  // Being written over: the room taken stays, whatever happens now.
  reserved_ = false;
  if (const int code = WriteAll(static_cast<HANDLE>(out_), bytes)) ThrowNotReplaced(code);
}

void OutputFile::EndInPlace() {
  // Written over from the start: a longer old content is cut off here.
  if (GetFileType(static_cast<HANDLE>(out_)) == FILE_TYPE_DISK && !SetEndOfFile(static_cast<HANDLE>(out_)))
    ThrowNotReplaced(static_cast<int>(GetLastError()));
  Handle out(static_cast<HANDLE>(out_));
  out_ = nullptr;
  if (const int code = out.Close()) ThrowNotReplaced(code);
  createdTarget_ = false;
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

void OutputFile::Replace() {
  if (!NameHeld()) {
    SaveUnderName(nullptr, 0);
    return;
  }
  if (!inPlace_) {
    // A file open anywhere, here too, cannot be replaced by a rename.
    if (out_ != nullptr) CloseHandle(static_cast<HANDLE>(out_));
    out_ = nullptr;
    const DWORD code = Move(temporary_, name_);
    if (code == 0) {
      temporary_.clear();
      return;
    }
    // The rename cannot be done (another volume, a program holding the
    // target with delete sharing): the copy is written in place.
    const HANDLE h = CreateFileW(name_.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) ThrowNotReplaced(static_cast<int>(code));
    out_ = h;
    LockInPlace(nullptr);
  }
  CopyInPlace();
  RemoveTemporary();
}

std::string AbsolutePath(const std::string& fileName) {
  char buffer[4096];
  DWORD n = GetFullPathNameA(fileName.c_str(), sizeof buffer, buffer, nullptr);
  if (n == 0 || n >= sizeof buffer) return fileName;
  return std::string(buffer, n);
}

#endif

}  // namespace rrdexport
