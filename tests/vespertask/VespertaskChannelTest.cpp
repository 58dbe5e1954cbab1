// Vespertask run as a whole with clients on its sockets: it becomes the
// server of the message channels, shows notifications handed to it inline
// or as a private file (which it deletes), and imports a profile package of
// a remote-editing client without its commands, ignoring refused ones.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxIniFiles.h"
#include "foundation/NxScramble.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_codes.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "scheduling/ProfilePackage.h"
#include "scheduling/SyncPipeRecords.h"
#include "scheduling/UserNotificationTransport.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/vespertask/StoredProfiles.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;

// A sending client on a channel's socket: the server's 'A' packet opens it.
class SocketSender {
 public:
  explicit SocketSender(const std::string& Path) {
    Fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    std::strncpy(A.sun_path, Path.c_str(), sizeof(A.sun_path) - 1);
    if (::connect(Fd_, reinterpret_cast<sockaddr*>(&A), sizeof(A)) != 0) return;
    pollfd P{Fd_, POLLIN, 0};
    char Kind = 0;
    Open = ::poll(&P, 1, 5000) == 1 && ::recv(Fd_, &Kind, 1, MSG_TRUNC) >= 1 && Kind == 'A';
  }
  ~SocketSender() { ::close(Fd_); }
  bool Send(const std::string& Data) {
    const std::string Packet = "D" + Data;
    return ::send(Fd_, Packet.data(), Packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Packet.size());
  }
  bool Open = false;

 private:
  int Fd_ = -1;
};

class VespertaskChannel : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    Cfg = Temp.Sub("settings.cfg");
    TNxSQLIniFile Store(Utf8ToWide(Cfg));
    Store.WriteString("Main", "TimerLogFile", Temp.Sub("timer.log"));
    Store.WriteString("Main", "TimerLogLevel", "10");
    Store.WriteString("Main", "LogFolder", Temp.Sub("logs"));
    // Remote editing on, with its password.
    Store.WriteString("Main", "GlobalSettings", "8");
    Store.WriteString("Main", "RemoteEditingPassword", ScrambleString("s3cret", false));
    Store.UpdateFile();
  }
  std::string Log() const {
    std::ifstream In(Temp.Sub("timer.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  bool LogHas(const std::string& Text) const { return Log().find(Text) != std::string::npos; }
  std::string Socket(const char* Name) const {
    std::vector<std::string> Found;
    FindFiles(Temp.Sub("runtime"), Name, Found);
    return Found.empty() ? std::string() : Found[0];
  }
  // The settings-file text of the profiles Names (each copying left to
  // right), the first with a command to run before.
  std::string ProfileIni(const std::vector<std::string>& Names) {
    const std::string File = Temp.Sub("profile-" + std::to_string(++files_) + ".ini");
    {
      TNxMemIniFile Ini(Utf8ToWide(File));
      TNxCustomINIFile* OldMain = MainSettingsStore;
      TNxCustomINIFile* OldThread = ThreadSettingsStore;
      MainSettingsStore = &Ini;
      ThreadSettingsStore = &Ini;
      for (const std::string& Name : Names) {
        tProfile P(nullptr, Utf8ToWide(Name));
        P.LeftPath = Utf8ToWide(Temp.Sub("left") + "/");
        P.RightPath = Utf8ToWide(Temp.Sub("right") + "/");
        P.LeftToRight = true;
        if (&Name == &Names.front()) P.ExecuteBefore = u"touch " + Utf8ToWide(Temp.Sub("ran"));
        P.SaveToReg();
      }
      Ini.UpdateFile();
      MainSettingsStore = OldMain;
      ThreadSettingsStore = OldThread;
    }
    return testsupport::ReadFile(File);
  }
  std::string Cfg;

 private:
  int files_ = 0;
};

TEST_F(VespertaskChannel, ItServesTheChannelsShowsHandedOverNotificationsAndImportsAProfilePackage) {
  const std::string Good = BuildProfilePackage(ProfileIni({"Edited"}), ScrambleString("s3cret", false));
  std::string OffByOne = BuildProfilePackage(ProfileIni({"OffByOne"}), ScrambleString("s3cret", false));
  OffByOne.replace(40, 3, EncodeCompactInt3(static_cast<int32_t>(OffByOne.size()) + 1));
  const std::string WrongPassword = BuildProfilePackage(ProfileIni({"Wrong"}), ScrambleString("guess", false));
  const std::string Two = BuildProfilePackage(ProfileIni({"TwoA", "TwoB"}), ScrambleString("s3cret", false));
  const std::string Inline = "Docs\rDone\r" + std::string(506 - 10, 'i');
  const std::string ByFile = "Docs\rDone\r" + std::string(507 - 10, 'f');
  std::string NotificationFile, ForeignFile;
  // Open until the end: the program sees no client leave before it read.
  std::unique_ptr<SocketSender> Channel, Pipe;

  int Step = 0;
  const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg}, Env(), Temp.Path(), [&] {
    switch (Step) {
      case 0: {
        if (!LogHas(" IsServer = TRUE!") || Socket("KVMP.sock").empty() || Socket("KVIP.sock").empty()) return false;
        Channel = std::make_unique<SocketSender>(Socket("KVMP.sock"));
        Pipe = std::make_unique<SocketSender>(Socket("KVIP.sock"));
        if (!Channel->Open || !Pipe->Open) return false;
        // The long one as the program's own processes hand it over: a file
        // in its private folder (the one that holds its sockets). One made
        // by this process lies in another private folder and is refused.
        const std::string Private = Socket("KVMP.sock").substr(0, Socket("KVMP.sock").rfind('/'));
        NotificationFile = Private + "/notificationtest.$$$";
        testsupport::WriteFile(NotificationFile, ByFile);
        ::chmod(NotificationFile.c_str(), 0600);
        TMultiComMessage Second;
        Second.Command = mcUserNotification;
        Second.ProfileName = NotificationFile;
        const TMultiComMessage Foreign = UserNotificationMessage(ByFile);
        ForeignFile = Foreign.ProfileName + Foreign.Text;
        (void)Channel->Send(PackMultiComMessage(UserNotificationMessage(Inline)));
        (void)Channel->Send(PackMultiComMessage(Foreign));
        (void)Channel->Send(PackMultiComMessage(Second));
        for (const std::string& P : std::vector<std::string>{OffByOne, WrongPassword, Two, Good}) (void)Pipe->Send(P);
        Step = 1;
        return false;
      }
      default:
        return LogHas("Profile package: imported Edited") && LogHas(" User notification received (507 bytes)");
    }
  });
  EXPECT_EQ(R.Status, 0) << R.Err;
  const std::string Text = Log();
  EXPECT_NE(Text.find(" User notification received (506 bytes)"), std::string::npos) << Text;
  EXPECT_NE(Text.find(" User notification received (507 bytes)"), std::string::npos);
  EXPECT_EQ(NotificationFile.find('\r'), std::string::npos);
  EXPECT_FALSE(NotificationFile.empty());
  EXPECT_FALSE(Exists(NotificationFile));  // the receiver deleted it
  EXPECT_TRUE(Exists(ForeignFile));
  EXPECT_NE(Text.find("User notification: refused the file \"" + ForeignFile + "\""), std::string::npos);
  ::unlink(ForeignFile.c_str());
  EXPECT_NE(Text.find("Profile package ignored: the length does not match"), std::string::npos);
  EXPECT_NE(Text.find("Profile package ignored: wrong password"), std::string::npos);
  EXPECT_NE(Text.find("Profile package: not exactly one profile, nothing imported"), std::string::npos);
  EXPECT_NE(Text.find("Import: Edited: setting ExecuteBefore dropped"), std::string::npos);
  EXPECT_EQ(Text.find("s3cret"), std::string::npos);

  const std::unique_ptr<tProfile> Edited = schedulertest::StoredProfile(Cfg, "Edited");
  ASSERT_TRUE(Edited);
  EXPECT_EQ(WideToUtf8(Edited->RightPath), Temp.Sub("right") + "/");
  EXPECT_TRUE(Edited->ExecuteBefore.empty());
  for (const char* Name : {"OffByOne", "Wrong", "TwoA", "TwoB"}) EXPECT_FALSE(schedulertest::StoredProfile(Cfg, Name)) << Name;
  // The temporary settings file went with the import.
  std::vector<std::string> Left;
  FindFiles(Temp.Sub("tmp"), ".ini", Left);
  EXPECT_TRUE(Left.empty()) << Left[0];
}

}  // namespace
