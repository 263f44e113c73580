// Inside the database access layer only: reading a whole blob.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dbaccess {
class TIBDatabase;
class TIBTransaction;
}  // namespace dbaccess

namespace dbaccess::detail {

// The whole content of the blob `id` into `out`, in requests of at most
// 16384 bytes.
void ReadBlob(TIBDatabase& database, TIBTransaction& transaction, const std::uint8_t (&id)[8],
              std::string& out);

// A new blob in the transaction holding `bytes`, in segments of at most
// 32 KB; its id into `id`.
void CreateBlob(TIBDatabase& database, TIBTransaction& transaction, std::string_view bytes,
                std::uint8_t (&id)[8]);

}  // namespace dbaccess::detail
