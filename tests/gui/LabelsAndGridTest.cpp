// The string grid (counts, row colours, the update lock), the link label
// (full links, hints, clicks) and the growing label (fitting texts).
#include <gtest/gtest.h>

#include <QTest>

#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_settings.h"
#include "gui/HLLabel.h"
#include "gui/NxLabel.h"
#include "gui/NxLabeledEdit.h"
#include "gui/PowerStringGrid.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/FakeXdgOpen.h"

namespace {

// Counts the paints that really reach the grid.
class CountingGrid : public TPowerStringGrid {
 public:
  int Paints = 0;

 protected:
  // The count goes up once for each paint event, however many cells the event redraws, and the
  // base call still draws the grid.
  void paintEvent(QPaintEvent* Event) override {
    ++Paints;
    TPowerStringGrid::paintEvent(Event);
  }
};

}  // namespace

TEST(PowerStringGrid, RowColoursFollowTheRowCount) {
  TPowerStringGrid Grid;
  EXPECT_EQ(Grid.RowCount(), 5);
  EXPECT_EQ(Grid.ColCount(), 5);
  // Read before any row gets a colour: this palette text colour is what an uncoloured row is
  // expected to report.
  const QColor Font = Grid.palette().color(QPalette::Text);
  Grid.SetRowCount(10);
  for (int R = 0; R < 10; ++R) Grid.SetRowColor(R, Qt::red);
  // Shrinking cuts the colour list to three entries, so rows 3 to 9 lose their red for good, while
  // growing again later leaves row 2 as it was.
  Grid.SetRowCount(3);
  EXPECT_EQ(Grid.RowColorCount(), 3);
  Grid.SetRowCount(10);
  EXPECT_EQ(Grid.RowColor(2), QColor(Qt::red));
  EXPECT_EQ(Grid.RowColor(5), Font);  // the old colour does not come back

  TPowerStringGrid Fresh;
  Fresh.SetRowColor(1, Qt::blue);
  // A fresh list is only as long as the highest row used: colouring row 1 makes it two entries
  // long although the grid has five rows.
  EXPECT_EQ(Fresh.RowColorCount(), 2);
  EXPECT_EQ(Fresh.RowColor(7), Font);
  // Reading grows the list as well. Asking for row 7 above made it 8 long, beyond the grid's five
  // rows, so this count has to be checked after that read.
  EXPECT_EQ(Fresh.RowColorCount(), 8);

  Fresh.SetColumnFlag(4, 9);
  Fresh.SetColCount(5);  // same length: lists untouched
  EXPECT_EQ(Fresh.ColumnFlag(4), 9);
  Fresh.SetColCount(7);
  EXPECT_EQ(Fresh.ColumnListLength(), 7);
  EXPECT_EQ(Fresh.ColCount(), 7);
  Fresh.SetColumnValue(6, -5);
  EXPECT_EQ(Fresh.ColumnValue(6), -5);
  Fresh.SetCells(2, 1, QStringLiteral("Profile"));
  EXPECT_EQ(Fresh.Cells(2, 1), QStringLiteral("Profile"));
  // A cell that was never written reads as an empty string.
  EXPECT_EQ(Fresh.Cells(3, 3), QString());

  testsupport::ScopedTempDir Dir;
  TTextLog Trace;
  ASSERT_TRUE(Trace.Rewrite(Dir.Sub("trace.txt")));
  Fresh.SetTraceFile(&Trace);
  Fresh.SetRowCount(12);
  // Detached before the log is closed. Trace is declared after Fresh and so is destroyed first;
  // without this line the grid would be left holding a pointer to a dead log.
  Fresh.SetTraceFile(nullptr);
  Trace.Close();
  // Only the change made while the trace was attached is in the file; the earlier changes to the
  // grid left no line.
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("trace.txt")), "RowCount:=12\n");
}

TEST(PowerStringGrid, LockDefersRepaintsToOne) {
  CountingGrid Grid;
  Grid.resize(300, 200);
  Grid.SetCells(0, 0, QStringLiteral("a"));
  Grid.show();
  // show() only asks for a paint. The first one has to arrive before the counter is set to zero,
  // or it would be taken for a paint that slipped through the lock.
  guitest::WaitFor([&] { return Grid.Paints > 0; });
  ASSERT_GT(Grid.Paints, 0);
  Grid.Paints = 0;

  Grid.SetUpdatesLocked(true);
  // Three different requests follow under the lock: a direct invalidation, a new cell text and a
  // new row colour. Unlocking must answer them together with a single paint.
  Grid.InvalidateCell(0, 0);
  Grid.SetCells(1, 1, QStringLiteral("b"));
  Grid.SetRowColor(2, Qt::green);
  // The condition never holds, so this simply runs the event loop for the whole time given, and a
  // paint that ignored the lock would show up in the count.
  guitest::WaitFor([] { return false; }, 50);
  EXPECT_EQ(Grid.Paints, 0);
  Grid.SetUpdatesLocked(false);
  guitest::WaitFor([&] { return Grid.Paints > 0; });
  EXPECT_EQ(Grid.Paints, 1);

  Grid.Paints = 0;
  Grid.SetUpdatesLocked(true);
  Grid.SetUpdatesLocked(false);  // nothing asked for: nothing painted
  guitest::WaitFor([] { return false; }, 50);
  EXPECT_EQ(Grid.Paints, 0);
}

TEST(HotLinkLabel, FullLinksHintsAndCaption) {
  THotLinkLabel Link;
  EXPECT_EQ(Link.URLType(), utCustom);
  EXPECT_TRUE(Link.Hover);
  EXPECT_FALSE(Link.ShowUrlHint());
  Link.SetURLType(utMail);
  Link.SetURL("a@b.example");
  Link.SetMailSubject("Hi");
  // The first mail field present opens the query with "?" and the next one joins with "&". That is
  // why the body changes from "&Body" to "?Body" once the subject is emptied below.
  EXPECT_EQ(Link.FullLink(), "mailto:a@b.example?Subject=Hi");
  Link.SetMailBody("Text");
  EXPECT_EQ(Link.FullLink(), "mailto:a@b.example?Subject=Hi&Body=Text");
  Link.SetMailSubject("");
  EXPECT_EQ(Link.FullLink(), "mailto:a@b.example?Body=Text");
  // The mail body "Text" is still set during this loop, yet no expected link contains it: subject
  // and body count for utMail only. The prefixes differ in form too, some ending in "//" and
  // others in a bare colon.
  for (const auto& [Type, Prefix] : std::vector<std::pair<TUrlType, std::string>>{
           {utFile, "file://"}, {utFtp, "ftp://"}, {utGopher, "gopher://"}, {utHttp, "http://"},
           {utHttps, "https://"}, {utNews, "news:"}, {utTelnet, "telnet:"}, {utWais, "wais:"}}) {
    Link.SetURLType(Type);
    EXPECT_EQ(Link.FullLink(), Prefix + "a@b.example");
  }
  Link.SetURLType(utCustom);
  Link.SetCustomURLType("x-app:");
  EXPECT_EQ(Link.FullLink(), "x-app:a@b.example");

  Link.SetShowUrlHint(true);
  EXPECT_EQ(Link.toolTip(), QStringLiteral("x-app:a@b.example"));
  // With Synchronize on, a changed URL overwrites the caption with the full link. Setting the same
  // URL again must return early, or "Caption" would be lost.
  Link.Synchronize = true;
  Link.setText(QStringLiteral("Caption"));
  Link.SetURL("a@b.example");  // unchanged: neither hint nor caption
  EXPECT_EQ(Link.text(), QStringLiteral("Caption"));
  Link.SetURL("c@d.example");
  EXPECT_EQ(Link.text(), QStringLiteral("x-app:c@d.example"));
  Link.SetShowUrlHint(false);
  EXPECT_EQ(Link.toolTip(), QString());
  Link.SetShowUrlHint(true);
  // The label takes back only a hint it set itself. Once someone else has replaced the tool tip,
  // switching the URL hint off must leave that text alone.
  Link.setToolTip(QStringLiteral("set by a window"));
  Link.SetShowUrlHint(false);
  EXPECT_EQ(Link.toolTip(), QStringLiteral("set by a window"));
}

TEST(HotLinkLabel, ClicksOpenTheUrlAsStoredThenRunTheHandler) {
  FakeXdgOpen Fake;
  THotLinkLabel Link;
  Link.resize(100, 20);
  int Clicks = 0;
  Link.OnClick = [&] { ++Clicks; };
  Link.SetURLType(utMail);
  Link.SetURL("mailto:someone@example.com");
  EXPECT_EQ(Link.FullLink(), "mailto:mailto:someone@example.com");  // the prefix is always added
  QTest::mouseClick(&Link, Qt::LeftButton);
  // The opener receives the stored URL with its single prefix, not FullLink() with the doubled
  // one.
  EXPECT_EQ(Fake.TakeArgs(), "mailto:someone@example.com\n");
  EXPECT_EQ(Clicks, 1);

  Link.SetURL("  ");
  Link.Click();  // a blank URL only runs the handler
  EXPECT_EQ(Clicks, 2);
  // With Hover off a click does nothing at all: the handler count stays at 2 and no opener starts,
  // even though the URL is a valid one.
  Link.Hover = false;
  Link.SetURL("https://example.com/");
  Link.Click();
  EXPECT_EQ(Clicks, 2);
  EXPECT_FALSE(Fake.Started(200));
}

TEST(SetLabelTextFitted, ShrinksThenBreaksAndKeepsTheBounds) {
  // A process-wide setting that fixes the resolution, so the fitted sizes below do not depend on
  // the screen. It is set back to 0 at the end, so that 96 does not leak into later tests.
  SetScreenPixelsPerInch(96);
  QWidget Parent;
  Parent.resize(400, 100);
  QLabel Label(&Parent);
  Label.setGeometry(10, 10, 300, 40);

  // A short text keeps its size and one line.
  SetLabelTextFitted(&Label, u"Ready", 12);
  EXPECT_EQ(Label.font().pointSize(), 12);
  EXPECT_EQ(Label.text(), QStringLiteral("Ready"));
  EXPECT_EQ(Label.geometry(), QRect(10, 10, 300, 40));
  // The same text again changes nothing, not even the size.
  QFont F = Label.font();
  // A size the fitting would never choose for this call: had the text been fitted again, the 20
  // would have gone back to 12.
  F.setPointSize(20);
  Label.setFont(F);
  SetLabelTextFitted(&Label, u"Ready", 12);
  EXPECT_EQ(Label.font().pointSize(), 20);
  // Size 8 is taken as 11; 9 stays 9.
  SetLabelTextFitted(&Label, u"a", 8);
  EXPECT_EQ(Label.font().pointSize(), 11);
  SetLabelTextFitted(&Label, u"b", 9);
  EXPECT_EQ(Label.font().pointSize(), 9);

  // A long path: six steps down at most, never below 9, then a break at a
  // "/" near the middle.
  const WideString Path = u"/Volumes/Backup Disk/Daily/2024-03-09/report.txt";  // 48
  SetLabelTextFitted(&Label, Path, 16);
  // Six steps down from 16 give 10, which is still above the floor of 9.
  EXPECT_EQ(Label.font().pointSize(), 10);
  const QString Shown = Label.text();
  const int Break = static_cast<int>(Shown.indexOf(QStringLiteral("\r\n")));
  ASSERT_GT(Break, 0);
  EXPECT_EQ(Shown[Break + 2], QLatin1Char('/'));
  EXPECT_EQ(Shown, QStringLiteral("/Volumes/Backup \r\n/Daily/2024-03-09/report.txt"));
  EXPECT_LE(EstimatedLabelWidth(&Label), 300);
  EXPECT_EQ(Label.geometry(), QRect(10, 10, 300, 40));

  // A text with a line break switches word wrap off first.
  Label.setWordWrap(true);
  SetLabelTextFitted(&Label, u"one\r\ntwo", 9);
  EXPECT_FALSE(Label.wordWrap());

  // A label narrower than 20 widens to its parent first.
  QLabel Narrow(&Parent);
  Narrow.setGeometry(50, 0, 10, 20);
  SetLabelTextFitted(&Narrow, u"x", 10);
  // Parent width 400, less the label's left edge 50 and a margin of 5, gives 345.
  EXPECT_EQ(Narrow.width(), 400 - 50 - 5);

  TNxLabel Nx(&Parent);
  F.setPointSize(13);
  Nx.setFont(F);
  Nx.SetCaption(u"Status");
  EXPECT_EQ(Nx.Caption(), u"Status");
  // SetCaption does no fitting: the font size set before it stays.
  EXPECT_EQ(Nx.font().pointSize(), 13);
  SetScreenPixelsPerInch(0);
}

TEST(RestoreRadioGroupIndex, OnlyValidStoredIndexes) {
  TElRadioGroup Group;
  Group.SetItems({u"a", u"b", u"c"});
  Group.SetItemIndex(1);
  // With three items the valid indexes are 0 to 2, so "-1" and "3" lie just outside either end,
  // and the other two are no numbers. Starting from index 1 means that a fallback to 0 or to no
  // choice would be noticed.
  for (const char* Bad : {"-1", "3", "x", ""}) {
    WriteSettingsString("RadioChoice", Bad, "Main");
    RestoreRadioGroupIndex("RadioChoice", &Group);
    EXPECT_EQ(Group.ItemIndex(), 1) << Bad;
  }
  WriteSettingsString("RadioChoice", "2", "Main");
  RestoreRadioGroupIndex("RadioChoice", &Group);
  EXPECT_EQ(Group.ItemIndex(), 2);
  EXPECT_EQ(IfThenInt(true, 1, 2), 1);
  EXPECT_EQ(IfThenInt(false, 1, 2), 2);
}
