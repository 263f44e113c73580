// The object half of the fault-injecting client: fb_get_master_interface
// hands out a master of ours, and every interface it hands out in turn (the
// dispatcher, attachments, transactions, statements, result sets, blobs,
// message metadata and builders) is a wrapper that forwards to the real
// client's object. Each method that takes a status is counted and can be
// failed like a legacy call (state.h has their names). Each wrapper owns one
// reference to its target and gives it back when its own count ends; a
// method that releases the object on success (detach, commit, free, close,
// ...) releases the wrapper with it.
#include <firebird/Interface.h>

#include <atomic>

#include "state.h"

namespace faultclient {
namespace {

using namespace Firebird;

// Our implementations' status type: the caller's status, handed on to the
// real object as it is.
class Passed : public BaseStatusWrapper<Passed> {
 public:
  // Stores only the pointer, so an error set through this object lands in the caller's own status.
  // The status must outlive the call, which holds because a Passed exists for one method call.
  explicit Passed(IStatus* status) : BaseStatusWrapper(status) {}
  // The interface headers call this after a forwarded call returns. Leaving it empty keeps a real
  // error in the status instead of throwing, so control comes back to the wrapper method, which
  // can still test Failed() and return its result normally.
  static void checkException(Passed*) {}
  // Tests the error bit alone. A status holding nothing but warnings has state 1, and 1 & 2 is 0,
  // so a commit that only warned still counts as a success and releases its wrapper.
  bool Failed() const { return (getState() & IStatus::STATE_ERRORS) != 0; }
};

// The vtable every wrapper of type W points at, taken from one made empty.
template <class W>
const void* VTableOf() {
  // The generated base constructor points each object at one static table per implementing class,
  // so the address identifies the class and stays valid after the probe is destroyed. The probe
  // has a null target, so it neither releases anything nor shows up in the live count. The static
  // makes this happen once per W, even with several threads.
  static const void* const table = [] {
    W probe(nullptr);
    return static_cast<const void*>(probe.cloopVTable);
  }();
  return table;
}

// A wrapper of ours handed back by the caller (as an argument) becomes its
// target again; anything else (the caller's own metadata, say) passes as is.
template <class W, class I>
I* Unwrap(I* object) {
  // Comparing table addresses works without RTTI and on objects made by other code, since it reads
  // just the pointer found in any such interface. The cast below is valid because a match means
  // the object is a W. Without unwrapping, calls that the real client makes on its argument would
  // come back through the gate and be counted, or failed, as if the caller had made them.
  if (object != nullptr && object->cloopVTable == VTableOf<W>())
    return static_cast<W*>(object)->Target();
  // Null arrives here too and stays null, so optional arguments such as a missing transaction or
  // output metadata can be passed without a check.
  return object;
}

// The new wrapper takes over the reference that came with `real`; no addRef is made, because the
// destructor's release pairs with the one handed out by the real call. A null result, as after a
// failed call, stays null and gets no wrapper.
template <class W, class I>
I* Wrap(I* real) {
  // W must be a complete type here, which is why a few methods are defined after the class they
  // create.
  return real != nullptr ? new W(real) : nullptr;
}

// What the wrappers share: the target, the reference count, the gate.
template <class Self, class I, Kind kKind, class Impl>
class Wrapper : public Impl {
 public:
  // counted_ is fixed now because target_ can become null later. The destructor needs to know
  // whether this object was added to the live count, not whether it still has a target.
  explicit Wrapper(I* target) : target_(target), counted_(target != nullptr) {
    if (counted_) CountLive(kKind, 1);
  }
  // There are three ways to get here: a normal last release, which gives the target's reference
  // back; the end of a releasing method, where target_ is already null and only the live count
  // drops; and the probe of VTableOf, where neither step applies.
  ~Wrapper() override {
    if (target_ != nullptr) target_->release();
    if (counted_) CountLive(kKind, -1);
  }
  // A copy would hold the same single reference and give it back a second time.
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;

  I* Target() const { return target_; }

  // Relaxed order is enough: the caller must already hold a reference, so the object cannot be
  // going away at the same time.
  void addRef() override { refs_.fetch_add(1, std::memory_order_relaxed); }
  // The wrapper's count is separate from the target's: addRef and release here never reach the
  // target until the last one.
  int release() override {
    // fetch_sub returns the value before the subtraction. With two references it gives 2, so the
    // object stays and the result is 1; with one it gives 1, and the object is deleted. The result
    // 1 means "still alive", not the number left: going from 3 to 2 also returns 1. The
    // acquire-release order makes other threads' earlier use of the object visible before the
    // delete.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return 1;
    delete static_cast<Self*>(this);
    return 0;
  }

 protected:
  // Counts the call and decides whether it reaches the target; an armed
  // failure lands in the caller's status. A wrapper whose target is gone
  // (released by a method that succeeded) fails every call.
  Fate Enter(Entry entry, Passed* status) {
    // Read below in the kFail case alone, so it needs no initial value.
    ISC_STATUS vector[kVectorSize];
    // Arrive runs before the target is looked at, so a call on a wrapper with no target is still
    // counted.
    const Fate fate = Arrive(entry, vector);
    if (fate == Fate::kFail) status->setErrors(vector);
    // An armed fate takes precedence over a missing target. Only a call that was going to be
    // forwarded is turned into the failure below.
    if (fate != Fate::kForward || target_ != nullptr) return fate;
    // The smallest complete vector: one error code and the terminator. The same code is used
    // whatever kind of object the wrapper stands for.
    const ISC_STATUS gone[] = {isc_arg_gds, isc_bad_db_handle, isc_arg_end};
    status->setErrors(gone);
    return Fate::kFail;
  }

  // After a method that releases its object on success: the target's
  // reference is spent, and so is the caller's reference to this wrapper.
  // Nothing of this wrapper may be touched after a success.
  void ReleasedOnSuccess(Passed* status) {
    // After a failure the real object still exists and is still owned, so the wrapper keeps its
    // target and the caller can try again or release it.
    if (status->Failed()) return;
    // This must come before release(): the destructor would otherwise release a target whose
    // reference the successful call has already used up.
    target_ = nullptr;
    // With the one initial reference this deletes the wrapper. If the caller had added a second,
    // the count goes from 2 to 1, the object remains without a target, and Enter fails the calls
    // that would be forwarded.
    release();
  }

  // Owned through one reference. Null in the probe of VTableOf and after a successful releasing
  // method.
  I* target_;

 private:
  // Starts at 1 for the reference that Wrap's result hands to the caller.
  std::atomic<int> refs_{1};
  bool counted_;
};

// Opens a method: counts it and returns `onFail` or `onNothing` when the
// call is not to reach the target (both empty for a void method).
#define FC_GATE(iface, method, onFail, onNothing)    \
  switch (Enter(k_##iface##_##method, status)) {     \
    case Fate::kFail:                                \
      return onFail;                                 \
    case Fate::kNothing:                             \
      return onNothing;                              \
    case Fate::kForward:                             \
      break;                                         \
  }

class Builder;
class Attachment;

// The class passes itself to both bases: to Wrapper, so that release() deletes the right type, and
// to the generated implementation, which gives it a table of its own for Unwrap to recognise.
class Blob final : public Wrapper<Blob, IBlob, kKind_IBlob, IBlobImpl<Blob, Passed>> {
 public:
  using Wrapper::Wrapper;

  void getInfo(Passed* status, unsigned itemsLength, const unsigned char* items,
               unsigned bufferLength, unsigned char* buffer) override {
    // When the call is not forwarded the buffer is left as the caller passed it, even if success
    // is reported.
    FC_GATE(IBlob, getInfo, , );
    target_->getInfo(status, itemsLength, items, bufferLength, buffer);
  }
  int getSegment(Passed* status, unsigned bufferLength, void* buffer,
                 unsigned* segmentLength) override {
    // Noted ahead of the gate, so requests that are then failed or faked are recorded as well.
    NoteSegmentRequest(bufferLength);
    // What a failed or a faked empty read delivers; the real call overwrites it.
    if (segmentLength != nullptr) *segmentLength = 0;
    // A faked read reports success with length 0, which differs from the end of the blob. The
    // target is not touched, so its read position does not move and the next forwarded call
    // returns the segment that this one would have.
    FC_GATE(IBlob, getSegment, IStatus::RESULT_ERROR, IStatus::RESULT_OK);
    return target_->getSegment(status, bufferLength, buffer, segmentLength);
  }
  void putSegment(Passed* status, unsigned length, const void* buffer) override {
    FC_GATE(IBlob, putSegment, , );
    target_->putSegment(status, length, buffer);
  }
  void cancel(Passed* status) override {
    FC_GATE(IBlob, cancel, , );
    target_->cancel(status);
    // Has to be the last statement, since `this` may be deleted inside it. A call failed or faked
    // by the gate has returned earlier, so the wrapper and its target are then kept.
    ReleasedOnSuccess(status);
  }
  void close(Passed* status) override {
    FC_GATE(IBlob, close, , );
    target_->close(status);
    ReleasedOnSuccess(status);
  }
  int seek(Passed* status, int mode, int offset) override {
    // Both outcomes return 0, which is also a valid position, so the status is what tells a
    // failure from a seek to the start.
    FC_GATE(IBlob, seek, 0, 0);
    return target_->seek(status, mode, offset);
  }
};

class Metadata final
    : public Wrapper<Metadata, IMessageMetadata, kKind_IMessageMetadata,
                     IMessageMetadataImpl<Metadata, Passed>> {
 public:
  using Wrapper::Wrapper;
  using Text = const char*;

// type{} yields null for strings and zero for numbers, whether the call is failed or faked. Text
// exists for this expression: a pointer type written out as const char* cannot be followed by
// braces.
#define FC_FIELD_GETTER(type, method)                      \
  type method(Passed* status, unsigned index) override {   \
    FC_GATE(IMessageMetadata, method, type{}, type{});     \
    return target_->method(status, index);                 \
  }
  unsigned getCount(Passed* status) override {
    // A faked success reports 0, so to the caller the message looks as if it had no fields.
    FC_GATE(IMessageMetadata, getCount, 0, 0);
    return target_->getCount(status);
  }
  // String results are the target's own pointers, not copies, so their lifetime is tied to the
  // real metadata object and not to anything kept in this wrapper.
  FC_FIELD_GETTER(Text, getField)
  FC_FIELD_GETTER(Text, getRelation)
  FC_FIELD_GETTER(Text, getOwner)
  FC_FIELD_GETTER(Text, getAlias)
  FC_FIELD_GETTER(unsigned, getType)
  FC_FIELD_GETTER(FB_BOOLEAN, isNullable)
  FC_FIELD_GETTER(int, getSubType)
  FC_FIELD_GETTER(unsigned, getLength)
  FC_FIELD_GETTER(int, getScale)
  FC_FIELD_GETTER(unsigned, getCharSet)
  FC_FIELD_GETTER(unsigned, getOffset)
  FC_FIELD_GETTER(unsigned, getNullOffset)
#undef FC_FIELD_GETTER
  IMetadataBuilder* getBuilder(Passed* status) override;
  unsigned getMessageLength(Passed* status) override {
    FC_GATE(IMessageMetadata, getMessageLength, 0, 0);
    return target_->getMessageLength(status);
  }
};

class Builder final : public Wrapper<Builder, IMetadataBuilder, kKind_IMetadataBuilder,
                                     IMetadataBuilderImpl<Builder, Passed>> {
 public:
  using Wrapper::Wrapper;

// The setters return nothing, so a faked one looks exactly like a real one to the caller, and the
// builder simply keeps its earlier value for that field.
#define FC_FIELD_SETTER(method, type)                                 \
  void method(Passed* status, unsigned index, type value) override {  \
    FC_GATE(IMetadataBuilder, method, , );                            \
    target_->method(status, index, value);                            \
  }
  FC_FIELD_SETTER(setType, unsigned)
  FC_FIELD_SETTER(setSubType, int)
  FC_FIELD_SETTER(setLength, unsigned)
  FC_FIELD_SETTER(setCharSet, unsigned)
  FC_FIELD_SETTER(setScale, int)
#undef FC_FIELD_SETTER
  void truncate(Passed* status, unsigned count) override {
    FC_GATE(IMetadataBuilder, truncate, , );
    target_->truncate(status, count);
  }
  void moveNameToIndex(Passed* status, const char* name, unsigned index) override {
    FC_GATE(IMetadataBuilder, moveNameToIndex, , );
    target_->moveNameToIndex(status, name, index);
  }
  void remove(Passed* status, unsigned index) override {
    FC_GATE(IMetadataBuilder, remove, , );
    target_->remove(status, index);
  }
  unsigned addField(Passed* status) override {
    // 0 is also the index of a first field, so a failure shows in the status and not in the
    // result.
    FC_GATE(IMetadataBuilder, addField, 0, 0);
    return target_->addField(status);
  }
  IMessageMetadata* getMetadata(Passed* status) override {
    FC_GATE(IMetadataBuilder, getMetadata, nullptr, nullptr);
    // The result is a separate object with its own wrapper and count. The builder is not used up
    // by this call and remains with the caller.
    return Wrap<Metadata>(target_->getMetadata(status));
  }
};

// Metadata creates a Builder and Builder creates a Metadata. Defining this method after both
// classes gives Wrap the complete type it needs.
IMetadataBuilder* Metadata::getBuilder(Passed* status) {
  FC_GATE(IMessageMetadata, getBuilder, nullptr, nullptr);
  return Wrap<Builder>(target_->getBuilder(status));
}

class Transaction final : public Wrapper<Transaction, ITransaction, kKind_ITransaction,
                                         ITransactionImpl<Transaction, Passed>> {
 public:
  using Wrapper::Wrapper;

  // A transaction the real client hands back: the caller's own wrapper
  // when it is the one the caller passed in, a new one otherwise.
  static ITransaction* Rewrap(ITransaction* passed, ITransaction* real) {
    // If wrapper A stands for real transaction T, a call that returns T gives A back, so the
    // caller sees the pointer it passed in and no second wrapper claims T's reference. A call that
    // returns another transaction gets a new wrapper, and null stays null.
    if (real != nullptr && real == Unwrap<Transaction>(passed)) return passed;
    return Wrap<Transaction>(real);
  }

  void getInfo(Passed* status, unsigned itemsLength, const unsigned char* items,
               unsigned bufferLength, unsigned char* buffer) override {
    FC_GATE(ITransaction, getInfo, , );
    target_->getInfo(status, itemsLength, items, bufferLength, buffer);
  }
  void prepare(Passed* status, unsigned msgLength, const unsigned char* message) override {
    FC_GATE(ITransaction, prepare, , );
    target_->prepare(status, msgLength, message);
  }
  void commit(Passed* status) override {
    FC_GATE(ITransaction, commit, , );
    target_->commit(status);
    // Commit, rollback and disconnect end the real object on success, so they end the wrapper too.
    // The retaining forms leave the transaction in use and therefore have no such step.
    ReleasedOnSuccess(status);
  }
  void commitRetaining(Passed* status) override {
    FC_GATE(ITransaction, commitRetaining, , );
    target_->commitRetaining(status);
  }
  void rollback(Passed* status) override {
    FC_GATE(ITransaction, rollback, , );
    target_->rollback(status);
    ReleasedOnSuccess(status);
  }
  void rollbackRetaining(Passed* status) override {
    FC_GATE(ITransaction, rollbackRetaining, , );
    target_->rollbackRetaining(status);
  }
  void disconnect(Passed* status) override {
    FC_GATE(ITransaction, disconnect, , );
    target_->disconnect(status);
    ReleasedOnSuccess(status);
  }
  ITransaction* join(Passed* status, ITransaction* transaction) override {
    FC_GATE(ITransaction, join, nullptr, nullptr);
    return Wrap<Transaction>(target_->join(status, Unwrap<Transaction>(transaction)));
  }
  ITransaction* validate(Passed* status, IAttachment* attachment) override;
  ITransaction* enterDtc(Passed* status) override {
    FC_GATE(ITransaction, enterDtc, nullptr, nullptr);
    return Wrap<Transaction>(target_->enterDtc(status));
  }
};

class ResultSet final : public Wrapper<ResultSet, IResultSet, kKind_IResultSet,
                                       IResultSetImpl<ResultSet, Passed>> {
 public:
  using Wrapper::Wrapper;

  int fetchNext(Passed* status, void* message) override {
    // For this and the other fetches, a faked call returns RESULT_OK as if a row had arrived, but
    // the message buffer keeps its old contents and the cursor does not move. The end of the data
    // would be RESULT_NO_DATA, which comes from the real cursor alone.
    FC_GATE(IResultSet, fetchNext, IStatus::RESULT_ERROR, IStatus::RESULT_OK);
    return target_->fetchNext(status, message);
  }
  int fetchPrior(Passed* status, void* message) override {
    FC_GATE(IResultSet, fetchPrior, IStatus::RESULT_ERROR, IStatus::RESULT_OK);
    return target_->fetchPrior(status, message);
  }
  int fetchFirst(Passed* status, void* message) override {
    FC_GATE(IResultSet, fetchFirst, IStatus::RESULT_ERROR, IStatus::RESULT_OK);
    return target_->fetchFirst(status, message);
  }
  int fetchLast(Passed* status, void* message) override {
    FC_GATE(IResultSet, fetchLast, IStatus::RESULT_ERROR, IStatus::RESULT_OK);
    return target_->fetchLast(status, message);
  }
  int fetchAbsolute(Passed* status, int position, void* message) override {
    FC_GATE(IResultSet, fetchAbsolute, IStatus::RESULT_ERROR, IStatus::RESULT_OK);
    return target_->fetchAbsolute(status, position, message);
  }
  int fetchRelative(Passed* status, int offset, void* message) override {
    FC_GATE(IResultSet, fetchRelative, IStatus::RESULT_ERROR, IStatus::RESULT_OK);
    return target_->fetchRelative(status, offset, message);
  }
  FB_BOOLEAN isEof(Passed* status) override {
    // Both outcomes say "not at the end", so a caller has to check the status before trusting the
    // answer.
    FC_GATE(IResultSet, isEof, FB_FALSE, FB_FALSE);
    return target_->isEof(status);
  }
  FB_BOOLEAN isBof(Passed* status) override {
    FC_GATE(IResultSet, isBof, FB_FALSE, FB_FALSE);
    return target_->isBof(status);
  }
  IMessageMetadata* getMetadata(Passed* status) override {
    FC_GATE(IResultSet, getMetadata, nullptr, nullptr);
    // Each forwarded call makes a new wrapper, even if the real client returns the same metadata
    // object again. Each wrapper gives back its own reference.
    return Wrap<Metadata>(target_->getMetadata(status));
  }
  void close(Passed* status) override {
    FC_GATE(IResultSet, close, , );
    target_->close(status);
    ReleasedOnSuccess(status);
  }
  void setDelayedOutputFormat(Passed* status, IMessageMetadata* format) override {
    FC_GATE(IResultSet, setDelayedOutputFormat, , );
    // The format may be metadata obtained through these wrappers or an implementation of the
    // caller's own; Unwrap handles both.
    target_->setDelayedOutputFormat(status, Unwrap<Metadata>(format));
  }
};

class Statement final : public Wrapper<Statement, IStatement, kKind_IStatement,
                                       IStatementImpl<Statement, Passed>> {
 public:
  using Wrapper::Wrapper;

  void getInfo(Passed* status, unsigned itemsLength, const unsigned char* items,
               unsigned bufferLength, unsigned char* buffer) override {
    FC_GATE(IStatement, getInfo, , );
    target_->getInfo(status, itemsLength, items, bufferLength, buffer);
  }
  unsigned getType(Passed* status) override {
    // 0 for a failed or faked call stands for no statement type the target reported.
    FC_GATE(IStatement, getType, 0, 0);
    return target_->getType(status);
  }
  const char* getPlan(Passed* status, FB_BOOLEAN detailed) override {
    FC_GATE(IStatement, getPlan, nullptr, nullptr);
    return target_->getPlan(status, detailed);
  }
  ISC_UINT64 getAffectedRecords(Passed* status) override {
    FC_GATE(IStatement, getAffectedRecords, 0, 0);
    return target_->getAffectedRecords(status);
  }
  IMessageMetadata* getInputMetadata(Passed* status) override {
    FC_GATE(IStatement, getInputMetadata, nullptr, nullptr);
    return Wrap<Metadata>(target_->getInputMetadata(status));
  }
  IMessageMetadata* getOutputMetadata(Passed* status) override {
    FC_GATE(IStatement, getOutputMetadata, nullptr, nullptr);
    return Wrap<Metadata>(target_->getOutputMetadata(status));
  }
  ITransaction* execute(Passed* status, ITransaction* transaction, IMessageMetadata* inMetadata,
                        void* inBuffer, IMessageMetadata* outMetadata, void* outBuffer) override {
    FC_GATE(IStatement, execute, nullptr, nullptr);
    // Kept in a variable because the result must be compared with the argument before it is
    // wrapped: running a statement usually returns the same transaction, but it can also return a
    // new one or none.
    ITransaction* real =
        target_->execute(status, Unwrap<Transaction>(transaction), Unwrap<Metadata>(inMetadata),
                         inBuffer, Unwrap<Metadata>(outMetadata), outBuffer);
    return Transaction::Rewrap(transaction, real);
  }
  IResultSet* openCursor(Passed* status, ITransaction* transaction, IMessageMetadata* inMetadata,
                         void* inBuffer, IMessageMetadata* outMetadata, unsigned flags) override {
    FC_GATE(IStatement, openCursor, nullptr, nullptr);
    // A cursor is a new object each time, so it is simply wrapped, with none of the comparison
    // that execute needs for its transaction.
    return Wrap<ResultSet>(target_->openCursor(status, Unwrap<Transaction>(transaction),
                                               Unwrap<Metadata>(inMetadata), inBuffer,
                                               Unwrap<Metadata>(outMetadata), flags));
  }
  void setCursorName(Passed* status, const char* name) override {
    FC_GATE(IStatement, setCursorName, , );
    target_->setCursorName(status, name);
  }
  void free(Passed* status) override {
    FC_GATE(IStatement, free, , );
    target_->free(status);
    // As with the other releasing methods, the statement's wrapper may no longer exist after this
    // line.
    ReleasedOnSuccess(status);
  }
  unsigned getFlags(Passed* status) override {
    FC_GATE(IStatement, getFlags, 0, 0);
    return target_->getFlags(status);
  }
};

class Attachment final : public Wrapper<Attachment, IAttachment, kKind_IAttachment,
                                        IAttachmentImpl<Attachment, Passed>> {
 public:
  using Wrapper::Wrapper;

  void getInfo(Passed* status, unsigned itemsLength, const unsigned char* items,
               unsigned bufferLength, unsigned char* buffer) override {
    FC_GATE(IAttachment, getInfo, , );
    target_->getInfo(status, itemsLength, items, bufferLength, buffer);
  }
  ITransaction* startTransaction(Passed* status, unsigned tpbLength,
                                 const unsigned char* tpb) override {
    FC_GATE(IAttachment, startTransaction, nullptr, nullptr);
    return Wrap<Transaction>(target_->startTransaction(status, tpbLength, tpb));
  }
  ITransaction* reconnectTransaction(Passed* status, unsigned length,
                                     const unsigned char* id) override {
    FC_GATE(IAttachment, reconnectTransaction, nullptr, nullptr);
    return Wrap<Transaction>(target_->reconnectTransaction(status, length, id));
  }
  IRequest* compileRequest(Passed* status, unsigned blrLength, const unsigned char* blr) override {
    FC_GATE(IAttachment, compileRequest, nullptr, nullptr);
    // The request is returned unwrapped, so calls made on it go straight to the real client and
    // are neither counted nor failed here.
    return target_->compileRequest(status, blrLength, blr);
  }
  void transactRequest(Passed* status, ITransaction* transaction, unsigned blrLength,
                       const unsigned char* blr, unsigned inMsgLength, const unsigned char* inMsg,
                       unsigned outMsgLength, unsigned char* outMsg) override {
    FC_GATE(IAttachment, transactRequest, , );
    target_->transactRequest(status, Unwrap<Transaction>(transaction), blrLength, blr,
                             inMsgLength, inMsg, outMsgLength, outMsg);
  }
  IBlob* createBlob(Passed* status, ITransaction* transaction, ISC_QUAD* id, unsigned bpbLength,
                    const unsigned char* bpb) override {
    FC_GATE(IAttachment, createBlob, nullptr, nullptr);
    // The target writes the new blob's id through `id`. When the gate stops the call the id is
    // left unchanged and the result is null.
    return Wrap<Blob>(
        target_->createBlob(status, Unwrap<Transaction>(transaction), id, bpbLength, bpb));
  }
  IBlob* openBlob(Passed* status, ITransaction* transaction, ISC_QUAD* id, unsigned bpbLength,
                  const unsigned char* bpb) override {
    FC_GATE(IAttachment, openBlob, nullptr, nullptr);
    return Wrap<Blob>(
        target_->openBlob(status, Unwrap<Transaction>(transaction), id, bpbLength, bpb));
  }
  int getSlice(Passed* status, ITransaction* transaction, ISC_QUAD* id, unsigned sdlLength,
               const unsigned char* sdl, unsigned paramLength, const unsigned char* param,
               int sliceLength, unsigned char* slice) override {
    FC_GATE(IAttachment, getSlice, 0, 0);
    return target_->getSlice(status, Unwrap<Transaction>(transaction), id, sdlLength, sdl,
                             paramLength, param, sliceLength, slice);
  }
  void putSlice(Passed* status, ITransaction* transaction, ISC_QUAD* id, unsigned sdlLength,
                const unsigned char* sdl, unsigned paramLength, const unsigned char* param,
                int sliceLength, unsigned char* slice) override {
    FC_GATE(IAttachment, putSlice, , );
    target_->putSlice(status, Unwrap<Transaction>(transaction), id, sdlLength, sdl, paramLength,
                      param, sliceLength, slice);
  }
  void executeDyn(Passed* status, ITransaction* transaction, unsigned length,
                  const unsigned char* dyn) override {
    FC_GATE(IAttachment, executeDyn, , );
    target_->executeDyn(status, Unwrap<Transaction>(transaction), length, dyn);
  }
  IStatement* prepare(Passed* status, ITransaction* transaction, unsigned stmtLength,
                      const char* sqlStmt, unsigned dialect, unsigned flags) override {
    FC_GATE(IAttachment, prepare, nullptr, nullptr);
    // The transaction is unwrapped for the real client, while the statement it returns is wrapped,
    // so later calls on the statement pass through the gate.
    return Wrap<Statement>(target_->prepare(status, Unwrap<Transaction>(transaction), stmtLength,
                                            sqlStmt, dialect, flags));
  }
  ITransaction* execute(Passed* status, ITransaction* transaction, unsigned stmtLength,
                        const char* sqlStmt, unsigned dialect, IMessageMetadata* inMetadata,
                        void* inBuffer, IMessageMetadata* outMetadata, void* outBuffer) override {
    FC_GATE(IAttachment, execute, nullptr, nullptr);
    // Follows the same path as Statement::execute: unwrap the arguments, call, then let Rewrap
    // choose between the caller's wrapper, a new one and null.
    ITransaction* real = target_->execute(status, Unwrap<Transaction>(transaction), stmtLength,
                                          sqlStmt, dialect, Unwrap<Metadata>(inMetadata),
                                          inBuffer, Unwrap<Metadata>(outMetadata), outBuffer);
    return Transaction::Rewrap(transaction, real);
  }
  IResultSet* openCursor(Passed* status, ITransaction* transaction, unsigned stmtLength,
                         const char* sqlStmt, unsigned dialect, IMessageMetadata* inMetadata,
                         void* inBuffer, IMessageMetadata* outMetadata, const char* cursorName,
                         unsigned cursorFlags) override {
    FC_GATE(IAttachment, openCursor, nullptr, nullptr);
    return Wrap<ResultSet>(target_->openCursor(
        status, Unwrap<Transaction>(transaction), stmtLength, sqlStmt, dialect,
        Unwrap<Metadata>(inMetadata), inBuffer, Unwrap<Metadata>(outMetadata), cursorName,
        cursorFlags));
  }
  IEvents* queEvents(Passed* status, IEventCallback* callback, unsigned length,
                     const unsigned char* events) override {
    FC_GATE(IAttachment, queEvents, nullptr, nullptr);
    // The events object is returned unwrapped and the callback is handed over as it is, so the
    // real client calls it directly.
    return target_->queEvents(status, callback, length, events);
  }
  void cancelOperation(Passed* status, int option) override {
    FC_GATE(IAttachment, cancelOperation, , );
    target_->cancelOperation(status, option);
  }
  void ping(Passed* status) override {
    FC_GATE(IAttachment, ping, , );
    target_->ping(status);
  }
  void detach(Passed* status) override {
    FC_GATE(IAttachment, detach, , );
    target_->detach(status);
    // dropDatabase ends in the same way: on success the attachment is gone for the caller, while a
    // failed call leaves it attached and usable.
    ReleasedOnSuccess(status);
  }
  void dropDatabase(Passed* status) override {
    FC_GATE(IAttachment, dropDatabase, , );
    target_->dropDatabase(status);
    ReleasedOnSuccess(status);
  }
};

// Defined here because Unwrap<Attachment> needs the complete Attachment class.
ITransaction* Transaction::validate(Passed* status, IAttachment* attachment) {
  FC_GATE(ITransaction, validate, nullptr, nullptr);
  ITransaction* real = target_->validate(status, Unwrap<Attachment>(attachment));
  // The same rule as Rewrap, with this wrapper as the one to return: the target handing itself
  // back must not get a second wrapper. A null result goes through Wrap and stays null.
  return real != nullptr && real == target_ ? this : Wrap<Transaction>(real);
}

class Provider final : public Wrapper<Provider, IProvider, kKind_IProvider,
                                      IProviderImpl<Provider, Passed>> {
 public:
  using Wrapper::Wrapper;

  // The owner methods take no status, so there is nowhere to put a failure and they bypass the
  // gate. They use target_ unchecked, which holds because no Provider method releases it early.
  void setOwner(IReferenceCounted* owner) override { target_->setOwner(owner); }
  IReferenceCounted* getOwner() override { return target_->getOwner(); }

  IAttachment* attachDatabase(Passed* status, const char* fileName, unsigned dpbLength,
                              const unsigned char* dpb) override {
    FC_GATE(IProvider, attachDatabase, nullptr, nullptr);
    return Wrap<Attachment>(target_->attachDatabase(status, fileName, dpbLength, dpb));
  }
  IAttachment* createDatabase(Passed* status, const char* fileName, unsigned dpbLength,
                              const unsigned char* dpb) override {
    FC_GATE(IProvider, createDatabase, nullptr, nullptr);
    return Wrap<Attachment>(target_->createDatabase(status, fileName, dpbLength, dpb));
  }
  IService* attachServiceManager(Passed* status, const char* service, unsigned spbLength,
                                 const unsigned char* spb) override {
    FC_GATE(IProvider, attachServiceManager, nullptr, nullptr);
    // Services are not wrapped: attaching can be failed here, but calls on the returned service go
    // directly to the real client.
    return target_->attachServiceManager(status, service, spbLength, spb);
  }
  void shutdown(Passed* status, unsigned timeout, const int reason) override {
    FC_GATE(IProvider, shutdown, , );
    target_->shutdown(status, timeout, reason);
  }
  void setDbCryptCallback(Passed* status, ICryptKeyCallback* cryptCallback) override {
    FC_GATE(IProvider, setDbCryptCallback, , );
    target_->setDbCryptCallback(status, cryptCallback);
  }
};

// The one master, over the real client's; it lives as long as the process.
class Master final : public IMasterImpl<Master, Passed> {
 public:
  // `real` must not be null, as the methods use it unchecked; fb_get_master_interface tests it
  // first.
  explicit Master(IMaster* real) : real_(real) {}

  IStatus* getStatus() override { return real_->getStatus(); }
  // Each call makes a new Provider wrapper holding the reference that came with the real
  // dispatcher, so the caller releases it as usual.
  IProvider* getDispatcher() override { return Wrap<Provider>(real_->getDispatcher()); }
  IPluginManager* getPluginManager() override { return real_->getPluginManager(); }
  ITimerControl* getTimerControl() override { return real_->getTimerControl(); }
  IDtc* getDtc() override { return real_->getDtc(); }
  IAttachment* registerAttachment(IProvider* provider, IAttachment* attachment) override {
    return Wrap<Attachment>(
        real_->registerAttachment(Unwrap<Provider>(provider), Unwrap<Attachment>(attachment)));
  }
  ITransaction* registerTransaction(IAttachment* attachment, ITransaction* transaction) override {
    return Wrap<Transaction>(real_->registerTransaction(Unwrap<Attachment>(attachment),
                                                        Unwrap<Transaction>(transaction)));
  }
  IMetadataBuilder* getMetadataBuilder(Passed* status, unsigned fieldCount) override {
    ISC_STATUS vector[kVectorSize];
    // Master is not a Wrapper and has no Enter or target that can go away, so the gate is written
    // out here. A failed and a faked call both return null; only the failed one also sets errors
    // in the status.
    const Fate fate = Arrive(k_IMaster_getMetadataBuilder, vector);
    if (fate == Fate::kFail) status->setErrors(vector);
    if (fate != Fate::kForward) return nullptr;
    return Wrap<Builder>(real_->getMetadataBuilder(status, fieldCount));
  }
  int serverMode(int mode) override { return real_->serverMode(mode); }
  // Returned unwrapped, so calls made through the utility interface are not counted.
  IUtil* getUtilInterface() override { return real_->getUtilInterface(); }
  IConfigManager* getConfigManager() override { return real_->getConfigManager(); }
  FB_BOOLEAN getProcessExiting() override { return real_->getProcessExiting(); }

 private:
  // Not owned. Master interfaces have no reference count, so there is nothing to release.
  IMaster* real_;
};

}  // namespace
}  // namespace faultclient

namespace Firebird {

// Null when the real library, or its object interface, is missing.
extern "C" IMaster* ISC_EXPORT fb_get_master_interface() {
  using faultclient::Master;
  // Runs once, even when threads race for the first call. The outcome is kept for good: if it is
  // null, later calls return null again without another lookup.
  static Master* const master = [] () -> Master* {
    using Entry = IMaster* (*)();
    // The real function is fetched by address, since calling it by name from here would lead back
    // to this function.
    auto real = reinterpret_cast<Entry>(faultclient::RealSymbol("fb_get_master_interface"));
    IMaster* realMaster = real != nullptr ? real() : nullptr;
    return realMaster != nullptr ? new Master(realMaster) : nullptr;  // never destroyed
  }();
  return master;
}

}  // namespace Firebird
