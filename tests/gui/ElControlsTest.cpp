// The compatibility controls: wide texts, the memo's lines and TABs, the
// group box's caption check box, height floors, tab sheets, radio groups and
// the caption routines.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "gui/ElControls.h"

// The tests build real widgets on the stack, drive them through the compatibility setters or with
// key events, and then compare what the compatibility getters return with what the Qt base class
// reports, so both views of one state have to agree. None of the tests shows a window, and they
// share no state. Widgets made with new belong to a Qt parent, which deletes them.
TEST(ElEdit, WideTextIsUtf8AndTheCursorStaysIBeam) {
  TElEdit Edit;
  // Ten UTF-16 units that become 18 bytes of UTF-8, as the characters take one, two or three bytes
  // each; a conversion that cuts to one byte per character fails here.
  const WideString Text = u"Gr\u00FC\u00DFe \u20AC \u65E5\u672C";
  Edit.SetText(Text);
  EXPECT_EQ(Edit.Text(), Text);
  EXPECT_EQ(Edit.text().toUtf8().toStdString(), WideToUtf8(Text));
  Edit.setCursor(Qt::ArrowCursor);
  EXPECT_EQ(Edit.cursor().shape(), Qt::IBeamCursor);
}

TEST(ElMemo, TabsGoAndLinesReachTheMemo) {
  TElMemo Memo;
  Memo.SetText(u"a\tb");
  EXPECT_EQ(Memo.Text(), u"ab");
  EXPECT_EQ(Memo.toPlainText(), QStringLiteral("ab"));

  // A typed TAB is removed at once; the cursor stays behind the typed text.
  Memo.setPlainText(QStringLiteral("xy"));
  // setPlainText leaves the cursor at the start, so without this move the typed z would land
  // before "xy".
  Memo.moveCursor(QTextCursor::End);
  QTest::keyClick(&Memo, Qt::Key_Tab);
  QTest::keyClick(&Memo, Qt::Key_Z);
  EXPECT_EQ(Memo.toPlainText(), QStringLiteral("xyz"));

  Memo.setPlainText(QStringLiteral("one\ntwo"));
  // Lines is a reference into the memo, not a copy: what is added or replaced through it must show
  // in toPlainText at once.
  TElWideStrings& Lines = Memo.Lines();
  ASSERT_EQ(Lines.Count(), 2);
  EXPECT_EQ(Lines.Get(1), u"two");
  Lines.Add(u"dr\u00EBi");
  EXPECT_EQ(Memo.toPlainText(), QString::fromUtf8("one\ntwo\ndr\xC3\xABi"));
  Lines.Put(0, u"uno");
  // The quotes keep the blank inside one item, so this text gives two lines, "a b" and "c", in
  // place of the three before.
  Lines.SetCommaText(u"\"a b\",c");
  EXPECT_EQ(Memo.toPlainText(), QStringLiteral("a b\nc"));
  TStringList Other;
  Other.Add("x");
  Memo.SetLines(Other);
  EXPECT_EQ(Memo.toPlainText(), QStringLiteral("x"));
  Memo.setCursor(Qt::WaitCursor);
  EXPECT_EQ(Memo.cursor().shape(), Qt::IBeamCursor);

  bool Custom = false;
  Memo.SetTextChangeHandler([&] { Custom = true; });
  Memo.setPlainText(QStringLiteral("k\tl"));
  EXPECT_TRUE(Custom);
  EXPECT_EQ(Memo.toPlainText(), QStringLiteral("k\tl"));  // the form's handler replaced the TAB step
}

TEST(ElGroupBox, CaptionCheckBoxSwitchesTheContents) {
  QWidget Form;
  auto* Box = new TElGroupBox(&Form);
  auto* Inside = new QLineEdit(Box);
  Box->SetCaption(u"Schedule");
  EXPECT_FALSE(Box->CheckboxChecked());
  Box->SetCheckboxChecked(true);  // no check box: nothing
  EXPECT_FALSE(Box->isCheckable());

  // The spy starts before the check box exists. The count of 2 below, one for off and one for on,
  // therefore also proves that making the box checkable emits no toggled.
  QSignalSpy Toggled(Box, &QGroupBox::toggled);
  Box->SetShowCheckBox(true);
  EXPECT_TRUE(Box->ShowCheckBox());
  EXPECT_EQ(Box->Caption(), u"Schedule");
  EXPECT_TRUE(Box->CheckboxChecked());
  Box->SetCheckboxChecked(false);
  EXPECT_FALSE(Inside->isEnabled());
  EXPECT_TRUE(Box->isEnabled());  // the check box stays usable
  Box->SetCheckboxChecked(true);
  EXPECT_TRUE(Inside->isEnabled());
  EXPECT_EQ(Toggled.count(), 2);
  Box->SetShowCheckBox(false);
  EXPECT_TRUE(Box->isCheckable());  // an existing check box stays
}

TEST(ElControls, HeightFloors) {
  TELCheckBox Check;
  Check.SetHeight(10);
  EXPECT_EQ(Check.Height(), 18);
  Check.SetHeight(30);
  EXPECT_EQ(Check.Height(), 30);
  TElPopupButton Popup;
  Popup.SetHeight(5);
  EXPECT_EQ(Popup.Height(), 23);
  TElGraphicButton Graphic;
  // One below the floor of 23, the closest height that still has to be raised.
  Graphic.SetHeight(22);
  EXPECT_EQ(Graphic.Height(), 23);
  TNxButton Nx;
  // This button has no floor, so 5 stays 5.
  Nx.SetHeight(5);
  EXPECT_EQ(Nx.height(), 5);
  Nx.SetLeft(7);
  EXPECT_EQ(Nx.Left(), 7);
  EXPECT_TRUE(Popup.Glyph().isNull());
  Popup.SetGlyph(QPixmap(4, 4));
  EXPECT_FALSE(Popup.icon().isNull());
}

TEST(ElTabSheet, TabEnabledAndVisible) {
  TElPageControl Pages;
  auto* Sheet = new TElTabSheet;
  auto* Control = new QLineEdit(Sheet);
  Pages.addTab(Sheet, QStringLiteral("General"));
  Pages.addTab(new TElTabSheet, QStringLiteral("More"));
  EXPECT_TRUE(Sheet->TabEnabled());
  EXPECT_TRUE(Control->isEnabled());
  Sheet->SetTabEnabled(false);
  EXPECT_FALSE(Control->isEnabled());
  // QTabWidget puts its pages into an inner stacked widget, so the sheet's direct parent is not
  // Pages itself.
  EXPECT_EQ(Sheet->PageControl(), &Pages);
  EXPECT_TRUE(Sheet->TabVisible());
  // Hiding keeps the tab at its index, which is why index 0 still finds it for the caption below.
  Sheet->SetTabVisible(false);
  EXPECT_FALSE(Pages.isTabVisible(0));
  Sheet->SetCaption(u"Allgemein");
  EXPECT_EQ(Pages.tabText(0), QStringLiteral("Allgemein"));
}

TEST(ElRadioGroup, ItemsAndIndex) {
  TElRadioGroup Group;
  Group.SetItems({u"Daily", u"Weekly", u"Monthly"});
  EXPECT_EQ(Group.ItemCount(), 3);
  EXPECT_EQ(Group.ItemIndex(), -1);
  Group.SetItemIndex(2);
  EXPECT_EQ(Group.ItemIndex(), 2);
  // -1 is a valid argument and clears the choice.
  Group.SetItemIndex(-1);
  EXPECT_EQ(Group.ItemIndex(), -1);
  // SetItems replaces the list: three items become one, not four.
  Group.SetItems({u"A"});
  EXPECT_EQ(Group.Items(), std::vector<WideString>{u"A"});
  TElCheckGroup Checks;
  Checks.SetItems({u"x", u"y"});
  Checks.SetChecked(1, true);
  EXPECT_FALSE(Checks.Checked(0));
  EXPECT_TRUE(Checks.Checked(1));
}

TEST(CaptionRoutines, EveryKindOfControl) {
  TNxButton Button;
  TELLabel Label;
  TElGroupBox Box;
  TElPanel Panel;
  TElMenuItem Item(nullptr);
  TElMenu Menu;
  QWidget Window;
  const WideString Caption = u"\u00C4nderung &speichern";
  // All seven are passed as plain QObject pointers, so the routines have to find out the kind of
  // control at run time. The ampersand has to come back as it was set, neither removed nor
  // doubled.
  for (QObject* Control : std::vector<QObject*>{&Button, &Label, &Box, &Panel, &Item, &Menu, &Window}) {
    SetCaptionW(Control, Caption);
    EXPECT_EQ(GetCaptionW(Control), Caption) << Control->metaObject()->className();
  }
  SetMenuItemCaptionW(&Item, u"Beenden");
  EXPECT_EQ(GetMenuItemCaptionW(&Item), u"Beenden");
  QObject Plain;
  SetCaptionW(&Plain, u"x");  // no caption: nothing
  EXPECT_EQ(GetCaptionW(&Plain), u"");
}
