// Finding mounted volumes by name over a mount table and a label folder made
// here: labels before mount-folder names, letter case, escaped names, the
// root mount, and unreadable sources.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/NxUtils_volumes.h"
#include "tests/support/TestSupport.h"

namespace {

class VolumesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stand-ins for the device nodes; the label links lead to them.
    ASSERT_EQ(::mkdir(Dir.Sub("dev").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Dir.Sub("by-label").c_str(), 0755), 0);
    for (const char* Device : {"sda1", "sdb1", "sdc1"}) testsupport::WriteFile(Dir.Sub("dev/") + Device, "");
    ASSERT_EQ(::symlink("../dev/sda1", Dir.Sub("by-label/System").c_str()), 0);
    ASSERT_EQ(::symlink("../dev/sdc1", Dir.Sub("by-label/My\\x20Data").c_str()), 0);
    ASSERT_EQ(::symlink("../dev/gone", Dir.Sub("by-label/Dangling").c_str()), 0);
    testsupport::WriteFile(
        Dir.Sub("mountinfo"),
        "22 1 8:1 / / rw,relatime shared:1 - ext4 " + Dir.Sub("dev/sda1") + " rw\n"
        "30 22 8:17 / /media/u/BACKUP rw - vfat " + Dir.Sub("dev/sdb1") + " rw\n"
        "31 22 8:33 / /srv/archive rw shared:5 master:2 - ext4 " + Dir.Sub("dev/sdc1") + " rw\n"
        "32 22 0:40 / /mnt/photo\\040disk rw - tmpfs tmpfs rw\n"
        "33 22 0:41 / /media/other/backup rw - tmpfs tmpfs rw\n"
        "34 22 0:42 / /srv/share rw,nosuid - cifs //host/share rw,uid=1000,gid=1000\n"
        "short line\n");
    SetVolumeTableSources(Dir.Sub("mountinfo"), Dir.Sub("by-label"));
  }
  void TearDown() override { SetVolumeTableSources("", ""); }

  testsupport::ScopedTempDir Dir;
};

}  // namespace

TEST_F(VolumesTest, NamesAreLabelsElseMountFolders) {
  struct Case {
    const char16_t* Name;
    const char16_t* Want;
  };
  for (const Case& C : std::initializer_list<Case>{
           {u"backup", u"/media/u/BACKUP"},   // mount folder, case ignored; the first of two wins
           {u"my data", u"/srv/archive"},     // label, "\x20" unescaped
           {u"archive", u""},                 // a labelled volume goes by its label only
           {u"SYSTEM", u"/"},                 // the root mount by its label
           {u"photo disk", u"/mnt/photo disk"},  // "\040" unescaped
           {u"Dangling", u""},
           {u"nothing", u""},
           {u"", u""},
       }) {
    SCOPED_TRACE(WideToUtf8(C.Name));
    EXPECT_EQ(WideToUtf8(FindVolumePathByName(C.Name)), WideToUtf8(C.Want));
  }
  WideString Path = u"x";
  FindVolumeMountPath(Path, u"Backup");
  EXPECT_EQ(Path, u"/media/u/BACKUP");
}

TEST_F(VolumesTest, UnreadableSourcesFindNothing) {
  SetVolumeTableSources(Dir.Sub("missing"), Dir.Sub("missing"));
  EXPECT_TRUE(ReadMountTable().empty());
  EXPECT_EQ(FindVolumePathByName(u"backup"), u"");
  // Without labels the mount folder names still serve.
  SetVolumeTableSources(Dir.Sub("mountinfo"), Dir.Sub("missing"));
  EXPECT_EQ(FindVolumePathByName(u"archive"), u"/srv/archive");
  ASSERT_EQ(ReadMountTable().size(), 6u);
  EXPECT_EQ(ReadMountTable()[2].Id, 31);
  EXPECT_EQ(ReadMountTable()[2].Source, Dir.Sub("dev/sdc1"));
  EXPECT_EQ(ReadMountTable()[2].FsType, "ext4");
  EXPECT_EQ(ReadMountTable()[2].Options, "rw,rw");
  EXPECT_EQ(ReadMountTable()[5].Options, "rw,nosuid,rw,uid=1000,gid=1000");
}

TEST(Volumes, TheSystemTableAnswers) {
  // The real mount table always holds "/"; no volume has this name.
  ASSERT_FALSE(ReadMountTable().empty());
  EXPECT_EQ(FindVolumePathByName(u"no volume is called like this 7f3a"), u"");
}

TEST_F(VolumesTest, PermissionStateFollowsTheFileSystemAndItsOptions) {
  struct Case {
    const char* Path;
    const char* Want;
  };
  for (const Case& C : std::initializer_list<Case>{
           {"/media/u/BACKUP/docs", "Permissions on '/media/u/BACKUP' are disabled."},  // vfat
           {"/srv/share/x", "Permissions on '/srv/share' are disabled."},                // uid=, gid=
           {"/srv/archive", "Permissions on '/srv/archive' are enabled."},
           {"/home/u", "Permissions on '/' are enabled."},
           {"/srv/archived", "Permissions on '/' are enabled."},  // a name that only begins alike
       }) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(GetVolumePermissionsState(C.Path), C.Want);
  }
  // Nothing is ever re-mounted: the answer stays "disabled", with a note.
  const std::string Answer = EnableVolumePermissions("/media/u/BACKUP");
  EXPECT_NE(Answer.find("are disabled."), std::string::npos);
  EXPECT_EQ(Answer.find("are enabled"), std::string::npos);
  EXPECT_EQ(EnableVolumePermissions("/srv/archive"), "Permissions on '/srv/archive' are enabled.");
}
