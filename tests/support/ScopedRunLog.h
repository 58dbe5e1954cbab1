// The calling thread's run log written to a file for a test's lifetime.
#pragma once

#include <string>

#include "foundation/NxGlobal.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// Opens the calling thread's run log on Path; closes it at the end.
class ScopedRunLog {
 public:
  explicit ScopedRunLog(const std::string& Path) : path_(Path) {
    EXPECT_TRUE(RunLog().Rewrite(Path));
    RunLogOpen() = true;
  }
  ~ScopedRunLog() {
    RunLog().Close();
    RunLogOpen() = false;
  }
  ScopedRunLog(const ScopedRunLog&) = delete;
  ScopedRunLog& operator=(const ScopedRunLog&) = delete;
  // Closes the log and returns what was written.
  std::string Text() const {
    RunLog().Close();
    RunLogOpen() = false;
    return ReadFile(path_);
  }

 private:
  std::string path_;
};

}  // namespace testsupport
