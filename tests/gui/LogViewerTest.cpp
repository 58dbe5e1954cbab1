// The run log viewer offscreen: the whole file, opened at its summary (or its
// end), the error, conflict and deletion lines coloured readably in a light
// and a dark palette, the search and the steps through CONFLICT and ERROR
// lines wrapping round, and the desktop's opener as a second choice that
// says when it fails.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <string>

#include "gui/LogViewer.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// The colour the viewer's highlighter gave line Index.
QColor ShownColor(TFLogViewer& V, int Index) {
  // A syntax highlighter puts its colours into the block's layout, not into the document's own
  // character formats, so they have to be read from there. Blocks are counted from 0.
  const QTextBlock Block = V.memLog->document()->findBlockByNumber(Index);
  for (const QTextLayout::FormatRange& R : Block.layout()->formats())
    if (R.format.hasProperty(QTextFormat::ForegroundBrush)) return R.format.foreground().color();
  // An invalid colour means that the line was left uncoloured; callers test for it with isValid().
  return {};
}

// WCAG contrast ratio of two colours.
double Contrast(const QColor& A, const QColor& B) {
  auto Lum = [](const QColor& C) {
    auto Ch = [](double V) { return V <= 0.03928 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4); };
    return 0.2126 * Ch(C.redF()) + 0.7152 * Ch(C.greenF()) + 0.0722 * Ch(C.blueF());
  };
  const double L1 = Lum(A), L2 = Lum(B);
  // The lighter colour goes on top, so the order of the arguments does not matter and the result
  // is never below 1. Black on white gives 1.05 / 0.05 = 21.
  return (std::max(L1, L2) + 0.05) / (std::min(L1, L2) + 0.05);
}

TEST(LogViewer, ShowsTheWholeLogAtItsEndWithColouredLinesAndSearches) {
  testsupport::ScopedTempDir Temp;
  const std::string Log = Temp.Sub("Docs - 2026-12-28.log");
  std::string Text;
  for (int I = 0; I < 300; ++I) Text += "COPY L->R /l/file" + std::to_string(I) + ".txt  (12 Bytes)\n";
  Text += "Error: cannot open /r/x.txt\nCONFLICT /l/both.txt\nDELETE R /r/gone.txt\nCompleted\n";
  testsupport::WriteFile(Log, Text);
  for (const bool Dark : {false, true}) {
    SCOPED_TRACE(Dark);
    QPalette P = QApplication::palette();
    if (Dark) {
      P.setColor(QPalette::Base, QColor(30, 30, 30));
      P.setColor(QPalette::Text, QColor(230, 230, 230));
    }
    TFLogViewer V(Log);
    V.setPalette(P);
    V.memLog->setPalette(P);
    V.memLog->document()->setPlainText(V.memLog->toPlainText());  // colour again for the palette
    V.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&V));
    // Compared inside EXPECT_TRUE so that a failure prints one sentence instead of two copies of a
    // log of more than 300 lines.
    EXPECT_TRUE(V.memLog->toPlainText().toStdString() == Text) << "the viewer does not hold the whole log";
    V.memLog->moveCursor(QTextCursor::End);
    QScrollBar* Bar = V.memLog->verticalScrollBar();
    Bar->setValue(Bar->maximum());
    EXPECT_EQ(Bar->value(), Bar->maximum());
    EXPECT_GT(Bar->maximum(), 0);
    const QColor Base = P.color(QPalette::Base);
    for (const int Line : {300, 301, 302}) {
      SCOPED_TRACE(Line);
      const QColor C = ShownColor(V, Line);
      ASSERT_TRUE(C.isValid());
      // 4.5 is the WCAG AA minimum for text of normal size. It is measured against the memo's
      // background, so one fixed set of colours would have to pass on both light and dark.
      EXPECT_GE(Contrast(C, Base), 4.5) << C.name().toStdString();
    }
    // Ordinary lines, here a COPY line and the closing "Completed", keep the palette's own text
    // colour.
    EXPECT_FALSE(ShownColor(V, 0).isValid());
    EXPECT_FALSE(ShownColor(V, 303).isValid());
    guitest::SaveGrab(V, Dark ? "FLogViewer-dark" : "FLogViewer");
  }
  // The search goes on from the cursor and round from the top.
  TFLogViewer V(Log);
  V.edFind->setText(QStringLiteral("CONFLICT"));
  EXPECT_TRUE(V.FindNext());
  EXPECT_EQ(V.memLog->textCursor().block().text().toStdString(), "CONFLICT /l/both.txt");
  // The log holds the word only once, so the second search has to run past the end and come back
  // round to the same line, 301.
  EXPECT_TRUE(V.FindNext());
  EXPECT_EQ(V.memLog->textCursor().blockNumber(), 301);
  V.edFind->setText(QStringLiteral("no such text"));
  EXPECT_FALSE(V.FindNext());
  EXPECT_EQ(V.lbStatus->text().toStdString(), "Not found: no such text");
  // The second choice: a failed opener is told.
  TFLogViewer::Opener = [](const std::string&) { return false; };
  EXPECT_FALSE(V.OpenInEditor());
  EXPECT_TRUE(V.lbStatus->text().startsWith(QStringLiteral("No program to open the log")));
  // Opener is static and so shared by every viewer; left in place, the failing one would also
  // serve later tests.
  TFLogViewer::Opener = nullptr;
}

TEST(LogViewer, OpensAtTheSummaryAboveTheSettingsAndStepsThroughProblems) {
  testsupport::ScopedTempDir Temp;
  const std::string Log = Temp.Sub("Docs - 2026-12-28 - OK.log");
  std::string Text;
  for (int I = 0; I < 200; ++I) {
    Text += "COPY L->R /l/file" + std::to_string(I) + ".txt  (12 Bytes)\n";
    if (I == 50) Text += "CONFLICT (Lodestate): /both.txt\n";
    if (I == 120) Text += "** WebDAV ERROR: dav.example: the server refused the upload\n";
  }
  Text += "\nSUMMARY\n---\nShort Results: 200 copied\n---\nProfile Settings\n\n";
  // These lines put the summary well above the end of the file, so a viewer that merely scrolled
  // to the bottom would show settings instead. They also leave enough text below for "SUMMARY" to
  // reach the top of the window.
  for (int I = 0; I < 200; ++I) Text += "Setting" + std::to_string(I) + "=value\n";
  testsupport::WriteFile(Log, Text);
  TFLogViewer V(Log);
  V.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&V));
  // A point just inside the viewport's corner, which gives the first line in view rather than the
  // place of the text cursor.
  const QTextCursor Top = V.memLog->cursorForPosition(QPoint(2, 2));
  EXPECT_EQ(Top.block().text().toStdString(), "SUMMARY");
  EXPECT_TRUE(V.FindNextProblem(TFLogViewer::TProblem::Conflict));
  EXPECT_EQ(V.memLog->textCursor().block().text().toStdString(), "CONFLICT (Lodestate): /both.txt");
  // The error lies further down than the conflict just found, so this step goes forward. The word
  // stands inside its line, after "** WebDAV", so a match on line starts alone would miss it.
  EXPECT_TRUE(V.FindNextProblem(TFLogViewer::TProblem::Error));
  EXPECT_EQ(V.memLog->textCursor().block().text().toStdString(),
            "** WebDAV ERROR: dav.example: the server refused the upload");
  EXPECT_TRUE(V.FindNextProblem(TFLogViewer::TProblem::Conflict));  // round from the top
  EXPECT_EQ(V.memLog->textCursor().block().text().toStdString(), "CONFLICT (Lodestate): /both.txt");
  testsupport::WriteFile(Log, "COPY L->R /l/a.txt\n");
  TFLogViewer Clean(Log);
  EXPECT_FALSE(Clean.FindNextProblem(TFLogViewer::TProblem::Error));
  // The status names the kind of line that was looked for, and the false result tells the caller
  // that nothing was found.
  EXPECT_EQ(Clean.lbStatus->text().toStdString(), "No ERROR line");
}

TEST(LogViewer, AFileThatCannotBeReadIsToldNotShownEmpty) {
  testsupport::ScopedTempDir Temp;
  TFLogViewer V(Temp.Sub("missing.log"));
  EXPECT_TRUE(V.memLog->toPlainText().isEmpty());
  // An empty memo alone would look just like an empty log, so the reason has to stand in the
  // status line.
  EXPECT_TRUE(V.lbStatus->text().startsWith(QStringLiteral("The log file could not be read: ")))
      << V.lbStatus->text().toStdString();
}

}  // namespace
