/*
 * Collects the text of a document in one growing memory block and, separately, writes bytes to a
 * file. Append makes room through Grow, which gets its memory from a platform's pair of Resize and
 * Release: remapped pages on Linux, the C heap elsewhere. SaveToFile does not depend on the buffer
 * and takes any bytes; its own failures become runtime_error exceptions, and a file that cannot be
 * created is reported with its absolute path and the system's reason.
 */
#include "export/document.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "v8napi/text.h"

namespace rrdexport {

namespace {

#if defined(__linux__)
// The block is mapped directly and grows by remapping, in steps of 2 MB that
// are marked for huge pages: one page fault per 2 MB written instead of one
// per 4 KB. Without huge pages everything works the same, only slower.
constexpr std::size_t kStep = std::size_t{2} << 20;

// Keeps the contents but may move the block, so earlier pointers into it end here. On failure the
// old block is still mapped and still the caller's.
char* Resize(char* data, std::size_t oldCapacity, std::size_t capacity) {
  void* p = data == nullptr
                ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : ::mremap(data, oldCapacity, capacity, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw std::bad_alloc();
  ::madvise(p, capacity, MADV_HUGEPAGE);  // a hint; its failure changes nothing
  return static_cast<char*>(p);
}

void Release(char* data, std::size_t capacity) noexcept {
  if (data != nullptr) ::munmap(data, capacity);
}
#else
constexpr std::size_t kStep = 65536;

char* Resize(char* data, std::size_t /*oldCapacity*/, std::size_t capacity) {
  void* p = std::realloc(data, capacity);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<char*>(p);
}

void Release(char* data, std::size_t /*capacity*/) noexcept { std::free(data); }
#endif

}  // namespace

DocumentBuffer::~DocumentBuffer() { Release(data_, capacity_); }

// Makes room for `more` bytes past size_. With steps of 2 MB, a full block of 2 MB asked for one
// more byte goes to 3 MB and is then rounded up to 4 MB.
void DocumentBuffer::Grow(std::size_t more) {
  constexpr std::size_t kMax = static_cast<std::size_t>(-1) / 2;
  // Tested by subtraction, because size_ + more could wrap around.
  if (more > kMax - size_) throw std::bad_alloc();
  const std::size_t needed = size_ + more;
  // Half as much again each time, in whole steps.
  std::size_t capacity = capacity_ < kStep ? kStep : capacity_;
  while (capacity < needed) capacity = capacity > kMax / 3 * 2 ? needed : capacity + capacity / 2;
  capacity = (capacity + kStep - 1) / kStep * kStep;
  // Resize may throw; the members change only once it has returned, so the buffer keeps its old
  // block and contents.
  data_ = Resize(data_, capacity_, capacity);
  capacity_ = capacity;
}

// `bytes` must not point into this buffer, since Grow may move the block before the copy.
void DocumentBuffer::Append(std::string_view bytes) {
  if (bytes.empty()) return;  // the block may not exist yet: no copy from or to nothing
  if (bytes.size() > capacity_ - size_) Grow(bytes.size());
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void DocumentBuffer::AppendLine(std::string_view line) {
  Append(line);
  Append("\r\n");
}

namespace {

// The system's text for an error, without trailing blanks, line breaks and periods.
std::string SystemErrorText(int code) {
#if defined(_WIN32)
  char buffer[1024] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n);
#else
  char buffer[1024] = {};
  std::string text = strerror_r(code, buffer, sizeof buffer);
#endif
  // The cast keeps bytes from 0x80 up, such as Cyrillic letters, from counting as negative and
  // being trimmed where char is signed.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

// `code` arrives by value, so the calls that build the path cannot overwrite the error before its
// text is looked up.
[[noreturn]] void CannotCreate(const std::string& fileName, int code) {
  throw std::runtime_error("Cannot create file \"" + AbsolutePath(fileName) + "\". " +
                           SystemErrorText(code));
}

[[noreturn]] void WriteError() { throw std::runtime_error("Stream write error"); }

}  // namespace

// The POSIX branch works on the text alone: symbolic links are not followed and the file need not
// exist. /a/./b/../c/ becomes /a/c/, and a ".." at the root is dropped. Where the current
// directory cannot be had, the name comes back unchanged.
std::string AbsolutePath(const std::string& fileName) {
#if defined(_WIN32)
  char buffer[4096];
  DWORD n = GetFullPathNameA(fileName.c_str(), sizeof buffer, buffer, nullptr);
  if (n == 0 || n >= sizeof buffer) return fileName;
  return std::string(buffer, n);
#else
  std::string path = fileName;
  if (path.empty() || path.front() != '/') {
    std::vector<char> cwd(4096);
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE || cwd.size() > (1u << 20)) return fileName;
      cwd.resize(cwd.size() * 2);
    }
    path = std::string(cwd.data()) + "/" + path;
  }
  // These views point into `path`, which must stay unchanged until `out` is built.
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
#endif
}

// Replaces an existing file; empty `bytes` leave an empty one.
void SaveToFile(const std::string& fileName, std::string_view bytes) {
#if defined(_WIN32)
  HANDLE file = CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) CannotCreate(fileName, static_cast<int>(GetLastError()));
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    // Success with zero bytes written counts as an error too, or the loop would not end.
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
      CloseHandle(file);
      WriteError();
    }
    bytes.remove_prefix(written);
  }
  if (!CloseHandle(file)) WriteError();
#else
  // File names go to the system in its own encoding, UTF-8.
  const std::string systemName = v8napi::AnsiToUtf8(fileName);
  int fd = ::open(systemName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) CannotCreate(fileName, errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      WriteError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only on close, so its result counts as well.
  if (::close(fd) != 0) WriteError();
#endif
}

}  // namespace rrdexport
