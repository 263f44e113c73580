// The platform's side of the Native API on Linux x86-64, as a GCC-compiled
// host process sees it: its value record, its interfaces, and a loader that
// drives an add-in library through its three exports. Declared here on its
// own, so the add-in is checked against the host, not against itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace v8host {

// Host strings are UTF-16 code units; wchar_t is 4 bytes on Linux, so not that.
using WCHAR_T = char16_t;

enum TYPEVAR : std::uint16_t {
  VTYPE_EMPTY = 0,
  VTYPE_NULL = 1,
  VTYPE_I2 = 2,
  VTYPE_I4 = 3,
  VTYPE_R4 = 4,
  VTYPE_R8 = 5,
  VTYPE_DATE = 6,
  VTYPE_TM = 7,
  VTYPE_PSTR = 8,
  VTYPE_INTERFACE = 9,
  VTYPE_ERROR = 10,
  VTYPE_BOOL = 11,
  VTYPE_I1 = 13,
  VTYPE_UI1 = 14,
  VTYPE_UI2 = 15,
  VTYPE_UI4 = 16,
  VTYPE_I8 = 17,
  VTYPE_UI8 = 18,
  VTYPE_INT = 19,
  VTYPE_UINT = 20,
  VTYPE_PWSTR = 22,
  VTYPE_BLOB = 23,
};

struct tNarrowStr {
  char* pstrVal;
  std::uint32_t strLen;  // bytes
};

struct tWideStr {
  WCHAR_T* pwstrVal;
  std::uint32_t wstrLen;  // code units, no terminator counted
};

// The value area is as large as the C library's struct tm.
struct tVariant {
  union {
    std::int32_t lVal;
    bool bVal;
    tNarrowStr str;   // VTYPE_PSTR and VTYPE_BLOB
    tWideStr wstr;    // VTYPE_PWSTR
    void* pInterfaceVal;
    unsigned char area[56];
  };
  std::uint32_t cbElements;
  std::uint16_t vt;
  std::uint16_t reserved;
};

static_assert(sizeof(tVariant) == 64);
static_assert(alignof(tVariant) == 8);
static_assert(offsetof(tVariant, str) == 0 && offsetof(tNarrowStr, strLen) == 8);
static_assert(offsetof(tVariant, wstr) == 0 && offsetof(tWideStr, wstrLen) == 8);
static_assert(offsetof(tVariant, cbElements) == 56);
static_assert(offsetof(tVariant, vt) == 60);
static_assert(sizeof(long) == 8, "the host's long is 64-bit on Linux x86-64");

// The host's interfaces. Each begins with a virtual destructor, which takes
// two table slots under the Itanium ABI; the methods follow in this order.

class IInitDoneBase {
 public:
  virtual ~IInitDoneBase() = default;
  virtual bool Init(void* connection) = 0;
  virtual bool setMemManager(void* memManager) = 0;
  virtual long GetInfo() = 0;
  virtual void Done() = 0;
};

class ILanguageExtenderBase {
 public:
  virtual ~ILanguageExtenderBase() = default;
  virtual bool RegisterExtensionAs(WCHAR_T** extensionName) = 0;
  virtual long GetNProps() = 0;
  virtual long FindProp(const WCHAR_T* name) = 0;
  virtual const WCHAR_T* GetPropName(long num, long alias) = 0;
  virtual bool GetPropVal(long num, tVariant* value) = 0;
  virtual bool SetPropVal(long num, tVariant* value) = 0;
  virtual bool IsPropReadable(long num) = 0;
  virtual bool IsPropWritable(long num) = 0;
  virtual long GetNMethods() = 0;
  virtual long FindMethod(const WCHAR_T* name) = 0;
  virtual const WCHAR_T* GetMethodName(long num, long alias) = 0;
  virtual long GetNParams(long num) = 0;
  virtual bool GetParamDefValue(long num, long param, tVariant* value) = 0;
  virtual bool HasRetVal(long num) = 0;
  virtual bool CallAsProc(long num, tVariant* params, long count) = 0;
  virtual bool CallAsFunc(long num, tVariant* result, tVariant* params, long count) = 0;
};

class LocaleBase {
 public:
  virtual ~LocaleBase() = default;
  virtual void SetLocale(const WCHAR_T* locale) = 0;
};

class IMemoryManager {
 public:
  virtual ~IMemoryManager() = default;
  virtual bool AllocMemory(void** memory, unsigned long bytes) = 0;
  virtual void FreeMemory(void** memory) = 0;
};

class IAddInDefBase {
 public:
  virtual ~IAddInDefBase() = default;
  virtual bool AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description,
                        long scode) = 0;
  virtual bool Read(WCHAR_T* propName, tVariant* value, long* errCode, WCHAR_T** errDescription) = 0;
  virtual bool Write(WCHAR_T* propName, tVariant* value) = 0;
  virtual bool RegisterProfileAs(WCHAR_T* profileName) = 0;
  virtual bool SetEventBufferDepth(long depth) = 0;
  virtual long GetEventBufferDepth() = 0;
  virtual bool ExternalEvent(WCHAR_T* source, WCHAR_T* message, WCHAR_T* data) = 0;
  virtual void CleanEventBuffer() = 0;
  virtual bool SetStatusLine(WCHAR_T* statusLine) = 0;
  virtual void ResetStatusLine() = 0;
};

// Host error levels and status the add-in reports with.
inline constexpr unsigned short ADDIN_E_FAIL = 1006;
inline constexpr long E_FAIL_STATUS = 0x80004005L;

// Any failure of the host itself: a library that does not load, a missing
// export, an object that cannot be made, a string that is not host memory.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Text: UTF-8 <-> UTF-16, without the process locale. Malformed input (bad
// UTF-8 sequences, lone surrogates) becomes U+FFFD.

// `invalidAt`, when given, receives the offset of the first byte that starts
// no valid sequence (npos when there is none).
std::u16string Utf8ToUtf16(std::string_view text, std::size_t* invalidAt = nullptr);
std::string Utf16ToUtf8(std::u16string_view text);

// Length of a NUL-terminated host string, in code units; 0 for a null.
std::size_t WideLength(const WCHAR_T* text) noexcept;

// ---------------------------------------------------------------------------
// The add-in library: loaded for the lifetime of this object.

class AddIn {
 public:
  using GetClassNamesFn = const WCHAR_T* (*)();
  using GetClassObjectFn = long (*)(const WCHAR_T* name, void** object);
  using DestroyObjectFn = long (*)(void** object);

  // Loads the library and resolves its three exports; HostError if either fails.
  explicit AddIn(const std::string& path);
  ~AddIn();
  AddIn(AddIn&& other) noexcept;
  AddIn& operator=(AddIn&& other) noexcept;
  AddIn(const AddIn&) = delete;
  AddIn& operator=(const AddIn&) = delete;

  const std::string& Path() const noexcept { return path_; }

  // The raw exports, exactly as the platform calls them.
  const WCHAR_T* GetClassNames() const { return getClassNames_(); }
  long GetClassObject(const WCHAR_T* name, void** object) const { return getClassObject_(name, object); }
  long DestroyObject(void** object) const { return destroyObject_(object); }

  // The class names, split at "|".
  std::vector<std::u16string> ClassNames() const;

 private:
  void Close() noexcept;

  std::string path_;
  void* handle_ = nullptr;
  GetClassNamesFn getClassNames_ = nullptr;
  GetClassObjectFn getClassObject_ = nullptr;
  DestroyObjectFn destroyObject_ = nullptr;
};

// ---------------------------------------------------------------------------
// The host's memory manager. Every block is tracked: it can refuse chosen
// allocations, and it notices double frees, frees of memory it never gave
// out, and blocks never given back.

class MemoryManager final : public IMemoryManager {
 public:
  enum class Side { AddIn, Host };

  struct Block {
    std::size_t size;
    std::uint64_t serial;  // order of allocation, from 1
    Side allocatedBy;
  };

  MemoryManager();
  ~MemoryManager() override;
  MemoryManager(const MemoryManager&) = delete;
  MemoryManager& operator=(const MemoryManager&) = delete;

  // The add-in's side.
  bool AllocMemory(void** memory, unsigned long bytes) override;
  void FreeMemory(void** memory) override;

  // Refusal of the add-in's AllocMemory calls: the nth call from now (1 = the
  // next one) fails, or every call fails until switched off.
  void RefuseNth(std::size_t n);
  void RefuseAll(bool refuse);
  // What a refused AllocMemory leaves in *memory: a valid address that is no
  // block, so an add-in that uses it anyway shows up as a foreign pointer.
  static void* RefusalMarker() noexcept;

  // The host's side: memory the host itself hands to the add-in (a value the
  // add-in is expected to free) and memory the host frees after a call.
  void* HostAlloc(std::size_t bytes);
  WCHAR_T* HostWideString(std::u16string_view text);  // NUL-terminated copy
  void HostFree(const void* memory);

  // Copies a string the add-in handed back and frees it, as the host does.
  // A null gives nullopt; a pointer that is no live block, or a block without
  // a NUL code unit inside it, is a HostError.
  std::optional<std::u16string> TakeString(const WCHAR_T* text);

  // Facts about the blocks.
  bool IsLive(const void* memory) const;
  std::optional<std::size_t> BlockSize(const void* memory) const;
  std::vector<Block> LiveBlocks() const;  // ordered by serial

  struct Counters {
    std::size_t addInAllocs = 0;     // AllocMemory calls that gave a block
    std::size_t addInRefused = 0;    // AllocMemory calls refused
    std::size_t addInFrees = 0;      // FreeMemory calls that freed a block
    std::size_t addInNullFrees = 0;  // FreeMemory with a null pointer (harmless, but noted)
    std::size_t hostAllocs = 0;
    std::size_t hostFrees = 0;
  };
  Counters Count() const;
  // Sizes asked for by the add-in's AllocMemory calls, refused ones included.
  std::vector<unsigned long> AllocRequests() const;
  // Double frees and foreign pointers, from either side, in order, readable.
  std::vector<std::string> Faults() const;
  // Live blocks and faults, readable; empty when everything was given back once.
  std::string Report() const;
  // Forgets the history and the counters; live blocks stay tracked.
  void ResetCounters();

 private:
  void* Allocate(std::size_t bytes, Side side);        // lock held
  bool Release(const void* memory, Side side);          // lock held; false on a fault
  void Fault(std::string text);                          // lock held

  mutable std::mutex mutex_;
  std::map<const void*, Block> live_;
  // Freed blocks stay reserved for a while, so a second free of the same
  // address is told apart from a free of memory never given out.
  std::deque<void*> quarantine_;
  std::set<const void*> freed_;
  std::uint64_t serial_ = 0;
  std::size_t refuseIn_ = 0;  // 0 = off
  bool refuseAll_ = false;
  Counters counters_;
  std::vector<unsigned long> requests_;
  std::vector<std::string> faults_;
};

// ---------------------------------------------------------------------------
// The host's connection object: records every error the add-in reports.

class HostConnection final : public IAddInDefBase {
 public:
  struct Error {
    unsigned short code;
    std::u16string source;
    std::u16string description;
    long scode;
    bool sourceNull;
    bool descriptionNull;
  };

  bool AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description,
                long scode) override;

  // Never used by the add-in; recorded when they are.
  bool Read(WCHAR_T* propName, tVariant* value, long* errCode, WCHAR_T** errDescription) override;
  bool Write(WCHAR_T* propName, tVariant* value) override;
  bool RegisterProfileAs(WCHAR_T* profileName) override;
  bool SetEventBufferDepth(long depth) override;
  long GetEventBufferDepth() override;
  bool ExternalEvent(WCHAR_T* source, WCHAR_T* message, WCHAR_T* data) override;
  void CleanEventBuffer() override;
  // Recorded with the thread that made them, and passed to `onStatusLine`.
  bool SetStatusLine(WCHAR_T* statusLine) override;
  void ResetStatusLine() override;

  struct StatusCall {
    bool reset;          // ResetStatusLine; else SetStatusLine with `text`
    std::u16string text;
    std::thread::id thread;
  };
  std::vector<StatusCall> StatusCalls() const;
  // Null, or called for each status line call (reset: null text).
  std::function<void(const char16_t* text)> onStatusLine;

  const std::vector<Error>& Errors() const noexcept { return errors_; }
  const std::vector<std::string>& OtherCalls() const noexcept { return otherCalls_; }
  void Clear();

 private:
  std::vector<Error> errors_;
  std::vector<std::string> otherCalls_;
  mutable std::mutex statusMutex_;
  std::vector<StatusCall> statusCalls_;
};

// ---------------------------------------------------------------------------
// One component object, from GetClassObject to DestroyObject. The host sees
// it as three interface sub-objects at offsets 0, 8 and 16.

class ComponentObject {
 public:
  // HostError when GetClassObject does not answer 1 with a non-null object.
  ComponentObject(const AddIn& addIn, std::u16string_view className);
  ~ComponentObject();
  ComponentObject(ComponentObject&& other) noexcept;
  ComponentObject& operator=(ComponentObject&& other) noexcept;
  ComponentObject(const ComponentObject&) = delete;
  ComponentObject& operator=(const ComponentObject&) = delete;

  void* Block() const noexcept { return block_; }
  IInitDoneBase& InitDone() const;
  ILanguageExtenderBase& Language() const;
  LocaleBase& Locale() const;

  // Init, then setMemManager, as the platform does; true when both say true.
  bool Attach(HostConnection& connection, MemoryManager& memory);

  // DestroyObject now; its answer. The object is gone afterwards.
  long Destroy();

 private:
  const AddIn* addIn_ = nullptr;
  void* block_ = nullptr;
};

// ---------------------------------------------------------------------------
// Values the host passes in. The parameter array and the text behind it are
// owned by the host; the add-in only reads them.

class Params {
 public:
  Params() = default;
  Params(Params&&) noexcept = default;
  Params& operator=(Params&&) noexcept = default;

  // Bytes copied as they are, no terminator: strLen is the size of the text.
  Params& Narrow(std::string_view bytes);
  // UTF-16 copied as it is, no terminator: wstrLen is the number of code units.
  Params& Wide(std::u16string_view text);
  Params& Blob(std::string_view bytes);
  Params& Bool(bool value);
  Params& Int(std::int32_t value);
  Params& Empty();
  // A number of any of the host's numeric types (`type`), written into the
  // value area as that type.
  Params& Number(TYPEVAR type, double value);
  Params& Int64(std::int64_t value);
  // The C library's struct tm, as the platform passes a date.
  Params& Tm(int year, int month, int day, int hours, int minutes, int seconds);
  Params& Date(double oleDate);
  Params& Null();
  // A record made by hand, for inputs no helper makes (odd pointers, lengths).
  Params& Raw(const tVariant& value);

  tVariant* Data() noexcept { return values_.empty() ? nullptr : values_.data(); }
  long Count() const noexcept { return static_cast<long>(values_.size()); }
  tVariant& operator[](std::size_t i) { return values_.at(i); }

 private:
  char* Keep(std::string_view bytes);

  std::vector<tVariant> values_;
  // Each copy in its own allocation, so its address survives growth.
  std::vector<std::unique_ptr<char[]>> storage_;
  std::vector<std::unique_ptr<char16_t[]>> wideStorage_;
};

// A zeroed record: the type is empty.
tVariant EmptyVariant() noexcept;
tVariant BoolVariant(bool value) noexcept;
tVariant IntVariant(std::int32_t value) noexcept;
// A wide string in host memory, as a result slot may hold before a call.
tVariant HostWideVariant(MemoryManager& memory, std::u16string_view text);

// The 64 bytes of a record, for checks of what the add-in wrote.
std::vector<unsigned char> VariantBytes(const tVariant& value);
// Byte 0, the boolean as the add-in wrote it.
unsigned char BoolByte(const tVariant& value) noexcept;

// The host releasing a value after a call: strings and blobs are freed
// through the host's memory manager, and the record becomes empty.
void ReleaseVariant(MemoryManager& memory, tVariant& value);

}  // namespace v8host
