// The base form: the stored position text and its placement rules, the
// round trip through the settings, Quit during nested modal shows, form
// creation that never raises, the just-shown timer and the layout routines.
#include <gtest/gtest.h>

#include <QAction>
#include <QBitmap>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <stdexcept>

#include "foundation/NxUtils_settings.h"
#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"

// The text holds four numbers, padded on the right to five characters, then the state in two
// characters: 4 * 5 + 2 = 22. A number longer than its field is written whole and pushes the rest
// along, so 123456 gives 6 + 15 + 2 = 23 characters.
TEST(FormPosition, TextIs22CharactersAndLongerNumbersStayWhole) {
  EXPECT_EQ(FormatFormPosition({10, 20, 300, 400}, 0), "10   20   300  400   0");
  EXPECT_EQ(FormatFormPosition({-20, 4, 1, 2}, 2).size(), 22u);
  EXPECT_EQ(FormatFormPosition({123456, 0, 0, 0}, 1), "1234560    0    0     1");
}

// A stored left edge below -20 or at the desktop's width of 1920, or a top edge less than 4,
// leaves Current whole, size included. An accepted form is pushed back inside the desktop: top 300
// with height 900 would end at 1200 on a desktop 1000 high, so the top becomes 1000 - 900 = 100.
TEST(FormPosition, PlacementRules) {
  const TFormBounds Current{100, 100, 200, 150};
  struct Case {
    const char* Name;
    std::string Stored;
    bool ApplySize;
    int32_t DesktopHeight;
    TFormBounds Want;
  };
  // The text without proper numbers is cut at five-character steps, and a field that does not
  // parse keeps Current's value: "abcde" leaves left at 100, "  30 " gives top 30, "xxxxx" leaves
  // width at 200 and "  99 " gives height 99. The length is not checked here; a character too many
  // does no harm to the four bounds.
  for (const Case& C : std::vector<Case>{
           {"plain", FormatFormPosition({10, 20, 300, 400}, 0), true, 1000, {10, 20, 300, 400}},
           {"left -20 applied", FormatFormPosition({-20, 50, 200, 150}, 0), true, 1000, {-20, 50, 200, 150}},
           {"left -21 not", FormatFormPosition({-21, 50, 200, 150}, 0), true, 1000, {100, 100, 200, 150}},
           {"top 4 applied", FormatFormPosition({50, 4, 200, 150}, 0), true, 1000, {50, 4, 200, 150}},
           {"top 3 not", FormatFormPosition({50, 3, 200, 150}, 0), true, 1000, {100, 100, 200, 150}},
           {"left beyond the desktop", FormatFormPosition({1920, 50, 200, 150}, 0), true, 1000,
            {100, 100, 200, 150}},
           {"tall form moves up, 1000 high", FormatFormPosition({10, 300, 500, 900}, 0), true, 1000,
            {10, 100, 500, 900}},
           {"near the bottom moves up whole", FormatFormPosition({10, 950, 376, 250}, 0), true, 1000,
            {10, 750, 376, 250}},
           {"beyond the right edge moves left", FormatFormPosition({1800, 20, 300, 400}, 0), true, 1000,
            {1620, 20, 300, 400}},
           {"taller than the desktop shrinks to it", FormatFormPosition({10, 300, 500, 900}, 0), true, 800,
            {10, 0, 500, 800}},
           {"size not applied", FormatFormPosition({10, 20, 300, 400}, 0), false, 1000, {10, 20, 200, 150}},
           {"fields that are no number", "abcde  30 xxxxx  99  0", true, 1000, {100, 30, 200, 99}},
           {"23 characters still parsed", FormatFormPosition({10, 20, 300, 400}, 0) + "9", true, 1000,
            {10, 20, 300, 400}},
       }) {
    SCOPED_TRACE(C.Name);
    const TFormPlacement P = PlaceStoredPosition(C.Stored, Current, fwsNormal, true, C.ApplySize, 1920, C.DesktopHeight);
    EXPECT_EQ(P.Bounds, C.Want);
    EXPECT_FALSE(P.Maximize);
  }
  // State 2 asks for a maximised form, but it counts only while the fourth argument is true. With
  // false even this valid text gives back Current and no Maximize, and so does an empty text as
  // far as the bounds go.
  const std::string Maximised = FormatFormPosition({10, 20, 300, 400}, 2);
  EXPECT_TRUE(PlaceStoredPosition(Maximised, Current, fwsNormal, true, true, 1920, 1000).Maximize);
  const TFormPlacement Hidden = PlaceStoredPosition(Maximised, Current, fwsNormal, false, true, 1920, 1000);
  EXPECT_FALSE(Hidden.Maximize);
  EXPECT_EQ(Hidden.Bounds, Current);
  EXPECT_EQ(PlaceStoredPosition("", Current, fwsNormal, true, true, 1920, 1000).Bounds, Current);
}

// The form's least size: a stored size below it (a collapsed window) opens
// at it, and a desktop too small for it shrinks the form no further.
TEST(FormPosition, NeverBelowTheLeastSize) {
  const TFormBounds Current{100, 100, 376, 250};
  struct Case {
    const char* Name;
    TFormBounds Stored;
    int32_t DesktopWidth, DesktopHeight;
    TFormBounds Want;
  };
  // The least size of 300 x 240 is applied before the form is pushed inside. Height 49 becomes
  // 240, and 700 + 240 = 940 on a desktop 768 high moves the top to 768 - 240 = 528. On the 200 x
  // 100 desktop the same sum would be negative, so the form stays at 0, 0 and reaches past the
  // edges.
  for (const Case& C : std::vector<Case>{
           {"collapsed height opens at the least", {495, 261, 376, 49}, 1366, 768, {495, 261, 376, 240}},
           {"collapsed near the bottom moves up", {495, 700, 376, 49}, 1366, 768, {495, 528, 376, 240}},
           {"narrow and short raised to the least", {10, 10, 100, 20}, 1366, 768, {10, 10, 300, 240}},
           {"desktop smaller than the least", {10, 10, 376, 250}, 200, 100, {0, 0, 300, 240}},
       }) {
    SCOPED_TRACE(C.Name);
    const TFormPlacement P =
        PlaceStoredPosition(FormatFormPosition(C.Stored, 0), Current, fwsNormal, true, true, C.DesktopWidth,
                            C.DesktopHeight, 300, 240);
    EXPECT_EQ(P.Bounds, C.Want);
  }
}

namespace {

// Its designed size of 320 x 200 differs from the sizes stored in the tests, so a restored size
// can be told from the designed one. The name is the one passed to FormPositionKey where a test
// reads the saved text.
class TSampleDialog : public TNxDialog {
 public:
  explicit TSampleDialog(const char* Name) {
    setObjectName(QString::fromLatin1(Name));
    resize(320, 200);
  }
};

// The constructor throws, so there is no object that SafeCreateForm could hand back. Q_OBJECT in a
// .cpp file needs the include of NxFormTest.moc at the end, without which the meta-object is
// undefined.
class TThrowingForm : public TNxDialog {
  Q_OBJECT
 public:
  TThrowingForm() { throw std::runtime_error("no resources"); }
};

}  // namespace

// The parts share one settings key and build on each other: the first form saves, the second reads
// that text, and the later ones read texts written by hand. The key has to be absent at the start,
// or the check for an empty StoredPosition fails.
TEST(NxForm, PositionRoundTripThroughTheRegistrySection) {
  const std::string Key = FormPositionKey("FRoundTrip");
  {
    TSampleDialog* Form = nullptr;
    SafeCreateForm(Form, "FRoundTrip");
    ASSERT_NE(Form, nullptr);
    EXPECT_TRUE(Form->NxForm()->PositionLoaded);
    EXPECT_EQ(Form->NxForm()->StoredPosition, "");
    Form->show();
    Form->move(40, 60);
    Form->resize(333, 222);
    Form->hide();
    delete Form;
  }
  EXPECT_EQ(ReadSettingsString(Key, RegistrySection), "40   60   333  222   0");
  TSampleDialog* Again = nullptr;
  SafeCreateForm(Again, "FRoundTrip");
  ASSERT_NE(Again, nullptr);
  // A text of exactly 22 characters leaves the placement as designed, so the stored left and top
  // decide where the form opens.
  EXPECT_EQ(Again->NxForm()->Placement, tNxForm::TPlacement::Designed);
  Again->show();
  EXPECT_EQ(Again->pos(), QPoint(40, 60));
  EXPECT_EQ(Again->size(), QSize(333, 222));
  Again->close();
  delete Again;

  // A text of 21 or 23 characters centres the form.
  for (const std::string& Odd : {std::string("40   60   333  222  0"), std::string("40   60   333  222    0")}) {
    WriteSettingsString(Key, Odd, RegistrySection);
    TSampleDialog* Centred = nullptr;
    SafeCreateForm(Centred, "FRoundTrip");
    ASSERT_NE(Centred, nullptr);
    EXPECT_EQ(Centred->NxForm()->Placement, tNxForm::TPlacement::ScreenCenter);
    // With saving left on, the centred form could put its own position over the text that was
    // written for this case.
    Centred->NxForm()->AutoSavePosition = false;
    Centred->show();
    const QRect Area = Centred->screen()->availableGeometry();
    EXPECT_EQ(Centred->x(), Area.x() + (Area.width() - Centred->width()) / 2);
    delete Centred;
  }

  // A size that a smaller screen left is raised to the form's comfortable
  // size, as far as this screen allows.
  WriteSettingsString(Key, FormatFormPosition({40, 60, 300, 30}, 0), RegistrySection);
  {
    TSampleDialog* Small = nullptr;
    SafeCreateForm(Small, "FRoundTrip");
    ASSERT_NE(Small, nullptr);
    // Set after creation but before show(), because the size is applied when the form is shown.
    // The stored 300 x 30 then grows to 500 x 400, cut down to the screen's free area where that
    // is smaller.
    Small->NxForm()->ComfortableSize = QSize(500, 400);
    Small->NxForm()->AutoSavePosition = false;
    Small->show();
    EXPECT_EQ(Small->size(), QSize(500, 400).boundedTo(Small->screen()->availableGeometry().size()));
    Small->NxForm()->ComfortableSize = QSize(100000, 100000);
    // The form is visible by now, so it has to be placed again by hand for the new ComfortableSize
    // to count. The huge value shows that the screen's free area is the upper limit.
    Small->NxForm()->RestoreFormPosition();
    EXPECT_EQ(Small->size(), Small->screen()->availableGeometry().size());
    delete Small;
  }

  // The switch is global and is set back once the form is gone; left on, forms in later tests
  // would not save. "unchanged" is no position text, so a write by the form would replace it
  // visibly.
  DontSaveFormPositions = true;
  WriteSettingsString(Key, "unchanged", RegistrySection);
  {
    TSampleDialog Quiet("FRoundTrip");
    Quiet.show();
    Quiet.hide();
  }
  DontSaveFormPositions = false;
  EXPECT_EQ(ReadSettingsString(Key, RegistrySection), "unchanged");
}

TEST(NxForm, NestedModalShowsKeepQuitOffUntilTheOuterCloses) {
  ASSERT_TRUE(QuitAction()->isEnabled());
  TSampleDialog Outer("FOuter"), Inner("FInner");
  Outer.NxForm()->AutoSavePosition = Inner.NxForm()->AutoSavePosition = false;
  std::vector<std::pair<int32_t, bool>> Seen;  // count and Quit enabled
  // exec() blocks in its own event loop, so the steps are queued on zero timers beforehand and run
  // once that loop starts. The inner step is likewise queued before Inner.exec(). The count goes 1
  // in the outer dialog, 2 in the inner, 1 after the inner closes and 0 at the end.
  QTimer::singleShot(0, &Outer, [&] {
    Seen.emplace_back(QuitDisableCount.load(), QuitAction()->isEnabled());
    QTimer::singleShot(0, &Inner, [&] {
      Seen.emplace_back(QuitDisableCount.load(), QuitAction()->isEnabled());
      Inner.accept();
    });
    Inner.exec();
    Seen.emplace_back(QuitDisableCount.load(), QuitAction()->isEnabled());
    Outer.reject();
  });
  EXPECT_EQ(Outer.exec(), QDialog::Rejected);
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_EQ(Seen[0], std::make_pair(1, false));
  EXPECT_EQ(Seen[1], std::make_pair(2, false));
  EXPECT_EQ(Seen[2], std::make_pair(1, false));
  EXPECT_EQ(QuitDisableCount.load(), 0);
  EXPECT_TRUE(QuitAction()->isEnabled());
  QuitDisableCount = -3;  // a negative count restarts at 1
  DisableQuit();
  EXPECT_EQ(QuitDisableCount.load(), 1);
  EnableQuit();
  EnableQuit();  // never below 0
  EXPECT_EQ(QuitDisableCount.load(), 0);
  EXPECT_TRUE(QuitAction()->isEnabled());
}

// A caption padded with blanks, as some stored texts are, is shown trimmed;
// a caption without them stays as it is.
TEST(NxForm, CaptionsAreShownWithoutSurroundingBlanks) {
  TNxDialog D;
  for (const char* Caption : {" Choices ", "Choices", "  Two  Words\t"}) {
    SCOPED_TRACE(Caption);
    // Trimming takes the tab as well as blanks, but leaves the inside alone: the third caption
    // reads back as "Two  Words" with both inner spaces.
    D.setWindowTitle(QString::fromLatin1(Caption));
    EXPECT_EQ(D.windowTitle(), QString::fromLatin1(Caption).trimmed());
  }
}

TEST(NxForm, SafeCreateFormReportsAndLeavesTheReferenceEmpty) {
  RecordingPresenter Presenter;
  SetUserPresenter(&Presenter);
  // A non-null start value that is not dereferenced: the final null then proves that
  // SafeCreateForm cleared the reference itself.
  TThrowingForm* Form = reinterpret_cast<TThrowingForm*>(0x1);
  SafeCreateForm(Form);
  // The presenter lives on the stack, so it is taken out before the assertions; a failing ASSERT
  // returns at once and would leave a dangling pointer behind.
  SetUserPresenter(nullptr);
  EXPECT_EQ(Form, nullptr);
  ASSERT_EQ(Presenter.Messages.size(), 1u);
  EXPECT_NE(Presenter.Messages[0].find("no resources"), std::string::npos);
  EXPECT_NE(Presenter.Messages[0].find("Trying to create new form TThrowingForm"), std::string::npos);
}

TEST(NxForm, JustShownTimerAndRestoreSwitchedOnByTheShowHandler) {
  TSampleDialog Form("FTimerForm");
  Form.NxForm()->AutoSavePosition = false;
  EXPECT_EQ(Form.NxForm()->JustShownTimer(), nullptr);
  Form.show();
  // The timer object exists only between this call and hide(): the accessor gives null before and
  // after, so callers have to check it.
  Form.NxForm()->StartJustShownTimer();
  ASSERT_NE(Form.NxForm()->JustShownTimer(), nullptr);
  EXPECT_TRUE(Form.NxForm()->JustShownTimer()->isActive());
  EXPECT_EQ(Form.NxForm()->JustShownTimer()->interval(), 1000);
  Form.hide();
  EXPECT_EQ(Form.NxForm()->JustShownTimer(), nullptr);

  // A form that reads its position itself: a text set by its show handler
  // (here before the first show) is applied after the handler.
  Form.NxForm()->AutoRestorePosition = false;
  Form.NxForm()->StoredPosition = FormatFormPosition({70, 80, 250, 180}, 0);
  Form.NxForm()->RestoreFormPosition();
  EXPECT_EQ(Form.pos(), QPoint(70, 80));
  EXPECT_EQ(Form.size(), QSize(250, 180));
  // A fixed-size dialog keeps its size unless RestoreDialogSize.
  Form.setFixedSize(200, 100);
  // The stored text still says 250 x 180, and the fixed 200 x 100 wins.
  Form.NxForm()->RestoreFormPosition();
  EXPECT_EQ(Form.size(), QSize(200, 100));
}

TEST(LayoutRoutines, ScaleEnableAndFit) {
  QWidget Box;
  Box.setGeometry(10, 20, 100, 50);
  auto* Child = new QWidget(&Box);
  Child->setGeometry(3, 5, 30, 10);
  auto* Grandchild = new QWidget(Child);
  Grandchild->setGeometry(1, 1, 9, 9);
  // Horizontal values are scaled by 3/2 and vertical ones by 1/2, dropping the fraction: the
  // child's 3, 5, 30, 10 become 4, 2, 45, 5 and the grandchild's 1, 1, 9, 9 become 1, 0, 13, 4.
  // The last argument leaves the box itself out.
  ScaleControlBounds(&Box, 3, 2, 1, 2, true);
  EXPECT_EQ(Box.geometry(), QRect(10, 20, 100, 50));  // skipped itself
  EXPECT_EQ(Child->geometry(), QRect(4, 2, 45, 5));
  EXPECT_EQ(Grandchild->geometry(), QRect(1, 0, 13, 4));
  SetChildrenDisabled(&Box, true);
  EXPECT_FALSE(Child->isEnabled());
  SetChildrenEnabled(&Box, true);
  EXPECT_TRUE(Child->isEnabled());
  EXPECT_EQ(ScalePixels(17), 17);

  // The second line is shorter than the first, so both labels get the same width, and CR LF counts
  // as one break.
  QLabel One(QStringLiteral("first line")), Two(QStringLiteral("first line\r\nsecond"));
  FitLabelToText(&One);
  FitLabelToText(&Two);
  EXPECT_EQ(Two.height(), 2 * One.height());
  EXPECT_EQ(Two.width(), One.width());
  QLabel Mixed(QStringLiteral("a\n\rb\n\nc"));  // LF CR is one break, LF LF two
  FitLabelToText(&Mixed);
  // Three breaks make four lines.
  EXPECT_EQ(Mixed.height(), 4 * One.height());
  // A text wider than the screen wraps within it; the same label with a
  // short text is one line again.
  QLabel Long(QStringLiteral("/home/user") + QStringLiteral("/a-folder-of-the-archive").repeated(200));
  FitLabelToText(&Long);
  // The fitted width leaves 20 pixels of the screen's free width unused.
  const int Room = Long.screen()->availableGeometry().width() - 20;
  EXPECT_EQ(Long.width(), Room);
  EXPECT_TRUE(Long.wordWrap());
  EXPECT_GE(Long.height(), 10 * One.height());
  // The text comes from One, so the sizes can be compared exactly; a wrap flag or width left over
  // from the long text would show.
  Long.setText(One.text());
  FitLabelToText(&Long);
  EXPECT_FALSE(Long.wordWrap());
  EXPECT_EQ(Long.size(), One.size());

  QWidget Form;
  auto* Image = new TImage(&Form);
  QPixmap Opaque(4, 4);
  Opaque.fill(Qt::white);
  Image->setPixmap(Opaque);
  MakeImagesTransparent(&Form);
  // A pixmap filled with an opaque colour has a null mask, so a mask here means the image was
  // given transparency.
  EXPECT_FALSE(Image->pixmap().mask().isNull());
  EXPECT_TRUE(Image->testAttribute(Qt::WA_TranslucentBackground));

  EXPECT_EQ(DefaultFontName, "Small Fonts");
  SetDefaultFontArial(nullptr);
  EXPECT_EQ(DefaultFontName, "Arial");
  // The font name is global, so the value checked above is put back for later tests.
  DefaultFontName = "Small Fonts";
}

#include "NxFormTest.moc"
