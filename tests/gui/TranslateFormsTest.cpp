// Form translation: paths through forms, components and menu items, the
// property table, the value's quotes and line breaks, the reports, and
// pictures restored from beside the language file.
#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>

#include "foundation/Basics.h"
#include "foundation/NxScramble.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_tempfiles.h"
#include "gui/ElControls.h"
#include "gui/NxLabeledEdit.h"
#include "gui/NxTranslateForms.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

namespace {

// A hidden form "FMain" with a control of each kind the table knows.
struct SampleForm {
  // Creates the controls as children of Form, which deletes them, and gives each the object name
  // that translation lines use in their paths. The fields are plain pointers and stay valid as
  // long as the fixture lives. The form is never shown.
  SampleForm() {
    Form.setObjectName(QStringLiteral("FMain"));
    Check = Named(new TELCheckBox(&Form), "chkOne");
    // Starts checked, so that a value which does not count as true has a visible effect.
    Check->setChecked(true);
    Button = Named(new TNxButton(&Form), "btnGo");
    Label = Named(new TELLabel(&Form), "lblInfo");
    Edit = Named(new TElEdit(&Form), "edName");
    Memo = Named(new TElMemo(&Form), "mmNotes");
    Radio = Named(new TElRadioGroup(&Form), "rgMode");
    Labeled = Named(new tNxLabeledEdit(&Form), "edHost");
    Labeled->AutoLabel()->SetKind(albLeft);
    Image = Named(new TImage(&Form), "imgLogo");
    Hidden = Named(new TELLabel(&Form), "lblHidden");
    // Hidden explicitly, because isHidden() reports the widget's own state: it can turn false even
    // though the form around it is not on screen.
    Hidden->hide();
    Bar = Named(new TElMainMenu(&Form), "MainMenu");
    // Three menus of two items each: Items[2] and Items[0].Items[1] exist, while Items[9] is out
    // of range.
    for (const char* Title : {"File", "Edit", "View"}) {
      QMenu* Sub = Bar->addMenu(QString::fromLatin1(Title));
      Sub->addAction(QStringLiteral("first"));
      Sub->addAction(QStringLiteral("second"));
    }
    // One item of the GUI base's own class and one plain QAction, because a Visible line acts on
    // the first and leaves the second as it is.
    ElItem = new TElMenuItem(QStringLiteral("el item"), &Form);
    ElItem->setObjectName(QStringLiteral("miEl"));
    PlainItem = new QAction(QStringLiteral("plain item"), &Form);
    PlainItem->setObjectName(QStringLiteral("miPlain"));
  }
  // Returns the control with its own type, so that creating, naming and storing it fit in one
  // statement.
  template <typename T>
  T* Named(T* W, const char* Name) {
    W->setObjectName(QString::fromLatin1(Name));
    return W;
  }
  QWidget Form;
  TELCheckBox* Check;
  TNxButton* Button;
  TELLabel* Label;
  TElEdit* Edit;
  TElMemo* Memo;
  TElRadioGroup* Radio;
  tNxLabeledEdit* Labeled;
  TImage* Image;
  TELLabel* Hidden;
  TElMainMenu* Bar;
  TElMenuItem* ElItem;
  QAction* PlainItem;
};

// Passes nothing but the text. The form is found by its object name, so a SampleForm has to be
// alive for a line about FMain to succeed.
bool Line(const char16_t* Text) { return TranslateFormLine(Text); }

}  // namespace

TEST(TranslateFormLine, PropertiesOfTheTable) {
  SampleForm F;
  EXPECT_TRUE(Line(u"FMain.chkOne.Checked := 'True';"));
  EXPECT_FALSE(F.Check->isChecked());  // only "true" checks
  // Letter case is ignored in the path but counts in the value: 'True' above unchecked the box,
  // 'true' checks it. Blanks around := and the closing semicolon may be missing.
  EXPECT_TRUE(Line(u"fmain.CHKONE.Checked:='true'"));
  EXPECT_TRUE(F.Check->isChecked());
  // The check box drops the ampersand, so '&Save' reads "Save"; the button below keeps it, and
  // '&Go' stays as it is.
  EXPECT_TRUE(Line(u"FMain.chkOne.Caption := '&Save';"));
  EXPECT_EQ(F.Check->text(), QStringLiteral("Save"));
  EXPECT_TRUE(Line(u"FMain.btnGo.Caption := '&Go';"));
  EXPECT_EQ(F.Button->text(), QStringLiteral("&Go"));
  // ^M^J outside the quotes becomes a carriage return and a line feed, and the quoted parts on
  // both sides are joined around it.
  EXPECT_TRUE(Line(u"FMain.lblInfo.Caption := 'first'^M^J'second';"));
  EXPECT_EQ(F.Label->text(), QStringLiteral("first\r\nsecond"));
  EXPECT_TRUE(Line(u"FMain.lblInfo.Caption := 'ends with a break'^M^J"));
  EXPECT_EQ(F.Label->text(), QStringLiteral("ends with a break\r\n"));
  EXPECT_TRUE(Line(u"FMain.lblHidden.Visible := 'true';"));
  EXPECT_FALSE(F.Hidden->isHidden());
  EXPECT_TRUE(Line(u"FMain.edName.Text := '\u00C4rger';"));
  EXPECT_EQ(F.Edit->Text(), u"\u00C4rger");
  // The tab inside the value is removed, not replaced by a blank, so a and b end up side by side.
  EXPECT_TRUE(Line(u"FMain.mmNotes.Text := 'a\tb';"));
  EXPECT_EQ(F.Memo->Text(), u"ab");
  // The comma separates the items, and the double quotes keep "Every week" together as one item.
  EXPECT_TRUE(Line(u"FMain.rgMode.Items.CommaText := 'Daily,\"Every week\"';"));
  EXPECT_EQ(F.Radio->Items(), (std::vector<WideString>{u"Daily", u"Every week"}));
  // The path goes one step further here, from the edit to the label that belongs to it.
  EXPECT_TRUE(Line(u"FMain.edHost.AutoLabel.Caption := 'Host:';"));
  EXPECT_EQ(F.Labeled->AutoLabel()->Caption(), "Host:");
  EXPECT_TRUE(Line(u"FMain.Caption := 'Main window';"));
  EXPECT_EQ(F.Form.windowTitle(), QStringLiteral("Main window"));
  EXPECT_TRUE(Line(u"FMain.miEl.Visible := 'false';"));
  EXPECT_FALSE(F.ElItem->isVisible());
  EXPECT_TRUE(Line(u"FMain.miPlain.Visible := 'false';"));  // good, without effect
  EXPECT_TRUE(F.PlainItem->isVisible());
  EXPECT_TRUE(Line(u"FMain.btnGo.Build := 'x';"));
}

TEST(TranslateFormLine, MenusItemsAndReports) {
  SampleForm F;
  RecordingPresenter Presenter;
  SetUserPresenter(&Presenter);
  // A global switch: bad lines are reported only while it is on. It is turned off near the end,
  // where a bad line must fail silently.
  ShowLocalizationErrors = true;
  // The first Items names the menu's list and the next one indexes it from 0, so Items[2] is
  // "View".
  EXPECT_TRUE(Line(u"FMain.MainMenu.Items.Items[2].Caption := 'Third';"));
  EXPECT_EQ(F.Bar->actions()[2]->text(), QStringLiteral("Third"));
  // Each further Items[n] goes one level down: the second entry of the "File" menu.
  EXPECT_TRUE(Line(u"FMain.MainMenu.Items.Items[0].Items[1].Caption := 'Zweiter';"));
  EXPECT_EQ(F.Bar->actions()[0]->menu()->actions()[1]->text(), QStringLiteral("Zweiter"));
  EXPECT_TRUE(Presenter.Messages.empty());

  struct Case {
    const char16_t* Line;
    // Only this part of the message is compared. The letter tells the failures apart: A for a
    // property not known for the component, B for a path that ends at an item without a property,
    // C for an index put directly on the menu, D for a list on a control that has none.
    const char* Report;
  };
  for (const Case& C : std::vector<Case>{
           {u"FMain.MainMenu.Items[2].Caption := 'x';", "not found (C): Items in MainMenu"},
           {u"FMain.edName.Items.CommaText := 'a,b';", "not found (D): Items in edName"},
           {u"FMain.MainMenu.Items.Items[1] := 'x';", "not found (B): Items in MainMenu"},
           {u"FMain.edName.Caption := 'x';", "not found (A): Caption in edName"},
           {u"FMain.btnGo.Color := 'x';", "not found (A): Color in btnGo"},
           {u"FMain.MainMenu.Items.Items[9].Caption := 'x';", "ID:Items, idx=9, value=x"},
       }) {
    SCOPED_TRACE(WideToUtf8(C.Line));
    // Emptied for each case, so that the count of one message belongs to this line alone.
    Presenter.Messages.clear();
    EXPECT_FALSE(Line(C.Line));
    ASSERT_EQ(Presenter.Messages.size(), 1u);
    EXPECT_NE(Presenter.Messages[0].find(C.Report), std::string::npos) << Presenter.Messages[0];
  }
  Presenter.Messages.clear();
  EXPECT_FALSE(Line(u"FClosed.lblInfo.Caption := 'x';"));  // no such form: skipped silently
  EXPECT_FALSE(Line(u"FMain.lbl Info.Caption := 'x';"));   // a blank is not allowed in a path
  EXPECT_FALSE(Line(u":= 'x'"));
  EXPECT_TRUE(Presenter.Messages.empty());
  // An index that is no number is not reported like the other mistakes but thrown, so a caller has
  // to expect EConvertError.
  EXPECT_THROW(Line(u"FMain.MainMenu.Items.Items[x].Caption := 'x';"), EConvertError);
  ShowLocalizationErrors = false;
  EXPECT_FALSE(Line(u"FMain.edName.Caption := 'x';"));
  EXPECT_TRUE(Presenter.Messages.empty());
  SetUserPresenter(nullptr);
}

TEST(TranslateFormLine, ThroughTheLanguageLoaderWithPictures) {
  SampleForm F;
  // Hooks the form lines into the language loader. The hook is global, so the end of the test
  // removes it again.
  InstallFormTranslator();
  testsupport::ScopedTempDir Dir;
  QPixmap Logo(8, 6);
  Logo.fill(Qt::red);
  const std::string Png = Dir.Sub("logo.png");
  ASSERT_TRUE(Logo.save(QString::fromStdString(Png), "PNG"));
  // The loader expects pictures in scrambled form, so the PNG is converted first. The language
  // line names logo.pic without a folder; it is found because it lies beside de.loc.
  ASSERT_TRUE(ScrambleFile(Png, Dir.Sub("logo.pic")));
  std::string Text;
  for (int I = 0; I < 11; ++I) Text += "txtKey" + std::to_string(I) + "='v';\n";
  Text += "FMain.imgLogo.Picture := 'logo.pic';\nFMain.lblInfo.Caption := 'Loaded';\n";
  testsupport::WriteFile(Dir.Sub("de.loc"), Text);
  // Emptied before each load, so that no result of an earlier one carries over.
  ResetLanguageTablesForTesting();
  EXPECT_TRUE(LoadLanguageFile(Utf8ToWide(Dir.Sub("de.loc")), nullptr, true));
  EXPECT_EQ(F.Label->text(), QStringLiteral("Loaded"));
  ASSERT_FALSE(F.Image->pixmap().isNull());
  // The size of the pixmap made above, which shows that the picture came back readable.
  EXPECT_EQ(F.Image->pixmap().size(), QSize(8, 6));
  // Restoring the picture goes through a temporary file, and none may be left behind after the
  // load.
  EXPECT_TRUE(QDir(QStr(GetTempFolderW(false))).entryList({QStringLiteral("TempImageFile*")}).isEmpty());

  // A picture that cannot be restored fails the whole load.
  testsupport::WriteFile(Dir.Sub("bad.loc"), Text + "FMain.imgLogo.Picture := 'missing.pic';\n");
  ResetLanguageTablesForTesting();
  EXPECT_FALSE(LoadLanguageFile(Utf8ToWide(Dir.Sub("bad.loc")), nullptr, true));
  // Tells that the load failed because of a picture and not for another reason.
  EXPECT_TRUE(LanguagePictureFailure());
  // Without loading pictures the line is good and changes nothing.
  ResetLanguageTablesForTesting();
  // The same file that failed above; only the last argument differs, so the missing picture is not
  // looked for.
  EXPECT_TRUE(LoadLanguageFile(Utf8ToWide(Dir.Sub("bad.loc")), nullptr, false));
  ResetLanguageTablesForTesting();
  SetFormLineTranslator(nullptr);
}
