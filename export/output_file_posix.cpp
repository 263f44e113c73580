// The output file on POSIX systems: the temporary file unnamed where the
// file system can, the replaced file's owner, mode and extended attributes
// kept, the target written in place held by an open file description lock.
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

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "export/output_file.h"
#include "export/output_file_detail.h"
#include "v8napi/text.h"

namespace rrdexport {

std::string detail::SystemText(int code, const v8napi::Encoding&) {
  char buffer[1024] = {};
  return strerror_r(code, buffer, sizeof buffer);
}

std::uint64_t detail::ProcessId() { return static_cast<std::uint64_t>(::getpid()); }

namespace {

using detail::HiddenName;
using detail::kCopyPiece;
using detail::kNameTries;

// The name under which /proc reaches an open descriptor of this process.
std::string SelfPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Bytes of the temporary file after which their writeback is started.
constexpr std::uint64_t kWritebackStride = std::uint64_t{8} << 20;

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

bool OutputFile::TargetOpen() const { return out_ >= 0; }

void OutputFile::RemoveCreatedTarget() noexcept { ::unlink(target_.c_str()); }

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

// The replaced file's (`st`, at `path`) owner, group, attributes and mode
// given to the temporary file; false where one cannot be.
bool TakeOver(const std::string& path, int temporary, const struct stat& st) {
  // Owner and group first: a change of owner clears what the attributes and the mode then set.
  struct stat own {};
  if (::fstat(temporary, &own) != 0) return false;
  if ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) &&
      ::fchown(temporary, st.st_uid, st.st_gid) != 0)
    return false;
  return TakeOverAttributes(path, temporary) && ::fchmod(temporary, st.st_mode & 07777) == 0;
}

// Whether the unnamed temporary file can be given a name.
bool CanName(int temporary) {
  // Without /proc (or the right to link an unnamed file, which only a
  // link can tell) the document is copied in place.
  struct stat self {}, own {};
  return ::stat(SelfPath(temporary).c_str(), &self) == 0 &&
         ::fstat(temporary, &own) == 0 && self.st_ino == own.st_ino && self.st_dev == own.st_dev;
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

void OutputFile::ChooseRoute() {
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
    inPlace_ = !TakeOver(name_, fd_, st);
  } else if (!inPlace_ && ::fchmod(fd_, 0666 & ~CurrentUmask()) != 0) {
    // A new file's mode as an open with 0666 would give it.
    ThrowCannotCreate(errno);
  }
  // An unnamed temporary file gets its name only after the commit: a failed
  // call adds no name to the directory.
  if (!inPlace_ && temporary_.empty()) inPlace_ = !CanName(fd_);
  if (inPlace_) {
    if (exists)
      OpenExisting();
    else
      CreateInPlace();
  }
}

bool OutputFile::TemporaryOpen() const { return fd_ >= 0; }

bool OutputFile::NameTemporary() {
  // An unnamed file gets its hidden name once the document is committed,
  // and the rename right after makes it the output file.
  const std::size_t slash = target_.rfind('/');
  const std::string self = SelfPath(fd_);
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
  const int reader = ::open(SelfPath(fd_).c_str(), O_RDONLY | O_CLOEXEC);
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

namespace {

// A file's device and inode, as the held file is told by.
bool Identity(const struct stat& st, std::uint64_t& device, std::uint64_t& id) {
  device = static_cast<std::uint64_t>(st.st_dev);
  id = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

}  // namespace

bool OutputFile::TargetIdentity(std::uint64_t& device, std::uint64_t& id) const {
  struct stat st {};
  return ::fstat(out_, &st) == 0 && S_ISREG(st.st_mode) && Identity(st, device, id);
}

bool OutputFile::NameIdentity(std::uint64_t& device, std::uint64_t& id) const {
  struct stat st {};
  return ::stat(name_.c_str(), &st) == 0 && Identity(st, device, id);
}

bool OutputFile::TargetLockBusy() {
  // The whole file. The lock belongs to this descriptor, so two calls of
  // one process exclude each other too.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(out_, F_OFD_SETLK, &lock) == 0) return false;
    if (errno != EINTR) break;
  }
  // A file system without locks: written as it comes.
  return errno == EAGAIN || errno == EACCES;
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

int OutputFile::WriteTarget(std::string_view bytes) { return WriteAll(out_, bytes); }

int OutputFile::CutTarget() {
  struct stat st {};
  if (::fstat(out_, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t end = ::lseek(out_, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(out_, end) != 0) return errno;
  }
  return 0;
}

int OutputFile::CloseTarget() noexcept {
  Fd out(out_);
  out_ = -1;
  return out.Close();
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

bool OutputFile::RenameOver(int& code) {
  const bool saved =
      linkAsTarget_
          ? ::linkat(AT_FDCWD, SelfPath(fd_).c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0
          : (!temporary_.empty() || NameTemporary()) && ::rename(temporary_.c_str(), target_.c_str()) == 0;
  // The name cannot be given to another file (a mount over it that the
  // check could not see: EBUSY; a file another program made meanwhile), or
  // the unnamed file no name.
  if (!saved) code = errno;
  return saved;
}

void OutputFile::OpenForCopy(int code) {
  const int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) ThrowNotReplaced(code);
  out_ = fd;
}

std::string AbsolutePath(const std::string& fileName) {
  return Folded(CurrentDirectory(), fileName);
}

}  // namespace rrdexport
