// The windows under other desktop settings: the questions a run asks and the
// building-lists window show whole captions and fit the screen (run again
// at scale 2 and with a larger desktop font by the SmallScreen and
// LargerFont tests), and the preview's coloured header reads on a dark
// palette as on a light one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include <string>
#include <vector>

#include "gui/Choice.h"
#include "gui/ReadableColors.h"
#include "gui/SyncStatus.h"
#include "gui/Progress.h"
#include "gui/TarvListProgress.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"

namespace {

class DesktopSettingsTest : public MainWindowFixture {};

TEST_F(DesktopSettingsTest, TheRunsQuestionsAndTheListWindowFitsSmallScreensWithWholeCaptions) {
  std::vector<std::string> Faults;
  int Seen = 0;
  // The same-time question with its four answers, then a question of two.
  const std::vector<std::vector<WideString>> Questions = {
      {u"Do nothing", u"Copy From Left To Right", u"Copy From Right To Left", u"Copy Larger Files"},
      {u"Yes", u"No"}};
  for (const std::vector<WideString>& Choices : Questions) {
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* D = qobject_cast<TFChoice*>(Modal);
      ASSERT_NE(D, nullptr);
      QCoreApplication::processEvents();
      guitest::CheckCaptions(D, "FChoice", Faults, Seen);
      guitest::CheckPlacement(D, "FChoice", Faults);
      guitest::SaveGrab(*D, "FChoice-same-time");
      D->btOK->click();
    });
    (void)AskChoice(GetFChoice(), u"The files have the same time but different sizes: /l/a.txt and /r/a.txt",
                    Choices, 1, true);
  }
  TFListProgress* List = CreateFListProgress();
  ASSERT_NE(List, nullptr);
  List->show();
  List->Label1->setText(QStringLiteral("Building the file list of the left side"));
  List->lbPath->setText(QStringLiteral("/home/user/Documents/Projects"));
  QCoreApplication::processEvents();
  // The counters' captions ("Folders and files found:" and the rest) whole.
  guitest::CheckCaptions(List, "FListProgress", Faults, Seen);
  guitest::SaveGrab(*List, "FListProgress");
  EndProgress(List, true);
  EXPECT_EQ(guitest::CaptionFaultList(Faults), "");
  EXPECT_GT(Seen, 15);
}

TEST_F(DesktopSettingsTest, ThePreviewHeaderReadsOnALightAndADarkPalette) {
  QPalette Dark = QApplication::palette();
  Dark.setColor(QPalette::Window, QColor(45, 45, 48));
  Dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  Dark.setColor(QPalette::Base, QColor(30, 30, 30));
  Dark.setColor(QPalette::Text, QColor(230, 230, 230));
  for (const QPalette& P : {QApplication::palette(), Dark}) {
    SCOPED_TRACE(P.color(QPalette::Window).name().toStdString());
    TFSyncStatus Preview;
    Preview.setPalette(P);
    int Coloured = 0;
    for (QLabel* L : {Preview.lbLeftBaseFolder, Preview.lbRightBaseFolder, Preview.lbRightToLeft,
                      Preview.lbLeftToRight, Preview.lbMoveL, Preview.lbDeleteR, Preview.lbTotalFilesShown}) {
      const QColor Text = L->palette().color(QPalette::WindowText);
      const QColor Ground = L->palette().color(QPalette::Window);
      EXPECT_GE(ContrastRatio(Text, Ground), 4.5) << L->objectName().toStdString() << " " << Text.name().toStdString();
      Coloured += Text != P.color(QPalette::WindowText) ? 1 : 0;
    }
    EXPECT_EQ(Coloured, 4) << "the paths and copy counts keep a colour of their own";
  }
  // The designed colour stays where it reads; a dark one on dark grey is lightened.
  EXPECT_EQ(ReadableOn(QColor(128, 0, 0), Qt::white), QColor(128, 0, 0));
  EXPECT_GE(ContrastRatio(ReadableOn(QColor(0, 0, 128), QColor(45, 45, 48)), QColor(45, 45, 48)), 4.5);
}

}  // namespace
