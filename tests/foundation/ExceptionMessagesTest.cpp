// Exception messages, computer names, opening documents through xdg-open,
// command-line conversions and the unit's start-up and end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "foundation/NxExceptionReport.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_settings.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/FakeXdgOpen.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(ExceptionMessages, SoftByMessageOthersWithClassAndAddress) {
  WarningCapture P;
  ShowExceptionMessage(SoftException("Volume not found"), 0x1234);
  ShowExceptionMessage(std::logic_error("bad at ftp://u:pw@h/x"), 0xABCD);
  SetUserPresenter(nullptr);
  ASSERT_EQ(P.Messages.size(), 2u);
  EXPECT_EQ(P.Messages[0], "Volume not found");
  EXPECT_EQ(P.Messages[1], "Error\n\nbad at ftp://h/x\n\nstd::logic_error at 0000ABCD");
}

TEST(ComputerName, ComparesRealHostNames) {
  const WideString Old = StoredComputerName();
  const WideString Host = LocalHostName();
  ASSERT_FALSE(Host.empty());
  testsupport::ScopedTempDir Dir;

  // A local path lies on this computer, whatever name was stored.
  for (const WideString& Stored : {Host, WideString(u"OTHER-NAME"), Host + u".example.org"}) {
    SetStoredComputerName(Stored);
    EXPECT_FALSE(ComputerNameDiffers(Utf8ToWide(Dir.Path()))) << WideToUtf8(Stored);
    EXPECT_FALSE(ComputerNameDiffers(u"/"));
  }
  SetStoredComputerName(u"box");
  struct Case {
    WideString Path;
    WideString Computer;
    bool Differs;
  };
  for (const Case& C : std::vector<Case>{{u"FTP://user:pw{.:CRED:.}server.lan/x", u"server.lan", true},
                                         {u"SFTP://bob@BOX.example.org:22/x", u"BOX.example.org", false},
                                         {u"HTTP://box/dav/", u"box", false},
                                         {u"S3://bucket/p", u"bucket", true},
                                         {u"RSYNC://localhost/m", u"localhost", false}}) {
    SCOPED_TRACE(WideToUtf8(C.Path));
    EXPECT_EQ(CalcComputername(C.Path), C.Computer);
    EXPECT_EQ(ComputerNameDiffers(C.Path), C.Differs);
  }
  WideString Unc;
  const WideChar* Ptr = nullptr;
  GetComputerUNCName(Unc, Ptr);
  EXPECT_EQ(Unc, u"\\\\box");
  EXPECT_EQ(WideString(Ptr), Unc);

  // Filled from COMPUTERNAME when empty, else from the host name.
  SetStoredComputerName(u"");
  ::setenv("COMPUTERNAME", "FromEnv", 1);
  EXPECT_EQ(StoredComputerName(), u"FromEnv");
  ::unsetenv("COMPUTERNAME");
  SetStoredComputerName(u"");
  EXPECT_EQ(StoredComputerName(), Host);
  SetStoredComputerName(Old);
  EXPECT_TRUE(IsShareablePath("/any"));
  EXPECT_EQ(FindCurrentUserRegistryKey(), "");
}

TEST(OpenDocuments, XdgOpenGetsOneArgumentAndNoShell) {
  FakeXdgOpen Fake;
  const std::string Odd = Fake.Dir().Sub("a b;$(touch pwned)'.txt");
  testsupport::WriteFile(Odd, "x");
  ASSERT_TRUE(OpenPathWithLaunchServices(Odd, "ignored"));
  EXPECT_EQ(Fake.TakeArgs(), Odd + "\n");
  ASSERT_TRUE(OpenDocumentOrURL("https://example.com/?q=1&x=$(id)"));
  EXPECT_EQ(Fake.TakeArgs(), "https://example.com/?q=1&x=$(id)\n");
  ASSERT_TRUE(OpenPathW(Utf8ToWide(Fake.Dir().Path()), u""));
  EXPECT_EQ(Fake.TakeArgs(), Fake.Dir().Path() + "\n");
  EXPECT_NE(::access("pwned", F_OK), 0);
  EXPECT_NE(::access(Fake.Dir().Sub("pwned").c_str(), F_OK), 0);

  // Refused without starting anything.
  for (const std::string& Bad : {std::string(""), std::string("-x"), std::string("no url"),
                                 std::string("http://a b"), std::string("1http://x"), std::string(":x"),
                                 Fake.Dir().Sub("missing")}) {
    EXPECT_FALSE(OpenDocumentOrURL(Bad)) << Bad;
  }
  EXPECT_FALSE(OpenPathWithLaunchServices(Fake.Dir().Sub("missing"), ""));
}

TEST(OpenDocuments, FailsWhenXdgOpenCannotStart) {
  const std::string Old = ::getenv("PATH") ? ::getenv("PATH") : "";
  testsupport::ScopedTempDir Empty;
  ::setenv("PATH", Empty.Path().c_str(), 1);
  EXPECT_FALSE(OpenDocumentOrURL("https://example.com/"));
  ::setenv("PATH", Old.c_str(), 1);
}

TEST(CommandLineTexts, Conversions) {
  EXPECT_EQ(PercentEscapeQuotesUTF8(u"50% \"off\""), "50%25 %22off%22");
  EXPECT_EQ(PercentEscapeQuotesUTF8(u"Grüße"), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(UTF8DecodeToWide("Gr\xC3\xBC\xC3\x9F" "e"), u"Grüße");
  EXPECT_EQ(CommandLinePathW(u"/a b/c"), u"/a b/c");
  EXPECT_STREQ(PAnsiCharOf(""), "");
  const std::string S = "abc";
  EXPECT_EQ(PAnsiCharOf(S), S.c_str());
  EXPECT_EQ(*PWideCharOf(u""), 0);
  const WideString W = u"x";
  EXPECT_EQ(PWideCharOf(W), W.c_str());
}

TEST(UnitStartUp, SwitchesSignalsAndStores) {
  KeepFormWindowState = true;
  SecondUnitSwitch = true;
  ResetUnitSwitches();
  EXPECT_FALSE(KeepFormWindowState);
  EXPECT_FALSE(SecondUnitSwitch);

  struct sigaction Old {};
  ::sigaction(SIGPIPE, nullptr, &Old);
  ::signal(SIGPIPE, SIG_DFL);
  ::setenv("USERNAME", "tester", 1);
  NxUtilsStartUp();
  ::unsetenv("USERNAME");
  struct sigaction Now {};
  ::sigaction(SIGPIPE, nullptr, &Now);
  EXPECT_EQ(Now.sa_handler, SIG_IGN);
  ::sigaction(SIGPIPE, &Old, nullptr);
  EXPECT_EQ(UserNameAtStart(), "tester");

  // The process-wide and the thread's store are freed once each, also when
  // they are the same object (the sanitizer would catch a double free).
  testsupport::ScopedTempDir Dir;
  std::thread([&] {
    auto* Store = new TNxMemIniFile(Utf8ToWide(Dir.Sub("a.ini")));
    MainSettingsStore = Store;
    ThreadSettingsStore = Store;
    NxUtilsShutDown();
    EXPECT_EQ(MainSettingsStore.load(), nullptr);
    EXPECT_EQ(ThreadSettingsStore, nullptr);
    MainSettingsStore = new TNxMemIniFile(Utf8ToWide(Dir.Sub("b.ini")));
    ThreadSettingsStore = new TNxMemIniFile(Utf8ToWide(Dir.Sub("c.ini")));
    NxUtilsShutDown();
  }).join();
  EXPECT_EQ(UserNameAtStart(), "");
}

}  // namespace
