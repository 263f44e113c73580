// The output file claimed before anything is committed.
#pragma once

#include <string>

namespace rrdexport {

// Opens `fileName` for writing without changing it, creating it when it is
// missing, so that a name that cannot be written fails the call while its
// changes can still be rolled back. A file made here is removed again when
// the claim goes, unless it was kept. The name reaches the system as the
// save gives it.
class OutputClaim {
 public:
  // Throws "Cannot create file ..." as the save does.
  explicit OutputClaim(const std::string& fileName);
  ~OutputClaim();
  OutputClaim(const OutputClaim&) = delete;
  OutputClaim& operator=(const OutputClaim&) = delete;

  // The file is the call's result now: it stays.
  void Keep() noexcept { created_ = false; }

 private:
  std::string systemName_;
  bool created_ = false;
};

}  // namespace rrdexport
