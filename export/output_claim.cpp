/*
 * Tests that the output file can be opened for reading and writing, then closes it at once, so the
 * claim holds no handle. The constructor records in created_ whether it made the file itself, and
 * the destructor deletes by systemName_ only while that flag is set, so a file that was already
 * there stays.
 */
#include "export/output_claim.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "export/output_file.h"
#include "v8napi/text.h"

namespace rrdexport {

namespace {

// The system's text for an error, without trailing blanks, line breaks and periods.
std::string ReasonText(int code) {
#if defined(_WIN32)
  char buffer[1024] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, buffer, sizeof buffer,
                                 nullptr);
  std::string text(buffer, n);
#else
  char buffer[1024] = {};
  // The GNU strerror_r returns the text, which need not be in buffer.
  std::string text = strerror_r(code, buffer, sizeof buffer);
#endif
  // Without the cast, a non-ASCII byte is negative where char is signed and would be cut off as a
  // blank.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

}  // namespace

OutputClaim::OutputClaim(const std::string& fileName) {
#if defined(_WIN32)
  systemName_ = fileName;
  HANDLE file = CreateFileA(systemName_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Read before another call can overwrite it, on success too: OPEN_ALWAYS then reports
  // ERROR_ALREADY_EXISTS for a file it found.
  const DWORD code = GetLastError();
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("Cannot create file \"" + AbsolutePath(fileName) + "\". " +
                             ReasonText(static_cast<int>(code)));
  }
  created_ = code != ERROR_ALREADY_EXISTS;
  CloseHandle(file);
#else
  systemName_ = v8napi::AnsiToUtf8(fileName);
  int fd = ::open(systemName_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // With O_EXCL, a file another process creates between the two opens fails the claim instead of
    // being taken for ours and deleted later.
    fd = ::open(systemName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created_ = fd >= 0;
  }
  if (fd < 0) {
    throw std::runtime_error("Cannot create file \"" + AbsolutePath(fileName) + "\". " +
                             ReasonText(errno));
  }
  ::close(fd);
#endif
}

OutputClaim::~OutputClaim() {
  if (!created_) return;
#if defined(_WIN32)
  DeleteFileA(systemName_.c_str());
#else
  ::unlink(systemName_.c_str());
#endif
}

}  // namespace rrdexport
