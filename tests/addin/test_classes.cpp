// Classes registered only in the test build of the add-in, to drive the
// boundary through paths the real class does not take.
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "export/row_stages.h"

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

// RRD_TEST_ROW_STAGES: how this library instance hands rows on, as
// comma-separated words: rows=N (batches of N rows), one (one stage only),
// delay=MS (the formatter waits so long per row).
void TuneRowStages() {
  const char* text = std::getenv("RRD_TEST_ROW_STAGES");
  if (text == nullptr) return;
  rrdexport::StageTuning& tuning = rrdexport::Tuning();
  const std::string words = text;
  for (std::size_t at = 0; at < words.size();) {
    std::size_t end = words.find(',', at);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(at, end - at);
    at = end + 1;
    if (word == "one") tuning.oneStage = true;
    else if (word.rfind("rows=", 0) == 0) tuning.batchRows = std::stoul(word.substr(5));
    else if (word.rfind("delay=", 0) == 0) tuning.rowDelay = std::chrono::milliseconds(std::stoul(word.substr(6)));
  }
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
  reg.AddProp(u"ReadOnly", u"ТолькоЧтение", true, false, nullptr);
  TuneRowStages();
}
