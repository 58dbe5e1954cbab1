// A stand-in for a server's traverser that lists a fixed set of folder
// names, for the tests of what a listing may turn into.
#pragma once

#include <vector>

#include "filesystem/NxFolderTraverse.h"
#include "platform/WideString.h"

namespace guitest {

// A server's listing as a fixed set of folder names.
class TListedNames : public tNxFolderTraverse {
 public:
  std::vector<WideString> Names;
  int32_t ChDir(const WideString&) override { return 0; }
  bool FolderExists(const WideString&, bool) override { return true; }
  bool FileExists(const WideString&, bool, int32_t) override { return false; }
  int64_t GetFileSize(const WideString&, bool, int32_t) override { return -1; }
  int32_t FindFirst(const WideString&, uint32_t, PDirType& Entry, bool, bool, bool, int32_t, int32_t) override {
    next_ = 0;
    Entry = new DirType;
    return FindNext(Entry);
  }
  int32_t FindNext(PDirType& Entry) override {
    if (next_ >= Names.size()) return 18;
    Entry->Name = Names[next_++];
    Entry->Attributes = 0x10;
    return 0;
  }
  void FindClose(PDirType& Entry) override {
    delete Entry;
    Entry = nullptr;
  }
  int32_t DisposeSearchData(TSearchRecW*) override { return -1; }

 private:
  size_t next_ = 0;
};

}  // namespace guitest
