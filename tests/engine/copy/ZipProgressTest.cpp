// The copier's texts around ZIP packages: the zipping percentage of a
// package the module reports on, file by file, and the error text of a file
// that could not be zipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/copy/ZIPPackages.h"
#include "foundation/NxGlobal.h"
#include "tests/engine/copy/CopierTestSupport.h"

namespace {

// A run that keeps the operation texts it is shown.
class OperationRun : public TestPrep {
 public:
  using TestPrep::TestPrep;
  void NotifyOperation(const WideString& Text) override { Shown.push_back(WideToUtf8(Text)); }
  std::vector<std::string> Shown;
};

TEST(ZipProgress, ThePackagesShareOfFilesCompressedIsShown) {
  OperationRun Run{nullptr, u"P"};
  TFileCopyClass Copier(&Run);
  bool Cancel = true;
  // No file handed to the package yet: nothing to show.
  Copier.ZipFileProgress(TZFProgressPhase::ppProcess, 50, Cancel);
  EXPECT_TRUE(Run.Shown.empty());
  Copier.ZipOpenState = 4;
  Copier.ZipFileProgress(TZFProgressPhase::ppStart, 0, Cancel);
  Copier.ZipFileProgress(TZFProgressPhase::ppEnd, 100, Cancel);
  Copier.ZipFileProgress(TZFProgressPhase::ppProcess, 50, Cancel);
  Copier.ZipFileProgress(TZFProgressPhase::ppStart, 0, Cancel);
  for (int I = 0; I < 3; ++I) Copier.ZipFileProgress(TZFProgressPhase::ppEnd, 100, Cancel);
  EXPECT_EQ(Run.Shown, (std::vector<std::string>{"Zipping", "Zipping 25% ", "Zipping 37% ", "Zipping 25% ",
                                                 "Zipping 50% ", "Zipping 75% ", "Zipping 100% "}));
  EXPECT_FALSE(Cancel);
  EXPECT_EQ(Copier.ZipOpenCount, 4);
  // A cancelled run stops the compression.
  Run.CancelRequest.store(1);
  Copier.ZipFileProgress(TZFProgressPhase::ppProcess, 10, Cancel);
  EXPECT_TRUE(Cancel);
}

TEST(ZipProgress, AModuleWritingABatchReportsEachFileToItsCopier) {
  testsupport::ScopedTempDir Dir;
  OperationRun Run{nullptr, u"P"};
  TFileCopyClass Copier(&Run);
  TdmZIPPackages& M = *Copier.ZipPackages;
  ASSERT_TRUE(M.OpenPackage(Dir.Sub("p.zip"), "", TZipCipher::None, nullptr));
  M.BeginUpdate();
  for (int I = 0; I < 4; ++I) {
    testsupport::WriteFile(Dir.Sub("f" + std::to_string(I)), testsupport::Noise(200000, I + 1));
    ASSERT_TRUE(M.AddFile(Dir.Sub("f" + std::to_string(I)), "", false, false, 0, 0));
  }
  Copier.ZipOpenState = 4;
  ASSERT_TRUE(M.EndUpdate());
  EXPECT_EQ(Copier.ZipOpenCount, 4);
  ASSERT_FALSE(Run.Shown.empty());
  EXPECT_EQ(Run.Shown.back(), "Zipping 100% ");
  EXPECT_NE(std::find(Run.Shown.begin(), Run.Shown.end(), "Zipping 50% "), Run.Shown.end());
}

// The scheduler program also passes the current file's own percentage on
// to its clients (with one decimal and the file's name), never at 0 or 100.
class PeerNoticeRun : public OperationRun {
 public:
  using OperationRun::OperationRun;
  void NotifyOperationEx(const WideString& Text, bool, bool, bool Peers, bool) override {
    if (Peers) Sent.push_back(WideToUtf8(Text));
  }
  std::vector<std::string> Sent;
};

TEST(ZipProgress, TheSchedulerProgramSendsEachFilesPercentage) {
  for (bool Scheduler : {false, true}) {
    SCOPED_TRACE(Scheduler);
    SetHostRole(Scheduler ? THostRole::Scheduler : THostRole::Main);
    PeerNoticeRun Run{nullptr, u"P"};
    TFileCopyClass Copier(&Run);
    Copier.ZipOpenState = 2;
    Copier.ZipCurrentItem = u"report.pdf";
    bool Cancel = false;
    for (double P : {0.0, 37.5, 100.0}) Copier.ZipFileProgress(TZFProgressPhase::ppProcess, P, Cancel);
    Copier.ZipFileProgress(TZFProgressPhase::ppEnd, 100, Cancel);
    EXPECT_EQ(Run.Sent, Scheduler ? std::vector<std::string>{"37.5% report.pdf"} : std::vector<std::string>{});
    EXPECT_EQ(Run.Shown.size(), 4u);  // the main program's texts stay
  }
  SetHostRole(THostRole::Main);

  // A module writing a batch names the file it compresses.
  SetHostRole(THostRole::Scheduler);
  testsupport::ScopedTempDir Dir;
  PeerNoticeRun Run{nullptr, u"P"};
  TFileCopyClass Copier(&Run);
  TdmZIPPackages& M = *Copier.ZipPackages;
  ASSERT_TRUE(M.OpenPackage(Dir.Sub("p.zip"), "", TZipCipher::None, nullptr));
  M.BeginUpdate();
  for (int I = 0; I < 2; ++I) {
    testsupport::WriteFile(Dir.Sub("f" + std::to_string(I)), testsupport::Noise(400000, I + 1));
    ASSERT_TRUE(M.AddFile(Dir.Sub("f" + std::to_string(I)), "", false, false, 0, 0));
  }
  Copier.ZipOpenState = 2;
  ASSERT_TRUE(M.EndUpdate());
  SetHostRole(THostRole::Main);
  EXPECT_FALSE(Run.Sent.empty());
  for (const std::string& T : Run.Sent) {
    EXPECT_TRUE(T.find("% f0") != std::string::npos || T.find("% f1") != std::string::npos) << T;
    EXPECT_EQ(T.find("100"), std::string::npos) << T;
  }
}

TEST(ZipProgress, ErrorTextsOfFilesThatCouldNotBeZipped) {
  struct Case {
    const char16_t* Name;
    int64_t Code;
    const char16_t* Want;
  };
  for (const Case& C : std::vector<Case>{{u"", 12, u"Cannot ZIP  (Access problem)"},
                                        {u"a.txt", 3, u"Cannot ZIP : a.txt (error 3)"},
                                        {u"b c.txt", 12, u"Cannot ZIP : b c.txt (Access problem)"},
                                        {u"", 98, u"Cannot ZIP  (error 98)"}})
    EXPECT_EQ(WideToUtf8(TFileCopyClass::ZipErrorText(C.Name, C.Code)), WideToUtf8(C.Want));
}

}  // namespace
