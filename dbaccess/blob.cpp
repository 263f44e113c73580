#include "dbaccess/blob.h"

#include <algorithm>
#include <cstring>

#include "dbaccess/errors.h"
#include "dbaccess/internal.h"

namespace dbaccess::detail {

namespace {

constexpr char kBlobStalls[] = "Blob read stopped: the server sends only empty segments";
// Far more than conversions ever put in a row, and quickly reached.
constexpr int kMaxEmptySegments = 10000;

}  // namespace

void ReadBlob(TIBDatabase& database, TIBTransaction& transaction, const std::uint8_t (&id)[8],
              std::string& out) {
  out.clear();
  const ClientApi& api = Client();
  ISC_STATUS* status = StatusVector();
  ISC_QUAD quad;
  std::memcpy(&quad, id, sizeof quad);
  BlobHandle blob;
  Check(status, api.open_blob2(status, DbHandle(database), TrHandle(transaction), blob.get(),
                       &quad, 0, nullptr));
  const ISC_SCHAR items[] = {isc_info_blob_num_segments, isc_info_blob_max_segment,
                             isc_info_blob_total_length, isc_info_blob_type};
  ISC_SCHAR info[100] = {};
  Check(status, api.blob_info(status, blob.get(), sizeof items, items, sizeof info, info));
  long total = 0;
  for (std::size_t p = 0; p + 3 <= sizeof info && info[p] != isc_info_end;) {
    const int item = static_cast<unsigned char>(info[p]);
    const short len = static_cast<short>(api.vax_integer(info + p + 1, 2));
    if (len < 0 || p + 3 + static_cast<std::size_t>(len) > sizeof info) break;
    if (item == isc_info_blob_total_length) total = api.vax_integer(info + p + 3, len);
    p += 3 + static_cast<std::size_t>(len);
  }
  if (total < 0) total = 0;
  out.resize(static_cast<std::size_t>(total));
  // The end is the total length or the end of the blob. An empty segment
  // is not the end: the server sends one where a character set conversion
  // has split a character across stored segments.
  std::size_t read = 0;
  int emptyInARow = 0;
  while (read < out.size()) {
    const std::size_t want = std::min<std::size_t>(16384, out.size() - read);
    unsigned short actual = 0;
    const ISC_STATUS r = api.get_segment(status, blob.get(), &actual, static_cast<unsigned short>(want),
                                         out.data() + read);
    if (r > 0 && status[1] == isc_segstr_eof) break;
    if (r > 0 && status[1] != isc_segment) RaiseServerError(status);
    if (actual > want) actual = static_cast<unsigned short>(want);
    if (actual != 0)
      emptyInARow = 0;
    else if (++emptyInARow == kMaxEmptySegments)
      throw EIBClientError(kBlobStalls);
    read += actual;
  }
  out.resize(read);
  Check(status, api.close_blob(status, blob.get()));
  blob.Forget();
}

}  // namespace dbaccess::detail
