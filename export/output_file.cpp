// The output file, what both systems share: the messages, the temporary
// file's name and the order of the steps. The steps themselves are in
// output_file_posix.cpp and output_file_win.cpp.
#include "export/output_file.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <thread>

#include "export/output_file_detail.h"
#include "v8napi/text.h"

namespace rrdexport {

namespace {

// The system's text for an error, without trailing blanks, line breaks and periods.
std::string SystemErrorText(int code, const v8napi::Encoding& encoding) {
  std::string text = detail::SystemText(code, encoding);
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

std::string detail::RandomSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = static_cast<std::uint64_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (counter.fetch_add(1) << 48) ^ (ProcessId() << 24);
  // splitmix64
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  std::string out;
  for (int i = 0; i < 8; ++i, x >>= 5) out += "0123456789abcdefghijklmnopqrstuv"[x & 31];
  return out;
}

OutputFile::~OutputFile() {
  RemoveTemporary();
  if (TargetOpen()) {
    ReleaseReserved();
    CloseTarget();
  }
  if (createdTarget_) RemoveCreatedTarget();
}

void OutputFile::Ready(std::uint64_t size, const std::function<void()>& waiting) {
  ChooseRoute();
  if (TemporaryOpen()) FlushTemporary();
  if (inPlace_) {
    LockInPlace(waiting);
    ReserveInPlace(size);
  }
}

void OutputFile::Replace() {
  if (!NameHeld()) {
    SaveUnderName(nullptr, 0);
    return;
  }
  if (!inPlace_) {
    int code = 0;
    if (RenameOver(code)) {
      temporary_.clear();
      RemoveTemporary();
      return;
    }
    // The rename cannot be done: the copy goes into the file the name leads to.
    OpenForCopy(code);
    LockInPlace(nullptr);
  }
  CopyInPlace();
  RemoveTemporary();
}

void OutputFile::WriteInPlace(const std::string_view* pieces, std::size_t count) {
  if (!NameHeld()) {
    SaveUnderName(pieces, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) PutInPlace(pieces[i]);
  EndInPlace();
}

void OutputFile::LockInPlace(const std::function<void()>& waiting) {
  std::uint64_t device = 0, id = 0;
  if (!TargetIdentity(device, id)) return;
  // Calls writing one file in place take turns: each holds the file from
  // before its commit to its last byte. It binds only programs that ask for it.
  while (TargetLockBusy()) {
    // The call's deadline still holds while it waits.
    if (waiting) waiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  held_ = true;
  heldDevice_ = device;
  heldId_ = id;
}

bool OutputFile::NameHeld() const {
  if (!held_) return true;
  std::uint64_t device = 0, id = 0;
  return NameIdentity(device, id) && device == heldDevice_ && id == heldId_;
}

void OutputFile::PutInPlace(std::string_view bytes) {
  // Being written over: the room taken stays, whatever happens now.
  reserved_ = false;
  if (const int code = WriteTarget(bytes)) ThrowNotReplaced(code);
}

void OutputFile::EndInPlace() {
  // Written over from the start: a longer old content is cut off here.
  if (const int code = CutTarget()) ThrowNotReplaced(code);
  reserved_ = false;
  // Closing it lets the next call in.
  if (const int code = CloseTarget()) ThrowNotReplaced(code);
  createdTarget_ = false;
}

}  // namespace rrdexport
