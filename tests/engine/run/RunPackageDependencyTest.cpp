// The depends-on link of a version package on a remote right side: the
// package is fetched into a scratch file, read and deleted; a cancel
// pressed while it is fetched ends only the fetch, a cancel pressed before
// stays the run's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/prepare/SyncRemoteTransfer.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxFolderTraverse.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestPackages.h"
#include "tests/support/TestSupport.h"

namespace {

// A remote side whose downloads copy a local file; it presses the run's
// cancel while it fetches.
class FetchingSide : public tNxWindowsFolderTraverse, public TRemoteTransferSide {
 public:
  bool IsRemote() const override { return true; }
  void NxPut(const WideString&, TStream*, int64_t, bool, bool, bool, TFileCopyClass*, const WideString&, bool, bool,
             int64_t, const int64_t*, const int64_t*, bool) override {}
  // Stands in for a download: it notes both names, copies Package to the requested local name and
  // then raises the run's cancel, so the cancel arrives while ReadPackageDependency is still
  // waiting for this call to return.
  void NxGet(const WideString& RemoteName, const WideString& LocalName, int64_t, bool, bool, TFileCopyClass*, bool,
             bool, int64_t, const int64_t*, const int64_t*) override {
    Asked.push_back(WideToUtf8(RemoteName));
    Fetched = WideToUtf8(LocalName);
    testsupport::WriteFile(Fetched, testsupport::ReadFile(Package));
    // Run stays null until a test sets it, and a side without a run fetches without pressing
    // cancel.
    if (Run) Run->CancelRequest.store(1);
  }
  void NxGetToStream(const WideString&, TStream&, int64_t, bool, bool, TFileCopyClass*, bool, bool, int64_t,
                     const int64_t*, const int64_t*) override {}
  int64_t TravGetFileSize(const WideString&, bool, bool, bool, int32_t, int32_t) override { return -1; }
  void LastRemoteEntry(int64_t& Time, int64_t& Size) const override { Time = Size = 0; }
  TEntryLook LookAtEntry(const WideString&, bool) override { return {}; }
  bool TransferUsedTempName() const override { return false; }
  std::string ErrorLine(const std::string& Reason) const override { return Reason; }
  int64_t RemoteFreeSpace() override { return -1; }
  void AdjustRemoteFreeSpace(int64_t) override {}
  void ReconnectQuietly() override {}
  bool RenameEntry(const WideString&, const WideString&) override { return false; }
  bool RenamesFiles() override { return true; }
  bool StillConnected() override { return true; }

  // Package is the local file served for whatever remote name is asked; Fetched keeps the last
  // scratch name, so a test can look for that file afterwards.
  std::string Package, Fetched;
  std::vector<std::string> Asked;
  // Not owned. The run owns this object once it becomes RightTraverser, so the pointer leads back
  // to the owner.
  tSyncProfileRun* Run = nullptr;
};

TEST(RunPackageDependency, ARemotePackageIsFetchedReadAndDeletedAndTheCancelOfTheFetchIsDropped) {
  testsupport::ScopedTempDir Dir;
  TestPrep Run(nullptr, u"P");
  auto Side = std::make_unique<FetchingSide>();
  // Taken before the unique_ptr is moved into the run. The move hands over ownership but leaves
  // the object in place, so S stays valid as long as the run keeps its traverser.
  FetchingSide& S = *Side;
  S.Run = &Run;
  S.Package = Dir.Sub("v.zip");
  // The DependsOn value inside the entry is the link expected back: package n2 names n1 as the one
  // it builds on.
  testsupport::WritePackage(S.Package, {{"d.txt_offs_0.part", "SliceSize: 65536, SeqID: 7, SeqNum: 2, DepSeqNum: 1, "
                                                              "DependsOn: d.txt.i7.n1.o0.k1.s9.zip"},
                                        {"MD5.TXT", ""}});
  Run.RightIsRemote = true;
  Run.RightTraverser = std::move(Side);
  const WideString Remote = u"ftp://host/base/d.txt.i7.n2.o1.k1.s9.zip";

  // Starting from 0, the fetch raises the request to 1 and 0 must come back. Starting from 1, the
  // same fetch changes nothing visible and the 1 must survive, so clearing the request every time
  // would fail the second pass.
  for (const int32_t Before : {0, 1}) {
    SCOPED_TRACE(Before);
    Run.CancelRequest.store(Before);
    Run.CancelNoticed.store(0);
    const WideString Link = Run.ReadPackageDependency(Remote);
    EXPECT_EQ(WideToUtf8(Link), "d.txt.i7.n1.o0.k1.s9.zip");
    ASSERT_FALSE(S.Asked.empty());
    EXPECT_EQ(S.Asked.back(), WideToUtf8(Remote));
    // access returns 0 for an existing file, so a nonzero result means that the name NxGet wrote
    // to is gone.
    EXPECT_NE(::access(S.Fetched.c_str(), F_OK), 0) << "the scratch copy is deleted";
    EXPECT_EQ(Run.CancelRequest.load(), Before) << "only the fetch's own cancel is dropped";
  }
}

}  // namespace
