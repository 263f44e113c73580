/*
 * Plays the host for an add-in library and records how the add-in behaves. AddIn loads the library
 * and finds its exports; ComponentObject creates one object through them and views it as three
 * interfaces. Attach hands that object a HostConnection, which logs the calls it receives, and a
 * MemoryManager, which tracks each block by address. Params builds argument variants, and
 * TakeString takes over strings the add-in returns. The AddIn, the connection and the memory
 * manager must outlive the object that uses them. Functions the add-in calls swallow exceptions,
 * while host-side functions may throw HostError or std::bad_alloc.
 */
#include "v8host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

namespace v8host {

// ---------------------------------------------------------------------------
// Text

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point up to U+10FFFF that is no surrogate; nothing is checked here. U+1F600 less
// 0x10000 is 0xF600, whose upper bits give D83D and whose low ten bits give DE00.
void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// The thresholds choose the shortest form, and the lead byte carries the bits left over from the
// six-bit groups. U+4E2D takes the three-byte branch and becomes E4 B8 AD. The caller keeps
// surrogates out.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

// Never fails: broken input turns into U+FFFD and decoding goes on. The byte offset of the first
// broken sequence goes to invalidAt, npos if there is none; pass null when the offset does not
// matter.
std::u16string Utf8ToUtf16(std::string_view text, std::size_t* invalidAt) {
  if (invalidAt != nullptr) *invalidAt = std::string_view::npos;
  auto invalid = [&](std::size_t at) {
    // Only the first fault is kept, so later ones do not move the reported offset.
    if (invalidAt != nullptr && *invalidAt == std::string_view::npos) *invalidAt = at;
  };
  std::u16string out;
  // Enough for any input: one to three bytes give one unit, four bytes give two, and a replacement
  // uses up at least one byte.
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, which rules out
    // overlong forms, surrogates and values above U+10FFFF.
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c = 0;
    // Lead bytes C0, C1, F5 to FF and stray continuation bytes match no branch and are replaced
    // one at a time.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
      c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      c = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;
      // ED A0 80 would be the surrogate U+D800. The second byte A0 exceeds 9F, so ED is replaced
      // alone, then A0 and 80 as stray bytes: three replacements, with offset 0 reported.
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      c = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      invalid(i);
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    // The longest valid prefix of a broken sequence becomes one replacement.
    std::size_t taken = 1;
    bool complete = true;
    for (; taken < length; ++taken) {
      if (i + taken >= n) {
        complete = false;
        break;
      }
      const auto b = static_cast<unsigned char>(text[i + taken]);
      // Only the second byte has a narrowed range; later ones take the full 80 to BF.
      const unsigned char low = taken == 1 ? lo : 0x80;
      const unsigned char high = taken == 1 ? hi : 0xBF;
      if (b < low || b > high) {
        complete = false;
        break;
      }
      c = (c << 6) | (b & 0x3F);
    }
    if (complete) {
      AppendUtf16(out, c);
    } else {
      invalid(i);
      out.push_back(static_cast<char16_t>(kReplacement));
    }
    // The byte that broke a sequence is not counted in taken, so it is read again as a possible
    // start: E4 B8 41 gives one U+FFFD and then the letter A. As taken is at least 1, the loop
    // always moves on.
    i += taken;
  }
  return out;
}

// An unpaired surrogate becomes U+FFFD, so the result is always valid UTF-8, but such text does
// not survive a round trip.
std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Undoes the split of AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The
      // extra step of i skips the low half, which would otherwise be replaced as unpaired.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Counts units, not characters, up to the terminator. The text must be terminated; where that is
// in doubt, as in TakeString, the scan has to be bounded by the block instead.
std::size_t WideLength(const WCHAR_T* text) noexcept {
  if (text == nullptr) return 0;
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

namespace {

// Null and empty text give the same result, so callers that must tell them apart test the pointer
// themselves.
std::u16string CopyWide(const WCHAR_T* text) {
  return text == nullptr ? std::u16string() : std::u16string(text, WideLength(text));
}

std::string PointerText(const void* p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}

}  // namespace

// ---------------------------------------------------------------------------
// AddIn

AddIn::AddIn(const std::string& path) : path_(path) {
  // RTLD_NOW makes unresolved functions fail here, where the error can be reported, and not in the
  // middle of a call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    throw HostError("cannot load add-in " + path + ": " + (why ? why : "unknown error"));
  }
  // A constructor that throws never reaches its destructor, so the library is closed by hand
  // before the throw.
  auto resolve = [this](const char* name) {
    ::dlerror();
    void* symbol = ::dlsym(handle_, name);
    if (symbol == nullptr) {
      Close();
      throw HostError("add-in " + path_ + " does not export " + name);
    }
    return symbol;
  };
  getClassNames_ = reinterpret_cast<GetClassNamesFn>(resolve("GetClassNames"));
  getClassObject_ = reinterpret_cast<GetClassObjectFn>(resolve("GetClassObject"));
  destroyObject_ = reinterpret_cast<DestroyObjectFn>(resolve("DestroyObject"));
}

AddIn::~AddIn() { Close(); }

// The source is left with a null handle, so its destructor does not unload the library that now
// belongs to this object. A ComponentObject keeps the address of its AddIn, so do not move one
// that still has live objects.
AddIn::AddIn(AddIn&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      getClassNames_(std::exchange(other.getClassNames_, nullptr)),
      getClassObject_(std::exchange(other.getClassObject_, nullptr)),
      destroyObject_(std::exchange(other.destroyObject_, nullptr)) {}

AddIn& AddIn::operator=(AddIn&& other) noexcept {
  if (this != &other) {
    // The library held so far is unloaded first, so no object or function pointer from it may be
    // in use any more.
    Close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
    getClassNames_ = std::exchange(other.getClassNames_, nullptr);
    getClassObject_ = std::exchange(other.getClassObject_, nullptr);
    destroyObject_ = std::exchange(other.destroyObject_, nullptr);
  }
  return *this;
}

// Can be called repeatedly, since the handle is cleared. The resolved function pointers are not,
// and they must not be called afterwards.
void AddIn::Close() noexcept {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

// Splits at each bar and keeps empty parts: "A|B" gives two names, "A|" gives "A" and an empty
// one. A null or empty answer gives one empty name, so the list is never empty.
std::vector<std::u16string> AddIn::ClassNames() const {
  const std::u16string all = CopyWide(GetClassNames());
  std::vector<std::u16string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = all.find(u'|', start);
    names.push_back(all.substr(start, bar == std::u16string::npos ? bar : bar - start));
    if (bar == std::u16string::npos) break;
    start = bar + 1;
  }
  return names;
}

// ---------------------------------------------------------------------------
// MemoryManager

namespace {

// Number of released blocks held back from the heap. While a block is held its address cannot be
// given out again, so a second free of it is recognised as such.
constexpr std::size_t kQuarantineBlocks = 4096;
constexpr unsigned char kFreshByte = 0xCD;  // new blocks: not zero, on purpose
// Written over a released block before it goes into quarantine, so a late reader sees this pattern
// and not the old content.
constexpr unsigned char kFreedByte = 0xDD;

// Only its address counts: it is not null, yet never a block of the heap.
char refusalMarker;

const char* SideName(MemoryManager::Side side) {
  return side == MemoryManager::Side::AddIn ? "add-in" : "host";
}

}  // namespace

MemoryManager::MemoryManager() = default;

MemoryManager::~MemoryManager() {
  // Blocks nobody released are freed without a word, so Report must be read before this point.
  for (auto& [p, block] : live_) std::free(const_cast<void*>(p));
  for (void* p : quarantine_) std::free(p);
}

void* MemoryManager::RefusalMarker() noexcept { return &refusalMarker; }

// Like Allocate and Release, takes no lock: the caller already holds mutex_.
void MemoryManager::Fault(std::string text) { faults_.push_back(std::move(text)); }

void* MemoryManager::Allocate(std::size_t bytes, Side side) {
  // A request for zero bytes still gets a distinct address, but the block is recorded with size 0.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, kFreshByte, bytes);
  live_[p] = Block{bytes, ++serial_, side};
  return p;
}

// Returns true only if the address is the start of a live block; anything else is recorded as a
// fault and left untouched, so a wrong free cannot damage the heap. Either side may release what
// the other allocated.
bool MemoryManager::Release(const void* memory, Side side) {
  const auto it = live_.find(memory);
  if (it == live_.end()) {
    if (freed_.count(memory) != 0) {
      Fault(std::string("double free of ") + PointerText(memory) + " by the " + SideName(side));
    } else {
      Fault(std::string("free of ") + PointerText(memory) + ", which the host never gave out, by the " +
            SideName(side));
    }
    return false;
  }
  void* p = const_cast<void*>(memory);
  std::memset(p, kFreedByte, it->second.size);
  live_.erase(it);
  quarantine_.push_back(p);
  // quarantine_ keeps the order of release and freed_ allows the lookup; both must hold the same
  // addresses.
  freed_.insert(p);
  if (quarantine_.size() > kQuarantineBlocks) {
    void* oldest = quarantine_.front();
    quarantine_.pop_front();
    // The address leaves the set together with the block, because malloc may now reuse it. A free
    // that comes this late is reported as an address never given out.
    freed_.erase(oldest);
    std::free(oldest);
  }
  return true;
}

// Called by the add-in, so no exception may leave: running out of memory becomes false as well,
// though then the marker is not stored.
bool MemoryManager::AllocMemory(void** memory, unsigned long bytes) {
  try {
    std::lock_guard lock(mutex_);
    if (memory == nullptr) {
      Fault("AllocMemory with a null address");
      return false;
    }
    // Recorded before the decision, so refused requests are in the list too.
    requests_.push_back(bytes);
    bool refuse = refuseAll_;
    // Counts down to a single refusal: after RefuseNth(3) two requests pass, the third is refused,
    // and the counter rests at 0, which means off. Requests refused through refuseAll_ count as
    // well.
    if (refuseIn_ != 0 && --refuseIn_ == 0) refuse = true;
    if (refuse) {
      // The add-in gets the marker and not null, so one that ignores the false result is caught
      // when it frees the pointer or hands it back.
      ++counters_.addInRefused;
      *memory = RefusalMarker();
      return false;
    }
    *memory = Allocate(bytes, Side::AddIn);
    ++counters_.addInAllocs;
    return true;
  } catch (...) {
    return false;
  }
}

void MemoryManager::FreeMemory(void** memory) {
  try {
    std::lock_guard lock(mutex_);
    if (memory == nullptr) {
      Fault("FreeMemory with a null address");
      return;
    }
    // Freeing null is counted but is no fault. As the caller's pointer is cleared below, a second
    // free through the same variable ends here; a double free shows only through another copy of
    // the pointer.
    if (*memory == nullptr) {
      ++counters_.addInNullFrees;
      return;
    }
    if (Release(*memory, Side::AddIn)) ++counters_.addInFrees;
    *memory = nullptr;
  } catch (...) {
  }
}

void MemoryManager::RefuseNth(std::size_t n) {
  std::lock_guard lock(mutex_);
  refuseIn_ = n;
}

void MemoryManager::RefuseAll(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseAll_ = refuse;
}

// Unlike AllocMemory, this ignores the refusal settings and lets std::bad_alloc through.
void* MemoryManager::HostAlloc(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  void* p = Allocate(bytes, Side::Host);
  ++counters_.hostAllocs;
  return p;
}

// The block holds exactly the text and its terminator, so "abc" takes four units. The caller owns
// it and returns it with HostFree, or the add-in with FreeMemory.
WCHAR_T* MemoryManager::HostWideString(std::u16string_view text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(WCHAR_T);
  auto* p = static_cast<WCHAR_T*>(HostAlloc(bytes));
  std::memcpy(p, text.data(), text.size() * sizeof(WCHAR_T));
  p[text.size()] = 0;
  return p;
}

void MemoryManager::HostFree(const void* memory) {
  if (memory == nullptr) return;
  std::lock_guard lock(mutex_);
  if (Release(memory, Side::Host)) ++counters_.hostFrees;
}

// Takes ownership of a string the add-in allocated: the block is released and the copy returned.
// Null gives nullopt, which differs from an empty string. The pointer must be the start of a live
// block.
std::optional<std::u16string> MemoryManager::TakeString(const WCHAR_T* text) {
  if (text == nullptr) return std::nullopt;
  std::size_t size = 0;
  {
    // The lock ends with this scope, before HostFree takes it again.
    std::lock_guard lock(mutex_);
    const auto it = live_.find(text);
    if (it == live_.end()) {
      throw HostError("string handed back at " + PointerText(text) +
                      (text == RefusalMarker() ? " is what a refused allocation left behind"
                                               : " is not a block of host memory"));
    }
    size = it->second.size;
  }
  // The recorded size bounds the search, so a missing terminator is found without reading past the
  // block. A block of 6 bytes with three non-zero units ends with n equal to units.
  const std::size_t units = size / sizeof(WCHAR_T);
  std::size_t n = 0;
  while (n < units && text[n] != 0) ++n;
  if (n == units) {
    // Released before the throw, so that Report does not list the block as a leak on top of this
    // error.
    HostFree(text);
    throw HostError("string handed back in a block of " + std::to_string(size) +
                    " bytes has no NUL inside the block");
  }
  std::u16string copy(text, n);
  HostFree(text);
  return copy;
}

bool MemoryManager::IsLive(const void* memory) const {
  std::lock_guard lock(mutex_);
  return live_.count(memory) != 0;
}

// Gives the size that was asked for. Released blocks and addresses inside a block give nullopt.
std::optional<std::size_t> MemoryManager::BlockSize(const void* memory) const {
  std::lock_guard lock(mutex_);
  const auto it = live_.find(memory);
  if (it == live_.end()) return std::nullopt;
  return it->second.size;
}

std::vector<MemoryManager::Block> MemoryManager::LiveBlocks() const {
  std::lock_guard lock(mutex_);
  std::vector<Block> blocks;
  for (const auto& [p, block] : live_) blocks.push_back(block);
  // Serial numbers rise with each allocation, so this is the order of allocation, whatever the
  // addresses are.
  std::sort(blocks.begin(), blocks.end(),
            [](const Block& a, const Block& b) { return a.serial < b.serial; });
  return blocks;
}

MemoryManager::Counters MemoryManager::Count() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

std::vector<unsigned long> MemoryManager::AllocRequests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> MemoryManager::Faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

// Empty text means that no block is live and no fault was recorded. Blocks of both sides are
// listed, so the host's own must be freed before the check.
std::string MemoryManager::Report() const {
  std::string text;
  for (const Block& block : LiveBlocks()) {
    text += "not freed: block #" + std::to_string(block.serial) + " of " + std::to_string(block.size) +
            " bytes, allocated by the " + SideName(block.allocatedBy) + "\n";
  }
  for (const std::string& fault : Faults()) text += fault + "\n";
  return text;
}

// Live blocks, the quarantine and pending refusals stay as they are: a block allocated before the
// reset still appears in Report.
void MemoryManager::ResetCounters() {
  std::lock_guard lock(mutex_);
  counters_ = Counters{};
  requests_.clear();
  faults_.clear();
}

// ---------------------------------------------------------------------------
// HostConnection

bool HostConnection::AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description,
                              long scode) {
  try {
    // The two flags keep a null text apart from an empty one, which CopyWide makes equal.
    errors_.push_back(Error{code, CopyWide(source), CopyWide(description), scode, source == nullptr,
                            description == nullptr});
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

// Logs the name of a call and passes the fixed answer through. Failing to log is ignored, since an
// exception must not reach the add-in.
template <typename R>
R Note(std::vector<std::string>& calls, const char* name, R answer) {
  try {
    calls.emplace_back(name);
  } catch (...) {
  }
  return answer;
}

}  // namespace

bool HostConnection::Read(WCHAR_T*, tVariant*, long*, WCHAR_T**) { return Note(otherCalls_, "Read", false); }
bool HostConnection::Write(WCHAR_T*, tVariant*) { return Note(otherCalls_, "Write", false); }
bool HostConnection::RegisterProfileAs(WCHAR_T*) { return Note(otherCalls_, "RegisterProfileAs", false); }
bool HostConnection::SetEventBufferDepth(long) { return Note(otherCalls_, "SetEventBufferDepth", false); }
long HostConnection::GetEventBufferDepth() { return Note(otherCalls_, "GetEventBufferDepth", 0L); }
bool HostConnection::ExternalEvent(WCHAR_T*, WCHAR_T*, WCHAR_T*) {
  return Note(otherCalls_, "ExternalEvent", false);
}
void HostConnection::CleanEventBuffer() { Note(otherCalls_, "CleanEventBuffer", 0); }
bool HostConnection::SetStatusLine(WCHAR_T* statusLine) {
  try {
    {
      // The lock is released before the callback runs, so the callback may call StatusCalls. The
      // thread id shows which thread the add-in called from.
      std::lock_guard lock(statusMutex_);
      statusCalls_.push_back(StatusCall{false, CopyWide(statusLine), std::this_thread::get_id()});
    }
    // Null is replaced by an empty text, because ResetStatusLine uses null to tell the callback of
    // a reset. A callback that throws makes the answer false.
    if (onStatusLine) onStatusLine(statusLine == nullptr ? u"" : statusLine);
    return true;
  } catch (...) {
    return false;
  }
}

void HostConnection::ResetStatusLine() {
  try {
    {
      std::lock_guard lock(statusMutex_);
      statusCalls_.push_back(StatusCall{true, {}, std::this_thread::get_id()});
    }
    if (onStatusLine) onStatusLine(nullptr);
  } catch (...) {
  }
}

std::vector<HostConnection::StatusCall> HostConnection::StatusCalls() const {
  std::lock_guard lock(statusMutex_);
  return statusCalls_;
}

void HostConnection::Clear() {
  errors_.clear();
  otherCalls_.clear();
  // The mutex guards the status calls alone; the other two lists are cleared without it.
  std::lock_guard lock(statusMutex_);
  statusCalls_.clear();
}

// ---------------------------------------------------------------------------
// ComponentObject

ComponentObject::ComponentObject(const AddIn& addIn, std::u16string_view className) : addIn_(&addIn) {
  const std::u16string name(className);
  void* object = nullptr;
  // Both signs of success are required, the answer 1 and a non-null object; otherwise construction
  // fails and the destructor never runs.
  const long made = addIn.GetClassObject(name.c_str(), &object);
  if (made != 1 || object == nullptr) {
    throw HostError("GetClassObject(\"" + Utf16ToUtf8(name) + "\") of " + addIn.Path() + " answered " +
                    std::to_string(made) + (object == nullptr ? " with no object" : " with an object"));
  }
  block_ = object;
}

ComponentObject::~ComponentObject() {
  if (block_ != nullptr) Destroy();
}

ComponentObject::ComponentObject(ComponentObject&& other) noexcept
    : addIn_(other.addIn_), block_(std::exchange(other.block_, nullptr)) {}

ComponentObject& ComponentObject::operator=(ComponentObject&& other) noexcept {
  if (this != &other) {
    if (block_ != nullptr) Destroy();
    addIn_ = other.addIn_;
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

IInitDoneBase& ComponentObject::InitDone() const {
  if (block_ == nullptr) throw HostError("component object already destroyed");
  return *static_cast<IInitDoneBase*>(block_);
}

ILanguageExtenderBase& ComponentObject::Language() const {
  if (block_ == nullptr) throw HostError("component object already destroyed");
  // The object starts with three interface bases, each just a virtual table pointer wide, so the
  // second lies one pointer in (8 bytes on a 64-bit system) and Locale's two. The order of the
  // bases in the add-in's class must match.
  return *reinterpret_cast<ILanguageExtenderBase*>(static_cast<char*>(block_) + sizeof(void*));
}

LocaleBase& ComponentObject::Locale() const {
  if (block_ == nullptr) throw HostError("component object already destroyed");
  return *reinterpret_cast<LocaleBase*>(static_cast<char*>(block_) + 2 * sizeof(void*));
}

bool ComponentObject::Attach(HostConnection& connection, MemoryManager& memory) {
  // The platform hands both over as pointers to its interfaces.
  const bool init = InitDone().Init(static_cast<IAddInDefBase*>(&connection));
  // Called even if Init failed, so both steps are always exercised; the result is true only if
  // both succeed.
  const bool mem = InitDone().setMemManager(static_cast<IMemoryManager*>(&memory));
  return init && mem;
}

long ComponentObject::Destroy() {
  // Cleared before the call, so the destructor or a second Destroy does nothing and returns 0. The
  // interface accessors throw from here on.
  void* object = std::exchange(block_, nullptr);
  if (object == nullptr) return 0;
  return addIn_->DestroyObject(&object);
}

// ---------------------------------------------------------------------------
// Values

tVariant EmptyVariant() noexcept {
  tVariant v;
  // Clears every byte, including those the chosen type does not use, so VariantBytes gives the
  // same bytes for equal values.
  std::memset(&v, 0, sizeof v);
  return v;
}

tVariant BoolVariant(bool value) noexcept {
  tVariant v = EmptyVariant();
  v.bVal = value;
  v.vt = VTYPE_BOOL;
  return v;
}

tVariant IntVariant(std::int32_t value) noexcept {
  tVariant v = EmptyVariant();
  v.lVal = value;
  v.vt = VTYPE_I4;
  return v;
}

tVariant HostWideVariant(MemoryManager& memory, std::u16string_view text) {
  tVariant v = EmptyVariant();
  v.wstr.pwstrVal = memory.HostWideString(text);
  // The length leaves out the terminator that HostWideString adds.
  v.wstr.wstrLen = static_cast<std::uint32_t>(text.size());
  v.vt = VTYPE_PWSTR;
  return v;
}

std::vector<unsigned char> VariantBytes(const tVariant& value) {
  std::vector<unsigned char> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

unsigned char BoolByte(const tVariant& value) noexcept {
  unsigned char byte;
  // Reads the raw byte and not the bool member, so a value other than 0 or 1 stays visible.
  std::memcpy(&byte, &value, 1);
  return byte;
}

void ReleaseVariant(MemoryManager& memory, tVariant& value) {
  // The mask drops flag bits above the base type.
  switch (value.vt & 0xFFF) {
    case VTYPE_PSTR:
    case VTYPE_BLOB:
      memory.HostFree(value.str.pstrVal);
      break;
    case VTYPE_PWSTR:
      memory.HostFree(value.wstr.pwstrVal);
      break;
    default:
      break;
  }
  // The emptied variant holds no pointer, so releasing it again does nothing.
  value = EmptyVariant();
}

// Makes a copy of exactly the given length with no terminator: the add-in has to rely on the
// length field. The characters stay at their address when storage_ grows, because only the owning
// pointers move.
char* Params::Keep(std::string_view bytes) {
  auto copy = std::make_unique<char[]>(bytes.size());
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  storage_.push_back(std::move(copy));
  return storage_.back().get();
}

Params& Params::Narrow(std::string_view bytes) {
  tVariant v = EmptyVariant();
  v.str.pstrVal = Keep(bytes);
  v.str.strLen = static_cast<std::uint32_t>(bytes.size());
  v.vt = VTYPE_PSTR;
  values_.push_back(v);
  return *this;
}

Params& Params::Wide(std::u16string_view text) {
  auto copy = std::make_unique<char16_t[]>(text.size());
  std::copy(text.begin(), text.end(), copy.get());
  tVariant v = EmptyVariant();
  // Stays valid after the move below, which hands over the buffer without relocating it.
  v.wstr.pwstrVal = copy.get();
  v.wstr.wstrLen = static_cast<std::uint32_t>(text.size());
  v.vt = VTYPE_PWSTR;
  wideStorage_.push_back(std::move(copy));
  values_.push_back(v);
  return *this;
}

Params& Params::Blob(std::string_view bytes) {
  // Strings and blobs share the pointer and length fields, so only the type tag differs.
  Narrow(bytes);
  values_.back().vt = VTYPE_BLOB;
  return *this;
}

Params& Params::Bool(bool value) {
  values_.push_back(BoolVariant(value));
  return *this;
}

Params& Params::Int(std::int32_t value) {
  values_.push_back(IntVariant(value));
  return *this;
}

// Writes the value in the width of its type at the start of the variant; the bytes behind it stay
// zero. The value must fit the type. An unsupported type throws before anything is added.
Params& Params::Number(TYPEVAR type, double value) {
  tVariant v = EmptyVariant();
  auto put = [&v](auto typed) { std::memcpy(v.area, &typed, sizeof typed); };
  switch (type) {
    case VTYPE_I1: put(static_cast<std::int8_t>(value)); break;
    case VTYPE_I2: put(static_cast<std::int16_t>(value)); break;
    case VTYPE_I4: case VTYPE_INT: put(static_cast<std::int32_t>(value)); break;
    case VTYPE_I8: put(static_cast<std::int64_t>(value)); break;
    case VTYPE_UI1: put(static_cast<std::uint8_t>(value)); break;
    case VTYPE_UI2: put(static_cast<std::uint16_t>(value)); break;
    case VTYPE_UI4: case VTYPE_UINT: put(static_cast<std::uint32_t>(value)); break;
    case VTYPE_UI8: put(static_cast<std::uint64_t>(value)); break;
    case VTYPE_R4: put(static_cast<float>(value)); break;
    case VTYPE_R8: case VTYPE_DATE: put(value); break;
    default: throw HostError("not a numeric type");
  }
  v.vt = type;
  values_.push_back(v);
  return *this;
}

// Avoids the detour through double in Number, which is exact only up to 2^53: 9007199254740993
// would arrive there as 9007199254740992.
Params& Params::Int64(std::int64_t value) {
  tVariant v = EmptyVariant();
  std::memcpy(v.area, &value, sizeof value);
  v.vt = VTYPE_I8;
  values_.push_back(v);
  return *this;
}

// Takes the calendar year and a month from 1: March 2024 is stored as tm_year 124 and tm_mon 2.
// Weekday and day of the year stay 0 and are not computed.
Params& Params::Tm(int year, int month, int day, int hours, int minutes, int seconds) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hours;
  t.tm_min = minutes;
  t.tm_sec = seconds;
  static_assert(sizeof t <= sizeof(tVariant::area));
  tVariant v = EmptyVariant();
  std::memcpy(v.area, &t, sizeof t);
  v.vt = VTYPE_TM;
  values_.push_back(v);
  return *this;
}

Params& Params::Date(double oleDate) { return Number(VTYPE_DATE, oleDate); }

Params& Params::Null() {
  tVariant v = EmptyVariant();
  v.vt = VTYPE_NULL;
  values_.push_back(v);
  return *this;
}

Params& Params::Empty() {
  values_.push_back(EmptyVariant());
  return *this;
}

// Copies only the variant itself: text it points to is not kept here and must outlive the use of
// these parameters.
Params& Params::Raw(const tVariant& value) {
  values_.push_back(value);
  return *this;
}

}  // namespace v8host
