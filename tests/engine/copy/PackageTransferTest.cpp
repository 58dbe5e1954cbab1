// The package transfer to a local folder: every part arrives whole, the
// local parts go only once they arrived, a repeated name gets a counter, a
// failed part keeps its local file and is named as left behind, and the
// count of sent packages still at the destination.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/copy/PackageTransfer.h"
#include "filesystem/NxFolderTraverse.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::Noise;
using testsupport::ReadFile;
using testsupport::WriteFile;

bool Exists(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0;
}

class PackageTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(Dir.Sub("build").c_str(), 0700);
    ::mkdir(Dir.Sub("dest").c_str(), 0755);
  }
  // A package of three parts in the build folder: ".z01", ".z02", ".zip".
  std::vector<std::string> MakeParts(const std::string& Name) {
    std::vector<std::string> Parts;
    for (const char* Ext : {".z01", ".z02", ".zip"}) {
      Parts.push_back(Noise(70000 + Parts.size(), static_cast<uint32_t>(Parts.size() + 3)));
      WriteFile(Dir.Sub("build/" + Name + Ext), Parts.back());
    }
    return Parts;
  }
  testsupport::ScopedTempDir Dir;
};

TEST_F(PackageTransferTest, EveryPartArrivesAndTheLocalPartsGo) {
  const std::vector<std::string> Parts = MakeParts("Backup");
  TdmPackageTransfer T;
  ASSERT_TRUE(T.Start(Utf8ToWide(Dir.Sub("build/Backup.zip")), Utf8ToWide(Dir.Sub("dest/Backup.zip")), 2, nullptr,
                      nullptr));
  T.WaitForPreviousTransfer();
  EXPECT_EQ(T.LastResult, 0) << WideToUtf8(T.ErrorText);
  const char* Exts[] = {".z01", ".z02", ".zip"};
  for (int I = 0; I < 3; ++I) {
    SCOPED_TRACE(Exts[I]);
    EXPECT_EQ(ReadFile(Dir.Sub(std::string("dest/Backup") + Exts[I])) == Parts[I], true);
    EXPECT_FALSE(Exists(Dir.Sub(std::string("build/Backup") + Exts[I])));
    EXPECT_FALSE(Exists(Dir.Sub(std::string("dest/Backup") + Exts[I] + ".$$$")));
  }
  EXPECT_TRUE(T.CurrentSource.empty());

  // The same destination again in a row gets a counter; another name resets it.
  for (const char* Name : {"Backup", "Backup", "Other", "Backup"}) {
    T.WaitForPreviousTransfer();  // the last one took its local file away
    EXPECT_EQ(T.LastResult, 0);
    WriteFile(Dir.Sub(std::string("build/") + Name + ".zip"), Name);
    ASSERT_TRUE(T.Start(Utf8ToWide(Dir.Sub(std::string("build/") + Name + ".zip")),
                        Utf8ToWide(Dir.Sub(std::string("dest/") + Name + ".zip")), 0, nullptr, nullptr));
  }
  T.WaitForPreviousTransfer();
  EXPECT_EQ(T.LastResult, 0);
  EXPECT_EQ(ReadFile(Dir.Sub("dest/Backup-2.zip")), "Backup");
  EXPECT_EQ(ReadFile(Dir.Sub("dest/Backup-3.zip")), "Backup");
  EXPECT_EQ(ReadFile(Dir.Sub("dest/Other.zip")), "Other");
  EXPECT_EQ(ReadFile(Dir.Sub("dest/Backup.zip")), "Backup");
  EXPECT_EQ(WideToUtf8(T.LastActualDest), Dir.Sub("dest/Backup.zip"));
}

TEST_F(PackageTransferTest, AFailedPartStopsThePackageAndKeepsItsLocalParts) {
  MakeParts("Backup");
  // The highest part cannot be written (a folder holds its name): the
  // parts below it stay, so no ".zip" arrives without its parts.
  ::mkdir(Dir.Sub("dest/Backup.z02").c_str(), 0755);
  TdmPackageTransfer T;
  (void)T.Start(Utf8ToWide(Dir.Sub("build/Backup.zip")), Utf8ToWide(Dir.Sub("dest/Backup.zip")), 2, nullptr,
                nullptr);
  T.WaitForPreviousTransfer();
  EXPECT_NE(T.LastResult, 0);
  EXPECT_FALSE(T.ErrorText.empty());
  EXPECT_EQ(WideToUtf8(T.CurrentSource), Dir.Sub("build/Backup.z02"));
  for (const char* Ext : {".z01", ".z02", ".zip"}) EXPECT_TRUE(Exists(Dir.Sub(std::string("build/Backup") + Ext)));
  EXPECT_FALSE(Exists(Dir.Sub("dest/Backup.zip")));
  EXPECT_FALSE(Exists(Dir.Sub("dest/Backup.z01")));
  EXPECT_FALSE(Exists(Dir.Sub("dest/Backup.z02.$$$")));

  // A destination folder that is missing: nothing arrives, nothing goes.
  MakeParts("Lost");
  TdmPackageTransfer U;
  EXPECT_TRUE(U.Start(Utf8ToWide(Dir.Sub("build/Lost.zip")), Utf8ToWide(Dir.Sub("gone/Lost.zip")), 2, nullptr,
                      nullptr));
  U.WaitForPreviousTransfer();
  EXPECT_NE(U.LastResult, 0);
  for (const char* Ext : {".z01", ".z02", ".zip"}) EXPECT_TRUE(Exists(Dir.Sub(std::string("build/Lost") + Ext)));
}

TEST_F(PackageTransferTest, PendingPackagesAreThoseStillAtTheDestination) {
  TdmPackageTransfer T;
  EXPECT_EQ(T.CountPendingPackages(nullptr), 0);
  for (const char* Name : {"a.zip", "b.zip", "c.zip"}) {
    T.WaitForPreviousTransfer();
    WriteFile(Dir.Sub(std::string("build/") + Name), Name);
    ASSERT_TRUE(T.Start(Utf8ToWide(Dir.Sub(std::string("build/") + Name)),
                        Utf8ToWide(Dir.Sub(std::string("dest/") + Name)), 0, nullptr, nullptr));
  }
  T.WaitForPreviousTransfer();
  ::unlink(Dir.Sub("dest/b.zip").c_str());
  tNxWindowsFolderTraverse Local;
  EXPECT_EQ(T.CountPendingPackages(&Local), 2);
  EXPECT_EQ(T.SentPackages.size(), 2u);
}

}  // namespace
