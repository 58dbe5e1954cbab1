// Shared by the copier tests: a headless run (TestPrep) whose central copy is
// a seam, and a copy job with every FileCopy parameter named.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/SyncFileCopy.h"
#include "tests/engine/prepare/TestPrepHost.h"

// The 28 parameters of FileCopy, with the copy loop's usual values.
struct TCopyJob {
  std::string Dir = "L->R";
  WideString Name = u"a.txt";
  WideString RelFolder = u"/sub";
  WideString Source = u"/left/sub/a.txt";
  WideString Dest = u"/right/sub/a.txt";
  WideString DestFolder = u"/right/sub";
  WideString SourceBase = u"/left";
  WideString DestBase = u"/right";
  int32_t FoldersCreated = 0;
  int32_t VersionsKept = 0;
  int32_t SourceGone = 0;
  int64_t SourceSize = 100;
  int64_t DestSize = -1;
  int64_t RemoteSize = -1;
  int64_t SourceTime = 132000000000000000;
  int64_t DestTime = 0;
  int32_t Flags = 0;
  int32_t Flags2 = 0;
  bool Special = false;
  TFileListEntry* Entry = nullptr;
  bool DestExists = false;
  uint8_t Action = 1;
  bool RunDirectly = false;

  int64_t Run(TFileCopyClass& Copier) {
    return Copier.FileCopy(Dir, Name, RelFolder, Source, Dest, DestFolder, SourceBase, DestBase, 0, &FoldersCreated,
                           &VersionsKept, &SourceGone, SourceSize, DestSize, RemoteSize, SourceTime, DestTime, Flags,
                           Flags2, Special, Entry, nullptr, nullptr, DestExists, false, false, Action, RunDirectly);
  }
};
