/*
 * Reads a whole blob into a string and stores a string as a new blob. Each direction has two
 * paths, chosen by ObjectPath(): the client's object interface or its legacy functions. Both paths
 * share the segment loops ReadSegments and PutSegments, which get the actual client call as a
 * lambda. A read first asks for the blob's total length, sizes the string to it and then fills it.
 * Errors leave as exceptions, and a blob wrapper is told to forget its blob only after a close
 * that succeeded.
 */
#include "dbaccess/blob.h"

#include <algorithm>
#include <cstring>

#include "dbaccess/errors.h"
#include "dbaccess/internal.h"
#include "dbaccess/objects.h"

namespace dbaccess::detail {

namespace {

constexpr char kBlobStalls[] = "Blob read stopped: the server sends only empty segments";
// Far more than conversions ever put in a row, and quickly reached.
constexpr int kMaxEmptySegments = 10000;

const ISC_SCHAR kInfoItems[] = {isc_info_blob_num_segments, isc_info_blob_max_segment,
                                isc_info_blob_total_length, isc_info_blob_type};

// The total length the blob's information block gives (0 when none).
long TotalLength(const ISC_SCHAR (&info)[100]) {
  const ClientApi& api = Client();
  long total = 0;
  // Each entry is an item byte, a two-byte length and that many bytes of data, so a four-byte
  // total moves `p` by 7. The loop needs a whole three-byte header, and the length check inside
  // stops before an entry that would run past the block.
  for (std::size_t p = 0; p + 3 <= sizeof info && info[p] != isc_info_end;) {
    const int item = static_cast<unsigned char>(info[p]);
    const short len = static_cast<short>(api.vax_integer(info + p + 1, 2));
    if (len < 0 || p + 3 + static_cast<std::size_t>(len) > sizeof info) break;
    if (item == isc_info_blob_total_length) total = api.vax_integer(info + p + 3, len);
    p += 3 + static_cast<std::size_t>(len);
  }
  return total < 0 ? 0 : total;
}

// Reads segments into `out`, sized to the total length, by `get(want, into,
// actual)`, which is false at the end of the blob. The end is the total
// length or the end of the blob. An empty segment is not the end: the server
// sends one where a character set conversion has split a character across
// stored segments.
template <typename Get>
void ReadSegments(std::string& out, Get get) {
  std::size_t read = 0;
  int emptyInARow = 0;
  while (read < out.size()) {
    // A blob of 40000 bytes is asked for as 16384, 16384 and 7232 when each request is filled; a
    // shorter segment just means more rounds. With a total of 0 nothing is requested.
    const std::size_t want = std::min<std::size_t>(16384, out.size() - read);
    unsigned short actual = 0;
    if (!get(static_cast<unsigned short>(want), out.data() + read, actual)) break;
    // Keeps `read` from passing the end of `out`, on which the subtraction above relies.
    if (actual > want) actual = static_cast<unsigned short>(want);
    if (actual != 0)
      emptyInARow = 0;
    else if (++emptyInARow == kMaxEmptySegments)
      throw EIBClientError(kBlobStalls);
    read += actual;
  }
  // Cuts the unfilled tail when the blob ended before its stated length.
  out.resize(read);
}

void ReadBlobObject(TIBDatabase& database, TIBTransaction& transaction, ISC_QUAD& quad,
                    std::string& out) {
  ObjectStatus status;
  BlobObject blob;
  Own(blob, AttachmentOf(database)->openBlob(&status, TransactionOf(transaction), &quad, 0, nullptr),
      status);
  ISC_SCHAR info[100] = {};
  blob->getInfo(&status, sizeof kInfoItems, reinterpret_cast<const unsigned char*>(kInfoItems),
                sizeof info, reinterpret_cast<unsigned char*>(info));
  status.Check();
  out.resize(static_cast<std::size_t>(TotalLength(info)));
  ReadSegments(out, [&](unsigned short want, char* into, unsigned short& actual) {
    unsigned got = 0;
    const int r = blob->getSegment(&status, want, into, &got);
    // A segment longer than `want` comes back as RESULT_SEGMENT, which is neither end nor error:
    // its bytes count, and the next call delivers the rest.
    if (r == fb::IStatus::RESULT_NO_DATA) return false;
    if (status.Failed() || r == fb::IStatus::RESULT_ERROR) status.Raise();
    actual = static_cast<unsigned short>(std::min<unsigned>(got, want));
    return true;
  });
  blob->close(&status);
  status.Check();
  blob.Forget();
}

}  // namespace

void ReadBlob(TIBDatabase& database, TIBTransaction& transaction, const std::uint8_t (&id)[8],
              std::string& out) {
  // `out` is resized before it is filled, so after an exception its content must not be used.
  out.clear();
  ISC_QUAD quad;
  std::memcpy(&quad, id, sizeof quad);
  if (ObjectPath()) {
    ReadBlobObject(database, transaction, quad, out);
    return;
  }
  const ClientApi& api = Client();
  ISC_STATUS* status = StatusVector();
  BlobHandle blob;
  Check(status, api.open_blob2(status, DbHandle(database), TrHandle(transaction), blob.get(),
                       &quad, 0, nullptr));
  ISC_SCHAR info[100] = {};
  Check(status, api.blob_info(status, blob.get(), sizeof kInfoItems, kInfoItems, sizeof info, info));
  out.resize(static_cast<std::size_t>(TotalLength(info)));
  ReadSegments(out, [&](unsigned short want, char* into, unsigned short& actual) {
    const ISC_STATUS r = api.get_segment(status, blob.get(), &actual, want, into);
    // status[1] holds the error code. isc_segstr_eof is the normal end, and isc_segment says that
    // the segment did not fit the request, so the bytes received are valid and reading goes on.
    if (r > 0 && status[1] == isc_segstr_eof) return false;
    if (r > 0 && status[1] != isc_segment) RaiseServerError(status);
    return true;
  });
  Check(status, api.close_blob(status, blob.get()));
  blob.Forget();
}

namespace {

constexpr std::size_t kPutSegment = 32768;

// Hands `bytes` to `put(data, length)` in segments.
template <typename Put>
void PutSegments(std::string_view bytes, Put put) {
  // 70000 bytes go as 32768, 32768 and 4464; each length fits an unsigned short. Empty input makes
  // no call, which leaves a created blob of length 0.
  for (std::size_t at = 0; at < bytes.size(); at += kPutSegment) {
    const std::size_t length = std::min(kPutSegment, bytes.size() - at);
    put(bytes.data() + at, static_cast<unsigned short>(length));
  }
}

}  // namespace

void CreateBlob(TIBDatabase& database, TIBTransaction& transaction, std::string_view bytes,
                std::uint8_t (&id)[8]) {
  ISC_QUAD quad{};
  if (ObjectPath()) {
    ObjectStatus status;
    BlobObject blob;
    Own(blob, AttachmentOf(database)->createBlob(&status, TransactionOf(transaction), &quad, 0, nullptr),
        status);
    PutSegments(bytes, [&](const char* data, unsigned short length) {
      blob->putSegment(&status, length, data);
      // Checked per segment, so a failed one stops the loop before the next is sent.
      status.Check();
    });
    blob->close(&status);
    status.Check();
    blob.Forget();
  } else {
    const ClientApi& api = Client();
    ISC_STATUS* status = StatusVector();
    BlobHandle blob;
    Check(status, api.create_blob2(status, DbHandle(database), TrHandle(transaction), blob.get(),
                                   &quad, 0, nullptr));
    PutSegments(bytes, [&](const char* data, unsigned short length) {
      Check(status, api.put_segment(status, blob.get(), length, data));
    });
    Check(status, api.close_blob(status, blob.get()));
    blob.Forget();
  }
  // Reached only once the blob is closed without error; when a call throws, `id` keeps its old
  // bytes.
  std::memcpy(id, &quad, sizeof quad);
}

}  // namespace dbaccess::detail
