// An environment variable set for one scope of a test.
#pragma once

#include <string>

namespace testsupport {

// Sets (or, with nullptr, unsets) the environment variable Name for its
// lifetime; puts the old value back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* Name, const char* Value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace testsupport
