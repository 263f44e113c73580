// The fake client's own declarations of the object layout (fake_objects.h)
// held against Firebird's firebird/Interface.h, at compile time, in each
// cross build: the same vtable slots, the same object layout, and methods of
// the same calling convention. A mismatch fails the build.
#include <firebird/Interface.h>

#include <cstddef>
#include <type_traits>

extern "C" {
#include "fake_objects.h"
}

// The vtables derive from one another, which makes offsetof on them
// conditionally supported; GCC, the one compiler here, supports it.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

using namespace Firebird;

// The vtable pointer is the object's second word, after cloopDummy.
static_assert(sizeof(FakeObject) == 2 * sizeof(void*));
static_assert(offsetof(FakeObject, vtable) == sizeof(void*));
struct ObjectProbe : IVersioned {
  ObjectProbe() : IVersioned(DoNotInherit()) {}
};
static_assert(sizeof(ObjectProbe) == sizeof(FakeObject));

// A vtable: a word, the version, then the methods.
static_assert(offsetof(IVersioned::VTable, version) == offsetof(FakeVTable, version));
static_assert(offsetof(FakeVTable, slot) == sizeof(IVersioned::VTable));

#define FAKE_SLOT_CHECK(iface, method, slotIndex)                                        \
  static_assert(offsetof(iface::VTable, method) ==                                       \
                    offsetof(FakeVTable, slot) + (slotIndex) * sizeof(FakeFn),           \
                #iface "::" #method " is not in slot " #slotIndex);
FAKE_SLOTS(FAKE_SLOT_CHECK)
#undef FAKE_SLOT_CHECK

// Every interface's whole vtable, so no method is left out of the slots.
#define FAKE_SIZE_CHECK(iface)                                                           \
  static_assert(sizeof(iface::VTable) ==                                                 \
                    offsetof(FakeVTable, slot) + kMethods_##iface * sizeof(FakeFn),      \
                #iface " has another number of methods");                                \
  static_assert(static_cast<int>(kMethods_##iface) <= static_cast<int>(kFakeMaxSlots));                                      \
  static_assert(iface::VERSION == FAKE_VERSION_##iface, #iface " has another version");
FAKE_SIZE_CHECK(IStatus)
FAKE_SIZE_CHECK(IMaster)
FAKE_SIZE_CHECK(IProvider)
FAKE_SIZE_CHECK(IAttachment)
FAKE_SIZE_CHECK(ITransaction)
FAKE_SIZE_CHECK(IStatement)
FAKE_SIZE_CHECK(IResultSet)
FAKE_SIZE_CHECK(IMessageMetadata)
FAKE_SIZE_CHECK(IMetadataBuilder)
#undef FAKE_SIZE_CHECK

// The status methods the fake calls sit where the header has them.
#define FAKE_STATUS_CHECK(method) \
  static_assert(offsetof(FakeStatusVTable, method) == offsetof(IStatus::VTable, method));
FAKE_STATUS_CHECK(dispose)
FAKE_STATUS_CHECK(init)
FAKE_STATUS_CHECK(getState)
FAKE_STATUS_CHECK(setErrors2)
FAKE_STATUS_CHECK(setWarnings2)
FAKE_STATUS_CHECK(setErrors)
FAKE_STATUS_CHECK(setWarnings)
FAKE_STATUS_CHECK(getErrors)
FAKE_STATUS_CHECK(getWarnings)
FAKE_STATUS_CHECK(clone)
#undef FAKE_STATUS_CHECK

// Our calling convention is the header's: a method type made with ours and
// the header's own parameter types is the very type of its vtable entry.
// On 32-bit the compiler tells conventions apart, so the client's legacy
// one (ISC_EXPORT, __stdcall there) is not it.
using SetErrors = decltype(IStatus::VTable::setErrors);
static_assert(std::is_same_v<void(FAKE_CARG*)(IStatus*, const intptr_t*) noexcept, SetErrors>);
using Prepare = decltype(IAttachment::VTable::prepare);
static_assert(std::is_same_v<IStatement*(FAKE_CARG*)(IAttachment*, IStatus*, ITransaction*, unsigned,
                                                      const char*, unsigned, unsigned) noexcept,
                             Prepare>);
#if defined(_WIN32) && !defined(_WIN64)
static_assert(!std::is_same_v<void(ISC_EXPORT*)(IStatus*, const intptr_t*) noexcept, SetErrors>);
#endif

}  // namespace
