// What an error said, for tests that expect one: from a call that should
// throw, or from an error carried out of a thread.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace rrdtest {

inline std::string MessageOf(const std::exception_ptr& error) {
  if (!error) return "<no error>";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "<not a std::exception>";
  }
}

inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    return MessageOf(std::current_exception());
  }
  return "<no error>";
}

}  // namespace rrdtest
