// The three interface tables and their entry points. Every entry is noexcept
// and catches everything: no exception may reach the host.
#include "v8napi/user_object.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "v8napi/registry.h"
#include "v8napi/variant.h"

namespace v8napi {

namespace {

// The source every error is reported under, and the host's codes for it.
constexpr char16_t kErrorSource[] = u"Внешняя компонента";
constexpr unsigned short kAddInFail = 1006;  // ADDIN_E_FAIL
// E_FAIL as the host declares it: a positive value of its long where that is 64-bit.
constexpr HostLong kEFail = static_cast<HostLong>(0x80004005UL);
constexpr char16_t kOutOfMemory[] = u"Out of memory";

// An entry reached through sub-object k finds the object four pointers on.
TV8UserObject& Self(void* subObject) {
  // `subObject` must be the address of one of the table slots in a filled InterfaceBlock; nothing
  // is checked here. In pointer units, slot 1 plus 4 is 5, which is object[1].
  return **reinterpret_cast<TV8UserObject**>(static_cast<char*>(subObject) +
                                             4 * abi::kPointerSize);
}

// Checks the host's number before indexing, so the entries that take a method number need only a
// null test. The class's list keeps ownership of the result.
const TMethReg* Method(const TV8UserObject& o, HostLong n) {
  if (o.ClassReg == nullptr || n < 0 || n >= o.ClassReg->MethCount()) return nullptr;
  return o.ClassReg->Meths[static_cast<std::size_t>(n)].get();
}

// The same rule for properties: null covers an object without a class, a negative number and one
// past the end.
const TPropReg* Property(const TV8UserObject& o, HostLong n) {
  if (o.ClassReg == nullptr || n < 0 || n >= o.ClassReg->PropCount()) return nullptr;
  return o.ClassReg->Props[static_cast<std::size_t>(n)].get();
}

// The messages' encoding of the guarded call running on this thread.
thread_local Encoding messageEncoding = kCodePageEncoding;

// The code page again at both ends of a guarded call.
struct MessageEncodingScope {
  // The variable outlives the call on its thread, so without this reset an encoding chosen by one
  // handler would be applied to the messages of the next.
  MessageEncodingScope() { messageEncoding = kCodePageEncoding; }
  ~MessageEncodingScope() { messageEncoding = kCodePageEncoding; }
  MessageEncodingScope(const MessageEncodingScope&) = delete;
  MessageEncodingScope& operator=(const MessageEncodingScope&) = delete;
};

// Runs a handler; whatever it throws becomes one host error and false.
template <class F>
bool Guarded(TV8UserObject& o, F&& handler) noexcept {
  // Declared outside the try block so that it is still alive in the catch clauses: ReportError
  // must decode the message in the encoding the handler chose, before the destructor resets it.
  const MessageEncodingScope scope;
  try {
    // A handler that returns false without throwing passes that on with no error reported.
    return handler();
  } catch (const std::bad_alloc&) {
    // Comes before std::exception, its base class, which would otherwise catch it and report the
    // library's own wording.
    ReportError(o, "Out of memory");
  } catch (const std::exception& e) {
    ReportError(o, e.what());
  } catch (...) {
    ReportError(o, "Unexpected error inside the add-in");
  }
  return false;
}

// Returns the index of the first item whose alias or name matches, or -1. That index is the number
// the host passes back to Property or Method, so the order of the list must not change between the
// two calls.
template <class Reg>
HostLong FindByName(const std::vector<std::unique_ptr<Reg>>& items, const WCHAR_T* name) {
  WideView wanted = WideFromHost(name);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (SameName(wanted, items[i]->Alias) || SameName(wanted, items[i]->Name))
      return static_cast<HostLong>(i);
  return -1;
}

// Table A: IInitDoneBase.
bool V8_CALL Init(void* self, void* connection) noexcept {
  TV8UserObject& o = Self(self);
  // Stored before DoInit runs, so that an override can already use the connection, for instance
  // through ReportError. An exception from DoInit becomes a plain false without a report.
  o.Connection = static_cast<IAddInDefBase*>(connection);
  try {
    return o.DoInit();
  } catch (...) {
    return false;
  }
}

bool V8_CALL SetMemManager(void* self, void* manager) noexcept {
  TV8UserObject& o = Self(self);
  // Stored first for the same reason: DoSetMemManager may already need host memory.
  o.MemManager = static_cast<IMemoryManager*>(manager);
  try {
    return o.DoSetMemManager();
  } catch (...) {
    return false;
  }
}

HostLong V8_CALL GetInfo(void* self) noexcept {
  try {
    return Self(self).DoGetInfo();
  } catch (...) {
    // The value the base class's DoGetInfo returns, so an override that throws answers like one
    // that was never written.
    return 2000;
  }
}

void V8_CALL Done(void* self) noexcept {
  try {
    Self(self).DoDone();
  } catch (...) {
  }
}

// Table B: ILanguageExtenderBase.
bool V8_CALL RegisterExtensionAs(void* self, WCHAR_T** name) noexcept {
  const TV8UserObject& o = Self(self);
  // Past this test the host's pointer is written in every case: a copy in host memory, or null
  // when there is no class or HostWideStr cannot make the copy. The result is true either way.
  if (name == nullptr) return false;
  *name = o.ClassReg ? HostWideStr(o.MemManager, o.ClassReg->ExtensionName) : nullptr;
  return true;
}

HostLong V8_CALL GetNProps(void* self) noexcept {
  const TV8UserObject& o = Self(self);
  return o.ClassReg ? o.ClassReg->PropCount() : 0;
}

HostLong V8_CALL FindProp(void* self, const WCHAR_T* name) noexcept {
  const TV8UserObject& o = Self(self);
  return o.ClassReg ? FindByName(o.ClassReg->Props, name) : -1;
}

const WCHAR_T* V8_CALL GetPropName(void* self, HostLong number, HostLong alias) noexcept {
  const TV8UserObject& o = Self(self);
  const TPropReg* p = Property(o, number);
  if (p == nullptr) return nullptr;
  // Zero selects the name and any other value the alias. The text is a fresh copy in host memory,
  // or null when there is no manager or the allocation is refused.
  return HostWideStr(o.MemManager, alias == 0 ? p->Name : p->Alias);
}

bool PropCall(void* self, HostLong number, tVariant* value, bool isRead) noexcept {
  TV8UserObject& o = Self(self);
  const TPropReg* p = Property(o, number);
  if (p == nullptr || value == nullptr || (isRead ? !p->Readable : !p->Writable)) return false;
  if (p->Accessor != nullptr)
    return Guarded(o, [&] { return p->Accessor(o, *value, isRead, o.Connection); });
  if (p->Getter == nullptr || !isRead) return false;
  return Guarded(o, [&] {
    p->Getter(o, *value);
    return true;
  });
}

bool V8_CALL GetPropVal(void* self, HostLong number, tVariant* value) noexcept {
  return PropCall(self, number, value, true);
}

bool V8_CALL SetPropVal(void* self, HostLong number, tVariant* value) noexcept {
  return PropCall(self, number, value, false);
}

bool V8_CALL IsPropReadable(void* self, HostLong number) noexcept {
  const TPropReg* p = Property(Self(self), number);
  return p != nullptr && p->Readable;
}

bool V8_CALL IsPropWritable(void* self, HostLong number) noexcept {
  const TPropReg* p = Property(Self(self), number);
  return p != nullptr && p->Writable;
}

HostLong V8_CALL GetNMethods(void* self) noexcept {
  const TV8UserObject& o = Self(self);
  return o.ClassReg ? o.ClassReg->MethCount() : 0;
}

HostLong V8_CALL FindMethod(void* self, const WCHAR_T* name) noexcept {
  const TV8UserObject& o = Self(self);
  return o.ClassReg ? FindByName(o.ClassReg->Meths, name) : -1;
}

const WCHAR_T* V8_CALL GetMethodName(void* self, HostLong number, HostLong alias) noexcept {
  const TV8UserObject& o = Self(self);
  const TMethReg* m = Method(o, number);
  if (m == nullptr) return nullptr;
  return HostWideStr(o.MemManager, alias == 0 ? m->Name : m->Alias);
}

HostLong V8_CALL GetNParams(void* self, HostLong number) noexcept {
  const TMethReg* m = Method(Self(self), number);
  // Zero also answers an unknown number, so it does not prove that the method exists.
  return m ? m->ParamCount : 0;
}

bool V8_CALL GetParamDefValue(void* self, HostLong number, HostLong param,
                              tVariant* value) noexcept {
  const TMethReg* m = Method(Self(self), number);
  // The values are indexed by parameter position. With two stored, parameters 0 and 1 succeed and
  // 2 gives false.
  if (m == nullptr || value == nullptr || param < 0 ||
      static_cast<std::size_t>(param) >= m->DefParams.Values.size())
    return false;
  // A byte-for-byte copy: a pointer inside the default reaches the host as the same pointer, with
  // nothing allocated for it. The previous content of `value` is overwritten, not released.
  std::memcpy(static_cast<void*>(value), &m->DefParams.Values[static_cast<std::size_t>(param)].value,
              sizeof(tVariant));
  return true;
}

bool V8_CALL HasRetVal(void* self, HostLong number) noexcept {
  const TMethReg* m = Method(Self(self), number);
  return m != nullptr && m->HasRetVal;
}

bool V8_CALL CallAsProc(void* self, HostLong number, tVariant* params, HostLong count) noexcept {
  TV8UserObject& o = Self(self);
  const TMethReg* m = Method(o, number);
  if (m == nullptr) return false;
  // Handlers can rely on `count` never being negative, and on it being zero when there is no
  // array.
  if (params == nullptr || count < 0) count = 0;
  // A registered procedure form takes precedence; the function form is used only without one. With
  // neither, the call fails without a report.
  if (m->Proc != nullptr)
    return Guarded(o, [&] { return m->Proc(o, params, count, o.Connection); });
  if (m->Func == nullptr) return false;
  // The platform calls a function used as a statement this way: run it with
  // a scratch result and drop what it returned.
  return Guarded(o, [&] {
    // Initialized so that ClearVariant does not act on leftover stack bytes when Func throws
    // before setting a result.
    tVariant scratch{};
    bool ok = false;
    // Guarded's own catch clauses run after `scratch` is gone, so whatever it holds must be
    // released here. The rethrow lets Guarded still report the error.
    try {
      ok = m->Func(o, scratch, params, count, o.Connection);
    } catch (...) {
      ClearVariant(o, scratch);
      throw;
    }
    // Runs whether Func returned true or false, since a result may have been set in both cases.
    ClearVariant(o, scratch);
    return ok;
  });
}

bool V8_CALL CallAsFunc(void* self, HostLong number, tVariant* result, tVariant* params,
                        HostLong count) noexcept {
  TV8UserObject& o = Self(self);
  const TMethReg* m = Method(o, number);
  if (m == nullptr || result == nullptr) return false;
  if (params == nullptr || count < 0) count = 0;
  if (m->Func == nullptr) {
    // A procedure has no value to give; never hand it the other form's arguments.
    return Guarded(o, [&]() -> bool {
      // Throwing inside Guarded sends the text through ReportError and gives the host false. The
      // name is converted to the code page because the scope has just selected it for reading the
      // message.
      throw std::runtime_error("The method " + WideToAnsi(m->Name) + " does not return a value");
    });
  }
  // Here the result is the host's own record, so unlike the scratch value in CallAsProc it is not
  // cleared afterwards.
  return Guarded(o, [&] { return m->Func(o, *result, params, count, o.Connection); });
}

// Table C: LocaleBase.
void V8_CALL SetLocale(void* self, const WCHAR_T* locale) noexcept {
  TV8UserObject& o = Self(self);
  try {
    // Copied before DoSetLocale so that an override can read the new value from Locale. If the
    // copy throws, the old locale stays and DoSetLocale is not called.
    o.Locale = WideString(WideFromHost(locale));
    o.DoSetLocale();
  } catch (...) {
  }
}

template <class F>
const void* Entry(F f) {
  return reinterpret_cast<const void*>(f);
}

// The process-wide tables; the destructor slots stay null.
struct Tables {
  // The added numbers must match the entry lists in MakeTables, which copies by the size of those
  // lists; a new entry needs a larger array here.
  const void* a[abi::kDestructorSlots + 4];
  const void* b[abi::kDestructorSlots + 16];
  const void* c[abi::kDestructorSlots + 1];
};

Tables MakeTables() {
  Tables t{};
  // The host calls by slot position, so the order in these three lists is part of the binary
  // interface. Swapping two entries would make it call one function with another's arguments.
  const void* a[] = {Entry(&Init), Entry(&SetMemManager), Entry(&GetInfo), Entry(&Done)};
  const void* b[] = {Entry(&RegisterExtensionAs), Entry(&GetNProps),      Entry(&FindProp),
                     Entry(&GetPropName),         Entry(&GetPropVal),     Entry(&SetPropVal),
                     Entry(&IsPropReadable),      Entry(&IsPropWritable), Entry(&GetNMethods),
                     Entry(&FindMethod),          Entry(&GetMethodName),  Entry(&GetNParams),
                     Entry(&GetParamDefValue),    Entry(&HasRetVal),      Entry(&CallAsProc),
                     Entry(&CallAsFunc)};
  const void* c[] = {Entry(&SetLocale)};
  std::memcpy(t.a + abi::kDestructorSlots, a, sizeof a);
  std::memcpy(t.b + abi::kDestructorSlots, b, sizeof b);
  std::memcpy(t.c + abi::kDestructorSlots, c, sizeof c);
  return t;
}

const Tables& ProcessTables() {
  // Built once, on first use, with initialization that is safe across threads. The tables last
  // until the process ends, so blocks can hold plain pointers into them.
  static const Tables tables = MakeTables();
  return tables;
}

}  // namespace

// The block only borrows `object`, which must stay alive as long as the host can call through the
// block.
void InitInterfaceBlock(InterfaceBlock& block, TV8UserObject* object) {
  const Tables& t = ProcessTables();
  std::memset(static_cast<void*>(&block), 0, sizeof block);
  block.tables[0] = t.a;
  block.tables[1] = t.b;
  block.tables[2] = t.c;
  block.reserved = nullptr;
  block.object[0] = block.object[1] = block.object[2] = object;
}

// Changes the calling thread's value only; guarded calls on other threads keep theirs.
void SetMessageEncoding(const Encoding& encoding) { messageEncoding = encoding; }

void ReportError(TV8UserObject& object, std::string_view message) noexcept {
  // Without a connection, as before Init, there is nowhere to send the message and it is dropped.
  if (object.Connection == nullptr) return;
  try {
    // The conversion allocates and may throw. The fallback below is constant text that is already
    // wide, so it needs no conversion.
    WideString wide = TextToWide(message, messageEncoding);
    HostAddError(object.Connection, kAddInFail, kErrorSource, wide.c_str(), kEFail);
  } catch (...) {
    HostAddError(object.Connection, kAddInFail, kErrorSource, kOutOfMemory, kEFail);
  }
}

}  // namespace v8napi
