// TFJob: the window's controls: the top area, the category list and the 28
// pages of advanced settings with their captions and design states.
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <stdexcept>

#include "gui/QtMainThread.h"
#include "gui/main/SyncJob.h"
#include "gui/main/TarvExactMirror.h"
#include "gui/settings/FoldersForDeletedFiles.h"
#include "gui/settings/TarvMoveSettings.h"

namespace {

// The pages in page order, with their captions and categories.
struct TPageInfo {
  // The name becomes the page's object name and its entry in pageNames_. Pages have to be told
  // apart by it, because the caption "More" occurs four times.
  const char* Name;
  const char* Caption;
  // Stored on the page as the property HelpTopic. Pages may share a topic: tsFiles and the "More"
  // page for files both have 134.
  int32_t HelpTopic;
};
// The position in this table is the page number. StartPage and the sets in CategoryPages use the
// same numbers, so a row inserted in the middle means renumbering both. Too many rows fail to
// compile, but a missing one leaves a last entry with null names.
const TPageInfo kPages[TFJob::kPageCount] = {
    {"tsSchedule", "Schedule", 122},
    {"tsScheduleMore", "More", 124},
    {"tsWeekdaysAndTimeWindow", "Weekdays and Time Window", 125},
    {"tsMonitoring", "Monitoring / Real-Time Sync", 126},
    {"tsInclusions", "Inclusion Masks", 137},
    {"tsExclusions", "Exclusion Masks", 138},
    {"tsGeneralFilters", "General Filters", 139},
    {"tsAgeAndSize", "File Age and Size", 140},
    {"tsFolders", "Folders", 135},
    {"tsFiles", "Files", 134},
    {"tsDeletedFiles", "Deletions", 133},
    {"tsMoreFiles", "More", 134},
    {"tsFileAccess", "File Access", 128},
    {"tsWaitAndRetry", "Waiting and Retrying", 129},
    {"tsSpecial", "Special Features", 146},
    {"tsDatabase", "Database", 148},
    {"tsVersioning", "Versioning", 150},
    {"tsSyntheticBackups", "Synthetic Backups", 155},
    {"tsVersioningMore", "More", 155},
    {"tsJob", "Job-Related Settings", 136},
    {"tsComparison", "Comparison", 130},
    {"tsComparisonMore", "More", 131},
    {"tsAttended", "Attended Mode", 141},
    {"tsSpecialSafety", "Special Safety", 142},
    {"tsUnattended", "Unattended Mode", 143},
    {"tsZipping", "Zipping", 160},
    {"tsEncryption", "Encryption", 162},
    {"tsInformation", "Information", 120},
};

// The position is the category number that CategoryPages expects. The first eleven have a set of
// their own there, and "Information", number 11, is served by its fallback.
const char* const kCategories[] = {"Schedule", "Access & Retries", "Comparison", "Files",
                                   "Folders",  "Job",              "Masks & Filters", "Safety",
                                   "Special",  "Versioning",       "Zip / Encryption", "Information"};

// Going through UTF-8 keeps captions with characters outside ASCII intact.
QString L(const char* Text) { return QString::fromUtf8(Text); }

}  // namespace

// Category 6, "Masks & Filters", gives pages 4 to 7, while 11, -1 or any other number outside the
// sets gives the Information page alone. The result is therefore never empty, and a caller may
// take its first element.
std::vector<int32_t> CategoryPages(int32_t Category) {
  static const std::vector<std::vector<int32_t>> Sets = {
      {0, 1, 2, 3}, {12, 13}, {20, 21}, {9, 10, 11}, {8}, {19}, {4, 5, 6, 7}, {22, 23, 24}, {14, 15}, {16, 17, 18}, {25, 26}};
  // The test for a negative number has to come before the cast to size_t, which would turn -1 into
  // a huge index.
  return Category >= 0 && Category < static_cast<int32_t>(Sets.size()) ? Sets[static_cast<size_t>(Category)]
                                                                      : std::vector<int32_t>{27};
}

// The order of the steps matters: BuildTop creates the tab widget that BuildPages fills, and
// Connect comes after the pages and the four option dialogs exist. The dialogs have this window as
// their parent, so Qt deletes them with it.
TFJob::TFJob(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FJob"));
  setWindowTitle(QStringLiteral("Profile Settings"));
  // This call replaces the whole set of flags, so each wanted part of the title bar has to be
  // listed.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  auto* Outer = new QVBoxLayout(this);
  // Everything above the buttons scrolls when the window is smaller than
  // it (a small or scaled screen): OK, Cancel and Save As stay on it.
  auto* Scroll = new QScrollArea(this);
  Scroll->setObjectName(QStringLiteral("sbAdvanced"));
  // The body grows with the window, and scroll bars appear once the window gets smaller than the
  // body's minimum size.
  Scroll->setWidgetResizable(true);
  Scroll->setFrameShape(QFrame::NoFrame);
  auto* Body = new QWidget(Scroll);
  Body->setObjectName(QStringLiteral("pnBody"));
  auto* BodyLayout = new QVBoxLayout(Body);
  BodyLayout->setContentsMargins(0, 0, 0, 0);
  // BuildTop fills two layouts: the scrolling body gets the settings, and the window's own layout
  // gets the row with the buttons.
  BuildTop(BodyLayout, Outer);
  Scroll->setWidget(Body);
  // The button row is already in this layout, so the scroll area is inserted at position 0 to
  // stand above it. The stretch of 1 gives it the spare height.
  Outer->insertWidget(0, Scroll, 1);
  BuildPages();
  // These dialogs are built once and kept, so the handlers can open them repeatedly and read their
  // controls afterwards. None of them is shown here.
  ExactMirrorDialog = new TFExactMirror(this);
  MoveSettingsDialog = new TFMoveSettings(this);
  RealTimeDialog = new TFRealTimeSettings(this);
  DeletedFoldersDialog = new TFFoldersForDeletedFiles(this);
  Connect();
  // Fixed layout checks of the size-conflict choice, whose four items the
  // profile stores by index.
  int32_t Items = 0;
  // at() throws when the group was never registered, so a renamed group also stops the constructor
  // here.
  for (QAbstractButton* B : groups_.at("rgWhenSizeIsDifferentDo")->buttons()) Items += B != nullptr ? 1 : 0;
  // With fewer than four buttons a stored index of 3 would select nothing. Stopping here keeps the
  // window from opening with a choice it could not show.
  if (Items < 4) throw std::runtime_error("rgWhenSizeIsDifferentDo.Items.Count<4");
  // The list is emptied before its signal is connected, so this change does not run
  // cbDestinationTypeClick.
  cbDestinationType->clear();
  cbDestinationType->hide();
  connect(cbDestinationType, &QComboBox::currentIndexChanged, this,
          [this] { RunGuarded([this] { cbDestinationTypeClick(); }, "TFJob.cbDestinationTypeClick"); });
  // This is the preferred size, which the last step limits in each direction separately: with 1280
  // by 600 available, the window opens at 880 by 600.
  resize(880, 700);
  // A size stored on a smaller screen does not shrink the editor on a larger one.
  NxForm()->ComfortableSize = QSize(880, 700);
  // Opened within the screen's available area.
  if (QScreen* S = screen()) resize(size().boundedTo(S->availableGeometry().size()));
}

// The parameter names differ from the caller's. Outer is the column of the scrolling body, and
// ButtonRow is the window's own layout, which receives just the buttons at the end.
void TFJob::BuildTop(QVBoxLayout* Outer, QVBoxLayout* ButtonRow) {
  auto Reg = [&](QWidget* W, const char* Name) {
    // The object name serves findChild and the entry in controls_ serves lookups by name, so both
    // must carry the same string. A name used twice would replace the earlier entry. The widget
    // comes back as a plain QWidget, and callers cast it to the type they have just created.
    W->setObjectName(QString::fromLatin1(Name));
    controls_[Name] = W;
    return W;
  };
  // Name line.
  auto* NameRow = new QHBoxLayout;
  auto* lbProfileName = new QLabel(L("Profile Name:"), this);
  NameRow->addWidget(lbProfileName);
  imDisabled2 = static_cast<QLabel*>(Reg(new QLabel(this), "imDisabled2"));
  imDisabled2->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
  // The two warning signs around the name start hidden, as a new window has no disabled profile to
  // report.
  imDisabled2->hide();
  NameRow->addWidget(imDisabled2);
  edProfileName = static_cast<QLineEdit*>(Reg(new QLineEdit(this), "edProfileName"));
  edProfileName->setMaxLength(100);
  NameRow->addWidget(edProfileName, 1);
  imDisabled1 = static_cast<QLabel*>(Reg(new QLabel(this), "imDisabled1"));
  imDisabled1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
  imDisabled1->hide();
  NameRow->addWidget(imDisabled1);
  hllDisableProfile = static_cast<QLabel*>(Reg(new QLabel(this), "hllDisableProfile"));
  // A label emits linkActivated when its text has an anchor. The target "1" is a mere placeholder,
  // as the label is not set to open links itself.
  hllDisableProfile->setText(L("<a href=\"1\">Disable this profile</a>"));
  NameRow->addWidget(hllDisableProfile);
  // The button is created here but joins OK and Cancel at the end of this method, outside the
  // scrolling part.
  btSaveAs = static_cast<QPushButton*>(Reg(new QPushButton(L("Sa&ve As..."), this), "btSaveAs"));
  btSaveAs->setToolTip(L("Saves the profile under a new name, so that you have two copies of it. The latest changes "
                         "will only be stored with the new name."));
  Outer->addLayout(NameRow);

  // Base paths.
  auto* Paths = new QGroupBox(L(" Base Paths For Synchronization "), this);
  auto* PathsLayout = new QGridLayout(Paths);
  // Edit, Choose and Ftp are references to the members, so one call creates a row and fills three
  // members. The same name strings register the controls.
  auto PathRow = [&](int Row, const char* Caption, const char* EditName, const char* Hint, QLineEdit*& Edit,
                     QPushButton*& Choose, const char* ChooseName, QPushButton*& Ftp, const char* FtpName) {
    PathsLayout->addWidget(new QLabel(L(Caption), Paths), Row, 0);
    Edit = static_cast<QLineEdit*>(Reg(new QLineEdit(Paths), EditName));
    // The limit also applies to text set by code: setText cuts a longer path at 255 characters.
    Edit->setMaxLength(255);
    Edit->setToolTip(L(Hint));
    PathsLayout->addWidget(Edit, Row, 1);
    Choose = static_cast<QPushButton*>(Reg(new QPushButton(L(" Choose..."), Paths), ChooseName));
    PathsLayout->addWidget(Choose, Row, 2);
    Ftp = static_cast<QPushButton*>(Reg(new QPushButton(L(" Internet..."), Paths), FtpName));
    PathsLayout->addWidget(Ftp, Row, 3);
  };
  PathRow(0, "Left-Hand Side:", "edLeftPath",
          "In this field, you enter the left path for the comparison or backup. Click the folder icon to choose a folder.",
          edLeftPath, btLeftPath, "btLeftPath", btLeftFTP, "btLeftFTP");
  PathRow(1, "Right-Hand Side:", "edRightPath",
          "In this field, you enter the right path for the comparison or backup. Click the folder icon to choose a folder.",
          edRightPath, btRightPath, "btRightPath", btRightFTP, "btRightFTP");
  // The constructor empties and hides this box again, so the third row of the grid takes no room
  // at first.
  cbDestinationType = static_cast<QComboBox*>(Reg(new QComboBox(Paths), "cbDestinationType"));
  PathsLayout->addWidget(cbDestinationType, 2, 1);
  Outer->addWidget(Paths);

  // Directions, mode and subfolders side by side.
  auto* Middle = new QHBoxLayout;
  auto* Directions = new QGroupBox(L(" Copying Directions "), this);
  auto* DirLayout = new QVBoxLayout(Directions);
  const QString DirHint = L("It is very important to select the correct direction(s) for the synchronization!");
  cbLeftToRight = static_cast<QCheckBox*>(Reg(new QCheckBox(L("Left To Right"), Directions), "cbLeftToRight"));
  cbRightToLeft = static_cast<QCheckBox*>(Reg(new QCheckBox(L("Right To Left"), Directions), "cbRightToLeft"));
  // Both directions start ticked, which is why the two-way picture is the one left visible below.
  for (QCheckBox* B : {cbLeftToRight, cbRightToLeft}) {
    B->setChecked(true);
    B->setToolTip(DirHint);
    DirLayout->addWidget(B);
  }
  auto* Pictures = new QHBoxLayout;
  imBi = static_cast<QLabel*>(Reg(new QLabel(L("<->"), Directions), "imBi"));
  imL2R = static_cast<QLabel*>(Reg(new QLabel(L("-->"), Directions), "imL2R"));
  imR2L = static_cast<QLabel*>(Reg(new QLabel(L("<--"), Directions), "imR2L"));
  for (QLabel* P : {imBi, imL2R, imR2L}) Pictures->addWidget(P);
  imL2R->hide();
  imR2L->hide();
  DirLayout->addLayout(Pictures);
  Middle->addWidget(Directions);

  auto* Mode = new QGroupBox(L(" Sync Operation Mode "), this);
  auto* ModeLayout = new QGridLayout(Mode);
  // The group makes the four modes exclude each other and is deleted together with the box.
  auto* ModeGroup = new QButtonGroup(Mode);
  auto ModeRadio = [&](const char* Name, const char* Caption, int Row, int Col) {
    auto* R = static_cast<QRadioButton*>(Reg(new QRadioButton(L(Caption), Mode), Name));
    ModeGroup->addButton(R);
    ModeLayout->addWidget(R, Row, Col);
    return R;
  };
  rbStandardCopying = ModeRadio("rbStandardCopying", "Standard Copying", 0, 0);
  rbExactMirror = ModeRadio("rbExactMirror", "Exact Mirror", 0, 1);
  rbLodestate = ModeRadio("rbLodestate", "Lodestate", 1, 0);
  rbMoveFiles = ModeRadio("rbMoveFiles", "Move Files To Destination", 1, 1);
  rbMoveFiles->setToolTip(L("This will move all files to the other side and delete the source files!"));
  // A mode is chosen from the start. As the group is exclusive, the user can change the choice but
  // not clear it.
  rbStandardCopying->setChecked(true);
  lbSyncOp = static_cast<QLabel*>(Reg(new QLabel(Mode), "lbSyncOp"));
  lbSyncOp->setWordWrap(true);
  // The format is fixed, so tags are always rendered, even in a text that automatic detection
  // would take for plain.
  lbSyncOp->setTextFormat(Qt::RichText);
  // The explanation spans both columns of the grid, below the two rows of radio buttons.
  ModeLayout->addWidget(lbSyncOp, 2, 0, 1, 2);
  btConfigure = static_cast<QPushButton*>(Reg(new QPushButton(L("Configure..."), Mode), "btConfigure"));
  ModeLayout->addWidget(btConfigure, 3, 1, Qt::AlignRight);
  Middle->addWidget(Mode, 1);

  auto* Sub = new QGroupBox(L(" Include Subfolders "), this);
  auto* SubLayout = new QVBoxLayout(Sub);
  // A separate group keeps this choice independent of the operation mode beside it.
  auto* SubGroup = new QButtonGroup(Sub);
  rbNoSubfolders = static_cast<QRadioButton*>(Reg(new QRadioButton(L("None"), Sub), "rbNoSubfolders"));
  rbAllSubfolders = static_cast<QRadioButton*>(Reg(new QRadioButton(L("All"), Sub), "rbAllSubfolders"));
  rbSelectedSubfolders = static_cast<QRadioButton*>(Reg(new QRadioButton(L("Selected..."), Sub), "rbSelectedSubfolders"));
  for (QRadioButton* R : {rbNoSubfolders, rbAllSubfolders, rbSelectedSubfolders}) {
    SubGroup->addButton(R);
    SubLayout->addWidget(R);
  }
  rbAllSubfolders->setChecked(true);
  btChooseFolders = static_cast<QPushButton*>(Reg(new QPushButton(L("Choose Folders and Files..."), Sub), "btChooseFolders"));
  SubLayout->addWidget(btChooseFolders);
  Middle->addWidget(Sub);
  Outer->addLayout(Middle);

  // Advanced settings: the defaults button, the category list and the pages.
  auto* Advanced = new QGroupBox(L(" Advanced Settings "), this);
  // This box gets an object name without an entry in controls_, so it can be found with findChild
  // but not in that map.
  Advanced->setObjectName(QStringLiteral("gbAdvanced"));
  auto* AdvLayout = new QHBoxLayout(Advanced);
  auto* Left = new QVBoxLayout;
  btDefaults = static_cast<QPushButton*>(Reg(new QPushButton(L("Defaults"), Advanced), "btDefaults"));
  Left->addWidget(btDefaults);
  lbAdvanced = static_cast<QListWidget*>(Reg(new QListWidget(Advanced), "lbAdvanced"));
  // The rows are added in table order, so a row number of the list equals the category number.
  for (const char* C : kCategories) lbAdvanced->addItem(L(C));
  lbAdvanced->setFixedWidth(150);
  Left->addWidget(lbAdvanced, 1);
  AdvLayout->addLayout(Left);
  // The tab widget is still empty here, and BuildPages adds the pages in page order.
  pgAdvanced = static_cast<QTabWidget*>(Reg(new QTabWidget(Advanced), "pgAdvanced"));
  AdvLayout->addWidget(pgAdvanced, 1);
  // The advanced settings take the spare height, while the rows above keep their natural size.
  Outer->addWidget(Advanced, 1);

  // Save As beside OK and Cancel, outside the part that scrolls.
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(btSaveAs);
  // The stretch leaves Save As at the left edge and pushes OK and Cancel to the right.
  Buttons->addStretch(1);
  btOK = static_cast<QPushButton*>(Reg(new QPushButton(L("OK"), this), "btOK"));
  // As the default button, OK is pressed by the Enter key when the control with the focus does not
  // use that key itself.
  btOK->setDefault(true);
  btCancel = static_cast<QPushButton*>(Reg(new QPushButton(L("Cancel"), this), "btCancel"));
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  ButtonRow->addLayout(Buttons);
}

// The pages are written down as a sequence of small steps that share the four variables below.
// StartPage opens a page, Row and Group move the place where the next control goes, and EndRow,
// EndGroup and EndPage move it back. The controls therefore appear in the order of the calls, and
// moving a line moves its control. A control needs an open page, as Cur and PageW are null before
// the first one.
void TFJob::BuildPages() {
  QWidget* PageW = nullptr;
  QVBoxLayout* Target = nullptr;  // the page's or the group's column
  // Cur equals Target except inside a row, where it is the row's own layout. EndRow relies on
  // this.
  QBoxLayout* Cur = nullptr;      // where the next control goes
  // The current set outlives the page that made it. Radio buttons join the latest one until Radios
  // is called again.
  QButtonGroup* RadioSet = nullptr;
  auto Reg = [&](QWidget* W, const char* Name) {
    W->setObjectName(QString::fromLatin1(Name));
    controls_[Name] = W;
  };
  auto Place = [&](QWidget* W) { Cur->addWidget(W); };
  // The names come from Index, but the place in pages_ and in the tab widget comes from the order
  // of the calls. Pages therefore have to be started as 0, 1, 2 and so on, without a gap. The page
  // has no parent until addTab hands it to the tab widget.
  auto StartPage = [&](int32_t Index) {
    PageW = new QWidget;
    PageW->setObjectName(QString::fromLatin1(kPages[Index].Name));
    PageW->setProperty("HelpTopic", kPages[Index].HelpTopic);
    Target = new QVBoxLayout(PageW);
    Cur = Target;
    pages_.push_back(PageW);
    pageNames_.push_back(kPages[Index].Name);
    pgAdvanced->addTab(PageW, L(kPages[Index].Caption));
  };
  // The stretch at the bottom keeps the controls together at the top when the page is taller than
  // they need.
  auto EndPage = [&] { Target->addStretch(1); };
  // The row goes into Target, so inside a group it lands in the group's box. A row does not nest:
  // a second call without EndRow starts a new line below.
  auto Row = [&] {
    auto* H = new QHBoxLayout;
    Target->addLayout(H);
    Cur = H;
  };
  auto EndRow = [&] {
    // The cast holds because Row is the one step that points Cur away from Target, and it creates
    // a QHBoxLayout. The stretch packs the controls to the left instead of spreading them over the
    // width.
    if (Cur != Target) static_cast<QHBoxLayout*>(Cur)->addStretch(1);
    Cur = Target;
  };
  // Both variables move into the new box, so rows and controls that follow end up inside it.
  // Controls are still created with the page as parent; adding them to the box's layout makes the
  // box their parent.
  auto Group = [&](const char* Caption) {
    auto* G = new QGroupBox(L(Caption), PageW);
    Target->addWidget(G);
    Target = new QVBoxLayout(G);
    Cur = Target;
    return G;
  };
  auto EndGroup = [&] {
    // This returns to the page's own column and not to an enclosing box, so groups are meant to
    // follow each other and not to nest.
    Target = static_cast<QVBoxLayout*>(PageW->layout());
    Cur = Target;
  };
  // The label is returned so that a caller can hide it, but it is not registered and cannot be
  // looked up by name.
  auto Text = [&](const char* Caption) {
    auto* T = new QLabel(L(Caption), PageW);
    T->setWordWrap(true);
    Place(T);
    return T;
  };
  // The ticks given here are the design state. They are set before Connect runs in the
  // constructor, so none of the page handlers reacts to them.
  auto Box = [&](const char* Name, const char* Caption, bool Ticked = false) {
    auto* B = new QCheckBox(L(Caption), PageW);
    Reg(B, Name);
    B->setChecked(Ticked);
    Place(B);
    return B;
  };
  // Call this before the first radio button of each independent choice. RadioSet is null until
  // then, and later it still points to the previous choice.
  auto Radios = [&] { RadioSet = new QButtonGroup(PageW); };
  auto Radio = [&](const char* Name, const char* Caption, bool Selected = false) {
    auto* R = new QRadioButton(L(Caption), PageW);
    Reg(R, Name);
    // The button joins its set before it is selected, so the set already knows it when the
    // selection is made.
    RadioSet->addButton(R);
    R->setChecked(Selected);
    Place(R);
    return R;
  };
  // Text0 is the design value. A Width of 0 lets the field grow with the page, and a null Label
  // adds no text behind it. Just the field is returned, so disabling or hiding the result leaves
  // its label as it was.
  auto EditW = [&](const char* Name, const char* Text0, const char* Label = nullptr, int Width = 60) {
    auto* E = new QLineEdit(L(Text0), PageW);
    Reg(E, Name);
    if (Width > 0) E->setFixedWidth(Width);
    Place(E);
    if (Label != nullptr) Place(new QLabel(L(Label), PageW));
    return E;
  };
  // WithBox adds a check box to the picker, for times that may be left out.
  auto Time = [&](const char* Name, bool WithBox = false) {
    auto* P = new TDateTimePicker(PageW);
    P->SetKind(dtkTime);
    if (WithBox) P->SetShowCheckBox(true);
    Reg(P, Name);
    Place(P);
    return P;
  };
  auto Date = [&](const char* Name) {
    auto* P = new TDateTimePicker(PageW);
    P->SetKind(dtkDate);
    Reg(P, Name);
    Place(P);
    return P;
  };
  auto ComboW = [&](const char* Name, std::initializer_list<const char*> Items, int Index) {
    auto* C = new QComboBox(PageW);
    for (const char* I : Items) C->addItem(L(I));
    // The index is set after the items are added, because an empty combo box would not accept it.
    C->setCurrentIndex(Index);
    Reg(C, Name);
    Place(C);
    return C;
  };
  // Each button's id is its position, so the group's checked id is the index of the chosen item.
  // The frame is registered in controls_ and the button group in groups_, both under the same
  // name.
  auto RadioGroup = [&](const char* Name, const char* Caption, std::initializer_list<const char*> Items, int Index) {
    auto* G = new QGroupBox(L(Caption), PageW);
    Reg(G, Name);
    auto* V = new QVBoxLayout(G);
    auto* Set = new QButtonGroup(G);
    int I = 0;
    for (const char* Item : Items) {
      auto* R = new QRadioButton(L(Item), G);
      // The buttons are named after the group and the position: rgWhenSizeIsDifferentDo_2 is the
      // third item, "Copy Right To Left".
      R->setObjectName(QString::fromLatin1(Name) + QLatin1Char('_') + QString::number(I));
      Set->addButton(R, I);
      R->setChecked(I == Index);
      V->addWidget(R);
      ++I;
    }
    groups_[Name] = Set;
    Place(G);
    return G;
  };
  auto Disabled = [](QWidget* W) { W->setEnabled(false); };
  // A hidden control stays registered and keeps its state, so code can go on reading and setting
  // it by name. An explicitly hidden widget also stays hidden when its page is shown.
  auto Hidden = [](QWidget* W) { W->setHidden(true); };

  // 0 Schedule.
  StartPage(0);
  Box("cbScheduled", "Schedule This Profile", true);
  // The four ways to run stand in different rows, and this shared set is what makes them exclude
  // each other.
  Radios();
  Row(); Radio("rbRunEveryDay", "Run Every Day (Or Specified Weekdays) At"); Time("pickTime2"); EndRow();
  Row(); Radio("rbRunEvery", "Run Every ");
  // The start values 1, 0, 0 and 0 are the ones rbRunEveryClick recognises and turns into 0 days.
  // Changing a text here, even to "00", would stop that comparison from matching.
  EditW("edDays", "1", "days", 40); EditW("edHours", "0", "hours", 40); EditW("edMinutes", "0", "minutes", 40);
  EditW("edSecs", "0", "seconds", 40); EndRow();
  Radio("rbMonthly", "Repeat Monthly");
  Radio("rbOnlyOnce", "Run Only Once", true);
  // pickDate and pickTime together form the next run. cbScheduledChange adds them up, rolls the
  // sum forward and splits it again.
  Row(); Box("cbSpecifyNextRun", "Specify Next Run:"); Date("pickDate"); Time("pickTime"); EndRow();
  Box("cbIdleIntervals", "Interval specifies the idle time between runs");
  EndPage();
  // 1 More (schedule).
  StartPage(1);
  Group("Additional Times");
  // Each additional time carries its own check box, so any number from none to four can be in use.
  Row(); Text("Run Also At:"); Time("dtAdditional1", true); Time("dtAdditional2", true); EndRow();
  Row(); Time("dtAdditional3", true); Time("dtAdditional4", true); EndRow();
  EndGroup();
  Box("cbRunUponStartup", "Run Upon Login");
  Box("cbHandleMissedJobs", "Run Missed Daily Jobs Immediately When Scheduler Starts", true);
  Row(); Box("cbRandomDelay", "Add a Random Delay Up To"); EditW("edRandomDelay", "0", "mins."); EndRow();
  // This setting has no visible control on the page but can still be reached under its name.
  Hidden(Box("cbRunUponShutdown", "Run Upon Logout and Shutdown"));
  EndPage();
  // 2 Weekdays and Time Window.
  StartPage(2);
  Group("Profile Can Run On These Weekdays");
  Row();
  Box("cbMonday", "Monday", true); Box("cbTuesday", "Tuesday", true); Box("cbWednesday", "Wednesday", true);
  Box("cbThursday", "Thursday", true); EndRow();
  Row(); Box("cbFriday", "Friday", true); Box("cbSaturday", "Saturday", true); Box("cbSunday", "Sunday", true); EndRow();
  EndGroup();
  Group("Time Window");
  // The limits start disabled to match the unticked box in front of them, and so do the three
  // options below.
  Row(); Box("cbTimeWindow", "Run Only Between"); Disabled(Time("dtMinTime")); Text("and");
  Disabled(Time("dtMaxTime")); EndRow();
  Disabled(Box("cbIgnoreTimeWindowOnWeekends", "Ignore this limitation on Saturdays and Sundays"));
  Disabled(Box("cbStopRunningProfiles", "Interrupt Profiles At End Of Time Window"));
  Disabled(Box("cbInterruptMiddleOfFile", "Interrupt In Middle Of File"));
  EndGroup();
  EndPage();
  // 3 Monitoring / Real-Time Sync.
  StartPage(3);
  Text("   These settings allow you to watch folders for changed files, or for the existence of the volume\n"
       "   and initiate the profile accordingly. Monitoring is active when the scheduler is running.");
  // Clicking this box opens the real-time dialog, and the tick shown afterwards is the one chosen
  // there.
  Box("cbMonitorChanges", "Real Time Synchronization...");
  Box("cbCheckNetwork", "Run profile as soon as the drives or volumes involved become available");
  // These two fields are also kept as members, which cbCheckNetworkClick enables together with the
  // box above.
  Row(); Text("Delay between access attempts:"); edMins3 = EditW("edMins3", "0", "minutes", 40);
  edSecs3 = EditW("edSecs3", "0", "seconds", 40); EndRow();
  // One hour is the pause a volume watch gets when it ticks this box by itself, because the ten
  // minutes are filled in just for an empty or zero pause.
  Row(); Box("cbUseMinimumPause", "Minimum pause between actions:"); EditW("edPauseHours", "1", "hours", 40);
  EditW("edPauseMinutes", "0", "minutes", 40); EndRow();
  EndPage();
  // 4 Inclusion Masks.
  StartPage(4);
  Row(); Text("Inclusion masks:"); {
    // The label's name decides which masks its link opens: ConnectPageHandlers compares the length
    // of the name, so it must keep its nine letters.
    auto* X = new QLabel(L("<a href=\"1\">Expand</a>"), PageW);
    Reg(X, "hllExpand");
    Place(X);
  } EndRow();
  {
    // In spite of its prefix this is a text editor, and ExpandMasks looks it up by this type and
    // name. Changing either would leave that method without a field to read.
    auto* M = new QPlainTextEdit(PageW);
    Reg(M, "cbFileMasks");
    M->setFixedHeight(90);
    Place(M);
  }
  Text("Separate with semicolon or Enter key. You can also use a text file with masks and reference it here (see help).");
  Box("cbFolderMasks", "Specify Folder Masks...");
  Box("cbRestrictions", "Restrictions...");
  Box("cbCopyBackupFiles", "Include backup files (*.$?$.*)");
  EndPage();
  // 5 Exclusion Masks.
  StartPage(5);
  // Without a new set these buttons would join the one of the schedule page, and selecting
  // rbMasksDontCopy would clear rbOnlyOnce there.
  Radios();
  Row(); Radio("rbMasksDontCopy", "Don't Copy", true); Radio("rbMasksIgnoreTotally", "Ignore Totally"); {
    auto* X = new QLabel(L("<a href=\"1\">Expand</a>"), PageW);
    Reg(X, "hllExpandExclusions");
    Place(X);
  } EndRow();
  {
    auto* M = new QPlainTextEdit(PageW);
    // The larger editor reads this field and writes it back, just as it does with cbFileMasks on
    // the page before.
    Reg(M, "cbExcludeMasks");
    M->setFixedHeight(90);
    Place(M);
  }
  Text("Separate with semicolon or Enter. You can also use a text file with masks and reference it here (see help).\n"
       "Files and folders can be specified with just their names, or with a path.\n"
       "Paths should start with a slash and are relative to the base folder.");
  EndPage();
  // 6 General Filters.
  StartPage(6);
  Box("cbHiddenFiles", "Process Hidden Files");
  Box("cbHiddenFolders", "Search Hidden Folders");
  // These three filters are built as usual and then hidden, so code that goes through the settings
  // by name still finds them.
  Hidden(Box("cbNeedArchiveFlags", "Copy Only Files With Archive Flag"));
  Hidden(Box("cbClearArchiveFlags", "Clear Archive Flags"));
  Hidden(Box("cbFollowJunctionPoints", "Follow NTFS Junction Points"));
  EndPage();
  // 7 File Age and Size.
  StartPage(7);
  // Disabled acts on the field that EditW returns. The word "to" between the two sizes is a
  // separate label and keeps its normal look.
  Row(); Box("cbFilterSizes", "Choose File Sizes:"); Disabled(EditW("edMinSize", "0", "to")); Disabled(EditW("edMaxSize", "64G"));
  EndRow();
  Row(); Box("cbFilterTimestamps", "Choose File Dates:"); Disabled(Date("dtMinDate")); Text("to"); Disabled(Date("dtMaxDate"));
  EndRow();
  // The index 0 stands for "less than". With the start values the filter reads: less than 14 days,
  // 0 hours and 0 minutes old.
  Row(); Box("cbDateiDatum", "&File Age:"); Disabled(ComboW("comboDateiDatum", {"less than", "over"}, 0));
  Disabled(EditW("edDateiTage", "14", "days", 40)); Disabled(EditW("edDateiStunden", "0", "hours", 40));
  Disabled(EditW("edDateiMinuten", "0", "minutes", 40)); EndRow();
  Radios();
  // A disabled radio button keeps its selection, so "Last Modification" is already chosen when the
  // buttons become available.
  Row(); Text("Filter By:"); Disabled(Radio("rbLastMod", "Last Modification", true)); Disabled(Radio("rbCreation", "Creation"));
  EndRow();
  Row(); Box("cbTargetDate", "Target Date For Restore:"); Disabled(Date("dtTargetDate")); Disabled(Time("dtTargetTime"));
  EndRow();
  Box("cbTimeFilterFolders", "Use Timestamp Filters For Folders Too");
  EndPage();
  // 8 Folders.
  StartPage(8);
  Box("cbEmptyFolders", "Create Empty Folders");
  Box("cbMorePaths", "Use Intermediate Copying Location...");
  Box("cbRemoveEmptyFolders", "Remove Folders That Were Emptied", true);
  Box("cbCreateNewFolderEachDay", "On the Right Side, Create a New Folder Each Time");
  Box("cbIncludeTimeInCreatedFolderNames", "Include Time Of Day In Created Folder Names");
  Box("cbFlatRightSide", "Flat Right Side (no folders)");
  Box("cbFlatRightCopyLatest", "Copy latest file if several files with the same name exist");
  EndPage();
  // 9 Files.
  StartPage(9);
  Radios();
  // cbAdjustOnLeft and cbAdjustOnRight are radio buttons in spite of their prefix and share one
  // set with rbAdjustAuto. The box in front of them is independent of that choice.
  Row(); Box("cbDetectMoved", "Detect Moved Files, Renamed Folders - Adjust On:", true);
  Radio("cbAdjustOnLeft", "Left"); Radio("cbAdjustOnRight", "Right", true); Radio("rbAdjustAuto", "Automatic"); EndRow();
  Box("cbRenamedFiles", "Detect Renamed Files (based on timestamp and file size)");
  Box("cbVerifyAfterCopy", "Verify copied files (can double execution time)");
  // This box is of use with verification alone; cbVerifyAfterCopyClick enables it together with
  // the box above.
  Box("cbRetryOnFailedVerification", "Re-copy once if verification fails");
  Box("cbDontScanDest", "Do not scan destination - copy all files regardless of their existence at destination");
  Box("cbAutoResume", "Automatically resume (copy with temporary filenames, keep incomplete files)");
  Row(); Text("Number of files to copy in parallel:"); EditW("edMaxParallelCopiers", "1"); EndRow();
  EndPage();
  // 10 Deletions.
  StartPage(10);
  Group("Use Trash For");
  Text("The Trash is not always available (e.g., not on network drives). Using  the Trash for overwritten files can be "
       "slow and cause it to fill up quickly.");
  Row(); Box("cbRecycleOverwrittenFiles", "Overwritten Files"); Box("cbRecycleDeletedFiles", "Deleted Files", true); EndRow();
  EndGroup();
  // Ticking the box opens the dialog for the two folders, and the button opens the same dialog
  // again. The button is enabled as long as the box is ticked.
  Row(); Box("cbMoveDeletedInto", "Move Deleted Files Into A Specified Folder...");
  {
    auto* B = new QPushButton(L("Edit Paths..."), PageW);
    Reg(B, "btEditFoldersForDeletedFiles");
    Place(B);
  } EndRow();
  Box("cbDoubleCheckDeletions", "Double-check the non-existence of files before deleting them on the other side");
  Box("cbDeleteOlderVersionsPermanently", "Delete Older Versions Permanently (When Doing Versioning Via Filename Encoding)");
  Box("cbDontDeleteFiles", "Never Delete Any Files (Only Folders)");
  EndPage();
  // 11 More (files).
  StartPage(11);
  // The field is kept as a member besides its entry in controls_, and both lead to the same
  // widget.
  Row(); Box("cbSpeedLimit", "Obey Speed Limit:"); edSpeedLimit = EditW("edSpeedLimit", "1", "MB/sec"); Disabled(edSpeedLimit);
  EndRow();
  Row(); Box("cbCopyOnly", "Copy only"); Disabled(EditW("edCopyOnly", "100", "files per run")); EndRow();
  Box("cbDontAddFiles", "Don't Add Any Files");
  Box("cbDontReplaceFiles", "Never Replace Any Files");
  Box("cbCopyOwner", "Copy Owner Settings With Files", true);
  Box("cbCopyPermissions", "Copy Permissions and ACLs With Files", true);
  Box("cbAlwaysAppend", "Always Append Smaller Destination Files (Resume Transfer)");
  Box("cbLargerMeansNewer", "Always Consider Larger Files Newer (Ignore Timestamp)");
  Box("cbCheckExistenceDuringCopying", "Check Destination File (Again) During Copying", true);
  Box("cbCompareAgainDuringCopying", "And Compare File Details (Again)");
  Box("cbDontMirrorTimestamps", "Copied files receive current system time as timestamp");
  Hidden(Box("cbWindowsAPI", "Use Mac API Copying Function"));
  EndPage();
  // 12 File Access.
  StartPage(12);
  // A change of this box runs cbDatabaseClick, which works out again whether the minutes on the
  // waiting page are available.
  Box("cbDatabase", "Database-Safe Copying: Enforce Exclusive Access", true);
  Box("cbCheckDestWriteable", "Prior to copying, verify that all files can be copied by opening them");
  // The numbering starts at 0, so the index 1 selects "Use To Copy Locked Files". Reordering the
  // items would change what an index means.
  RadioGroup("rgVolumeShadowing", " Volume Shadowing ",
             {"Do Not Use", "Use To Copy Locked Files", "Use For All Files",
              "Use For All, Create Shadow Before Building File List"},
             1);
  EndPage();
  // 13 Waiting and Retrying.
  StartPage(13);
  Group("Wait Up To:");
  // The field starts usable because both boxes below are ticked. The design value is 10, whereas
  // cbWaitClick puts 60 in place of a zero.
  Row(); EditW("edWaitMins", "10", "minutes"); EndRow();
  Box("cbWait", "Wait For File Access", true);
  Box("cbTolerateDisconnections", "Wait And Retry If Transfer Or Reading Problems", true);
  EndGroup();
  Group("Re-run profile if an error occurs while");
  Row(); Box("cbRetryFileList", "building file list", true); Box("cbRetryProfile", "running the profile"); EndRow();
  // This set holds the three re-run choices. The two boxes above stay outside it, so both reasons
  // can be ticked at once.
  Radios();
  Row(); Radio("rbRetryOnce", "Re-Run Once", true); Radio("rbInfiniteRetries", "Re-Run Until Success");
  // The number stays disabled while rbMaxRetries is not selected. cbRetryAfterChange enables it
  // when that button is both selected and available.
  Radio("rbMaxRetries", "Maximum Re-Runs:"); Disabled(EditW("edMaxRetries", "5")); EndRow();
  // cbRetryAfterChange makes this field available as soon as one of the two reasons is ticked.
  Row(); Text("Retry after:"); Disabled(EditW("edRetryAfterSeconds", "30", "seconds")); EndRow();
  Box("cbAvoidLockedFilesRerun", "Avoid re-run due to locked files");
  EndGroup();
  EndPage();
  // 14 Special Features.
  StartPage(14);
  Box("cbCacheDestination", "Cache Destination File List...");
  Box("cbCacheSource", "Use Cache Database For Source");
  Box("cbPartialFileUpdating", "Use Partial File Updating");
  // On this system the resource fork and the Finder information are the
  // extended attributes that carry them; the caption names that place.
  Box("cbAlternateDataStreams", "Resource Forks and Finder Info (extended attributes)...");
  Row(); Box("cbUseRemoteMD5Service", "Right side uses Remote Service");
  Box("cbLeftRemoteListing", "Left side listing uses Remote Service"); EndRow();
  Row(); Box("cbDontFallBackFromPartial", "No full copying if service unavailable");
  Box("cbRightRemoteListing", "Right side listing uses Remote Service"); EndRow();
  Row(); Box("cbPartialRemoteOneByOne", "Request only one file at a time");
  Box("cbDifferentRemoteServiceFolder", "Different communication folders..."); EndRow();
  Box("cbPartialFastMode", "Fast Mode (process target directly)");
  Box("cbSecurityAndShares", "Process Security...");
  Box("cbRedownloadServerModifiedUploads",
      "If the Destination Machine Modifies Received Files, Changing Their\n"
      "Sizes Upon Reception, Then Copy Such Updated Files Back");
  EndPage();
  // 15 Database.
  StartPage(15);
  Text("     The settings here are usually filled in automatically and do not need to be changed by the \n"
       "     user. To specify the folder where the database should be stored, see Program Options.");
  Box("cbDBReadOnly", "Open Database Read-Only");
  // The null label and the width 0 let the field take the rest of the row. The two base paths
  // below are built the same way.
  Row(); Text("Database Name To Use (Profile Name):"); EditW("edDatabaseName", "", nullptr, 0); EndRow();
  Text("Database Contains Paths Relative To");
  Row(); Text("Left:"); EditW("edDBLeftBasePath", "", nullptr, 0); EndRow();
  Row(); Text("Right:"); EditW("edDBRightBasePath", "", nullptr, 0); EndRow();
  EndPage();
  // 16 Versioning.
  StartPage(16);
  // The number is disabled until the box is ticked, but its label behind it is not greyed out.
  Row(); Box("cbMultipleVersions", "Keep multiple backup versions:"); Disabled(EditW("edMaxVersions", "2", "older versions per file"));
  Box("cbVersioningOnlyRight", "Only On Right-Hand Side"); EndRow();
  Row(); Box("cbUseVersionsFolder", "Move into folder:"); edVersionsFolder = EditW("edVersionsFolder", "Older", nullptr, 160);
  EndRow();
  Box("cbOlderSubfolder", "As a subfolder in each folder");
  // These are check boxes and not radio buttons, so the controls themselves do not keep this one
  // and cbOlderSubfolder from being ticked together.
  Box("cbOlderTree", "Recreate tree below one \"Older\" folder", true);
  Box("cbStoreTimeStampsInNameR", "Filename Encoding - On Right Side, Put Timestamp Into File Names");
  Text("(Recommended for Use With Restore Wizard - Also Preserves Timestamps on FTP Sites)");
  EndPage();
  // 17 Synthetic Backups.
  StartPage(17);
  Box("cbSyntheticBackups", "Use Synthetic Backups  (combines Partial File Updating, Zipping, and Versioning)");
  Box("cbUseCheckpoints", "Use Checkpoints To Reduce The Number Of Incremental Versions Needed For Restore");
  // The index 1 selects "Week", as the list starts at 0 with "Day".
  Row(); Text("Create Checkpoint Every"); ComboW("cbNewCPInterval", {"Day", "Week", "Month", "Quarter", "Year"}, 1); EndRow();
  Row(); Text("Checkpoints relative to:");
  ComboW("cbCPStrategy",
         {"The initial file version", "The previous higher checkpoint (week/month/quarter)",
          "The previous higher checkpoint (max distance: month)", "The previous higher checkpoint (max distance: week)",
          "The closest preceding checkpoint"},
         1);
  EndRow();
  Box("cbAllAgainstCheckpoint", "Build all incremental images against the preceding checkpoint (uses more space)");
  Row(); Box("cbRemoveOldIncrementals", "Remove unneeded incrementals older than");
  EditW("edRemoveIncrementalsOlderThanDays", "365", "days");
  // The middle entry, "Thin out dynamically", is selected at first, between keeping the
  // checkpoints and removing them.
  ComboW("cbRemoveCheckpoints", {"Keep all checkpoints", "Thin out dynamically", "Remove unneeded CPs"}, 1); EndRow();
  // The field is created without a label, so hiding the box and the field leaves nothing behind in
  // the row. A label passed to EditW would stay visible.
  Row(); Hidden(Box("cbCompleteCopyIf", "Perform a complete copy if more than")); Hidden(EditW("edCompleteCopyThreshold", "70"));
  EndRow();
  Box("cbKeepOnlyXIfAllBlocksChange", "If all blocks in a file change, keep only the number of versions from Versioning tab");
  EndPage();
  // 18 More (versioning).
  StartPage(18);
  Box("cbRemoveParenthesizedVersions", "Remove parenthesized version numbers before extension on right side: file(2).ext");
  Box("cbDoNotDemangleLeft", "Do Not Decode Left-Hand Filenames When Building The File List");
  Box("cbDoNotDemangleRight", "Do Not Decode Right-Hand Filenames When Building The File List");
  Box("cbRemove12Versioning",
      "Remove the versioning tags -1 and -2 and rename such files immediately while building the file list");
  Box("cbCleanUpVersions", "Clean up all older versions based on the specified number to keep");
  Text("(If unchecked, the limit is enforced only for files that are copied)");
  Box("cbUTC", "Files Backed Up With V4 Used UTC/GMT (World Time) For Encoding (Like V5)");
  EndPage();
  // 19 Job-Related Settings.
  StartPage(19);
  Box("cbCheckFreeSpace", "Check Free Space Before Copying", true);
  Box("cbOverrideEmail", "Override Email Settings...");
  Box("cbExecute", "Execute command or script before / after...");
  Box("cbNetworkConnections", "Mount Network Volumes...");
  Box("cbRunAsUser", "Run As User...");
  Hidden(Box("cbExternalCopying", "Use external copying tool..."));
  // The introducing text is hidden along with the two boxes that follow, otherwise it would stand
  // alone in the row.
  Row(); Hidden(Text("For This Profile, Use Unattended Mode:"));
  {
    auto* B = Box("cbUA_WhenScheduled", "When Running Scheduled", true);
    Hidden(B);
  }
  Hidden(Box("cbUnattended", "Always")); EndRow();
  Hidden(Box("cbVolumeLabel", "Verify volume name on the right-hand side."));
  Hidden(Box("cbUseCheckboxesInPreview", "Show Checkboxes In Preview"));
  EndPage();
  // 20 Comparison.
  StartPage(20);
  Group("When Size Is Identical");
  // The two tolerances are separate: a box with its own limit in seconds for small differences,
  // and another with a limit in hours for shifts by exact hours.
  Row(); Box("cbIgnore2Secs", "Ignore Small Time Differences", true); EditW("edMaxSeconds", "2", "max. seconds", 40); EndRow();
  Row(); Box("cbIgnore1Hour", "Ignore Exact Hour Time Differences", true); EditW("edMaxHours", "1", "max. hours", 40); EndRow();
  Box("cbIgnoreSeconds", "Ignore Seconds");
  Box("cbIgnoreTimestamp", "Ignore Timestamp Altogether");
  EndGroup();
  Text("What should be done with files that have the same timestamp but different sizes?");
  // The constructor refuses to go on with fewer than four items here. Because the profile keeps
  // the index, a new item belongs at the end of the list; one put in front would turn a stored 1
  // from "Copy Left To Right" into another action.
  RadioGroup("rgWhenSizeIsDifferentDo", "When Size Is Different",
             {"Ask", "Copy Left To Right", "Copy Right To Left", "Copy Larger File"}, 0);
  EndPage();
  // 21 More (comparison).
  StartPage(21);
  Box("cbAlwaysCopy", "Always copy the files, even if timestamp unchanged");
  Box("cbBinaryComparison", "Binary Comparison Of Existing Files While Building the File List (SLOW)");
  // Whether these two boxes are available depends on cbBinaryComparison on this page and on
  // cbVerifyAfterCopy on the Files page. cbVerifyAfterCopyClick is connected to both.
  Row(); Text("Use Remotely Generated MD5 Checksums  On:"); Box("cbRemoteMD5VerificationLeft", "Left Side");
  Box("cbRemoteMD5VerificationRight", "Right Side"); EndRow();
  Row(); Box("cbAttributeComparison", "Compare Attributes"); Box("cbExtendedAttributes", "With Extended Attributes"); EndRow();
  Row(); Box("cbComparePermissions", "Compare Permissions"); Box("cbCompareACLs", "With ACLs"); EndRow();
  Box("cbEnforceHardLinks", "Enforce Hard Links");
  Box("cbAdjustCase", "Case Sensitivity: Adjust At Destination");
  Box("cbAdjustFolderTimes", "Adjust Folder Timestamps");
  // The braces let the button be created in the middle of the row without its variable reaching
  // the rest of the method.
  Row(); Box("cbVerifyResults", "Verify Sync Statistics After Completion"); {
    auto* B = new QPushButton(L("Show statistics now"), PageW);
    Reg(B, "btVerifyNow");
    Place(B);
  } EndRow();
  EndPage();
  // 22 Attended Mode.
  StartPage(22);
  Group("Warnings in Attended Mode");
  Box("cbWarnMoving", "Warn If Moving Files (Deleting From Source)", true);
  Text("When not keeping multiple backup versions:");
  Box("cbWarnReadOnly", "Warn Before Overwriting Read-Only Files", true);
  Box("cbWarnLarger", "Warn Before Overwriting Larger Files With Smaller Ones", true);
  Text("In Exact Mirror Mode, or When Manually Specified:");
  Box("cbWarnNewer", "Warn Before Overwriting Newer Files With Older Ones", true);
  Box("cbWarnDeletions", "Warn Before Deleting Files ", true);
  EndGroup();
  EndPage();
  // 23 Special Safety.
  StartPage(23);
  // The box and its percentage are stored in members as well as by name. The number in the field
  // is a percentage of one side's files, as the label behind it says.
  Row(); cbWarnDeleting = Box("cbWarnDeleting", "Warn If Deleting More Files Than", true);
  edWarnDeleting = EditW("edWarnDeleting", "10", "% From Either Left Or Right Side", 40); EndRow();
  Box("cbWarnDeletingFolder", "Warn If Deleting All Files In Any (Sub-)Folder", true);
  Row(); Box("cbWarnDeletingFolderPerc", "Warn If Deleting More Than", true);
  EditW("edWarnDeletingFolderPerc", "40", "% Of The Files From Any (Sub-)Folder", 40); EndRow();
  {
    // The label detects the tags by itself and shows the anchor as a link. It is registered under
    // a name so that a handler can be attached to it.
    auto* H = new QLabel(L("Note: for unattended mode, these settings can be deactivated separately <br>on the "
                           "<a href=\"1\">Unattended Mode</a> tab sheet."),
                         PageW);
    Reg(H, "lbSpecialSafetyHint");
    Place(H);
  }
  EndPage();
  // 24 Unattended Mode.
  StartPage(24);
  Text("If your profile runs in unattended mode, you need to \nconfirm the allowed actions on this tab sheet.");
  Box("cbUA_OverwriteReadOnly", "Overwrite Read-Only Files", true);
  Box("cbUA_OverwriteLarger", "Overwrite Larger Files With Smaller Ones If File Dates Require It", true);
  Box("cbUA_OverwriteNewer", "Newer Files May Be Overwritten If Necessary");
  // Deleting starts as not allowed, unlike the first two permissions. The 90 beside it is already
  // filled in for the moment the box is ticked.
  Row(); Box("cbUA_DeleteFiles", "File Deletion Allowed, Maximum");
  EditW("edMaxDelete", "90", "% Of The Files From Either Side", 40); EndRow();
  Box("cbUnattendedSpecialWarnings", "Enable Special Safety Warnings From Special Safety Tab Sheet", true);
  EndPage();
  // 25 Zipping.
  StartPage(25);
  Box("cbCompressIndividually", "ZIP Each File Individually (when copying left to right)");
  Row(); Box("cbUseZIPPackages", "Use ZIP Packages (many files per ZIP archive)...");
  {
    auto* B = new QPushButton(L("Edit ZIP Package Settings..."), PageW);
    Reg(B, "btZIPPackageSettings");
    Place(B);
  } EndRow();
  Box("cbZipDirectlyToDest", "Zip directly to destination");
  // The box and the field are both kept as members, and the field stays disabled until the limit
  // is ticked.
  Row(); cbLimitZipSize = Box("cbLimitZipSize", "Limit Zip File Size To"); edMaxZipSize = EditW("edMaxZipSize", "5M");
  Disabled(edMaxZipSize); EndRow();
  Box("cbUnzipAll", "Unzip all ZIP files");
  EndPage();
  // 26 Encryption.
  StartPage(26);
  // The method list can be changed at once, while the two password fields below start disabled.
  Row(); cbEncryption = Box("cbEncryption", "Encrypt Files Copied Left to Right:");
  cbEncryptionMethod = ComboW("cbEncryptionMethod",
                              {"ZIP-Compatible AES (256 bit)", "ZIP-Compatible AES (192 bit)", "ZIP-Compatible AES (128 bit)",
                               "Classic ZIP Password", "Legacy AES (256 bit)", "Legacy Triple-DES (128 bit)"},
                              0);
  EndRow();
  Box("cbDecryptR2L", "Decrypt Files Copied Right to Left", true);
  Row(); Text("Password Phrase:"); edEncryptionPassword = EditW("edEncryptionPassword", "", nullptr, 220); EndRow();
  Row(); Text("Confirm:"); edConfirm = EditW("edConfirm", "", nullptr, 220); EndRow();
  Disabled(edEncryptionPassword);
  Disabled(edConfirm);
  // Password mode hides the characters on the screen, but text() still returns what was typed, so
  // the two entries can be compared.
  edEncryptionPassword->setEchoMode(QLineEdit::Password);
  edConfirm->setEchoMode(QLineEdit::Password);
  EndPage();
  // 27 Information.
  StartPage(27);
  // Unlike Text, this registers the label under a name and leaves word wrap off.
  auto Caption = [&](const char* Name, const char* Text0) {
    auto* T = new QLabel(L(Text0), PageW);
    Reg(T, Name);
    Place(T);
    return T;
  };
  lbLastRun = Caption("lbLastRun", "Last Run:");
  // The result labels start empty and stand directly below their headings. They are kept as
  // members so that their text can be set later.
  lbLastRunResult = Caption("lbLastRunResult", "");
  lbLastSuccess = Caption("lbLastSuccess", "Last Success:");
  lbLastSuccessResult = Caption("lbLastSuccessResult", "");
  Row();
  // Each pair holds the name of a button and its caption. Both buttons are registered under their
  // names and share one row.
  for (const auto& [Name, Text0] : {std::pair{"btShowSummary", "Show Profile Details..."}, std::pair{"btShowLogs", "Show Log Files..."}}) {
    auto* B = new QPushButton(L(Text0), PageW);
    Reg(B, Name);
    Place(B);
  }
  EndRow();
  // This ends page 27, the one CategoryPages falls back to, so it has to stay at that number.
  EndPage();
}
