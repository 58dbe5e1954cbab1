// The test's side of a program's test point (platform/TestPoints.h): the
// FIFO pair, the variable that names it, and one wait for the point.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace testsupport {

// Made before the program starts (the FIFOs in Folder); Serve waits for the
// program to reach the point, runs Change, and lets the program go on. The
// ".go" end stays open until the object ends, so the program never waits
// for it. One thread uses an object.
class TTestPoint {
 public:
  TTestPoint(const std::string& Folder, const std::string& Name) : name_(Name), fifo_(Folder + "/point-" + Name) {
    ::mkfifo(fifo_.c_str(), 0600);
    ::mkfifo((fifo_ + ".go").c_str(), 0600);
    // Opened now, so that the program's open for writing finds a reader.
    in_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~TTestPoint() {
    if (in_ >= 0) ::close(in_);
    if (go_ >= 0) ::close(go_);
  }
  TTestPoint(const TTestPoint&) = delete;
  TTestPoint& operator=(const TTestPoint&) = delete;

  // The variable for the program's environment.
  std::string EnvEntry() const { return "CORVELLE_TEST_POINT_" + name_ + "=" + fifo_; }
  // Waits up to LimitMs for the program to reach the point; false when it
  // did not (Change is then not run). Runs Change, then lets it go on.
  bool Serve(const std::function<void()>& Change, int LimitMs = 300000) {
    pollfd P{in_, POLLIN, 0};
    if (in_ < 0 || ::poll(&P, 1, LimitMs) != 1 || !(P.revents & POLLIN)) return false;
    char Line[64];
    if (::read(in_, Line, sizeof Line) <= 0) return false;
    Change();
    // Read-write: never waits, and the byte stays until the program reads it.
    go_ = ::open((fifo_ + ".go").c_str(), O_RDWR | O_CLOEXEC);
    return go_ >= 0 && ::write(go_, "g", 1) == 1;
  }

 private:
  std::string name_;
  std::string fifo_;
  int in_ = -1;
  int go_ = -1;
};

}  // namespace testsupport
