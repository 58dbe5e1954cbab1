// The line ends of a second log that writes to the thread's run log file
// (the verification report, which opens the closed run log again).
#pragma once

#include "foundation/NxGlobal.h"

// While it lives, Log ends its lines as the thread's run log does: every
// CR LF it writes becomes LF. One thread; markers nest.
class TRunLogLineEnds {
 public:
  explicit TRunLogLineEnds(const TTextLog& Log);
  ~TRunLogLineEnds();
  TRunLogLineEnds(const TRunLogLineEnds&) = delete;
  TRunLogLineEnds& operator=(const TRunLogLineEnds&) = delete;

 private:
  const TTextLog* previous_;
};
