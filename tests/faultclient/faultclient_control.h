// The test's side of the fault-injecting client: finds the control functions
// of the shim that the add-in loaded, by dlopen of the same file.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace faultclient {

// One entry of a Firebird status vector (ISC_STATUS is intptr_t).
using Status = std::intptr_t;

class Control {
 public:
  explicit Control(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    Resolve(reset_, "faultclient_reset");
    Resolve(fail_, "faultclient_fail");
    Resolve(fired_, "faultclient_fired");
    Resolve(calls_, "faultclient_calls");
    Resolve(maxSegment_, "faultclient_max_segment_request");
    Resolve(realLoaded_, "faultclient_real_loaded");
    Resolve(live_, "faultclient_live");
  }
  ~Control() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  void Reset() const { reset_(); }
  // `times` calls of `entry` (a legacy function, or an interface method as
  // "IStatement::execute") from the nth on (1 = the next one) fail with
  // `vector` (ending in 0); {1, 0, 0} makes them succeed doing nothing (an
  // empty segment for isc_get_segment and IBlob::getSegment).
  bool Fail(const std::string& entry, unsigned long n, const std::vector<Status>& vector,
            unsigned long times = 1) const {
    return fail_(entry.c_str(), n, times, vector.data());
  }
  // Failures delivered since arming.
  unsigned long Fired() const { return fired_(); }
  long Calls(const std::string& entry) const { return calls_(entry.c_str()); }
  unsigned MaxSegmentRequest() const { return maxSegment_(); }
  bool RealLoaded() const { return realLoaded_(); }
  // Wrappers of the object interfaces alive now: of one interface
  // ("IAttachment", ...), or of all for null; each holds a real interface.
  long Live(const char* interface) const { return live_(interface); }

 private:
  template <class F>
  void Resolve(F*& fn, const char* name) {
    fn = reinterpret_cast<F*>(dlsym(handle_, name));
    if (fn == nullptr) throw std::runtime_error(std::string("the shim lacks ") + name);
  }

  void* handle_;
  void (*reset_)() = nullptr;
  bool (*fail_)(const char*, unsigned long, unsigned long, const Status*) = nullptr;
  unsigned long (*fired_)() = nullptr;
  long (*calls_)(const char*) = nullptr;
  unsigned (*maxSegment_)() = nullptr;
  bool (*realLoaded_)() = nullptr;
  long (*live_)(const char*) = nullptr;
};

}  // namespace faultclient
