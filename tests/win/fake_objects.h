/* The object layout of Firebird's interfaces (firebird/Interface.h, made by
   its CLOOP generator), as our own C declarations for the fake client:

   - an object begins with one pointer nobody reads (cloopDummy), then the
     pointer to its vtable (cloopVTable);
   - a vtable begins with one pointer nobody reads and the interface's
     version (a uintptr_t), then one function pointer per method: the
     inherited interface's first, each in the order of the header;
   - every method takes the object as its first argument and is __cdecl on
     Windows (CLOOP_CARG), the same on 32-bit and 64-bit: on 32-bit every
     argument is on the stack, the caller removes them, and nothing travels
     in ECX; 64-bit Windows has a single convention.

   The slots below are the methods' indexes after the version; layout_check.cpp
   holds them against the header itself in both cross builds. */
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define FAKE_CARG __cdecl
#else
#define FAKE_CARG
#endif

typedef void (*FakeFn)(void);

typedef struct FakeObject {
  const void* dummy;
  const void* vtable;
} FakeObject;

/* A vtable with room for every method of the interfaces we offer. */
enum { kFakeMaxSlots = 24 };
typedef struct FakeVTable {
  const void* dummy;
  uintptr_t version;
  FakeFn slot[kFakeMaxSlots];
} FakeVTable;

/* X(interface, method, slot) for every method the fake implements or
   stubs; the versions are the header's VERSION of each interface. */
#define FAKE_VERSION_IStatus 3
#define FAKE_VERSION_IMaster 2
#define FAKE_VERSION_IProvider 4
#define FAKE_VERSION_IAttachment 3
#define FAKE_VERSION_ITransaction 3
#define FAKE_VERSION_IStatement 3
#define FAKE_VERSION_IResultSet 3
#define FAKE_VERSION_IMessageMetadata 3
#define FAKE_VERSION_IMetadataBuilder 3

#define FAKE_SLOTS(X)                                                                      \
  X(IStatus, dispose, 0) X(IStatus, init, 1) X(IStatus, getState, 2)                       \
  X(IStatus, setErrors2, 3) X(IStatus, setWarnings2, 4) X(IStatus, setErrors, 5)           \
  X(IStatus, setWarnings, 6) X(IStatus, getErrors, 7) X(IStatus, getWarnings, 8)           \
  X(IStatus, clone, 9)                                                                     \
  X(IMaster, getStatus, 0) X(IMaster, getDispatcher, 1) X(IMaster, getPluginManager, 2)    \
  X(IMaster, getTimerControl, 3) X(IMaster, getDtc, 4) X(IMaster, registerAttachment, 5)   \
  X(IMaster, registerTransaction, 6) X(IMaster, getMetadataBuilder, 7)                     \
  X(IMaster, serverMode, 8) X(IMaster, getUtilInterface, 9)                                \
  X(IMaster, getConfigManager, 10) X(IMaster, getProcessExiting, 11)                       \
  X(IProvider, addRef, 0) X(IProvider, release, 1) X(IProvider, setOwner, 2)              \
  X(IProvider, getOwner, 3) X(IProvider, attachDatabase, 4) X(IProvider, createDatabase, 5) \
  X(IProvider, attachServiceManager, 6) X(IProvider, shutdown, 7)                          \
  X(IProvider, setDbCryptCallback, 8)                                                      \
  X(IAttachment, addRef, 0) X(IAttachment, release, 1) X(IAttachment, getInfo, 2)          \
  X(IAttachment, startTransaction, 3) X(IAttachment, reconnectTransaction, 4)              \
  X(IAttachment, compileRequest, 5) X(IAttachment, transactRequest, 6)                     \
  X(IAttachment, createBlob, 7) X(IAttachment, openBlob, 8) X(IAttachment, getSlice, 9)    \
  X(IAttachment, putSlice, 10) X(IAttachment, executeDyn, 11) X(IAttachment, prepare, 12)  \
  X(IAttachment, execute, 13) X(IAttachment, openCursor, 14) X(IAttachment, queEvents, 15) \
  X(IAttachment, cancelOperation, 16) X(IAttachment, ping, 17) X(IAttachment, detach, 18)  \
  X(IAttachment, dropDatabase, 19)                                                         \
  X(ITransaction, addRef, 0) X(ITransaction, release, 1) X(ITransaction, getInfo, 2)       \
  X(ITransaction, prepare, 3) X(ITransaction, commit, 4) X(ITransaction, commitRetaining, 5) \
  X(ITransaction, rollback, 6) X(ITransaction, rollbackRetaining, 7)                       \
  X(ITransaction, disconnect, 8) X(ITransaction, join, 9) X(ITransaction, validate, 10)    \
  X(ITransaction, enterDtc, 11)                                                            \
  X(IStatement, addRef, 0) X(IStatement, release, 1) X(IStatement, getInfo, 2)             \
  X(IStatement, getType, 3) X(IStatement, getPlan, 4) X(IStatement, getAffectedRecords, 5) \
  X(IStatement, getInputMetadata, 6) X(IStatement, getOutputMetadata, 7)                   \
  X(IStatement, execute, 8) X(IStatement, openCursor, 9) X(IStatement, setCursorName, 10)  \
  X(IStatement, free, 11) X(IStatement, getFlags, 12)                                      \
  X(IResultSet, addRef, 0) X(IResultSet, release, 1) X(IResultSet, fetchNext, 2)           \
  X(IResultSet, fetchPrior, 3) X(IResultSet, fetchFirst, 4) X(IResultSet, fetchLast, 5)    \
  X(IResultSet, fetchAbsolute, 6) X(IResultSet, fetchRelative, 7) X(IResultSet, isEof, 8)  \
  X(IResultSet, isBof, 9) X(IResultSet, getMetadata, 10) X(IResultSet, close, 11)          \
  X(IResultSet, setDelayedOutputFormat, 12)                                                \
  X(IMessageMetadata, addRef, 0) X(IMessageMetadata, release, 1)                           \
  X(IMessageMetadata, getCount, 2) X(IMessageMetadata, getField, 3)                        \
  X(IMessageMetadata, getRelation, 4) X(IMessageMetadata, getOwner, 5)                     \
  X(IMessageMetadata, getAlias, 6) X(IMessageMetadata, getType, 7)                         \
  X(IMessageMetadata, isNullable, 8) X(IMessageMetadata, getSubType, 9)                    \
  X(IMessageMetadata, getLength, 10) X(IMessageMetadata, getScale, 11)                     \
  X(IMessageMetadata, getCharSet, 12) X(IMessageMetadata, getOffset, 13)                   \
  X(IMessageMetadata, getNullOffset, 14) X(IMessageMetadata, getBuilder, 15)               \
  X(IMessageMetadata, getMessageLength, 16)                                                \
  X(IMetadataBuilder, addRef, 0) X(IMetadataBuilder, release, 1)                           \
  X(IMetadataBuilder, setType, 2) X(IMetadataBuilder, setSubType, 3)                       \
  X(IMetadataBuilder, setLength, 4) X(IMetadataBuilder, setCharSet, 5)                     \
  X(IMetadataBuilder, setScale, 6) X(IMetadataBuilder, truncate, 7)                        \
  X(IMetadataBuilder, moveNameToIndex, 8) X(IMetadataBuilder, remove, 9)                   \
  X(IMetadataBuilder, addField, 10) X(IMetadataBuilder, getMetadata, 11)

enum {
#define FAKE_SLOT_ENUM(iface, method, slot) kSlot_##iface##_##method = slot,
  FAKE_SLOTS(FAKE_SLOT_ENUM)
#undef FAKE_SLOT_ENUM
};

/* The number of methods of each interface. */
enum {
  kMethods_IStatus = 10,
  kMethods_IMaster = 12,
  kMethods_IProvider = 9,
  kMethods_IAttachment = 20,
  kMethods_ITransaction = 12,
  kMethods_IStatement = 13,
  kMethods_IResultSet = 13,
  kMethods_IMessageMetadata = 17,
  kMethods_IMetadataBuilder = 12,
};

/* The status interface as the fake calls it: the caller's status object. */
typedef struct FakeStatusVTable {
  const void* dummy;
  uintptr_t version;
  void(FAKE_CARG* dispose)(FakeObject* self);
  void(FAKE_CARG* init)(FakeObject* self);
  unsigned(FAKE_CARG* getState)(const FakeObject* self);
  void(FAKE_CARG* setErrors2)(FakeObject* self, unsigned length, const intptr_t* value);
  void(FAKE_CARG* setWarnings2)(FakeObject* self, unsigned length, const intptr_t* value);
  void(FAKE_CARG* setErrors)(FakeObject* self, const intptr_t* value);
  void(FAKE_CARG* setWarnings)(FakeObject* self, const intptr_t* value);
  const intptr_t*(FAKE_CARG* getErrors)(const FakeObject* self);
  const intptr_t*(FAKE_CARG* getWarnings)(const FakeObject* self);
  FakeObject*(FAKE_CARG* clone)(const FakeObject* self);
} FakeStatusVTable;
