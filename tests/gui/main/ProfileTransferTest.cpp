// Profile export and import through the main window's commands, checked
// against the program: profiles made with ADD are exported as XML, CSV and
// INI, deleted with DELETE, imported back, and run with /RUNX=.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/UserIO.h"
#include "gui/main/SyncMain.h"
#include "gui/profile/TarvImportProfiles.h"
#include "gui/settings/TarvExport.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/gui/main/RecordingPresenter.h"
#include "tests/remote/LoopbackPorts.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The main window with its file dialogs answered by the test.
class TTestMain : public TFSyncMain {
 public:
  // Returned whatever the arguments are, so a test sets it before it triggers the export; it
  // starts empty.
  std::string SaveAs;
  std::string AskSaveFileName(const std::string&, const std::string&, const std::string&) override { return SaveAs; }
  std::vector<std::string> AskOpenFileNames(const std::string&, const std::string&) override { return OpenNames; }
  std::vector<std::string> OpenNames;
};

// Answers every modal window that comes up: the export dialog with Format,
// the import dialog with All + OK; messages and questions go to the
// presenter.
class TAnswerer : public TRecordingPresenter {
 public:
  // Has to exist before the action is triggered: a modal dialog can hold the triggering call until
  // it is answered, and only a timer that fires inside the dialog's own event loop gets to it.
  explicit TAnswerer(int Format) : format_(Format) {
    SetUserPresenter(this);
    poll_ = new QTimer(qApp);
    QObject::connect(poll_, &QTimer::timeout, qApp, [this] {
      QWidget* Modal = QApplication::activeModalWidget();
      if (Modal == nullptr || Modal == last_) return;
      // Noted before the clicks, because the timer fires every 10 ms and could meet the same
      // window again while it is being answered.
      last_ = Modal;
      if (auto* E = qobject_cast<TFExport*>(Modal)) {
        Save(E, "FExport");
        E->SetFormatIndex(format_);
        E->btOK->click();
      } else if (auto* I = qobject_cast<TFImportProfiles*>(Modal)) {
        Save(I, "FImportProfiles");
        I->btAll->click();
        I->btOK->click();
      }
    });
    poll_->start(10);
  }
  ~TAnswerer() override {
    // The presenter is held as a plain pointer to this object, so it is taken back before the
    // object goes.
    SetUserPresenter(nullptr);
    // The timer's lambda captures this; deleting the timer here, ahead of its parent qApp, ends
    // the calls.
    delete poll_;
  }

 private:
  static void Save(QWidget* W, const std::string& Name) {
    if (guitest::SaveGrabsFolder.empty()) return;
    QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
    W->grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/" + Name + ".png"));
  }
  QTimer* poll_;
  // Only compared by address and never followed, so it may outlive the window it names.
  QWidget* last_ = nullptr;
  int format_;
};

class ProfileTransferTest : public ProgramTest {
 protected:
  void SetUp() override {
    // The base makes the home and config folders that the two variables below point to.
    ProgramTest::SetUp();
    // B's folder has a comma, a quote and a blank: its cell must read back.
    for (const char* Sub : {"left", "rightA", kRightB, "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
    ::setenv("HOME", Temp.Sub("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", Temp.Sub("config").c_str(), 1);
  }
  // Closes the window while its temporary folder and the changed variables still stand.
  void TearDown() override { Window.reset(); }
  std::string Cfg() const { return Temp.Sub("x.cfg"); }
  // Adds the settings file of the window to every child run, so that program and window work on
  // the same profiles.
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  TTestMain& Make() {
    // Without this the assignment below would build the new window while the old one still had
    // x.cfg open.
    Window.reset();
    SetCommandLineArgs({"/opt/corvelle/bin/CorvelleSynchronizer", "/INI=" + Cfg()});
    Window = std::make_unique<TTestMain>();
    Window->OpenINIFile(false);
    Window->UpdateProfileList(u"", false, true, NowLocal(), false, nullptr, false);
    return *Window;
  }
  // A missing action ends only this helper, not the calling test, which then fails at its wait for
  // a message.
  void Trigger(const char* Action) {
    QAction* A = Window->findChild<QAction*>(QString::fromLatin1(Action));
    ASSERT_NE(A, nullptr) << Action;
    A->trigger();
  }
  static constexpr const char* kRightB = "right, \"B\"";
  // Makes "Docs A" (left to rightA) and "Docs B" (left to the folder with the awkward name), each
  // in a run of its own.
  void AddBoth() {
    for (const char* Side : {"A", "B"})
      ASSERT_EQ(Run({"ADD", std::string("/NEWNAME=Docs ") + Side, "/LEFT=" + Temp.Sub("left") + "/",
                     "/RIGHT=" + Temp.Sub(*Side == 'A' ? "rightA" : kRightB) + "/", "LeftToRight"})
                    .Status,
                0);
  }

  SavedEnvironment Saved{"HOME", "XDG_CONFIG_HOME"};
  std::unique_ptr<TTestMain> Window;
};

// A newline ends a line rather than starting one: "a\n\nb\n" gives "a", "" and "b", and an empty
// text gives no lines.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    Out.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  return Out;
}

// The element names inside each <Profile> element, one set per profile.
std::vector<std::set<std::string>> ProfileElements(const std::string& Xml) {
  std::vector<std::set<std::string>> Out;
  bool In = false;
  for (const std::string& L : Lines(Xml)) {
    if (L.find("<Profile Name=") != std::string::npos) {
      Out.emplace_back();
      In = true;
    } else if (L.find("</Profile>") != std::string::npos) {
      In = false;
    } else if (In) {
      const size_t Open = L.find('<');
      // For "<RightPath>x</RightPath>" this is the first '>', so the name cut out is "RightPath".
      // Without a '<' the search starts at npos and finds nothing, which keeps L[Open + 1] from
      // being reached.
      const size_t Close = L.find('>', Open);
      if (Open != std::string::npos && Close != std::string::npos && L[Open + 1] != '/')
        Out.back().insert(L.substr(Open + 1, Close - Open - 1));
    }
  }
  return Out;
}

}  // namespace

namespace {

// The export format (the save dialog's choice) and the file it writes; one
// test per format.
struct TTransferFormat {
  // Index handed to SetFormatIndex: 2 goes with XML, 1 with CSV and 0 with INI.
  int Format;
  const char* File;
};

class ProfileTransferFormat : public ProfileTransferTest, public ::testing::WithParamInterface<TTransferFormat> {};

}  // namespace

TEST_P(ProfileTransferFormat, ExportDeleteImportAndRun) {
  const TTransferFormat& C = GetParam();
  {
    AddBoth();
    const std::string File = Temp.Sub(C.File);
    {
      TTestMain& W = Make();
      W.SaveAs = File;
      W.btNowAllClick();
      TAnswerer Answers(C.Format);
      Trigger("acExportChecked");
      ASSERT_TRUE(guitest::WaitFor([&] { return !Answers.Messages.empty(); }));
      EXPECT_EQ(Answers.Messages.back(), "2 profiles have been exported.");
    }
    const std::string Text = ReadFile(File);
    if (C.Format == 2) {
      const std::vector<std::string> L = Lines(Text);
      // The 14 head lines compared below plus the closing tag; it must stop the test, since the
      // loop indexes L without a check.
      ASSERT_GE(L.size(), 15u);
      const TFormatSettings& F = DefaultFormatSettings();
      const std::vector<std::string> Head = {
          "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "<Profiles>", "   <ProgramInfo>",
          "      <Name>" + Window->ProgramTitle + "</Name>", "      <Version>" + std::string(VersionText) + "</Version>",
          "      <Build>84</Build>", "   </ProgramInfo>", "   <Formats>", "      <Date>" + F.ShortDateFormat + "</Date>",
          "      <Time>" + F.LongTimeFormat + "</Time>", "      <ShortTime>" + F.ShortTimeFormat + "</ShortTime>",
          "      <DateSeparator>" + std::string(1, F.DateSeparator) + "</DateSeparator>",
          "      <TimeSeparator>" + std::string(1, F.TimeSeparator) + "</TimeSeparator>", "   </Formats>"};
      for (size_t I = 0; I < Head.size(); ++I) EXPECT_EQ(L[I], Head[I]) << "line " << I + 1;
      EXPECT_EQ(L.back(), "</Profiles>");
      const auto Elements = ProfileElements(Text);
      ASSERT_EQ(Elements.size(), 2u);
      // Compares names only: both profiles must write the same set of elements, though their
      // values differ.
      EXPECT_EQ(Elements[0], Elements[1]);
      EXPECT_TRUE(Elements[0].count("RightPath")) << Text;
    } else if (C.Format == 1) {
      // A test for the start of the text: the UTF-8 byte order mark, directly followed by the
      // first column's name.
      EXPECT_EQ(Text.rfind("\xEF\xBB\xBF" "Name,", 0), 0u) << Text.substr(0, 40);
    } else {
      EXPECT_NE(Text.find("opt_Docs A"), std::string::npos);
    }
    // The window lets go of x.cfg before child runs change it.
    Window.reset();
    // With both profiles gone, the runs further down can only work from what the import brought
    // back.
    for (const char* Name : {"Docs A", "Docs B"}) ASSERT_EQ(Run({"DELETE", Name}).Status, 0);
    {
      TTestMain& W = Make();
      W.OpenNames = {File};
      TAnswerer Answers(C.Format);
      Trigger("acImportProfiles");
      ASSERT_TRUE(guitest::WaitFor([&] { return !Answers.Messages.empty(); }));
      EXPECT_EQ(Answers.Messages.back(), "2 profiles have been imported.");
    }
    Window.reset();
    for (const char* Side : {"A", "B"}) {
      // Any earlier copy is removed, so the text read after the run was written by that run.
      const std::string Copy = Temp.Sub(*Side == 'A' ? "rightA" : kRightB) + "/a.txt";
      ::unlink(Copy.c_str());
      const TRun R = Run({std::string("/RUNX=Docs ") + Side, "/S", "/LOGPATH=" + Temp.Sub("logs")});
      EXPECT_EQ(R.Status, 0) << R.Err;
      // For side B this also shows that the comma, quote and blank in the folder name survived the
      // file format.
      EXPECT_EQ(ReadFile(Copy), "alpha\n") << Side;
    }
    for (const char* Name : {"Docs A", "Docs B"}) ASSERT_EQ(Run({"DELETE", Name}).Status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(EachFormat, ProfileTransferFormat,
                         ::testing::Values(TTransferFormat{2, "out.xml"}, TTransferFormat{1, "out.csv"},
                                           TTransferFormat{0, "out.ini"}),
                         [](const ::testing::TestParamInfo<TTransferFormat>& Info) {
                           // Names each test after the extension, "out.xml" giving "xml". Test
                           // names must be unique, so a second entry with the same extension would
                           // clash.
                           const std::string File = Info.param.File;
                           return File.substr(File.find('.') + 1);
                         });

TEST_F(ProfileTransferTest, ImportSwitchImportsAtTheFirstTickAndUpdateComesAlone) {
  AddBoth();
  const std::string File = Temp.Sub("both.ini");
  {
    TTestMain& W = Make();
    W.SaveAs = File;
    W.btNowAllClick();
    TAnswerer Answers(0);
    Trigger("acExportChecked");
    ASSERT_TRUE(guitest::WaitFor([&] { return !Answers.Messages.empty(); }));
  }
  Window.reset();
  // A second settings file without the two profiles, so that finding them there proves an import.
  const std::string Other = Temp.Sub("b.cfg");
  // Opens the file afresh at each call, as child runs change it in between; the length limit tells
  // a full profile from a missing or stub value.
  const auto Stored = [&](const char* Name) {
    return TNxSQLIniFile(Utf8ToWide(Other)).ReadString("Profiles", std::string("opt_") + Name, "").size() > 1000;
  };

  // "/UPDATE" with "/IMPORT=": only the update check (its server is down).
  const looptest::ClosedPort Down;
  // The temporary store is gone at the end of the statement, before the child opens the same file.
  TNxSQLIniFile(Utf8ToWide(Other)).WriteString("Main", "UpdateURL", Down.HttpOrigin() + "/u.txt");
  TRun R = RunProgram({"/INI=" + Other, "/UPDATE", "/IMPORT=" + File}, Env(), Temp.Path());
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Err.find("Could not contact the server"), std::string::npos) << R.Err;
  EXPECT_FALSE(Stored("Docs A"));

  // "/IMPORT=" alone: both profiles, before the run of the same start.
  R = RunProgram({"/INI=" + Other, "/IMPORT=" + File, "/RUNX=Docs A", "/S", "/LOGPATH=" + Temp.Sub("logs")}, Env(),
                 Temp.Path());
  EXPECT_EQ(R.Status, 0) << R.Err;
  // b.cfg held no "Docs A" when this start began, so the copy shows that the import came before
  // the run.
  EXPECT_EQ(ReadFile(Temp.Sub("rightA/a.txt")), "alpha\n");
  EXPECT_TRUE(Stored("Docs A"));
  EXPECT_TRUE(Stored("Docs B"));
}
