// The host profile class: construction and its host fields, the log folder
// and log header, the reporting of run exceptions and messages, and the
// message pump.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "filesystem/UiServices.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/host/HostFixture.h"

namespace {

class CountingWindow : public tSyncMainFormBase {
 public:
  void CloseResultsWindow() override { ++Closed; }
  void ShowLogFolderInOptions(const WideString& Folder) override { Shown = Folder; }
  int Closed = 0;
  WideString Shown;
};

// Records message boxes with their captions.
class CaptionPresenter : public RecordingPresenter {
 public:
  void ShowMessage(const WideString& Text, const WideString& Caption, TUserIcon Icon) override {
    RecordingPresenter::ShowMessage(Text, Caption, Icon);
    Captions.push_back(WideToUtf8(Caption));
  }
  std::vector<std::string> Captions;
};

[[gnu::noinline]] void ThrowRange() { throw ERangeError("index 7 outside 0..3"); }

using HostProfile = HostFixture;

}  // namespace

TEST_F(HostProfile, ConstructionHostFieldsAndNewObjects) {
  tProfile P(&Window);
  EXPECT_EQ(P.PreviewNodesByDepth, std::vector<TPreviewView::TNode>(100, nullptr));
  EXPECT_EQ(P.PreviewMaxDepth, 0);
  EXPECT_EQ(P.HostForm(), &Window);
  EXPECT_EQ(P.NewProfileObject()->HostForm(), &Window);

  tProfile Bare(nullptr, u"Named");
  EXPECT_EQ(Bare.Name, u"Named");
  EXPECT_EQ(Bare.NewProfileObject()->HostForm(), nullptr);
  EXPECT_FALSE(Bare.LoggingEnabled());
  EXPECT_TRUE(Bare.GetLogTarget().empty());
}

TEST_F(HostProfile, ResultsWindowClosedOnlyFromTheMainThreadAfterMessages) {
  CountingWindow W;
  {
    MainThreadFlag Main;
    tProfile Quiet(&W);
  }
  EXPECT_EQ(W.Closed, 0);
  {
    MainThreadFlag Main;
    tProfile Wrote(&W);
    Wrote.RunMessagesAdded = true;
  }
  EXPECT_EQ(W.Closed, 1);
  std::thread([&] {
    tProfile Wrote(&W);
    Wrote.RunMessagesAdded = true;
  }).join();
  EXPECT_EQ(W.Closed, 1);
}

TEST_F(HostProfile, LogAnswersFollowTheWindowAndTheCommandLine) {
  tProfile P(&Window);
  Window.LogOptions = 16 + 2;
  EXPECT_TRUE(P.LoggingEnabled());
  EXPECT_EQ(P.GetLoggingOptions(), 18);
  EXPECT_EQ(P.GetLogTarget(), Window.LogFolder);
  Window.LogOptions = 16;
  EXPECT_FALSE(P.LoggingEnabled());
  Window.LogOptions = 2;
  Window.LogPathOverride = u"/cmd/logs";
  EXPECT_EQ(P.GetLoggingOptions(), 0);
  EXPECT_EQ(P.GetLogTarget(), u"/cmd/logs");
  EXPECT_FALSE(P.GetLogFolder());
  EXPECT_EQ(Window.LogFolder, Utf8ToWide(Dir.Sub("logs")));
}

TEST_F(HostProfile, GetLogFolderMakesTheDefaultOnceUnlessLocked) {
  CountingWindow W;
  tProfile P(&W);
  const std::string Default = std::string(::getenv("HOME")) + "/.local/state/CorvelleSynchronizer/Logs";
  std::filesystem::remove_all(Default);
  Store->WriteString("Main", "LockLogFolder", "0");
  EXPECT_FALSE(P.GetLogFolder()) << "any non-empty value locks";
  EXPECT_FALSE(std::filesystem::exists(Default));
  Store->DeleteKey("Main", "LockLogFolder");
  EXPECT_TRUE(P.GetLogFolder());
  EXPECT_TRUE(std::filesystem::is_directory(Default));
  EXPECT_EQ(W.LogFolder, Utf8ToWide(Default));
  EXPECT_EQ(W.Shown, Utf8ToWide(Default));
  EXPECT_EQ(ProgramLogFolder(), Default);
  // The default is worked out for whoever runs next: it is never stored.
  EXPECT_EQ(Store->ReadString("Main", "LogFolder", "<none>"), "");
  EXPECT_FALSE(P.GetLogFolder()) << "second call";
}

TEST_F(HostProfile, GetLogFolderKeepsTheFolderWhenItCannotBeMade) {
  SavedEnvironment Saved{{"HOME"}};
  testsupport::WriteFile(Dir.Sub("file"), "x");
  ::setenv("HOME", Dir.Sub("file").c_str(), 1);
  tProfile P(&Window);
  EXPECT_FALSE(P.GetLogFolder());
  EXPECT_EQ(Window.LogFolder, Utf8ToWide(Dir.Sub("logs")));
}

TEST_F(HostProfile, LogHeaderLines) {
  SavedEnvironment Saved{{"HOSTNAME"}};
  tProfile P(&Window);
  for (const char* Host : {"build-host", ""}) {
    SCOPED_TRACE(Host);
    ResetHeaderNames();
    ::setenv("HOSTNAME", Host, 1);
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
    P.WriteLogHeader();
    (void)RunLog().Close();
    RunLogOpen() = false;
    const std::string Name = *Host != 0 ? Host : WideToUtf8(LocalHostName());
    EXPECT_EQ(testsupport::ReadFile(Dir.Sub("run.log")),
              "Corvelle File Synchronizer v9.1, build 77\n\nRunning on : " + Name + "\n\n");
  }
}

TEST_F(HostProfile, RunExceptionBlocks) {
  tProfile P(&Window);
  P.SetCheckPoint(std::string("Central1"));
  const std::string Stars(72, '*');
  const auto Report = [&](const std::exception& E, bool Serious) {
    TTextLog Log;
    EXPECT_TRUE(Log.Rewrite(Dir.Sub("x.log")));
    HandleRunException(E, false, true, Serious, &P, &Log);
    (void)Log.Close();
    return testsupport::ReadFile(Dir.Sub("x.log"));
  };
  try {
    ThrowRange();
  } catch (const std::exception& E) {
    const std::string Text = Report(E, false);
    const std::string Address = ExceptionAddressText(E);
    EXPECT_EQ(Address.size(), 8u);
    EXPECT_NE(Address, "00000000");
    const std::string Block =
        "\r\n" + Stars + "\r\nError (ERangeError): index 7 outside 0..3 @ " + Address + "\r\n" + Stars + "\r\n\n";
    EXPECT_EQ(Text.compare(0, Block.size(), Block), 0) << Text;
    EXPECT_NE(Text.find("Application Error At ", Block.size()), std::string::npos) << Text;
    EXPECT_NE(Text.find("Checkpoints: Central1/"), std::string::npos) << Text;
  }
  try {
    throw SoftException("ftp://user:secret@host/ unreachable");
  } catch (const std::exception& E) {
    const std::string Text = Report(E, false);
    // An expected failure in words: no class name, no address.
    const std::string Block = "\r\n" + Stars + "\r\nError: ftp://host/ unreachable\r\n" + Stars + "\r\n\n";
    EXPECT_EQ(Text, Block) << Text;
    EXPECT_EQ(Text.find("Application Error At"), std::string::npos) << "no report for an expected failure";
    // Treated as serious it gets the report too, which for an expected
    // failure is its message alone.
    const std::string Serious = Report(E, true);
    EXPECT_NE(Serious.find("Error (SoftException): ftp://host/ unreachable @ "), std::string::npos) << Serious;
    EXPECT_EQ(Serious.find("secret"), std::string::npos) << Serious;
    EXPECT_NE(Serious.find("\nftp://host/ unreachable\n"), std::string::npos) << Serious;
  }
  EXPECT_TRUE(IsSeriousException(std::runtime_error("x")));
  EXPECT_TRUE(IsSeriousException(ESeriousError("x")));
  EXPECT_FALSE(IsSeriousException(SyncProfilePrepClass::EPrepException("x")));
}

TEST_F(HostProfile, ExceptionAndMessageBoxes) {
  CaptionPresenter Presenter;
  SetUserPresenter(&Presenter);
  MainThreadFlag Main;
  try {
    throw SoftException("plain");
  } catch (const std::exception& E) {
    HandleRunException(E, true, false, false, nullptr, nullptr);
  }
  try {
    ThrowRange();
  } catch (const std::exception& E) {
    HandleRunException(E, true, false, false, nullptr, nullptr);
  }
  TTextLog Log;
  ASSERT_TRUE(Log.Rewrite(Dir.Sub("m.log")));
  LogAndShowMessage(u"", true, true, &Log);
  LogAndShowMessage(u"Disk full", true, true, &Log);
  (void)Log.Close();
  SetUserPresenter(nullptr);
  ASSERT_EQ(Presenter.Messages.size(), 3u);
  EXPECT_EQ(Presenter.Messages[0], "Error\r\n\r\nplain");
  EXPECT_EQ(Presenter.Messages[1].rfind("Error\r\n\r\nindex 7 outside 0..3\r\n\r\nERangeError at ", 0), 0u);
  EXPECT_EQ(Presenter.Captions[0], "Error");
  EXPECT_EQ(Presenter.Captions[1], "Error");
  EXPECT_EQ(Presenter.Messages[2], "Disk full");
  EXPECT_EQ(Presenter.Captions[2], "Disk full");
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("m.log")), "\nDisk full\n");
}

TEST_F(HostProfile, MessagePumpRunsOnlyOnTheMainThreadAndKeepsTheLastError) {
  int Pumped = 0;
  SetAppMessagePump([&] {
    ++Pumped;
    SetLastError(5);
  });
  std::thread([] { AppProcessMessages(); }).join();
  EXPECT_EQ(Pumped, 0);
  {
    MainThreadFlag Main;
    SetLastError(183);
    AppProcessMessages();
    EXPECT_EQ(GetLastError(), 183);
    DoProcessMessages();  // the program's pump is AppProcessMessages now
  }
  SetAppMessagePump({});
  EXPECT_EQ(Pumped, 2);
}
