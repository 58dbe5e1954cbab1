// TdmPackageTransfer: moves the finished ZIP packages of a run from the
// private build folder to the right side, part by part from the highest
// numbered part down to the ".zip" part, deleting each local part once it
// has arrived. To a local folder a package travels on a thread of its own
// (TPackageTransferThread) while the run packs the next one; to a server it
// is sent in the calling thread over the run's right-side connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Thread.h"
#include "platform/WideString.h"

class TdmPackageTransfer;
class TFileCopyClass;
class tNxFolderTraverse;
class tSyncProfileRun;

// One package on its way. Execute sends every part and sets Done however it
// ends; the first failure is its result.
class TPackageTransferThread {
 public:
  WideString SourceName;  // the local ".zip" part; rewritten to each part's name
  WideString DestName;    // the destination's ".zip" name; rewritten likewise
  WideString ErrorText;   // of the last failed part
  int32_t LastPartNumber = 0;
  int32_t PartNumber = 0;
  tSyncProfileRun* Profile = nullptr;         // not owned; nullptr in tests
  TdmPackageTransfer* Owner = nullptr;        // not owned
  tNxFolderTraverse* SharedTraverser = nullptr;  // the run's remote right side; not owned
  // Local parts go through a working name that is renamed into place
  // (".$$$" after the destination's name).
  std::atomic<bool> Done{false};
  std::atomic<int64_t> ReturnValue{217};

  // Sends the parts (once); the result in ReturnValue. Never throws.
  void Execute();
  // Starts Execute on a thread of its own; false when the thread could
  // not be started (ReturnValue and Done set).
  bool StartThread();
  // Waits for Done and joins the thread; the result.
  int64_t WaitUntilDone();
  // One part: copied locally, or uploaded through SharedTraverser.
  int64_t TransferPartLocal();
  int64_t TransferPartRemote(int32_t PartIndex, int32_t PartCount);

 private:
  bool Executed = false;
  TStackThread Thread;
};

// Used by the run's thread; the transfer thread touches only CurrentSource
// (read back only after it is done).
class TdmPackageTransfer {
 public:
  TdmPackageTransfer() = default;
  TdmPackageTransfer(const TdmPackageTransfer&) = delete;
  TdmPackageTransfer& operator=(const TdmPackageTransfer&) = delete;
  ~TdmPackageTransfer();

  // Starts sending the package whose ".zip" part is Source (with parts 1 to
  // LastPartNumber) to Dest. The same Dest given twice in a row is sent as
  // "name-2.zip", then "name-3.zip". A remote Dest is sent before Start
  // returns, over SharedTraverser; a local one on a thread. True when
  // LastResult is 0 afterwards (for a local Dest: the previous transfer).
  bool Start(const WideString& Source, const WideString& Dest, int32_t LastPartNumber, tSyncProfileRun* Run,
             tNxFolderTraverse* SharedTraverser);
  // Waits for a running transfer; its failure goes into LastResult.
  void WaitForPreviousTransfer();
  // Sent packages that are still at the destination (not yet unpacked
  // there); names gone are dropped. 0 without a traverser.
  int32_t CountPendingPackages(tNxFolderTraverse* Traverser);

  std::unique_ptr<TPackageTransferThread> Thread;
  std::vector<WideString> SentPackages;  // destinations as given to Start
  int64_t LastResult = 0;
  int32_t SameNameCounter = 0;
  WideString ErrorText, LastActualDest, LastDest;
  // The local part still in the build folder after a failure; "" when every
  // part handled has arrived.
  WideString CurrentSource;
  // The files of the package being sent, and their bytes before
  // compression: counted as copied when it arrived, handed back to the run
  // when it did not.
  std::vector<std::string> PendingFiles;
  int64_t PendingBytes = 0;
};
