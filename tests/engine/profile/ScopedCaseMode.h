// Sets the process's case-sensitive name mode for a test's lifetime.
#pragma once

#include "filesystem/SysUtilsW.h"

class ScopedCaseMode {
 public:
  explicit ScopedCaseMode(bool Sensitive) : old_(CaseSensitiveMode.exchange(Sensitive)) {}
  ~ScopedCaseMode() { CaseSensitiveMode = old_; }
  ScopedCaseMode(const ScopedCaseMode&) = delete;
  ScopedCaseMode& operator=(const ScopedCaseMode&) = delete;

 private:
  bool old_;
};
