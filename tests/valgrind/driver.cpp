// The soak's mixed load, shorter, for a run under valgrind memcheck: the
// add-in is loaded, driven through N calls on two objects and unloaded, so
// whatever it still holds at exit is a leak valgrind reports.
//   driver CALLS     (the test server from RRD_FB_*; exit 0 when all went as expected)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "harden/soak.h"

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 100;
  if (fbtest::Server() == nullptr) {
    std::fprintf(stderr, "driver: RRD_FB_PORT is not set: no test server\n");
    return 77;
  }
  try {
    fbtest::TestDatabase db = fbtest::TestDatabase::Create(
        fbtest::Where::kServer, fbtest::DatabaseOptions{3, "WIN1251", harden::kSoakSetup});
    harden::TempDir out("valgrind");
    {
      harden::AddInCopy addIn(RRD_ADDIN_PATH, harden::SettingsWithClient("libfbclient.so.2"));
      harden::SoakLoad load(addIn.Get(), db, out.Path().string(), 2);
      for (int i = 0; i < calls; ++i) {
        std::string why;
        if (!load.Call(i, why)) {
          std::fprintf(stderr, "driver: %s\n", why.c_str());
          return 2;
        }
      }
    }
    if (db.OtherAttachments() != 0) {
      std::fprintf(stderr, "driver: attachments left on the server\n");
      return 3;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "driver: %s\n", e.what());
    return 4;
  }
  std::printf("driver: %d calls as expected\n", calls);
  return 0;
}
