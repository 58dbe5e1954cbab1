// TdmZIPPackages: the ZIP package module of one copier. So far the copier's
// side of it (the back reference and the uncompressed total that the
// multi-stage progress reads) and the reading of a package header; packaging
// comes with the ZIP package code.
#pragma once

#include <cstdint>
#include <string>

class TFileCopyClass;

// The fields of a package header, the comment of a package's first entry:
// "SliceSize: n, SeqID: n, SeqNum: n[, DepSeqNum: n][, DependsOn: name]".
struct TPackageHeader {
  int64_t SliceSize = 512;
  int32_t SeqNum = 0;
  int32_t SeqID = 0;
  int32_t DepSeqNum = -1;  // -1: the header names none
  std::string DependsOn;   // "" when the header names none
};

// Used by the thread that runs its copier's jobs.
class TdmZIPPackages {
 public:
  explicit TdmZIPPackages(TFileCopyClass* ACopier) : FileCopy(ACopier) {}
  TFileCopyClass* FileCopy = nullptr;  // the owning copier
  // Bytes of the files in the open package before compression.
  int64_t TotalUncompressed = 0;

  // Reads a header as the writer writes it. DepSeqNum becomes -1 and
  // DependsOn empty first; a comment not beginning "SliceSize: " changes
  // nothing else. An unreadable number keeps its default (SliceSize 512,
  // the others 0); BasicOnly leaves DepSeqNum and DependsOn alone. A
  // DependsOn beginning with "/" is cut to its file-name part (the caller
  // checks the name before it becomes a path). SliceSize is at least 512.
  static void ParsePackageHeader(const std::string& Comment, int64_t& SliceSize, int32_t& SeqNum, bool BasicOnly,
                                 std::string& DependsOn, int32_t& SeqID, int32_t& DepSeqNum);
  static TPackageHeader ParsePackageHeader(const std::string& Comment, bool BasicOnly = false);
};

// The name of the package a version package depends on, from the header of
// its first entry, as a bare file name: only the last path component counts,
// and a name holding "..", NUL or nothing gives "". "" also when the file is
// no readable package (Error then says why) or has no entries.
std::string ReadPackageDependsOn(const std::string& PackagePath, std::string& Error);
