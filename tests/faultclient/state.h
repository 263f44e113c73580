// What the two halves of the fault-injecting client share: the table of
// entry points (the legacy functions and the object interfaces' methods
// that take a status), the counters and the armed fault.
#pragma once

#include <ibase.h>

#include <cstddef>

// Shared by the shim's own files, not part of what it exports.
#define FC_INTERNAL __attribute__((visibility("hidden")))

namespace faultclient {

// One row per legacy entry point, forwarded by name.
#define FC_LEGACY_ENTRIES(X)          \
  X(isc_attach_database)              \
  X(isc_database_info)                \
  X(isc_detach_database)              \
  X(isc_start_multiple)               \
  X(isc_commit_transaction)           \
  X(isc_rollback_transaction)         \
  X(isc_sqlcode)                      \
  X(fb_interpret)                     \
  X(isc_vax_integer)                  \
  X(isc_dsql_alloc_statement2)        \
  X(isc_dsql_prepare)                 \
  X(isc_dsql_sql_info)                \
  X(isc_dsql_describe_bind)           \
  X(isc_dsql_describe)                \
  X(isc_dsql_execute)                 \
  X(isc_dsql_execute2)                \
  X(isc_dsql_set_cursor_name)         \
  X(isc_dsql_fetch)                   \
  X(isc_dsql_free_statement)          \
  X(isc_open_blob2)                   \
  X(isc_blob_info)                    \
  X(isc_get_segment)                  \
  X(isc_close_blob)                   \
  X(isc_create_blob2)                 \
  X(isc_put_segment)                  \
  X(isc_decode_sql_date)              \
  X(isc_decode_sql_time)              \
  X(isc_decode_date)                  \
  X(fb_cancel_operation)

// One row per method of the wrapped interfaces that takes a status; tests
// name them "IAttachment::prepare".
#define FC_OBJECT_ENTRIES(X)                                                          \
  X(IMaster, getMetadataBuilder)                                                      \
  X(IProvider, attachDatabase) X(IProvider, createDatabase)                           \
  X(IProvider, attachServiceManager) X(IProvider, shutdown)                           \
  X(IProvider, setDbCryptCallback)                                                    \
  X(IAttachment, getInfo) X(IAttachment, startTransaction)                            \
  X(IAttachment, reconnectTransaction) X(IAttachment, compileRequest)                 \
  X(IAttachment, transactRequest) X(IAttachment, createBlob) X(IAttachment, openBlob) \
  X(IAttachment, getSlice) X(IAttachment, putSlice) X(IAttachment, executeDyn)        \
  X(IAttachment, prepare) X(IAttachment, execute) X(IAttachment, openCursor)          \
  X(IAttachment, queEvents) X(IAttachment, cancelOperation) X(IAttachment, ping)      \
  X(IAttachment, detach) X(IAttachment, dropDatabase)                                 \
  X(ITransaction, getInfo) X(ITransaction, prepare) X(ITransaction, commit)           \
  X(ITransaction, commitRetaining) X(ITransaction, rollback)                          \
  X(ITransaction, rollbackRetaining) X(ITransaction, disconnect)                      \
  X(ITransaction, join) X(ITransaction, validate) X(ITransaction, enterDtc)           \
  X(IStatement, getInfo) X(IStatement, getType) X(IStatement, getPlan)                \
  X(IStatement, getAffectedRecords) X(IStatement, getInputMetadata)                   \
  X(IStatement, getOutputMetadata) X(IStatement, execute) X(IStatement, openCursor)   \
  X(IStatement, setCursorName) X(IStatement, free) X(IStatement, getFlags)            \
  X(IResultSet, fetchNext) X(IResultSet, fetchPrior) X(IResultSet, fetchFirst)        \
  X(IResultSet, fetchLast) X(IResultSet, fetchAbsolute) X(IResultSet, fetchRelative)  \
  X(IResultSet, isEof) X(IResultSet, isBof) X(IResultSet, getMetadata)                \
  X(IResultSet, close) X(IResultSet, setDelayedOutputFormat)                          \
  X(IBlob, getInfo) X(IBlob, getSegment) X(IBlob, putSegment) X(IBlob, cancel)        \
  X(IBlob, close) X(IBlob, seek)                                                      \
  X(IMessageMetadata, getCount) X(IMessageMetadata, getField)                         \
  X(IMessageMetadata, getRelation) X(IMessageMetadata, getOwner)                      \
  X(IMessageMetadata, getAlias) X(IMessageMetadata, getType)                          \
  X(IMessageMetadata, isNullable) X(IMessageMetadata, getSubType)                     \
  X(IMessageMetadata, getLength) X(IMessageMetadata, getScale)                        \
  X(IMessageMetadata, getCharSet) X(IMessageMetadata, getOffset)                      \
  X(IMessageMetadata, getNullOffset) X(IMessageMetadata, getBuilder)                  \
  X(IMessageMetadata, getMessageLength)                                               \
  X(IMetadataBuilder, setType) X(IMetadataBuilder, setSubType)                        \
  X(IMetadataBuilder, setLength) X(IMetadataBuilder, setCharSet)                      \
  X(IMetadataBuilder, setScale) X(IMetadataBuilder, truncate)                         \
  X(IMetadataBuilder, moveNameToIndex) X(IMetadataBuilder, remove)                    \
  X(IMetadataBuilder, addField) X(IMetadataBuilder, getMetadata)

enum Entry {
#define FC_LEGACY_ENUM(name) k_##name,
  FC_LEGACY_ENTRIES(FC_LEGACY_ENUM)
#undef FC_LEGACY_ENUM
  kLegacyCount,
  kObjectBefore = kLegacyCount - 1,
#define FC_OBJECT_ENUM(iface, method) k_##iface##_##method,
  FC_OBJECT_ENTRIES(FC_OBJECT_ENUM)
#undef FC_OBJECT_ENUM
  kEntryCount
};

// The interfaces the object half wraps, for the count of live wrappers.
#define FC_WRAPPED(X) X(IProvider) X(IAttachment) X(ITransaction) X(IStatement) \
  X(IResultSet) X(IBlob) X(IMessageMetadata) X(IMetadataBuilder)

enum Kind {
#define FC_KIND_ENUM(iface) kKind_##iface,
  FC_WRAPPED(FC_KIND_ENUM)
#undef FC_KIND_ENUM
  kKindCount
};

constexpr std::size_t kVectorSize = 20;

// What becomes of one call.
enum class Fate {
  kForward,  // reaches the real library
  kFail,     // fails with the armed vector
  kNothing,  // succeeds without reaching the library (armed with {1, 0, 0})
};

// Counts a call of `e` and decides its fate; for kFail the armed vector
// (strings valid until the next arming) is copied into `vector`.
FC_INTERNAL Fate Arrive(Entry e, ISC_STATUS (&vector)[kVectorSize]);

// A symbol of the real client library, loaded on first use; null when the
// library or the symbol is missing.
FC_INTERNAL void* RealSymbol(const char* name);

// A wrapper of `kind` made or destroyed.
FC_INTERNAL void CountLive(Kind kind, int delta);

// A segment read asked for `length` bytes.
FC_INTERNAL void NoteSegmentRequest(unsigned length);

}  // namespace faultclient
