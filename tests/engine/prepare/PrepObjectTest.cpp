// The preparation object: making, resetting, clearing and freeing it, the
// sticky cancel test, the unattended rule, and the action column texts.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "tests/engine/prepare/TestPrepHost.h"

namespace {

// Makes a row that carries nothing but a name. The caller moves it into CompareList, which owns
// its rows through unique_ptr.
std::unique_ptr<TFileListEntry> Row(const std::string& Name) {
  auto R = std::make_unique<TFileListEntry>();
  R->SetFileNameAnsi(Name);
  return R;
}

TEST(PrepObject, MadeEmptyAndNamed) {
  TPrepHost Host;
  TestPrep P(&Host, u"Docs");
  EXPECT_EQ(P.Name, u"Docs");
  EXPECT_EQ(P.Host, &Host);
  ASSERT_NE(P.CompareList, nullptr);
  EXPECT_TRUE(P.CompareList->empty());
  ASSERT_NE(P.Results, nullptr);
  ASSERT_NE(P.KnownFolders, nullptr);
  EXPECT_TRUE(P.KnownFolders->Sorted());
  EXPECT_GT(P.RunTime, 0.0);
  EXPECT_FALSE(P.CheckCanceled(false, false));
  EXPECT_EQ(P.AbortCalls, 0);
}

TEST(PrepObject, ResetKeepsOrFreesTheLogWriterAndEmptiesTheList) {
  TestPrep P(nullptr, u"P");
  P.RunLogWriter = std::make_unique<TNxBufferTextFileClass>();
  // The raw pointer proves identity: Reset(true) must leave this very writer in place, not an
  // equal new one. After Reset(false) it dangles, so the last check looks only at the member.
  TNxBufferTextFileClass* Writer = P.RunLogWriter.get();
  P.CompareList->push_back(Row("a"));
  P.InaccessiblePaths->Add(WideString(u"/x"));
  P.PreparationFailed = true;
  P.SuppressCancel = true;

  P.Reset(true);
  EXPECT_EQ(P.RunLogWriter.get(), Writer);
  EXPECT_TRUE(P.CompareList->empty());
  EXPECT_EQ(P.InaccessiblePaths->Count(), 0);
  EXPECT_FALSE(P.PreparationFailed);
  EXPECT_FALSE(P.SuppressCancel);

  P.Reset(false);
  EXPECT_EQ(P.RunLogWriter, nullptr);
}

TEST(PrepObject, ClearRunDataFreesEverythingAndResetMakesItAgain) {
  TestPrep P(nullptr, u"P");
  for (int I = 0; I < 3; ++I) P.CompareList->push_back(Row("r" + std::to_string(I)));
  // After this call the lists are null, not empty, so CompareList may not be dereferenced again
  // until Reset has made a new one.
  P.ClearRunData(false);
  EXPECT_EQ(P.CompareList, nullptr);
  EXPECT_EQ(P.KnownFolders, nullptr);
  EXPECT_EQ(P.RowsDisposed, 3);
  P.Reset(false);
  ASSERT_NE(P.CompareList, nullptr);
  EXPECT_TRUE(P.CompareList->empty());
}

TEST(PrepObject, FreeCompareListGoesOnPastABrokenRow) {
  TestPrep P(nullptr, u"P");
  for (const char* Name : {"a", "bad", "c", "d"}) P.CompareList->push_back(Row(Name));
  // Disposing of "bad" throws in the middle of the list. The count of 4 includes that row and
  // shows that "c" and "d" behind it were still disposed of, and the exception must not leave
  // FreeCompareList.
  P.ThrowingRowName = "bad";
  EXPECT_NO_THROW(P.FreeCompareList());
  EXPECT_EQ(P.RowsDisposed, 4);
  EXPECT_EQ(P.CompareList, nullptr);
}

TEST(PrepObject, DefaultConstructorRefuses) {
  EXPECT_THROW(TestPrepOf<tSyncProfilePrep> P, std::logic_error);
}

TEST(PrepCancel, StopStaysUntilResetCounters) {
  TestPrep P(nullptr, u"P");
  P.CancelRequest = 1;
  EXPECT_TRUE(P.CheckCanceled(true, false));
  EXPECT_TRUE(P.Canceled);
  P.CancelRequest = 0;  // the first reason is gone
  EXPECT_TRUE(P.CheckCanceled(true, false));
  // The noticed mark of -1 is what keeps the answer true once CancelRequest is back at 0.
  // ResetCounters clears it together with Canceled.
  EXPECT_EQ(P.CancelNoticed.load(), -1);
  P.ResetCounters();
  EXPECT_FALSE(P.CheckCanceled(true, false));
  EXPECT_FALSE(P.Canceled);
  EXPECT_EQ(P.AbortCalls, 0);
}

TEST(PrepCancel, SuppressionAndCopierAborts) {
  TestPrep P(nullptr, u"P");
  P.CancelRequest = 1;
  // The two arguments act separately. The first, when true, lets SuppressCancel hide the request;
  // the second, when true, also aborts the copier once a cancel is found. So (true, true) gives
  // false with no abort, (false, false) gives true with no abort, and only (false, true) raises
  // AbortCalls to 1.
  P.SuppressCancel = true;
  EXPECT_FALSE(P.CheckCanceled(true, true));
  EXPECT_EQ(P.CancelNoticed.load(), 0);  // nothing changed
  EXPECT_EQ(P.AbortCalls, 0);
  EXPECT_TRUE(P.CheckCanceled(false, false));
  EXPECT_EQ(P.AbortCalls, 0);
  EXPECT_TRUE(P.CheckCanceled(false, true));
  EXPECT_EQ(P.AbortCalls, 1);
}

TEST(PrepCancel, HostProgressCancelAndOtherThreads) {
  TestPrep P(nullptr, u"P");
  P.ProgressCancel = true;
  EXPECT_TRUE(P.CheckCanceled(true, true));
  EXPECT_EQ(P.AbortCalls, 1);
  P.ProgressCancel = false;
  // A noticed cancel is sticky, so without this reset the last check would pass on the host's
  // earlier cancel and prove nothing about the polled flag.
  P.ResetCounters();
  // A request from another thread through the polled flag.
  std::thread([&] { P.GetCancelFlagPtr()->store(1); }).join();
  EXPECT_TRUE(P.CheckCanceled(true, false));
}

TEST(PrepObject, UnattendedWithoutPrompts) {
  struct Case {
    bool Unattended, HaveHost, RunX, Silent, Want;
  };
  // The rows spell out one rule: Unattended must be set, and then there must be no host, or
  // RunForScheduler off, or Silent on. With all of the first three true, Silent alone decides, as
  // the last two rows show.
  for (const Case& C : std::vector<Case>{{false, true, false, true, false},
                                         {false, true, true, true, false},
                                         {true, false, false, false, true},
                                         {true, true, false, false, true},
                                         {true, true, true, false, false},
                                         {true, true, true, true, true}}) {
    // The host is declared before the object that keeps a pointer to it, so it is destroyed after
    // it.
    TPrepHost Host;
    Host.RunForScheduler = C.RunX;
    Host.Silent = C.Silent;
    TestPrep P(C.HaveHost ? &Host : nullptr, u"P");
    P.Unattended = C.Unattended;
    SCOPED_TRACE(testing::Message() << C.Unattended << C.HaveHost << C.RunX << C.Silent);
    EXPECT_EQ(P.UnattendedWithoutPrompts(), C.Want);
  }
}

TEST(PrepObject, CurrentFolderUnderTheResultsLock) {
  TestPrep P(nullptr, u"P");
  // The writer stores the same text over and over while this thread reads, so a read outside the
  // lock could meet a half-written string. Empty is also a valid answer, because the first read
  // may come before the first write.
  std::thread T([&] {
    for (int I = 0; I < 1000; ++I) P.SetCurrentFolder(u"/a/b");
  });
  for (int I = 0; I < 1000; ++I) {
    WideString F = P.CurrentFolder();
    EXPECT_TRUE(F.empty() || F == u"/a/b");
  }
  // The join has to come before the last check, which relies on every write being done, and before
  // T goes out of scope, since destroying a joinable thread ends the process. That is also why the
  // loop uses EXPECT, which does not return early.
  T.join();
  EXPECT_EQ(P.CurrentFolder(), u"/a/b");
}

TEST(PrepActions, DisplayText) {
  struct Case {
    TCopyMode Action;
    uint32_t Flags;
    uint8_t Marks;
    bool LeftToRight, RightToLeft;
    int32_t Integrity;
    const char16_t* Want;
  };
  // Flags alone do not fix the text: 0x800 gives "CONFLICT" for cmConflict but "comp OK" for
  // cmNot. For metadata actions the arrow points right whenever LeftToRight is on, and mkPairing
  // turns it round only if both directions are on, so cmAdjustCase with the mark but only
  // LeftToRight still shows "case->".
  for (const Case& C : std::vector<Case>{
           {cmRightToLeftAfterRename, 0, 0, true, false, 0, u"<<\\"},
           {cmRenameRightCopyBoth, 0, 0, true, false, 0, u"<\\>"},
           {cmLeftToRightAfterRename, 0, 0, true, false, 0, u"/>>"},
           {cmConflict, 0x1000, 0, true, true, 0, u"BADCOMP"},
           {cmConflict, 0x800, 0, true, true, 0, u"CONFLICT"},
           {cmNot, 0x800, 0, true, false, 0, u"comp OK"},
           {cmNot, 0, 0, true, false, 0, u""},
           {cmUndetermined, 0x800, 0, true, false, 0, u"comp OK"},
           {cmDefault, 0, 0, true, false, 0, u""},
           {cmPermissions, 0, 0, true, true, 0, u"perm->"},
           {cmPermissions, 0, 0, false, true, 0, u"<-perm"},
           // Two-way, the pairing mark says the metadata goes to the left.
           {cmPermissions, 0, mkPairing, true, true, 0, u"<-perm"},
           {cmAttributes, 0, mkPairing, true, true, 0, u"<-attr"},
           {cmAdjustCase, 0, mkPairing, true, false, 0, u"case->"},
           {cmOwnPerm, 0, 0, true, true, 0, u"own/prm->"},
           {cmAdjustCase, 0, 0, false, true, 0, u"<-case"},
           {cmAttributes, 0, 0, true, false, 0, u"attr->"},
           {cmRightToLeft, 0, 0, true, true, 2, u"test"},
           {cmRightToLeft, 0, 0, true, true, 0, u"<<"},
           {cmLeftToRight, 0, 0, true, true, 1, u">>"},
           {cmDelete, 0, 1, true, false, 0, u"Clean OV"},
           {cmDeleteFromSource, 0, 0, true, false, 0, u"DELETE"},
           {cmMove, 0, 0, true, false, 0, u"MOVE"},
           {cmRename, 0, 0, true, false, 0, u"RENAME"},
       }) {
    // Each case gets a fresh object, so directions and the integrity mode of one row cannot leak
    // into the next.
    TestPrep P(nullptr, u"P");
    P.LeftToRight = C.LeftToRight;
    P.RightToLeft = C.RightToLeft;
    P.IntegrityCheckMode = C.Integrity;
    SCOPED_TRACE(CopyModeName(C.Action));
    EXPECT_EQ(P.DisplayText(C.Action, C.Flags, C.Marks), WideString(C.Want));
  }
  EXPECT_STREQ(CopyModeName(cmNot), "cmNot");
  EXPECT_STREQ(CopyModeName(cmGrpPerm), "cmGrpPerm");
  EXPECT_STREQ(CopyModeName(cmDefault), "cmDefault");
}

}  // namespace
