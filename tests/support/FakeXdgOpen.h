// A stand-in xdg-open for tests that open documents and links: a script on
// PATH that records its arguments instead of starting anything.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/TestSupport.h"

// A stand-in xdg-open on PATH that records its arguments, one per line.
class FakeXdgOpen {
 public:
  FakeXdgOpen() : oldPath_(::getenv("PATH") ? ::getenv("PATH") : "") {
    const std::string Bin = dir_.Sub("bin");
    ::mkdir(Bin.c_str(), 0755);
    out_ = dir_.Sub("args");
    testsupport::WriteFile(Bin + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out_ +
                                                  ".tmp' && mv '" + out_ + ".tmp' '" + out_ + "'\n");
    ::chmod((Bin + "/xdg-open").c_str(), 0755);
    ::setenv("PATH", (Bin + ":" + oldPath_).c_str(), 1);
  }
  ~FakeXdgOpen() { ::setenv("PATH", oldPath_.c_str(), 1); }
  // The arguments of the latest start; waits (boundedly) for the child.
  std::string TakeArgs() {
    for (int I = 0; I < 500 && ::access(out_.c_str(), F_OK) != 0; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string Args = testsupport::ReadFile(out_);
    ::unlink(out_.c_str());
    return Args;
  }
  // Whether a start was recorded within WaitMs (for tests that expect none).
  bool Started(int WaitMs) {
    for (int I = 0; I * 10 < WaitMs && ::access(out_.c_str(), F_OK) != 0; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ::access(out_.c_str(), F_OK) == 0;
  }
  const testsupport::ScopedTempDir& Dir() const { return dir_; }

 private:
  testsupport::ScopedTempDir dir_;
  std::string out_;
  std::string oldPath_;
};
