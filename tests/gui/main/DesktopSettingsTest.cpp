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
#include "gui/preview/PreviewTree.h"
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
  const QPalette Dark = guitest::DarkPalette();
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

// The preview's grid: its designed light rows (plain rows in turn, folder
// rows, the selection) become dark rows in a dark palette, each text colour
// readable on them and the rows still told apart; a light palette keeps
// the design as it is.
TEST_F(DesktopSettingsTest, ThePreviewGridIsDarkAndReadableInADarkPalette) {
  const QPalette Dark = guitest::DarkPalette();
  const std::vector<QColor> Grounds = {QColor(0xEAEAEA), QColor(0xF4F4F4), QColor(0xFAFAFA), QColor(Qt::white),
                                       QColor(0x7CC6F1), QColor(0xD8E4F8), QColor(0xE0F4FF)};
  const std::vector<QColor> Texts = {QColor(Qt::black), QColor(0x000080), QColor(0x800000), QColor(0x800080),
                                     QColor(0xFF0000), QColor(0x008000)};
  QPalette Light = QApplication::palette();
  Light.setColor(QPalette::Base, Qt::white);
  for (const QColor& G : Grounds)
    for (const QColor& T : Texts) {
      SCOPED_TRACE(G.name().toStdString() + " " + T.name().toStdString());
      const TPreviewPaint OnDark = PreviewPaintOn(G, T, Dark);
      EXPECT_LT(OnDark.Ground.toHsl().lightnessF(), 0.45);
      EXPECT_GE(ContrastRatio(OnDark.Text, OnDark.Ground), 4.5) << OnDark.Text.name().toStdString();
      const TPreviewPaint OnLight = PreviewPaintOn(G, T, Light);
      EXPECT_EQ(OnLight.Ground, G);
      EXPECT_EQ(OnLight.Text, T);
    }
  // Plain rows in turn stay apart.
  EXPECT_NE(PreviewPaintOn(QColor(0xEAEAEA), Qt::black, Dark).Ground, PreviewPaintOn(Qt::white, Qt::black, Dark).Ground);
}

}  // namespace
