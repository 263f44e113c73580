/*
 * Builds the tables of classes, methods and properties. AddFunc and AddProc go through AddMethod,
 * AddReadOnlyProp through AddProp, and each record is appended on the heap and returned by
 * reference for further setup. Nothing here locks or looks for duplicate names.
 */
#include "v8napi/registry.h"

namespace v8napi {

TMethReg& TClassReg::AddMethod(WideView name, WideView alias, long paramCount, FuncHandler func,
                               ProcHandler proc, bool hasRetVal) {
  auto m = std::make_unique<TMethReg>();
  m->Name = WideString(name);
  m->Alias = WideString(alias);
  m->HasRetVal = hasRetVal;
  m->ParamCount = paramCount;
  m->Func = func;
  m->Proc = proc;
  Meths.push_back(std::move(m));
  // The vector holds pointers, so this reference stays valid when later additions make it grow.
  return *Meths.back();
}

TMethReg& TClassReg::AddFunc(WideView name, WideView alias, long paramCount, FuncHandler handler) {
  return AddMethod(name, alias, paramCount, handler, nullptr, true);
}

TMethReg& TClassReg::AddProc(WideView name, WideView alias, long paramCount, ProcHandler handler) {
  return AddMethod(name, alias, paramCount, nullptr, handler, false);
}

TPropReg& TClassReg::AddProp(WideView name, WideView alias, bool readable, bool writable,
                             PropAccessor accessor) {
  auto p = std::make_unique<TPropReg>();
  p->Name = WideString(name);
  p->Alias = WideString(alias);
  p->Readable = readable;
  p->Writable = writable;
  p->Accessor = accessor;
  Props.push_back(std::move(p));
  return *Props.back();
}

TPropReg& TClassReg::AddReadOnlyProp(WideView name, WideView alias, PropGetter getter) {
  TPropReg& p = AddProp(name, alias, true, false, nullptr);
  p.Getter = getter;
  return p;
}

TClassReg& TClassRegList::AddClass(ObjectFactory componentClass, WideView extensionName,
                                   WideView className) {
  auto c = std::make_unique<TClassReg>();
  c->ComponentClass = componentClass;
  c->ExtensionName = WideString(extensionName);
  c->ClassName = WideString(className);
  // Built in a copy and moved in after the push, so a failed allocation leaves the names and Items
  // in step. Adding B after A gives "A|B".
  WideString names = classNames_;
  if (!names.empty()) names += u'|';
  names += className;
  Items.push_back(std::move(c));
  classNames_ = std::move(names);
  return *Items.back();
}

TClassRegList& ClassRegList() {
  // Created on first call, so static initializers elsewhere can register in any order.
  static TClassRegList list;
  return list;
}

}  // namespace v8napi
