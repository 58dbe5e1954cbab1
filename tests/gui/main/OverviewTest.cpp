// The profile overview of the main window in process (offscreen): grouping
// by the names' first word, status icons and cells, the placeholder, the
// rows the run commands choose, and the window's close query and deferred
// list refresh.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QToolTip>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/SyncFileStuff_services.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/Choice.h"
#include "gui/GetInput.h"
#include "gui/QtMainThread.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncMain.h"
#include "gui/profile/TarvMultiEditTool.h"
#include "gui/settings/TarvAbout.h"
#include "host/TarvProfile.h"
#include "scheduling/SyncPipeClient.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/engine/profile/TestProfile.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

// A window on a fresh settings file; profiles are stored through the
// profile model and the overview is rebuilt as the window does it.
class OverviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", Temp.Sub("home").c_str(), 1);
    ::mkdir(Temp.Sub("home").c_str(), 0755);
    // A fresh settings file each time (a test may start over).
    const std::string Cfg = Temp.Sub("x" + std::to_string(++Made) + ".cfg");
    SetCommandLineArgs({"/opt/corvelle/bin/CorvelleSynchronizer", "/INI=" + Cfg});
    Window = std::make_unique<TFSyncMain>();
    Window->OpenINIFile(false);
  }
  void TearDown() override { Window.reset(); }

  // Stores profile Name: left to right (both ways with BothWays), last run
  // (and last success) LastRunDaysAgo days ago (-1: never), Result as the
  // stored result text.
  void Store(const std::string& Name, bool Disabled = false, double LastRunDaysAgo = -1,
             const std::string& Result = "", bool BothWays = false) {
    TestProfile P(Utf8ToWide(Name));
    P.LeftPath = Utf8ToWide(Temp.Sub("left"));
    P.RightPath = Utf8ToWide(Temp.Sub("right-" + Name));
    P.LeftToRight = true;
    P.RightToLeft = BothWays;
    P.Disabled = Disabled;
    if (LastRunDaysAgo >= 0) {
      P.LastRun = NowLocal() - LastRunDaysAgo;
      P.LastSuccessfulRun = P.LastRun;
    }
    P.SaveToReg();
    if (!Result.empty()) WriteSettingsString("rep_" + EncodeIniKey(Utf8ToWide(Name)), Result, "Reports");
  }
  std::string StoredResult(const std::string& Name) {
    return ReadSettingsString("rep_" + EncodeIniKey(Utf8ToWide(Name)), "Reports");
  }
  void Trigger(const char* Action) {
    QAction* A = Window->findChild<QAction*>(QString::fromLatin1(Action));
    ASSERT_NE(A, nullptr) << Action;
    A->trigger();
  }
  void Rebuild() { Window->UpdateProfileList(WideString(), false, true, NowLocal(), false, nullptr, true); }
  TProfileOverview& List() { return *Window->ProfileOverview(); }
  // The top level of the overview in display order: a profile row as its
  // column-1 text, a group as "[caption: child, child]"; detail rows left out.
  std::string Outline() {
    std::string Out;
    for (int I = 0; I < List().topLevelItemCount(); ++I) {
      QTreeWidgetItem* Row = List().topLevelItem(I);
      std::string Item;
      if (TProfileOverview::IsGroupRow(Row)) {
        Item = "[" + Row->text(1).toStdString() + ":";
        for (int C = 0; C < Row->childCount(); ++C)
          if (Window->IsProfileRow(Row->child(C))) Item += " " + Row->child(C)->text(1).toStdString();
        Item += "]";
      } else if (Window->IsProfileRow(Row)) {
        Item = Row->text(1).toStdString();
      } else {
        continue;
      }
      Out += (Out.empty() ? "" : " | ") + Item;
    }
    return Out;
  }
  QTreeWidgetItem* RowOf(const std::string& Name) {
    for (QTreeWidgetItem* Row : List().RowsInDisplayOrder())
      if (WideToUtf8(Window->ProfileNameOfRow(Row)) == Name) return Row;
    return nullptr;
  }

  // Runs Open, which shows modal dialogs one after the other and returns
  // when they are closed. Each dialog is walked (its captions on every page,
  // and its placement when Placed), then handed to Answer, which may answer
  // it and returns true when it did; the others are closed unanswered.
  // Returns the number walked.
  int WalkModals(const std::string& Where, const std::function<void()>& Open, bool Placed,
                 const std::function<bool(QWidget*)>& Answer = {}) {
    int Walked = 0;
    // Each dialog once, also when it is active again after one it opened.
    std::vector<QPointer<QWidget>> Met;
    QTimer Poll;
    QObject::connect(&Poll, &QTimer::timeout, Window.get(), [&] {
      QWidget* Modal = QApplication::activeModalWidget();
      if (Modal == nullptr || std::find(Met.begin(), Met.end(), Modal) != Met.end()) return;
      Met.emplace_back(Modal);
      ++Walked;
      const std::string Name = Where + ":" + Modal->objectName().toStdString();
      guitest::CheckCaptionsOfEveryPage(Modal, Name, Faults, Seen);
      if (Placed) guitest::CheckPlacement(Modal, Name, Faults);
      guitest::SaveGrab(*Modal, ("walk-" + Where + "-" + Modal->objectName().toStdString()).c_str());
      QPointer<QWidget> Shown(Modal);
      QMetaObject::invokeMethod(
          Modal,
          [Shown, &Answer] {
            if (Shown && !(Answer && Answer(Shown))) Shown->close();
          },
          Qt::QueuedConnection);
    });
    Poll.start(10);
    Open();
    QCoreApplication::processEvents();
    return Walked;
  }

  SavedEnvironment Saved{"HOME"};
  testsupport::ScopedTempDir Temp;
  std::unique_ptr<TFSyncMain> Window;
  int Made = 0;
  // What the walks found.
  std::vector<std::string> Faults;
  int Seen = 0;
};

TEST_F(OverviewTest, ProfilesAreGroupedByTheFirstWordOfTheirNames) {
  struct Case {
    std::vector<std::string> Names;
    std::string Want;
  };
  const std::vector<Case> Cases = {
      {{"Backup Daily", "Backup Weekly"}, "[Backup: Daily Weekly]"},
      {{"Backup: Daily", "Backup: Weekly"}, "[Backup: Daily Weekly]"},
      {{"Backup Daily"}, "Backup Daily"},  // a group of one is dissolved
      {{"Docs", "Backup Daily", "Mail Home", "Backup Weekly"}, "Docs | Mail Home | [Backup: Daily Weekly]"},
      {{"Docs", "Photos"}, "Docs | Photos"},  // one-word names are never grouped
      {{"Work: X", ": Y"}, ": Y | Work: X"},  // no group word: not grouped; a group of one shows the full name
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Want);
    TearDown();
    SetUp();
    for (const std::string& Name : C.Names) Store(Name);
    Rebuild();
    EXPECT_EQ(Outline(), C.Want);
    ASSERT_EQ(Window->ProfileNames.size(), C.Names.size());
    // Every profile row is followed by its detail row, and its Tag names it.
    for (QTreeWidgetItem* Row : List().RowsInDisplayOrder()) {
      if (!Window->IsProfileRow(Row)) continue;
      QTreeWidgetItem* Parent = Row->parent();
      const int At = Parent ? Parent->indexOfChild(Row) : List().indexOfTopLevelItem(Row);
      QTreeWidgetItem* Detail = Parent ? Parent->child(At + 1) : List().topLevelItem(At + 1);
      ASSERT_NE(Detail, nullptr);
      EXPECT_FALSE(TProfileOverview::ShowsCheckBox(Detail));
      EXPECT_EQ(Detail->text(3).toStdString(), Temp.Sub("right-" + WideToUtf8(Window->ProfileNameOfRow(Row))));
      const std::string Full = WideToUtf8(Window->ProfileNameOfRow(Row));
      EXPECT_NE(Full.find(Row->text(1).toStdString()), std::string::npos);
    }
  }
}

TEST_F(OverviewTest, NoProfilesHideTheOverview) {
  QWidget* Placeholder = Window->findChild<QWidget*>(QStringLiteral("ElPanel14"));
  ASSERT_NE(Placeholder, nullptr);
  // Not before the stored profiles were listed (a /RUN= start lists none).
  EXPECT_TRUE(Placeholder->isHidden());
  Rebuild();
  EXPECT_TRUE(List().isHidden());
  EXPECT_FALSE(Placeholder->isHidden());
  // Its wrapped hint gets the height its lines need.
  Window->resize(420, 500);
  Window->show();
  QApplication::processEvents();
  auto* Hint = Placeholder->findChild<QLabel*>(QStringLiteral("Label5"));
  ASSERT_NE(Hint, nullptr);
  EXPECT_GE(Hint->height(), Hint->heightForWidth(Hint->width())) << Hint->width();
  EXPECT_GE(Hint->width(), 200);
  Window->hide();
  Store("Docs");
  Rebuild();
  EXPECT_FALSE(List().isHidden());
  EXPECT_TRUE(Placeholder->isHidden());
}

// Run at a larger font too (the LargerFont144 entry): no column caption of
// the header is cut, whatever the window's width.
TEST_F(OverviewTest, TheHeaderFitsSmallScreensWithEveryCaptionWhole) {
  Store("Docs");
  Rebuild();
  for (const int Width : {1200, 640}) {
    SCOPED_TRACE(Width);
    Window->resize(Width, 500);
    Window->show();
    Window->SizeProfileListColumns();
    QHeaderView* H = List().header();
    for (int Section = 1; Section < H->count(); ++Section)
      EXPECT_GE(H->sectionSize(Section), H->sectionSizeHint(Section))
          << H->model()->headerData(Section, Qt::Horizontal).toString().toStdString();
  }
  Window->hide();
}

TEST_F(OverviewTest, RowsShowStatusIconsDirectionsAndEscapedResults) {
  Store("Off", true, 0.1, "Completed");
  Store("Broken", false, 2, "Failed: <b>disk</b> & more");
  Store("Old Failure", false, 20, "Failed");
  Store("Fine", false, 0.1, "Completed", true);
  Store("Never");
  // A run that left conflicts to its user: the warning dot, not the green one.
  Store("Conflicts", false, 0.1, "1 copied, 2 conflicts left unresolved", true);
  Rebuild();
  struct Case {
    std::string Name;
    int32_t Icon;
    int32_t Direction;
  };
  for (const Case& C : std::vector<Case>{{"Off", 8, 3}, {"Broken", 7, 3}, {"Old Failure", 9, 3}, {"Fine", 2, 5},
                                         {"Never", 9, 3}, {"Conflicts", 12, 5}}) {
    SCOPED_TRACE(C.Name);
    QTreeWidgetItem* Row = RowOf(C.Name);
    ASSERT_NE(Row, nullptr);
    EXPECT_EQ(TProfileOverview::ImageIndex(Row), C.Icon);
    QTreeWidgetItem* Detail = Row->parent() ? Row->parent()->child(Row->parent()->indexOfChild(Row) + 1)
                                            : List().topLevelItem(List().indexOfTopLevelItem(Row) + 1);
    EXPECT_EQ(TProfileOverview::ImageIndex(Detail, 2), C.Direction);
    EXPECT_EQ(TProfileOverview::Span(Row, 4), 2);  // no next run: the result spans columns 4-5
  }
  // A problem result is red HTML with the run's own text escaped.
  QTreeWidgetItem* Broken = RowOf("Broken");
  EXPECT_TRUE(TProfileOverview::IsHtml(Broken, 4));
  EXPECT_EQ(TProfileOverview::OwnColor(Broken, 4), ProblemTextColor);
  EXPECT_TRUE(Broken->text(4).startsWith(QStringLiteral("<html><font color=\"#FF0000\">Failed: &lt;b&gt;disk&lt;/b&gt; &amp; more")))
      << Broken->text(4).toStdString();
  // Other results stay plain text: markup in them is never interpreted.
  QTreeWidgetItem* Fine = RowOf("Fine");
  EXPECT_FALSE(TProfileOverview::IsHtml(Fine, 4));
  EXPECT_EQ(Fine->text(4).toStdString(), "Completed");
  EXPECT_FALSE(Fine->text(3).isEmpty());  // last run
  EXPECT_TRUE(RowOf("Never")->text(3).isEmpty());
  // The rows paint (HTML cells, spans, pictures) without fault.
  Window->resize(900, 300);
  Window->show();
  const QImage Picture = List().grab().toImage();
  EXPECT_EQ(Picture.width(), List().width());
  Window->hide();
}

// On a selected row every text takes the selection's text colour: the red
// of a failed result and the blue of folders would be unreadable on it.
TEST_F(OverviewTest, SelectedRowsDrawTheirTextInTheSelectionsTextColour) {
  Store("Broken", false, 2, "Failed: disk full");
  Rebuild();
  QTreeWidgetItem* Row = RowOf("Broken");
  ASSERT_NE(Row, nullptr);
  const QPalette P = List().palette();
  EXPECT_EQ(TProfileOverview::CellTextColor(Row, 4, true, P), P.color(QPalette::HighlightedText));
  EXPECT_EQ(TProfileOverview::CellTextColor(Row, 4, false, P), ProblemTextColor);
  Window->resize(900, 300);
  Window->show();
  // Strongly red pixels in the result cell: there unselected, gone selected.
  const auto RedPixels = [&] {
    List().viewport()->update();
    QCoreApplication::processEvents();
    const QImage Picture = List().viewport()->grab().toImage();
    QRect Cell = List().visualItemRect(Row);
    Cell.setLeft(List().header()->sectionViewportPosition(4));
    Cell &= Picture.rect();
    int Red = 0;
    for (int Y = Cell.top(); Y <= Cell.bottom(); ++Y)
      for (int X = Cell.left(); X <= Cell.right(); ++X) {
        const QColor C = Picture.pixelColor(X, Y);
        if (C.red() > 180 && C.green() < 90 && C.blue() < 90) ++Red;
      }
    return Red;
  };
  List().clearSelection();
  EXPECT_GT(RedPixels(), 0);
  Row->setSelected(true);
  EXPECT_EQ(RedPixels(), 0);
  Window->hide();
}

// The direction arrows (pictures) stand out from the list's ground on a
// light and on a dark palette, and from the selection on a selected row;
// a palette changed while the list is up draws them again.
TEST_F(OverviewTest, DirectionArrowsShowOnLightAndDarkPalettes) {
  Store("Fine", false, 0.1, "Completed", true);
  Store("Plain", false, 0.1, "Completed");
  Rebuild();
  // WCAG's contrast ratio.
  const auto Contrast = [](const QColor& A, const QColor& B) {
    const auto Lum = [](const QColor& C) {
      const auto Ch = [](double V) { return V <= 0.03928 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4); };
      return 0.2126 * Ch(C.redF()) + 0.7152 * Ch(C.greenF()) + 0.0722 * Ch(C.blueF());
    };
    const double L1 = Lum(A), L2 = Lum(B);
    return (std::max(L1, L2) + 0.05) / (std::min(L1, L2) + 0.05);
  };
  // The arrow's colour: its most opaque pixel.
  const auto ArrowColour = [](const QIcon& Icon, QIcon::Mode Mode) {
    const QImage Image = Icon.pixmap(16, 16, Mode).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor Best(Qt::transparent);
    for (int Y = 0; Y < Image.height(); ++Y)
      for (int X = 0; X < Image.width(); ++X)
        if (Image.pixelColor(X, Y).alpha() > Best.alpha()) Best = Image.pixelColor(X, Y);
    return Best;
  };
  const QPalette Dark = guitest::DarkPalette(List().palette());
  Window->resize(900, 300);
  Window->show();
  for (const bool IsDark : {false, true}) {
    SCOPED_TRACE(IsDark ? "dark" : "light");
    const QPalette P = IsDark ? Dark : QApplication::palette();
    List().setPalette(P);
    QCoreApplication::processEvents();
    for (const std::string Name : {"Fine", "Plain"}) {
      SCOPED_TRACE(Name);
      QTreeWidgetItem* Row = RowOf(Name);
      ASSERT_NE(Row, nullptr);
      QTreeWidgetItem* Detail = Row->parent() ? Row->parent()->child(Row->parent()->indexOfChild(Row) + 1)
                                              : List().topLevelItem(List().indexOfTopLevelItem(Row) + 1);
      ASSERT_GE(TProfileOverview::ImageIndex(Detail, 2), 3);
      const QColor Shown = ArrowColour(Detail->icon(2), QIcon::Normal);
      EXPECT_GE(Contrast(Shown, P.color(QPalette::Base)), 3.0) << Shown.name().toStdString();
      const QColor Selected = ArrowColour(Detail->icon(2), QIcon::Selected);
      EXPECT_GE(Contrast(Selected, P.color(QPalette::Highlight)), 3.0) << Selected.name().toStdString();
    }
    // The folder arrows too (their blue only where it stands out).
    for (const int32_t Folder : {10, 11}) {
      const QColor Shown = ArrowColour(TProfileOverview::ImageOfIndex(Folder, P), QIcon::Normal);
      EXPECT_GE(Contrast(Shown, P.color(QPalette::Base)), 3.0) << Folder << " " << Shown.name().toStdString();
    }
    guitest::SaveGrab(List(), IsDark ? "Overview-dark" : "Overview-light");
  }
  Window->hide();
}

// The dialogs the menus open on a selected profile, each page of them: no
// visible caption is a placeholder, shows a literal "&", or is cut (as the
// main window's and the editor's walk checks). Each is closed unanswered.
TEST_F(OverviewTest, TheDialogsOfTheMenusShowWholeAndRealCaptions) {
  Store("Docs", false, 1, "Completed");
  Rebuild();
  Window->resize(1000, 600);
  Window->show();
  QTreeWidgetItem* Row = RowOf("Docs");
  ASSERT_NE(Row, nullptr);
  List().setCurrentItem(Row);
  Row->setSelected(true);
  struct Case {
    const char* Action;
    bool Needed;  // the action must open a window
  };
  for (const Case& C : std::vector<Case>{{"acProgramOptions", true},
                                         {"mnAbout", true},
                                         {"acRestoreWizard", true},
                                         {"acShowLogs", true},
                                         {"acImportProfiles", false},
                                         {"acMultiEditTool", false},
                                         {"acConfigurationSummary", true},
                                         {"mnEditGlobalFTP", false},
                                         {"mnEditEncryption", false},
                                         {"acRenameProfile", true},
                                         {"mnGroupSpeedLimit", false},
                                         {"acPassword", false}}) {
    SCOPED_TRACE(C.Action);
    std::vector<QWidget*> Before;
    for (QWidget* Top : QApplication::topLevelWidgets())
      if (Top->isVisible()) Before.push_back(Top);
    // Modal dialogs, and a dialog a first one opens, as they come up.
    int Walked = WalkModals(C.Action, [&] { Trigger(C.Action); }, true);
    // Windows that are not modal.
    for (QWidget* Top : QApplication::topLevelWidgets()) {
      if (!Top->isVisible() || Top == Window.get() ||
          std::find(Before.begin(), Before.end(), Top) != Before.end() || qobject_cast<QMenu*>(Top) != nullptr)
        continue;
      ++Walked;
      guitest::CheckCaptionsOfEveryPage(Top, std::string(C.Action) + ":" + Top->objectName().toStdString(), Faults,
                                        Seen);
      guitest::SaveGrab(*Top, (std::string("walk-") + C.Action + "-" + Top->objectName().toStdString()).c_str());
      Top->close();
    }
    if (C.Needed) {
      EXPECT_GT(Walked, 0) << "no window came up";
    }
  }
  EXPECT_EQ(guitest::CaptionFaultList(Faults), "");
  EXPECT_GT(Seen, 100) << "the walk met too few captions to mean anything";
  Window->hide();
}

// The Multi Edit tool as the menu opens it (after its question), with the
// credentials dialog it asks, and the standard dialogs the program builds:
// message boxes and questions (a long path in them), the timed question,
// the input and choice dialogs, the folder and file choosers. Each shows
// whole and real captions and fits its screen, also a 1280x720 one at
// scale 1 and 2 (the SmallScreen tests).
TEST_F(OverviewTest, TheMultiEditToolAndTheStandardDialogsFitsSmallScreensWithWholeCaptions) {
  QtMainThread Loop;
  QMessageBoxPresenter Boxes;
  InstallQtMainLoop(&Loop, &Boxes);
  struct Uninstall {
    ~Uninstall() {
      SetUserPresenter(nullptr);
      UninstallQtMainLoop();
    }
  } Guard;
  {
    // The placement walk finds a window off its screen, two controls that
    // overlap and one its parent cuts.
    QWidget Probe;
    Probe.setGeometry(-50, 0, 200, 100);
    (new QLabel(QStringLiteral("first"), &Probe))->setGeometry(0, 0, 80, 20);
    (new QLabel(QStringLiteral("second"), &Probe))->setGeometry(40, 10, 80, 20);
    (new QPushButton(QStringLiteral("cut"), &Probe))->setGeometry(150, 80, 80, 30);
    Probe.show();
    std::vector<std::string> Found;
    guitest::CheckPlacement(&Probe, "probe", Found);
    EXPECT_EQ(Found.size(), 3u) << testing::PrintToString(Found);
  }
  Store("Docs", false, 1, "Completed");
  Store("Mail", false, 1, "Completed");
  Rebuild();
  Window->show();
  for (const char* Name : {"Docs", "Mail"}) RowOf(Name)->setSelected(true);
  // Yes to the first question; the tool's own box for the left credentials
  // opens the credentials dialog; the tool and the rest are closed.
  const auto Answer = [](QWidget* Modal) {
    if (auto* C = qobject_cast<TFChoice*>(Modal); C != nullptr && C->lbMessage->text().startsWith("MASS-EDIT")) {
      C->rgChoice->SetItemIndex(1);
      C->btOK->click();
      return true;
    }
    if (auto* Tool = qobject_cast<TFMultiEditTool*>(Modal); Tool != nullptr && !Tool->cbChangeCredLeft->isChecked()) {
      Tool->ElPageControl1->setCurrentWidget(Tool->ElTabSheet4);
      Tool->cbChangeCredLeft->click();
      Tool->close();
      return true;
    }
    return false;
  };
  EXPECT_EQ(WalkModals("multiedit", [&] { Trigger("acMultiEditTool"); }, true, Answer), 3);

  // A path too long for a line of the screen.
  std::string Path = "/home/user";
  for (int I = 0; Path.size() < 400; ++I) Path += "/a-folder-of-the-archive-" + std::to_string(I);
  const WideString LongPath = Utf8ToWide(Path + "/report.txt");
  struct Case {
    const char* Name;
    std::function<void()> Open;
  };
  WideString Folder, Typed;
  bool Cancelled = false;
  for (const Case& C : std::vector<Case>{
           {"message", [&] { Boxes.ShowMessage(u"The file could not be read:\n" + LongPath, u"Error", TUserIcon::Error); }},
           {"question", [&] { (void)Boxes.AskQuestion(u"Replace " + LongPath + u"?", u"Question", true, true); }},
           {"timed", [&] { (void)Boxes.AskTimedQuestion(u"Delete " + LongPath + u"?", false, true, 60); }},
           {"input", [&] { AskForInput(Typed, u"Name of the new profile:", 100, Cancelled); }},
           {"password", [&] { (void)Boxes.AskInput(u"Password for " + LongPath + u":", 100, true); }},
           {"choice", [&] { (void)Boxes.AskChoice(u"What should be done with " + LongPath + u"?",
                                                  {u"Copy it to the right side", u"Skip it", u"Delete it"}, true, 1); }},
           {"folder", [&] { (void)BrowseForFolder(Window.get(), Utf8ToWide(Temp.Path()), u"Choose the left folder", Folder); }},
           {"open", [&] { (void)Window->AskOpenFileName("Settings (*.cfg)", "Open Settings"); }},
           {"open-many", [&] { (void)Window->AskOpenFileNames("Profiles (*.xml *.csv)", "Import Profiles"); }},
           {"save", [&] { (void)Window->AskSaveFileName(".xml", "Profiles (*.xml)", "Export Profiles"); }},
       }) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(WalkModals(C.Name, C.Open, true), 1);
  }
  EXPECT_EQ(guitest::CaptionFaultList(Faults), "");
  EXPECT_GT(Seen, 60) << "the walk met too few captions to mean anything";
  Window->hide();
}

TEST_F(OverviewTest, CheckedAndSelectedRowsAndRowPositions) {
  for (const char* Name : {"Backup Daily", "Backup Weekly", "Docs"}) Store(Name);
  Rebuild();
  EXPECT_EQ(Window->IndexOfProfileRow(u"Docs"), 0);
  EXPECT_EQ(Window->IndexOfProfileRow(u"Backup Weekly"), 5);  // Docs, detail, group, Daily, detail, Weekly
  EXPECT_EQ(Window->IndexOfProfileRow(u"Nothing"), 7);        // the rows walked
  Window->btNowAllClick();
  EXPECT_EQ(Window->ChosenOverviewRows(true).size(), 4u);  // the group row counts too
  Window->btNowNoneClick();
  EXPECT_TRUE(Window->ChosenOverviewRows(true).empty());
  // Checking a group row checks its profiles; two checked profiles of one
  // group give a count of 3.
  QTreeWidgetItem* Group = RowOf("Backup Daily")->parent();
  ASSERT_NE(Group, nullptr);
  Group->setCheckState(0, Qt::Checked);
  EXPECT_EQ(RowOf("Backup Weekly")->checkState(0), Qt::Checked);
  EXPECT_EQ(Window->ChosenOverviewRows(true).size(), 3u);
  RowOf("Backup Daily")->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(Group->checkState(0), Qt::PartiallyChecked);
  // The selection survives a rebuild.
  RowOf("Backup Weekly")->setSelected(true);
  Rebuild();
  const std::vector<QTreeWidgetItem*> Selected = Window->ChosenOverviewRows(false);
  ASSERT_EQ(Selected.size(), 1u);
  EXPECT_EQ(WideToUtf8(Window->ProfileNameOfRow(Selected[0])), "Backup Weekly");
}

TEST_F(OverviewTest, ARebuildOutsideTheMainThreadIsRefused) {
  std::string Message;
  std::thread Other([&] {
    try {
      Rebuild();
    } catch (const std::exception& E) {
      Message = E.what();
    }
  });
  Other.join();
  EXPECT_EQ(Message, "UpdateProfileList must be called in main thread");
}

TEST_F(OverviewTest, CloseIsRefusedWhileAProfileRunsInTheWindow) {
  Store("Docs");
  Rebuild();
  RowOf("Docs")->setCheckState(0, Qt::Checked);
  bool CanCloseDuringRun = true;
  Window->RunSeam = [&](tProfile&, bool, bool, bool, bool, int32_t) {
    Window->FormCloseQuery(CanCloseDuringRun);
    return true;
  };
  Trigger("acRunCheckedProfiles");
  EXPECT_FALSE(CanCloseDuringRun);
  bool CanClose = false;
  Window->FormCloseQuery(CanClose);
  EXPECT_TRUE(CanClose);
}

TEST_F(OverviewTest, DisplayTimerRebuildsTheListsOrClosesFirst) {
  Store("Docs");
  Window->FormShowDone = true;
  Window->TimerUpdateLists = true;
  Window->DisplayTimerTimer();
  EXPECT_FALSE(Window->TimerUpdateLists);
  EXPECT_EQ(Outline(), "Docs");
  // A close request with a pending update closes without the update.
  Store("Mail");
  Window->TimerUpdateLists = true;
  Window->CloseAppNow = true;
  Window->DisplayTimerTimer();
  EXPECT_TRUE(Window->TimerUpdateLists);
  EXPECT_EQ(Outline(), "Docs");
  Window->CloseAppNow = false;
}

TEST_F(OverviewTest, OneCheckedDisabledProfileAsksBeforeItRuns) {
  Store("Off", true);
  Store("Docs");
  Rebuild();
  std::vector<std::string> Questions, Runs;
  bool Answer = false;
  SetDecisionHook([&](const WideString& Q, bool, bool, int32_t) {
    Questions.push_back(WideToUtf8(Q));
    return Answer;
  });
  Window->RunSeam = [&](tProfile& P, bool, bool, bool, bool, int32_t) {
    Runs.push_back(WideToUtf8(P.Name));
    return true;
  };
  RowOf("Off")->setCheckState(0, Qt::Checked);
  Trigger("acRunCheckedProfiles");
  EXPECT_EQ(Questions, std::vector<std::string>{"Off is disabled. Run anyway?"});
  EXPECT_TRUE(Runs.empty());
  Answer = true;
  Trigger("acRunCheckedProfiles");
  EXPECT_EQ(Runs, std::vector<std::string>{"Off"});
  // With more rows chosen a disabled profile is skipped without a question.
  Questions.clear();
  Runs.clear();
  RowOf("Docs")->setCheckState(0, Qt::Checked);
  Trigger("acRunCheckedProfiles");
  EXPECT_TRUE(Questions.empty());
  EXPECT_EQ(Runs, std::vector<std::string>{"Docs"});
  SetDecisionHook(nullptr);
}

// Two checked profiles of one group (the group row checked) run once each,
// in overview order and unattended; the rebuild the run asks for shows them
// again with their status. (The run itself is recorded here: the local run
// is tested end to end with the command line.)
TEST_F(OverviewTest, TwoCheckedProfilesRunUnattendedInOverviewOrder) {
  for (const char* Name : {"Docs Work", "Docs Home", "Mail"}) Store(Name);
  Rebuild();
  RowOf("Docs Home")->parent()->setCheckState(0, Qt::Checked);
  ASSERT_EQ(Window->ChosenOverviewRows(true).size(), 3u);
  std::vector<std::string> Runs;
  Window->RunSeam = [&](tProfile& P, bool Unattended, bool, bool, bool Single, int32_t) {
    Runs.push_back(WideToUtf8(P.Name) + (Unattended ? " unattended" : " attended") + (Single ? " single" : ""));
    P.LastRunResult = u"Completed";
    return true;
  };
  Trigger("acRunCheckedProfilesUnattended");
  EXPECT_EQ(Runs, (std::vector<std::string>{"Docs Home unattended", "Docs Work unattended"}));
  EXPECT_EQ(TProfileOverview::ImageIndex(RowOf("Docs Home")), 2);  // ran well, does not run by itself
  Window->FormShowDone = true;
  Window->DisplayTimerTimer();
  EXPECT_EQ(Outline(), "Mail | [Docs: Home Work]");
}

}  // namespace

TEST_F(OverviewTest, RebuildsKeepCollapsedGroupsChecksAndTheTopRow) {
  for (const char* Name : {"Backup Daily", "Backup Weekly", "Docs", "Mail Home", "Mail Work", "Photos", "Video"})
    Store(Name);
  Rebuild();
  QTreeWidgetItem* Backup = RowOf("Backup Daily")->parent();
  ASSERT_NE(Backup, nullptr);
  Backup->setCheckState(0, Qt::Checked);  // checks both of its profiles
  RowOf("Mail Home")->setCheckState(0, Qt::Checked);
  RowOf("Mail Home")->parent()->setExpanded(false);
  Rebuild();
  const auto Group = [&](const char* Profile) { return RowOf(Profile)->parent(); };
  EXPECT_EQ(Window->CollapsedGroups, "#Mail#");
  EXPECT_EQ(Window->CheckedProfiles, "#Backup Daily##Backup Weekly##Mail Home#");
  EXPECT_EQ(Group("Backup Daily")->checkState(0), Qt::Checked);
  EXPECT_EQ(Group("Mail Home")->checkState(0), Qt::PartiallyChecked);
  EXPECT_FALSE(Group("Mail Home")->isExpanded());
  EXPECT_TRUE(Group("Backup Daily")->isExpanded());
  EXPECT_EQ(RowOf("Mail Home")->checkState(0), Qt::Checked);
  EXPECT_EQ(RowOf("Docs")->checkState(0), Qt::Unchecked);
  // A profile saved under another name loses its check; a group with none
  // checked shows an empty box.
  Window->CheckedProfiles = "#Backup Daily##Mail Home2#";
  Window->RestoreOverviewState();
  EXPECT_EQ(Group("Backup Daily")->checkState(0), Qt::PartiallyChecked);
  EXPECT_EQ(RowOf("Mail Home")->checkState(0), Qt::Unchecked);
  EXPECT_EQ(Group("Mail Home")->checkState(0), Qt::Unchecked);

  // The top row: kept by a rebuild, an index beyond the rows is ignored.
  Window->resize(500, 400);
  Window->show();
  List().setFixedHeight(90);
  QCoreApplication::processEvents();
  Window->OverviewTopIndex = 3;
  Window->RestoreOverviewTopIndex();
  QCoreApplication::processEvents();
  Window->SaveOverviewState();
  EXPECT_EQ(Window->OverviewTopIndex, 3);
  Rebuild();
  QCoreApplication::processEvents();
  Window->SaveOverviewState();
  EXPECT_EQ(Window->OverviewTopIndex, 3);
  Window->OverviewTopIndex = 999;
  Window->RestoreOverviewTopIndex();
  QCoreApplication::processEvents();
  Window->SaveOverviewState();
  EXPECT_EQ(Window->OverviewTopIndex, 3);
}

TEST_F(OverviewTest, GroupAndDetailRowsHandTheFocusToAProfileRow) {
  for (const char* Name : {"Backup Daily", "Backup Weekly", "Docs"}) Store(Name);
  Rebuild();
  QTreeWidgetItem* Daily = RowOf("Backup Daily");
  QTreeWidgetItem* Group = Daily->parent();
  QTreeWidgetItem* Weekly = RowOf("Backup Weekly");
  QTreeWidgetItem* WeeklyDetail = Group->child(Group->indexOfChild(Weekly) + 1);
  QTreeWidgetItem* Docs = RowOf("Docs");
  QTreeWidgetItem* DocsDetail = List().topLevelItem(List().indexOfTopLevelItem(Docs) + 1);
  const struct {
    QTreeWidgetItem* Clicked;
    QTreeWidgetItem* Focused;
  } Cases[] = {{Group, Daily}, {WeeklyDetail, Weekly}, {DocsDetail, Docs}, {Weekly, Weekly}};
  for (const auto& C : Cases) {
    List().setCurrentItem(C.Clicked);
    EXPECT_EQ(List().currentItem(), C.Focused) << C.Focused->text(1).toStdString();
    EXPECT_EQ(WideToUtf8(Window->CurrentProfileName), WideToUtf8(Window->ProfileNameOfRow(C.Focused)));
    EXPECT_TRUE(C.Focused->isSelected());
    if (C.Clicked != C.Focused) {
      EXPECT_FALSE(C.Clicked->isSelected());
    }
  }
}

TEST_F(OverviewTest, TheHeaderNamesBothRowKindsAndGroupsExpandAndCollapseAll) {
  const QTreeWidgetItem* Header = List().headerItem();
  const std::vector<std::string> Want = {"",         "Profile Name\nLeft-Hand Folder", "\nDir.",
                                         "Last Run\nRight-Hand Folder", "Last Result", "Next Run"};
  ASSERT_EQ(Header->columnCount(), static_cast<int>(Want.size()));
  for (size_t C = 0; C < Want.size(); ++C) EXPECT_EQ(Header->text(static_cast<int>(C)).toStdString(), Want[C]);

  for (const char* Name : {"Backup Daily", "Backup Weekly", "Mail Inbox", "Mail Sent", "Docs"}) Store(Name);
  Rebuild();
  std::vector<QTreeWidgetItem*> Groups;
  for (int I = 0; I < List().topLevelItemCount(); ++I)
    if (TProfileOverview::IsGroupRow(List().topLevelItem(I))) Groups.push_back(List().topLevelItem(I));
  ASSERT_EQ(Groups.size(), 2u);
  for (const auto& [Action, Expanded] : {std::pair{"acCollapseAll", false}, std::pair{"acExpandAll", true}}) {
    SCOPED_TRACE(Action);
    Trigger(Action);
    for (QTreeWidgetItem* G : Groups) EXPECT_EQ(G->isExpanded(), Expanded) << G->text(1).toStdString();
  }
  EXPECT_EQ(List().headerItem()->columnCount(), static_cast<int>(Want.size())) << "rebuilds add no sections";
}

TEST_F(OverviewTest, AProfileRowsDetailRowIsPaintedSelectedWithIt) {
  for (const char* Name : {"Backup Daily", "Docs"}) Store(Name);
  Rebuild();
  const QBrush Highlight = List().palette().brush(QPalette::Highlight);
  auto DetailOf = [&](QTreeWidgetItem* Row) {
    QTreeWidgetItem* Parent = Row->parent();
    return Parent ? Parent->child(Parent->indexOfChild(Row) + 1)
                  : List().topLevelItem(List().indexOfTopLevelItem(Row) + 1);
  };
  QTreeWidgetItem* Daily = RowOf("Backup Daily");
  QTreeWidgetItem* Docs = RowOf("Docs");
  for (QTreeWidgetItem* Chosen : {Daily, Docs}) {
    SCOPED_TRACE(Chosen->text(1).toStdString());
    List().setCurrentItem(Chosen);
    for (QTreeWidgetItem* Row : {Daily, Docs})
      for (int C : {1, 3}) {
        const QVariant Background = DetailOf(Row)->data(C, Qt::BackgroundRole);
        if (Row == Chosen)
          EXPECT_EQ(Background.value<QBrush>(), Highlight);
        else
          EXPECT_FALSE(Background.isValid()) << Row->text(1).toStdString();
      }
  }
}

TEST_F(OverviewTest, HintsShowOnlyWithTheOptionOnAndOutsideTheWizard) {
  Window->show();
  ASSERT_TRUE(guitest::WaitFor([&] { return Window->FormShowDone; }));
  QWidget* Target = Window->findChild<QWidget*>(QStringLiteral("btRunCheckedProfiles"));
  ASSERT_NE(Target, nullptr);
  Target->setToolTip(QStringLiteral("Runs the checked profiles"));
  struct Case {
    bool Hints, Wizard;
  };
  // The shown case last: a hidden tip lingers for a moment.
  for (const Case& C : {Case{false, false}, Case{true, true}, Case{true, false}}) {
    SCOPED_TRACE(std::to_string(C.Hints) + "/" + std::to_string(C.Wizard));
    Window->ToolTipHints = C.Hints;
    if (C.Wizard)
      Window->acWizardModeExecute();
    else
      Window->acAdvancedModeExecute();
    QHelpEvent Hint(QEvent::ToolTip, QPoint(2, 2), Target->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(Target, &Hint);
    EXPECT_EQ(Window->AppShowHint(), C.Hints && !C.Wizard);
    EXPECT_EQ(QToolTip::isVisible(), C.Hints && !C.Wizard);
  }
  QToolTip::hideText();
}

TEST_F(OverviewTest, TheRegistryExportCarriesTheOverviewsStateOnlyWhileItHasRows) {
  const std::string Ini = WideToUtf8(UserPrefsIniPath(SettingsBaseName()));
  std::filesystem::create_directories(std::filesystem::path(Ini).parent_path());
  testsupport::WriteFile(Ini, "[**REGISTRY**]\nopt_=bare\nopt_Docs=X\nmsk_Docs=*.txt\nrau_Docs=ann\n"
                              "rap_Docs=scrambled\nOther=1\n");
  auto Export = [&] {
    std::vector<std::string> Lines;
    Window->MigrateRegistrySettings(Lines);
    std::string Text;
    for (const std::string& L : Lines) Text += L + "\n";
    return Text;
  };
  std::string Text = Export();
  EXPECT_EQ(Text.rfind("[Main]\nCurrentProfileName=\nCurrentState=N\n", 0), 0u) << Text;
  EXPECT_EQ(Text.find("CurrentMult"), std::string::npos) << "an empty overview has no state: " << Text;
  for (const char* Block : {"\nLogging=", "\nEmailOptions=", "\nLogFolder=", "\nStartupOption="})
    EXPECT_NE(Text.find(Block), std::string::npos) << Block;
  EXPECT_NE(Text.find("\n\n[Profiles]\nopt_Docs=X\n\n[BaseFolderItems]\n\n[FileMasks]\nmsk_Docs=*.txt\n\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("[RunAsUser]\nrau_Docs=ann\n\n[RunAsUser]\n\n[RunAsUser]\nrap_Docs=scrambled\n\n"),
            std::string::npos)
      << Text;
  EXPECT_EQ(Text.find("opt_=bare"), std::string::npos) << "a bare prefix is no value name";
  EXPECT_EQ(Text.find("Other=1"), std::string::npos);

  // With rows: the collapsed group, the checked profile and the top row.
  for (const char* Name : {"Backup Daily", "Backup Weekly", "Docs"}) Store(Name);
  Rebuild();
  QTreeWidgetItem* Daily = RowOf("Backup Daily");
  Daily->setCheckState(0, Qt::Checked);
  const std::string Group = Daily->parent()->text(1).toStdString();
  Daily->parent()->setExpanded(false);
  Text = Export();
  EXPECT_NE(Text.find("\nCurrentMultCollapsedList=#" + Group + "#\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\nCurrentMultChecks=#Backup Daily#\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\nCurrentMultTopIndex=0\n"), std::string::npos) << Text;
}

namespace {

// The scheduler program's table sets a scheduled profile's Next Run to its
// plan each time it comes; an entry without a real time leaves it alone.
TEST_F(OverviewTest, NextRunFollowsTheSchedulerProgramsTable) {
  const TDateTime Stored = std::floor(NowLocal()) + 1 + 10.0 / 24, Planned = Stored + 1.0 / 24;
  TestProfile P(u"Timed");
  P.LeftPath = Utf8ToWide(Temp.Sub("left"));
  P.RightPath = Utf8ToWide(Temp.Sub("right"));
  P.LeftToRight = true;
  P.ScheduledNormally = true;
  P.Hours = 1;
  P.NextDateTime = Stored;
  P.SaveToReg();
  Rebuild();
  QTreeWidgetItem* Row = RowOf("Timed");
  ASSERT_NE(Row, nullptr);
  const auto Text = [](TDateTime T) { return NextRunTimeToText(IsUsingSchedulerProgram(), false, T, true); };
  ASSERT_EQ(Row->text(5).toStdString(), Text(Stored));
  ASSERT_NE(SchedulerChannelHost, nullptr);
  TScheduleEntry E;
  E.schProfileName = "Timed";
  E.schNextRun = Planned;
  TScheduleEntry Other;
  Other.schProfileName = "Unknown";
  Other.schNextRun = Planned + 1;
  SchedulerChannelHost->SetSchedulerTable({Other, E});
  EXPECT_EQ(Row->text(5).toStdString(), Text(Planned));
  E.schNextRun = 0;  // not planned (yet): the shown time stays
  SchedulerChannelHost->SetSchedulerTable({E});
  EXPECT_EQ(Row->text(5).toStdString(), Text(Planned));
}

}  // namespace
