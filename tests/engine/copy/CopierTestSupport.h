// Shared by the copier tests: a headless run whose host hears the first
// cancel test of each real copy job, and a copy job with every FileCopy
// parameter named.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/SyncFileCopy.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

// A headless run that hands the first cancel test of each armed copy job (on
// the thread that runs the job, before anything is copied) to AtCopyStart,
// with the job's copier: a test watches a real job under way there, holds it
// or makes it fail by throwing. TCopyJob::Run arms each job it starts.
// Set AtCopyStart only while no job runs; Mutex guards Armed.
class CopyTestRun : public TestPrep {
 public:
  using TestPrep::TestPrep;
  // The copiers end (their threads joined) before AtCopyStart goes: a job
  // may be inside it while the run is freed.
  ~CopyTestRun() override { CopierPool.clear(); }
  std::function<void(TFileCopyClass&)> AtCopyStart;

  // The next cancel test of Copier's job (on its thread, or on the calling
  // thread for a job run directly) goes to AtCopyStart.
  void Arm(TFileCopyClass& Copier) {
    std::lock_guard<std::mutex> Lock(Mutex);
    Armed[&Copier] = static_cast<int32_t>(::gettid());
  }
  template <typename F>
  int64_t WhileHandingOver(const F& Call) {
    std::lock_guard<std::mutex> Lock(Mutex);
    return Call();
  }
  bool ProgressCanceled() override {
    if (AtCopyStart) {
      if (TFileCopyClass* Copier = TakeArmed()) AtCopyStart(*Copier);
    }
    return TestPrep::ProgressCanceled();
  }

 private:
  TFileCopyClass* TakeArmed() {
    const int32_t Here = static_cast<int32_t>(::gettid());
    std::lock_guard<std::mutex> Lock(Mutex);
    for (auto It = Armed.begin(); It != Armed.end(); ++It) {
      TFileCopyClass* const C = It->first;
      // A busy copier's thread object is in place (another copier's may be
      // being made right now); a queued job is the thread's only once it
      // runs.
      if (C->CopyState.load(std::memory_order_acquire) != csBusy) continue;
      const TCopyThread* const Thread = C->Worker->CopyThread.get();
      const bool Mine = Thread ? Thread->Thread.ThreadId() == Here && Thread->Running.load() == C
                               : It->second == Here;
      if (Mine) {
        Armed.erase(It);
        return C;
      }
    }
    return nullptr;
  }
  std::mutex Mutex;
  std::map<TFileCopyClass*, int32_t> Armed;
};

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

  // A real job under Root: Root/left/sub/a.txt holds Content (the source of
  // a left-to-right job, the destination of a right-to-left one, and the
  // other way round for Root/right/sub/a.txt); both folders exist.
  void Under(const std::string& Root, const std::string& Content) {
    for (const char* Side : {"/left", "/right"}) {
      ::mkdir((Root + Side).c_str(), 0755);
      ::mkdir((Root + Side + "/sub").c_str(), 0755);
    }
    const bool ToRight = Dir == "L->R";
    const std::string From = Root + (ToRight ? "/left" : "/right");
    const std::string To = Root + (ToRight ? "/right" : "/left");
    testsupport::WriteFile(From + "/sub/" + WideToUtf8(Name), Content);
    Source = Utf8ToWide(From + "/sub/" + WideToUtf8(Name));
    Dest = Utf8ToWide(To + "/sub/" + WideToUtf8(Name));
    DestFolder = Utf8ToWide(To + "/sub");
    SourceBase = Utf8ToWide(From);
    DestBase = Utf8ToWide(To);
    SourceSize = static_cast<int64_t>(Content.size());
  }

  int64_t Run(TFileCopyClass& Copier) {
    auto* Test = dynamic_cast<CopyTestRun*>(Copier.Profile);
    if (Test) Test->Arm(Copier);
    const auto Call = [&] {
      return Copier.FileCopy(Dir, Name, RelFolder, Source, Dest, DestFolder, SourceBase, DestBase, 0, &FoldersCreated,
                             &VersionsKept, &SourceGone, SourceSize, DestSize, RemoteSize, SourceTime, DestTime, Flags,
                             Flags2, Special, Entry, nullptr, nullptr, DestExists, false, false, Action, RunDirectly);
    };
    // A job handed to a copier thread is handed over while no copier thread
    // looks for its armed copier (the hand-over makes the thread object).
    if (Test && Copier.IsParallelCopier && !RunDirectly) return Test->WhileHandingOver(Call);
    return Call();
  }
};
