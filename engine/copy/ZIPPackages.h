// TdmZIPPackages: the ZIP package module of one copier. So far the copier's
// side of it: the back reference and the uncompressed total that the
// multi-stage progress reads; packaging comes with the ZIP package code.
#pragma once

#include <cstdint>

class TFileCopyClass;

// Used by the thread that runs its copier's jobs.
class TdmZIPPackages {
 public:
  explicit TdmZIPPackages(TFileCopyClass* ACopier) : FileCopy(ACopier) {}
  TFileCopyClass* FileCopy = nullptr;  // the owning copier
  // Bytes of the files in the open package before compression.
  int64_t TotalUncompressed = 0;
};
