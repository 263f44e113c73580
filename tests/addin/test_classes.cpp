// Classes registered only in the test build of the add-in, to drive the
// boundary through paths the real class does not take.
#include <new>
#include <stdexcept>

#include "v8napi/registry.h"
#include "v8napi/user_object.h"
#include "v8napi/variant.h"

using namespace v8napi;

namespace {

// The flag lives in the object, so each instance keeps its own value between calls.
class TTestRaiser : public TV8UserObject {
 public:
  bool flag = false;
};

bool Raise(TV8UserObject&, tVariant&, tVariant* params, long count, IAddInDefBase*&) {
  // The first argument comes back as the error message, which lets a test choose the text that
  // crosses the boundary.
  throw std::runtime_error(count > 0 ? VariantToStr(params[0]) : std::string("no parameter"));
}

bool Echo(TV8UserObject& o, tVariant& result, tVariant*, long, IAddInDefBase*&) {
  SetBoolResult(o, result, true);
  return true;
}

bool OutOfMemory(TV8UserObject&, tVariant&, tVariant*, long, IAddInDefBase*&) {
  // bad_alloc is a std::exception but not a runtime_error, so a handler for the latter misses it.
  throw std::bad_alloc();
}

// An int has no what() and matches no std::exception handler; only catch (...) or a handler for
// int takes it.
bool ThrowInt(TV8UserObject&, tVariant&, tVariant*, long, IAddInDefBase*&) { throw 42; }

bool Proc(TV8UserObject&, tVariant*, long, IAddInDefBase*&) { return true; }

bool FlagAccessor(TV8UserObject& o, tVariant& value, bool isRead, IAddInDefBase*&) {
  // The cast holds only because this accessor is registered for TTestRaiser alone.
  auto& self = static_cast<TTestRaiser&>(o);
  if (isRead) {
    SetBoolResult(o, value, self.flag);
    return true;
  }
  // The type is tested before the raw bytes are read, and a refused value leaves the flag as it
  // was.
  if (VariantType(value) != VTYPE_BOOL) throw std::runtime_error("Flag takes a boolean");
  self.flag = value.area[0] != 0;  // any nonzero byte is true
  return true;
}

}  // namespace

void RegisterTestClasses() {
  TClassReg& reg = ClassRegList().AddClass(&CreateObject<TTestRaiser>, u"TestRaiser", u"TTestRaiser");
  reg.AddFunc(u"Raise", u"Поднять", 1, &Raise);
  reg.AddFunc(u"Echo", u"Эхо", 1, &Echo);
  reg.AddFunc(u"OutOfMemory", u"НетПамяти", 0, &OutOfMemory);
  reg.AddFunc(u"ThrowInt", u"БросьЧисло", 0, &ThrowInt);
  reg.AddProc(u"Proc", u"Процедура", 0, &Proc);
  reg.AddProp(u"Flag", u"Флаг", true, true, &FlagAccessor);
  // This property has no accessor function behind it.
  reg.AddProp(u"ReadOnly", u"ТолькоЧтение", true, false, nullptr);
}
