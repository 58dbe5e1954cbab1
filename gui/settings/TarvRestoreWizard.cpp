// The restore wizard's pages, their checks and the restore run. The run goes
// through the run engine (tProfile::Run): packages are unpacked by the package
// restore, the backup's database is opened read-only and never created.
#include "gui/settings/TarvRestoreWizard.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_pathvars.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "engine/database/SyncIBODatabase.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "gui/ElControls.h"
#include "gui/NxMacControls.h"  // QtDisplayFormat
#include "gui/QtMainThread.h"
#include "gui/main/TarvMainFormCommon.h"
#include "gui/profile/SyncFTP.h"
#include "gui/settings/TarvAbout.h"

namespace {

// Serves two places: the text of the SoftException thrown by LoadAndReverseProfile, and the red
// label on the first page. Execute shows it for any exception of the load, so the page gives this
// text even when another reason ended the load.
const char16_t kCannotReverse[] =
    u"The selected profile cannot be reversed. Click Next to create a new profile or Cancel to select a different "
    u"profile.";
// Label text for an Execute call with an empty name; the wizard then starts with a blank profile
// instead of stopping.
const char kNoProfile[] =
    "You have not selected any profile to restore. Click Next to create a new profile or Cancel to select a profile.";
// The plain HTTP kind can only be read, never written to.
constexpr int32_t kPlainHttpProtocol = 7;
// 64 * 1024 * 1024 * 1024 bytes. RunRestore hands it to SizeTextToBytes along with the text of the
// maximum size field.
constexpr int64_t kDefaultMaxSize = 68719476736LL;  // 64 GiB

// One wizard page: Name becomes the widget's object name, Caption its window title and Step the
// bold headline above the pages.
struct TStep {
  const char* Name;
  const char* Caption;
  const char* Step;
};
// The position in this table is the page index everywhere: the constructor adds the pages in this
// order and SetPageButtons looks up the headline with ActivePage(). A new or moved entry needs the
// same change in the constructor's Pages array and in the fixed page numbers 0, 1 and 4 used
// below.
const TStep kSteps[] = {
    {"tsFirst", "Profile", "Step 1 of 5: Which Profile To Restore"},
    {"tsSource", "Source", "Step 2 of 5: Specify Location of Backup"},
    {"tsDatabase", "Use Backup Database", "Step 3 of 5: Use Backup Database?"},
    {"tsFilters", "Filters", "Step 4 of 5: Specify Target Date and Filters"},
    {"tsDest", "Destination", "Step 5 of 5: Destination Settings"},
    {"tsFolderSelection", "Folder Selection", "Step 4 of 6: Folder Selection"},
};

template <class T>
T* Named(T* W, const char* Name) {
  // Returns the widget it was given, so creating, naming and assigning fit into one expression.
  // The Qt parent passed at creation stays the owner.
  W->setObjectName(QString::fromLatin1(Name));
  return W;
}

QLabel* Label(QWidget* Parent, const char* Name, const QString& Text) {
  auto* L = Named(new QLabel(Text, Parent), Name);
  L->setWordWrap(true);
  return L;
}

// The day part only, at midnight. RunRestore adds TimeOfDay to get a moment, or a fraction of a
// day to reach the end of the day.
TDateTime WholeDays(const QDate& D) { return EncodeDate(D.year(), D.month(), D.day()); }
// Milliseconds are dropped, so a time read from the control counts from the start of its second.
TDateTime TimeOfDay(const QTime& T) { return EncodeTime(T.hour(), T.minute(), T.second(), 0); }
// A wide text without its tab characters.
WideString WithoutTabs(const QString& S) {
  WideString W = Wide(S);
  // Tabs are removed and not replaced by a blank: "*.doc", a tab and ";*.txt" become
  // "*.doc;*.txt". Line breaks stay in the text.
  std::erase(W, u'\t');
  return W;
}

}  // namespace

// Builds every page once and connects the handlers; no profile is loaded here. Execute must run
// before the controls mean anything, because it creates RestoreProfile and fills the paths and
// masks. The widgets belong to their Qt parents, so the members are plain pointers.
TFRestoreWizard::TFRestoreWizard(TFSyncMainCommon& Main, QWidget* Parent) : TNxDialog(Parent), main_(Main) {
  setObjectName(QStringLiteral("FRestoreWizard"));
  setWindowTitle(QStringLiteral("Restore Wizard"));
  auto* Layout = new QVBoxLayout(this);
  lbStep = Named(new QLabel(this), "lbStep");
  QFont Bold = lbStep->font();
  Bold.setBold(true);
  lbStep->setFont(Bold);
  Layout->addWidget(lbStep);
  pcRestore = Named(new QStackedWidget(this), "pcRestore");
  Layout->addWidget(pcRestore, 1);
  // Addresses of the page members, in the order of kSteps. The loop stores each new page through
  // its pointer, and the order of addWidget gives the page its index in the stack.
  QWidget** Pages[] = {&tsFirst, &tsSource, &tsDatabase, &tsFilters, &tsDest, &tsFolderSelection};
  for (size_t I = 0; I < std::size(Pages); ++I) {
    *Pages[I] = Named(new QWidget(pcRestore), kSteps[I].Name);
    (*Pages[I])->setWindowTitle(QString::fromLatin1(kSteps[I].Caption));
    pcRestore->addWidget(*Pages[I]);
  }
  // Needs a box that already has a layout, which the Group helper below sets; a box without one
  // would give a null layout() here.
  auto Radio = [](QGroupBox* Box, QButtonGroup* Group, const char* Name, const QString& Text) {
    auto* R = Named(new QRadioButton(Text, Box), Name);
    Box->layout()->addWidget(R);
    Group->addButton(R);
    return R;
  };
  auto Group = [](QWidget* Parent, const char* Name, const char* Title) {
    auto* G = Named(new QGroupBox(QString::fromLatin1(Title), Parent), Name);
    new QVBoxLayout(G);
    return G;
  };

  // Page 0: which profile.
  {
    auto* L = new QVBoxLayout(tsFirst);
    L->addWidget(Label(tsFirst, "lbExplanation",
                       QStringLiteral("This wizard restores files from a backup made by one of your profiles. It "
                                      "reverses the profile: the backup becomes the source and the folder that was "
                                      "backed up the destination.")));
    lbHowToRestore = Label(tsFirst, "lbHowToRestore", QStringLiteral("Please select how to restore your data:"));
    L->addWidget(lbHowToRestore);
    rgProfileMode = Group(tsFirst, "rgProfileMode", "");
    auto* G = new QButtonGroup(rgProfileMode);
    // The text in brackets is a placeholder; Execute puts the profile's name there once the
    // profile has loaded.
    rbProfileModeUse = Radio(rgProfileMode, G, "rbProfileModeUse", QStringLiteral("Use the selected profile (xxxxxx)"));
    rbProfileModeNew = Radio(rgProfileMode, G, "rbProfileModeNew",
                             QStringLiteral("Create a new profile from scratch in order to restore the files."));
    rbProfileModeUse->setChecked(true);
    // idClicked comes from a click by the user and not from setChecked, so the choices Execute
    // sets do not pass here. Clearing ModeApplied makes pcRestoreChange apply the new choice the
    // next time page 0 is left.
    connect(G, &QButtonGroup::idClicked, this, [this](int) { ModeApplied = false; });
    L->addWidget(rgProfileMode);
    lbNoReverseError = Label(tsFirst, "lbNoReverseError", QString());
    lbNoReverseError->hide();
    L->addWidget(lbNoReverseError);
    lbOriginalBackupLocation = Label(tsFirst, "lbOriginalBackupLocation", QStringLiteral("Original Backup Location:"));
    L->addWidget(lbOriginalBackupLocation);
    L->addStretch(1);
  }
  // Page 1: the backup's location.
  {
    auto* L = new QVBoxLayout(tsSource);
    L->addWidget(Label(tsSource, "lbSourcePath", QStringLiteral("Source Path (Location of Backup):")));
    edSourcePath = Named(new QLineEdit(tsSource), "edSourcePath");
    // The limit holds for setText as well: Qt cuts a longer path that the program puts into the
    // field.
    edSourcePath->setMaxLength(255);
    L->addWidget(edSourcePath);
    auto* Row = new QHBoxLayout;
    btBrowseSource = Named(new QPushButton(QStringLiteral(" Browse..."), tsSource), "btBrowseSource");
    btInternetSource = Named(new QPushButton(QStringLiteral(" Internet..."), tsSource), "btInternetSource");
    Row->addWidget(btBrowseSource);
    Row->addWidget(btInternetSource);
    Row->addStretch(1);
    L->addLayout(Row);
    // No destination-type list in this program: the box stays hidden.
    cbDestinationType = Named(new QComboBox(tsSource), "cbDestinationType");
    cbDestinationType->hide();
    L->addWidget(cbDestinationType);
    L->addStretch(1);
    connect(btBrowseSource, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { btBrowseSourceClick(); }, "btBrowseSourceClick"); });
    connect(btInternetSource, &QPushButton::clicked, this, [this] {
      RunGuarded(
          [this] {
            // False means the call comes from the Internet button and not from Browse; the flag is
            // handed on to the settings dialog.
            EditSourceInternetSettings(false);
            edSourcePath->setFocus();
          },
          "btInternetSourceClick");
    });
  }
  // Page 2: the backup database.
  {
    auto* L = new QVBoxLayout(tsDatabase);
    ElLabel4 = Label(tsDatabase, "ElLabel4",
                     QStringLiteral("The backup database lists the files of the backup as they were recorded by the "
                                    "backup runs. Using it is fast; re-scanning the backup shows every file that "
                                    "is really there."));
    ElLabel5 = Label(tsDatabase, "ElLabel5", QStringLiteral("Would you like to use the backup database?"));
    rgUseCache = Group(tsDatabase, "rgUseCache", "");
    auto* G = new QButtonGroup(rgUseCache);
    rbUseCacheYes =
        Radio(rgUseCache, G, "rbUseCacheYes", QStringLiteral("Yes, use the backup database as a source for the file list."));
    rbUseCacheNo = Radio(rgUseCache, G, "rbUseCacheNo",
                         QStringLiteral("No, re-scan the complete backup to ensure that all available files are shown."));
    // Yes is only a preset. RunRestore counts it when a database with content was found and the
    // question was not hidden.
    rbUseCacheYes->setChecked(true);
    lbNoDatabaseFound = Label(tsDatabase, "lbNoDatabaseFound",
                              QStringLiteral("No backup database was found for this profile. The complete backup "
                                             "will be scanned."));
    // All four go into the layout, but they are not seen together: pcRestoreChange shows either
    // the first three or the note that no database was found.
    for (QWidget* W : {static_cast<QWidget*>(ElLabel4), static_cast<QWidget*>(ElLabel5),
                       static_cast<QWidget*>(rgUseCache), static_cast<QWidget*>(lbNoDatabaseFound)})
      L->addWidget(W);
    L->addStretch(1);
  }
  // Page 3: target date and filters.
  {
    auto* L = new QVBoxLayout(tsFilters);
    // The group gives both buttons one signal. A change of choice toggles two buttons, so the
    // handler runs twice; it only reads the current state, which makes the second run harmless.
    auto* G = new QButtonGroup(tsFilters);
    rbRestoreLatest = Named(
        new QRadioButton(QStringLiteral("Restore the latest versions of the files found in the backup"), tsFilters),
        "rbRestoreLatest");
    rbRestoreEarlier = Named(new QRadioButton(QStringLiteral("Restore file versions from an earlier date and time (if "
                                                             "available in the backup):"),
                                              tsFilters),
                             "rbRestoreEarlier");
    G->addButton(rbRestoreLatest);
    G->addButton(rbRestoreEarlier);
    rbRestoreLatest->setChecked(true);
    L->addWidget(rbRestoreLatest);
    L->addWidget(rbRestoreEarlier);
    auto* When = new QHBoxLayout;
    dtTargetDate = Named(new QDateEdit(QDate::currentDate(), tsFilters), "dtTargetDate");
    dtTargetDate->setCalendarPopup(true);
    dtTargetDate->setDisplayFormat(QtDisplayFormat(DefaultFormatSettings().ShortDateFormat));
    dtTargetTime = Named(new QTimeEdit(QTime::currentTime(), tsFilters), "dtTargetTime");
    dtTargetTime->setDisplayFormat(QtDisplayFormat(DefaultFormatSettings().LongTimeFormat));
    When->addWidget(dtTargetDate);
    When->addWidget(dtTargetTime);
    When->addStretch(1);
    L->addLayout(When);
    connect(G, &QButtonGroup::buttonToggled, this,
            [this](QAbstractButton*, bool) { RunGuarded([this] { rbRestoreLatestClick(); }, "rbRestoreLatestClick"); });
    cbFilters = Named(new QCheckBox(QStringLiteral("Use Filters"), tsFilters), "cbFilters");
    L->addWidget(cbFilters);
    gbFilters = Named(new QGroupBox(QStringLiteral(" Filters "), tsFilters), "gbFilters");
    auto* F = new QGridLayout(gbFilters);
    F->addWidget(Label(gbFilters, "lbFileMasks", QStringLiteral("File Masks to restore (empty means all)")), 0, 0, 1, 3);
    // Execute replaces this text before the dialog opens, either with the profile's own masks or
    // with nothing for a blank profile.
    edFileMasks = Named(new QPlainTextEdit(QStringLiteral("(all)"), gbFilters), "edFileMasks");
    F->addWidget(edFileMasks, 1, 0, 1, 3);
    F->addWidget(Label(gbFilters, "lbExcludeMasks", QStringLiteral("File Masks to exclude")), 0, 3, 1, 3);
    edExcludeMasks = Named(new QPlainTextEdit(gbFilters), "edExcludeMasks");
    F->addWidget(edExcludeMasks, 1, 3, 1, 3);
    cbFilterSizes = Named(new QCheckBox(QStringLiteral("Constrain File Sizes:"), gbFilters), "cbFilterSizes");
    F->addWidget(cbFilterSizes, 2, 0);
    lbMinSize = Label(gbFilters, "lbMinSize", QStringLiteral("min."));
    edMinSize = Named(new QLineEdit(QStringLiteral("0"), gbFilters), "edMinSize");
    lbMinBytes = Label(gbFilters, "lbMinBytes", QStringLiteral("Bytes"));
    lbMaxSize = Label(gbFilters, "lbMaxSize", QStringLiteral("max."));
    edMaxSize = Named(new QLineEdit(QStringLiteral("64G"), gbFilters), "edMaxSize");
    lbMaxBytes = Label(gbFilters, "lbMaxBytes", QStringLiteral("Bytes"));
    F->addWidget(lbMinSize, 2, 1);
    F->addWidget(edMinSize, 2, 2);
    F->addWidget(lbMinBytes, 2, 3);
    F->addWidget(lbMaxSize, 3, 1);
    F->addWidget(edMaxSize, 3, 2);
    F->addWidget(lbMaxBytes, 3, 3);
    cbFilterTimestamps =
        Named(new QCheckBox(QStringLiteral("Constrain Timestamps"), gbFilters), "cbFilterTimestamps");
    F->addWidget(cbFilterTimestamps, 4, 0);
    lbMinDate = Label(gbFilters, "lbMinDate", QStringLiteral("min."));
    // The preset range is the last year up to today; it takes effect only when both the filters
    // and the timestamp limit are checked.
    dtMinDate = Named(new QDateEdit(QDate::currentDate().addYears(-1), gbFilters), "dtMinDate");
    lbMaxDate = Label(gbFilters, "lbMaxDate", QStringLiteral("max."));
    dtMaxDate = Named(new QDateEdit(QDate::currentDate(), gbFilters), "dtMaxDate");
    for (QDateEdit* Edit : {dtMinDate, dtMaxDate})
      Edit->setDisplayFormat(QtDisplayFormat(DefaultFormatSettings().ShortDateFormat));
    F->addWidget(lbMinDate, 4, 1);
    F->addWidget(dtMinDate, 4, 2);
    F->addWidget(lbMaxDate, 5, 1);
    F->addWidget(dtMaxDate, 5, 2);
    L->addWidget(gbFilters);
    L->addStretch(1);
    connect(cbFilters, &QCheckBox::toggled, this, [this] { RunGuarded([this] { cbFiltersClick(); }, "cbFiltersClick"); });
    connect(cbFilterSizes, &QCheckBox::toggled, this,
            [this] { RunGuarded([this] { cbFilterSizesClick(); }, "cbFilterSizesClick"); });
    connect(cbFilterTimestamps, &QCheckBox::toggled, this,
            [this] { RunGuarded([this] { cbFilterTimestampsClick(); }, "cbFilterTimestampsClick"); });
  }
  // Page 4: the destination.
  {
    auto* L = new QVBoxLayout(tsDest);
    L->addWidget(Label(tsDest, "lbDestPath", QStringLiteral("Destination Path:")));
    edDestPath = Named(new QLineEdit(tsDest), "edDestPath");
    edDestPath->setMaxLength(255);
    L->addWidget(edDestPath);
    auto* Row = new QHBoxLayout;
    btBrowse = Named(new QPushButton(QStringLiteral(" Browse..."), tsDest), "btBrowse");
    btInternet = Named(new QPushButton(QStringLiteral(" Internet..."), tsDest), "btInternet");
    Row->addWidget(btBrowse);
    Row->addWidget(btInternet);
    Row->addStretch(1);
    L->addLayout(Row);
    auto* Save = new QHBoxLayout;
    cbSaveSettings = Named(new QCheckBox(QStringLiteral("Save Settings As a Profile Named:"), tsDest), "cbSaveSettings");
    edProfileName = Named(new QLineEdit(tsDest), "edProfileName");
    Save->addWidget(cbSaveSettings);
    Save->addWidget(edProfileName, 1);
    L->addLayout(Save);
    cbAutoSelect = Named(
        new QCheckBox(QStringLiteral("Auto-Select All Apropriate Files (Shows Preview With Pre-Selected Checkmarks)"),
                      tsDest),
        "cbAutoSelect");
    L->addWidget(cbAutoSelect);
    rgReplaceFiles = Group(tsDest, "rgReplaceFiles", " If a file to be restored already exists:  ");
    auto* G = new QButtonGroup(rgReplaceFiles);
    rbReplaceNone = Radio(rgReplaceFiles, G, "rbReplaceNone", QStringLiteral("Do not replace any files"));
    rbReplaceOlder = Radio(rgReplaceFiles, G, "rbReplaceOlder",
                           QStringLiteral("Replace older files with newer ones from the backup only"));
    rbReplaceAll = Radio(rgReplaceFiles, G, "rbReplaceAll",
                         QStringLiteral("Overwrite all files with those from the backup, even if the restored files "
                                        "are older"));
    // The middle choice is preset: files missing at the destination are restored and older ones
    // replaced, while newer ones stay.
    rbReplaceOlder->setChecked(true);
    L->addWidget(rgReplaceFiles);
    L->addStretch(1);
    connect(btBrowse, &QPushButton::clicked, this, [this] { RunGuarded([this] { btBrowseClick(); }, "btBrowseClick"); });
    connect(btInternet, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { EditDestinationInternetSettings(false); }, "btInternetClick"); });
    connect(cbSaveSettings, &QCheckBox::toggled, this,
            [this] { RunGuarded([this] { cbSaveSettingsClick(); }, "cbSaveSettingsClick"); });
    connect(cbAutoSelect, &QCheckBox::toggled, this,
            [this] { RunGuarded([this] { cbAutoSelectClick(); }, "cbAutoSelectClick"); });
  }
  // Page 5: never shown; its box stays disabled, so no folder is pre-selected.
  {
    auto* L = new QVBoxLayout(tsFolderSelection);
    cbSelectFolders = Named(new QCheckBox(QStringLiteral("Pre-Select Folders Now   (this will be available in a future "
                                                         "release)"),
                                          tsFolderSelection),
                            "cbSelectFolders");
    cbSelectFolders->setEnabled(false);
    L->addWidget(cbSelectFolders);
  }

  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  btPrev = Named(new QPushButton(QStringLiteral("<< Prev"), this), "btPrev");
  btNext = Named(new QPushButton(QStringLiteral("Next >>"), this), "btNext");
  btEasyRunNow = Named(new QPushButton(QStringLiteral("Show Available Files"), this), "btEasyRunNow");
  btCancel = Named(new QPushButton(QStringLiteral("&Cancel"), this), "btCancel");
  for (QPushButton* B : {btPrev, btNext, btEasyRunNow, btCancel}) {
    // Push buttons in a QDialog are auto-default by Qt's rules, so Enter could press whichever has
    // the focus. With that off, SetPageButtons alone decides which button Enter presses.
    B->setAutoDefault(false);
    Buttons->addWidget(B);
  }
  Layout->addLayout(Buttons);
  connect(btPrev, &QPushButton::clicked, this, [this] { RunGuarded([this] { btPrevClick(); }, "btPrevClick"); });
  connect(btNext, &QPushButton::clicked, this, [this] { RunGuarded([this] { btNextClick(); }, "btNextClick"); });
  // Accepting only ends exec(); the restore itself starts afterwards in Execute, when the dialog
  // is no longer shown.
  connect(btEasyRunNow, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  // FormCreate: the first page.
  pcRestore->setCurrentIndex(0);
  SetPageButtons();
}

TFRestoreWizard::~TFRestoreWizard() = default;

// A reference into RestoreProfile, so the profile must exist and the reference ends with it.
// SourceIsRight picks the side and must be set before the first call after a load.
TFTPSettings& TFRestoreWizard::SourceSettings() {
  return SourceIsRight ? RestoreProfile->RightFTPSettings : RestoreProfile->LeftFTPSettings;
}
// The opposite side of SourceSettings, under the same conditions. LoadAndReverseProfile uses it
// for the protocol check, after it has set SourceIsRight.
TFTPSettings& TFRestoreWizard::DestinationSettings() {
  return SourceIsRight ? RestoreProfile->LeftFTPSettings : RestoreProfile->RightFTPSettings;
}

// Runs for each showing, so also when Execute opens the dialog again after a failed run.
void TFRestoreWizard::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  RunGuarded([this] { FormShow(); }, "FormShow");
}

void TFRestoreWizard::FormShow() {
  // toggled is emitted only on a change, so the handlers are called directly to bring the
  // dependent controls in line with boxes that keep their state. On a return after a failed run,
  // the save box is cleared and auto-select checked again, while paths, filters and the replace
  // choice stay as the user left them.
  rbRestoreLatestClick();
  cbFilterSizesClick();
  cbFilterTimestampsClick();
  cbFiltersClick();
  // With a read-only configuration no profile can be saved, so the box is disabled. RunRestore
  // asks for isEnabled() too and thus ignores a check mark left in a disabled box.
  cbSaveSettings->setEnabled(!ConfigReadOnly.load());
  if (cbSaveSettings->isEnabled()) cbSaveSettings->setChecked(false);
  cbSaveSettingsClick();
  cbAutoSelect->setChecked(true);
  cbAutoSelectClick();
}

void TFRestoreWizard::SetPageButtons() {
  // Page is an index into kSteps. Page 0 has no way back, and page 4 offers "Show Available Files"
  // in place of Next; the default button moves with them, so Enter goes on to the next page or
  // starts the run.
  const int32_t Page = ActivePage();
  lbStep->setText(QString::fromLatin1(kSteps[Page].Step));
  btPrev->setVisible(Page > 0);
  btNext->setVisible(Page < 4);
  btEasyRunNow->setVisible(Page == 4);
  btEasyRunNow->setDefault(Page == 4);
  btNext->setDefault(Page < 4);
}

// ---- loading ----------------------------------------------------------------------------

void TFRestoreWizard::LoadAndReverseProfile(const WideString& Name) {
  // The stored profile is read into a new object and reversed there, so the stored settings stay
  // as they are. On failure RestoreProfile is empty and an exception leaves the method; both
  // callers catch it and go on with CreateBlankProfile.
  RestoreProfile = main_.NewProfileObject();
  tProfile& P = *RestoreProfile;
  P.Name = Name;
  // Set apart from Name because RunRestore later clears or changes Name, while the file list
  // database must still be found under the name of the backup profile.
  P.NameForDatabase = Name;
  if (!P.ReadFromReg(false)) {
    RestoreProfile.reset();
    throw SoftException(WideToUtf8(kCannotReverse));
  }
  WideString Source, Dest;
  // The test looks at LeftToRight alone, so a profile with both directions set comes here as well.
  // Afterwards exactly one direction is set, and RunRestore relies on this to choose the sides.
  if (P.LeftToRight) {
    // The right side holds the backup (also of a two-way profile).
    SplitURLCredentials(TrimWhiteW(P.RightPath), Source, SourceCredentials);
    // The first $LEFTPATH in the backup path is replaced by the profile's left path. With
    // "/backup$LEFTPATH" and "/home/docs" the source becomes "/backup/home/docs". The 9 is the
    // length of the placeholder, with its dollar sign.
    const size_t At = Source.find(u"$LEFTPATH");
    if (At != WideString::npos) Source.replace(At, 9, P.LeftPath);
    SourceRoot.clear();
    SplitURLCredentials(TrimWhiteW(P.LeftPath), Dest, DestinationCredentials);
    // From here on SourceSettings means the right side and DestinationSettings the left one.
    SourceIsRight = true;
    P.LeftToRight = false;
    P.RightToLeft = true;
    // An earlier load may have disabled this choice, so it is enabled again.
    rbRestoreEarlier->setEnabled(true);
  } else {
    cbDestinationType->hide();
    SplitURLCredentials(TrimWhiteW(P.LeftPath), Source, SourceCredentials);
    // The mirror case: the left side is the backup, and the placeholder for the right path is 10
    // characters long.
    const size_t At = Source.find(u"$RIGHTPATH");
    if (At != WideString::npos) Source.replace(At, 10, P.RightPath);
    SplitURLCredentials(TrimWhiteW(P.RightPath), Dest, DestinationCredentials);
    SourceIsRight = false;
    P.LeftToRight = true;
    P.RightToLeft = false;
    // Earlier versions are kept on the right side only.
    rbRestoreEarlier->setEnabled(false);
    // A disabled radio button can stay checked, and RunRestore reads its check mark; selecting the
    // other one clears it.
    rbRestoreLatest->setChecked(true);
  }
  edSourcePath->setText(QStr(Source));
  edDestPath->setText(QStr(Dest));
  // Kept so that RunRestore can tell whether the user chose another destination than the folder
  // that was backed up.
  ProposedDestination = Dest;
  P.Subfolders = true;
  P.UseSubfolderSelection = false;
  // The masks of the backup are only a proposal: they count if "Use Filters" is checked, otherwise
  // RunRestore clears them in the profile.
  edFileMasks->setPlainText(QStr(P.FileMasks));
  edExcludeMasks->setPlainText(QStr(P.ExcludeFileMasks));
  // A backup can be read over plain HTTP, but reversing a profile that read from such a server
  // would make it the destination. The profile is dropped before the throw, so no half-reversed
  // one remains.
  if (IsRemotePath(Dest) && DestinationSettings().Protocol == kPlainHttpProtocol) {
    RestoreProfile.reset();
    throw SoftException(WideToUtf8(kCannotReverse));
  }
  P.CacheDestination = false;
  // The backup's database, only when it exists: it is never created here.
  HasDatabase = false;
  try {
    // OwnDatabase holds the object and FileListDatabase only points to it, so the two must be set
    // together and end together.
    if (P.FileListDatabase == nullptr) {
      P.OwnDatabase = std::make_unique<tIBOSyncDatabase>(&P);
      P.FileListDatabase = P.OwnDatabase.get();
    }
    if (P.OpenFileListDatabase(false, true, false, false, false, true)) {
      if (tSyncDatabase* DB = P.RunDatabase()) {
        // A database that opens but has no entries counts as none; the wizard then offers no
        // choice and the whole backup is scanned.
        HasDatabase = !DB->IsEmpty();
        if (HasDatabase) {
          // The slots and offsets from the profile's paths and its stored
          // base paths (copies: the profile keeps what it stores).
          WideString RecordedLeft = P.DBLeftBasePath, RecordedRight = P.DBRightBasePath;
          // This call comes before the offset is read below, since it works out the offsets for
          // both sides.
          DB->DetermineLeftRightVolumes(P.LeftPath, P.RightPath, RecordedLeft, RecordedRight, true);
          // The backup side: the right one of a backup made left to right.
          BackupOffset = SourceIsRight ? DB->RightPathOffset : DB->LeftPathOffset;
          // Path and offset are kept as a pair. RestoreBasePaths joins them after the dialog has
          // closed, when the source field may hold another path, so the path the backup was
          // recorded with must be remembered here.
          BackupOffsetPath = DisplayPath(SourceIsRight ? P.RightPath : P.LeftPath, false);
        }
        (void)DB->CloseDB(false, false, NowLocal());
      }
    }
  } catch (const std::exception&) {
    HasDatabase = false;  // an unreadable database is simply not used
  }
}

void TFRestoreWizard::CreateBlankProfile() {
  // The blank profile has the shape of a reversed one: the source is on the right and the run goes
  // right to left. Its Name is not set, which pcRestoreChange takes as the sign that a named
  // profile has to be loaded again.
  RestoreProfile = main_.NewProfileObject();
  tProfile& P = *RestoreProfile;
  P.RightToLeft = true;
  P.LeftToRight = false;
  // Credentials are held outside the path fields, so clearing the fields alone would carry the old
  // ones over to new paths.
  SourceCredentials.clear();
  DestinationCredentials.clear();
  edSourcePath->clear();
  edDestPath->clear();
  SourceIsRight = true;
  P.Subfolders = true;
  P.UseSubfolderSelection = false;
  edFileMasks->clear();
  edExcludeMasks->clear();
  HasDatabase = false;
  // A profile loaded before may have switched this off because its backup was on the left.
  rbRestoreEarlier->setEnabled(true);
}

bool TFRestoreWizard::Execute(const WideString& Name) {
  // Returns true only after a restore that succeeded; cancelling, or declining to go back after a
  // failure, gives false. A profile that cannot be reversed does not end the wizard: it goes on
  // with a blank one.
  ProfileName = Name;
  if (!Name.empty()) {
    // A proposal that differs from the original name, because RunRestore refuses that one: "Docs"
    // gives "Docs (restore)".
    edProfileName->setText(QStr(Name + u" (restore)"));
    try {
      LoadAndReverseProfile(Name);
      rbProfileModeUse->setText(QStr(u"Use the selected profile \"" + Name + u"\""));
      rbProfileModeUse->setChecked(true);
      rgProfileMode->show();
      lbHowToRestore->show();
      lbNoReverseError->hide();
    } catch (const std::exception&) {
      rbProfileModeNew->setChecked(true);
      // Hiding the box does more than tidy the page: pcRestoreChange reads the hidden state as the
      // choice of a new profile.
      rgProfileMode->hide();
      lbHowToRestore->hide();
      lbNoReverseError->setText(QStr(kCannotReverse));
      lbNoReverseError->setStyleSheet(QStringLiteral("color: #ff0000"));
      lbNoReverseError->show();
      CreateBlankProfile();
    }
    // Read from the field and not from the profile, so the credentials are not part of the text.
    // After a failed load the field is empty.
    lbOriginalBackupLocation->setText(QStr(u"Original backup path: " + DisplayPath(Wide(edSourcePath->text()))));
  } else {
    rbProfileModeNew->setChecked(true);
    rgProfileMode->hide();
    lbHowToRestore->hide();
    lbNoReverseError->setText(QString::fromLatin1(kNoProfile));
    lbNoReverseError->setStyleSheet(QStringLiteral("color: #800000"));
    lbNoReverseError->show();
    CreateBlankProfile();
  }
  // Set directly and not through GoToPage, so neither the page check nor the choice of the profile
  // mode runs before the dialog is shown.
  pcRestore->setCurrentIndex(0);
  SetPageButtons();
  // The radio buttons were set by the program, which does not clear the flag. Clearing it here
  // makes the first step off page 0 apply the choice.
  ModeApplied = false;
  // A failed run goes back to the last page on request; never on its own.
  while (exec() == QDialog::Accepted) {
    try {
      // Only success leaves the loop here. A false result and an exception both lead to the
      // question below; the exception's text is shown first.
      if (RunRestore()) return true;
    } catch (const std::exception& E) {
      UserMessage(E.what());
    }
    const WideString Log = RestoreProfile ? RestoreProfile->RunLogFileName : WideString();
    const WideString Result = RestoreProfile ? RestoreProfile->LastRunResult : WideString();
    WideString Question = u"The restore did not succeed";
    // The result of the run is added when there is one: "Aborted" gives "The restore did not
    // succeed: Aborted."
    if (!Result.empty()) Question += u": " + Result;
    Question += u".";
    if (!Log.empty()) Question += u"\n\nThe run log is " + Log + u".";
    Question += u"\n\nWould you like to go back to the wizard and change the settings?";
    if (!UserDecision(Question, true, false, true, -1)) return false;
    // Without effect when page 4 is still the current one, since GoToPage refuses the active page;
    // exec() then shows the dialog again with the settings as they were.
    GoToPage(4);
  }
  return false;
}

// ---- pages ------------------------------------------------------------------------------

bool TFRestoreWizard::pcRestoreChanging(int32_t From, int32_t To) {
  (void)To;
  // Only leaving the source page is checked, and in both directions: Prev is refused for a missing
  // folder just as Next is. While the dialog is not shown, page changes by the program pass
  // unchecked.
  if (!isVisible() || From != 1) return true;
  const WideString Source = TrimWhiteW(Wide(edSourcePath->text()));
  const bool Remote = IsRemotePath(Source);
  // Path variables are expanded for the test only; the field and the message keep the text as
  // typed.
  if (!Remote && !DirectoryExistsW(ExpandPathVariables(Source, NowLocal()))) {
    UserMessageW(u"Error accessing folder " + Source);
    return false;
  }
  // A remote source needs credentials first. The page stays even when the settings dialog was
  // confirmed, so the user presses Next again, and the move passes once credentials are there.
  if (Remote && SourceCredentials.empty()) {
    EditSourceInternetSettings(false);
    edSourcePath->setFocus();
    return false;
  }
  return true;
}

void TFRestoreWizard::pcRestoreChange() {
  const int32_t Page = ActivePage();
  // The choice of page 0 is applied once, on the first step off that page. Without the flag, each
  // later page change would replace a blank profile and empty the paths already typed.
  if (!ModeApplied && Page != 0) {
    ModeApplied = true;
    // isHidden() tells whether the box itself was hidden. isVisible() would not do, as it is also
    // false for a box on a page that is not current, and page 0 has just been left.
    if (rbProfileModeUse->isChecked() && !rgProfileMode->isHidden()) {
      // Back to the named profile after a blank one replaced it.
      if (!RestoreProfile || RestoreProfile->Name.empty()) {
        // Reached only without a profile or with an unnamed one. A named profile already loaded is
        // kept together with what the user changed in the fields.
        RestoreProfile.reset();
        try {
          LoadAndReverseProfile(ProfileName);
        } catch (const std::exception& E) {
          UserMessage(E.what());
          // The load left no profile behind, and the pages that follow need one, so the wizard
          // goes on with empty paths.
          CreateBlankProfile();
        }
      }
    } else {
      RestoreProfile.reset();
      CreateBlankProfile();
    }
  }
  // Set on every page change, because applying the mode above can load or drop the profile and
  // with it the database.
  const bool Db = HasDatabase;
  ElLabel4->setVisible(Db);
  ElLabel5->setVisible(Db);
  rgUseCache->setVisible(Db);
  lbNoDatabaseFound->setVisible(!Db);
  SetPageButtons();
}

bool TFRestoreWizard::GoToPage(int32_t Page) {
  // Refuses an index out of range, the current page and a nested call. The last can happen because
  // the page check may open a modal dialog, whose event loop still delivers events to the wizard.
  if (Page < 0 || Page >= pcRestore->count() || Page == ActivePage() || changing_) return false;
  changing_ = true;
  // Asked before the switch, so a refusal leaves the user on the old page and pcRestoreChange does
  // not run.
  const bool Allowed = pcRestoreChanging(ActivePage(), Page);
  if (Allowed) {
    pcRestore->setCurrentIndex(Page);
    pcRestoreChange();
  }
  changing_ = false;
  return Allowed;
}

void TFRestoreWizard::btNextClick() {
  // Hidden pages are skipped. If page 5 is hidden, a step from page 4 ends at 6, which equals the
  // page count, and nothing happens.
  int32_t Page = ActivePage() + 1;
  while (Page < pcRestore->count() && !PageTabVisible(Page)) ++Page;
  if (Page < pcRestore->count()) GoToPage(Page);
}

void TFRestoreWizard::btPrevClick() {
  // The same search downwards; from page 0 it ends at -1 and nothing happens.
  int32_t Page = ActivePage() - 1;
  while (Page >= 0 && !PageTabVisible(Page)) --Page;
  if (Page >= 0) GoToPage(Page);
}

// ---- control rules ----------------------------------------------------------------------

void TFRestoreWizard::rbRestoreLatestClick() {
  // Hiding the controls does not clear them. RunRestore still copies date and time, but
  // UseTargetDate is then false.
  dtTargetDate->setVisible(rbRestoreEarlier->isChecked());
  dtTargetTime->setVisible(rbRestoreEarlier->isChecked());
}
// The fields keep their content while hidden; whether they count is decided by the check box in
// RunRestore.
void TFRestoreWizard::cbFiltersClick() { gbFilters->setVisible(cbFilters->isChecked()); }
void TFRestoreWizard::cbFilterSizesClick() {
  for (QWidget* W : std::initializer_list<QWidget*>{edMinSize, edMaxSize, lbMinSize, lbMaxSize, lbMinBytes, lbMaxBytes})
    W->setEnabled(cbFilterSizes->isChecked());
}
void TFRestoreWizard::cbFilterTimestampsClick() {
  for (QWidget* W : std::initializer_list<QWidget*>{dtMinDate, dtMaxDate, lbMinDate, lbMaxDate})
    W->setEnabled(cbFilterTimestamps->isChecked());
}
void TFRestoreWizard::cbSaveSettingsClick() { edProfileName->setEnabled(cbSaveSettings->isChecked()); }
// The replace choice belongs to auto-select: without it RunRestore sets DontReplaceFiles whatever
// button is checked.
void TFRestoreWizard::cbAutoSelectClick() { rgReplaceFiles->setVisible(cbAutoSelect->isChecked()); }

void TFRestoreWizard::btBrowseSourceClick() {
  const WideString Source = Wide(edSourcePath->text());
  // The field may hold just the part below SourceRoot, such as "/docs", which alone does not look
  // remote. The joined path decides between the settings dialog and the folder chooser.
  if (IsRemotePath(JoinPathW(SourceRoot, Source, u"/"))) {
    EditSourceInternetSettings(true);
    return;
  }
  WideString Folder;
  if (BrowseForFolder(this, Source, u"Please choose base folder for the source :", Folder))
    edSourcePath->setText(QStr(Folder));
}

void TFRestoreWizard::btBrowseClick() {
  const WideString Dest = Wide(edDestPath->text());
  // The destination has no separate root, so the text of the field decides by itself.
  if (IsRemotePath(Dest)) {
    EditDestinationInternetSettings(true);
    return;
  }
  WideString Folder;
  if (BrowseForFolder(this, Dest, u"Please choose base folder for the destination:", Folder))
    edDestPath->setText(QStr(Folder));
}

// ---- internet settings ------------------------------------------------------------------

void TFRestoreWizard::BuildBackupSidePath() {
  // Rebuilds the profile's right path from root, field and credentials. It is for a source on the
  // right side; callers with the source on the left set LeftPath themselves.
  const WideString Source = TrimWhiteW(Wide(edSourcePath->text()));
  // The text may already hold the full path. With the root "/mnt/b" and the text "/mnt/b/x" the
  // root is dropped, as joining would name it twice. The member is changed, so later calls work
  // without a root too.
  if (!SourceRoot.empty() && Source.rfind(SourceRoot, 0) == 0) SourceRoot.clear();
  // A slash is added when neither side has one at the joint: root "/mnt/b" with "x" becomes
  // "/mnt/b/", while with "/x" it stays as it is.
  if (!SourceRoot.empty() && SourceRoot.back() != u'/' && (Source.empty() || Source.front() != u'/'))
    SourceRoot += u"/";
  // The credentials go in last, so joining and normalizing work on the path without them.
  RestoreProfile->RightPath =
      InsertURLCredentials(NormalizePathW(JoinPathW(SourceRoot, Source, u"/")), SourceCredentials);
}

void TFRestoreWizard::EditSourceInternetSettings(bool FromBrowse) {
  if (!RestoreProfile) return;
  tProfile& P = *RestoreProfile;
  const WideString Source = TrimWhiteW(Wide(edSourcePath->text()));
  // The profile's path is brought up to date from the field before the dialog opens, on the side
  // that holds the source.
  if (P.LeftToRight)
    P.LeftPath = InsertURLCredentials(Source, SourceCredentials);
  else
    BuildBackupSidePath();
  TFSyncFTP Dialog(this);
  Dialog.MainWindow = &main_;
  WideString Result;
  // The dialog works on copies of the flag and the protocol settings. When it returns false, the
  // method ends before they are written back.
  bool AutoResume = P.AutoResume;
  TFTPSettings Edited = SourceSettings();
  // In a run from right to left the source is the right side; the dialog is told this twice
  // through its arguments.
  const bool Right = P.RightToLeft;
  if (!Dialog.EditProtocolSettings(Result, InsertURLCredentials(JoinPathW(SourceRoot, Source, u"/"), SourceCredentials),
                                   true, Edited, nullptr, Right, &AutoResume, true, false, Right, FromBrowse, false,
                                   false))
    return;
  SourceSettings() = Edited;
  P.AutoResume = AutoResume;
  WideString URL;
  // The result comes back with its credentials inside. They are split off and kept in the member,
  // so the field shows the address without them.
  SplitURLCredentials(Result, URL, SourceCredentials);
  edSourcePath->setText(QStr(URL));
}

void TFRestoreWizard::EditDestinationInternetSettings(bool FromBrowse) {
  if (!RestoreProfile) return;
  tProfile& P = *RestoreProfile;
  TFSyncFTP Dialog(this);
  Dialog.MainWindow = &main_;
  WideString Result;
  bool AutoResume = P.AutoResume;
  // Handed to the dialog only when the destination is the right side. For the left side the copy
  // stays unchanged, and writing it back below alters nothing.
  bool Encoding = P.FilenameEncoding;
  // A copy, as for the source: cancelling leaves the profile's destination settings untouched.
  TFTPSettings Edited = DestinationSettings();
  const bool Right = P.LeftToRight;
  if (!Dialog.EditProtocolSettings(Result, InsertURLCredentials(TrimWhiteW(Wide(edDestPath->text())),
                                                                DestinationCredentials),
                                   true, Edited, Right ? &Encoding : nullptr, Right, &AutoResume, true, true, Right,
                                   FromBrowse, false, false))
    return;
  DestinationSettings() = Edited;
  P.AutoResume = AutoResume;
  P.FilenameEncoding = Encoding;
  WideString URL;
  SplitURLCredentials(Result, URL, DestinationCredentials);
  edDestPath->setText(QStr(URL));
}

// ---- the run ----------------------------------------------------------------------------

void TFRestoreWizard::RestoreBasePaths(const WideString& Offset, const WideString& BackupPath, const WideString& Left,
                                       const WideString& Right, WideString& LeftBase, WideString& RightBase) {
  // Cleared first, so each early return gives two empty base paths. They are set as a pair or not
  // at all.
  LeftBase.clear();
  RightBase.clear();
  // No base is worked out without an offset or a backup path, nor for an offset that starts with
  // backslash, question mark, backslash.
  if (Offset.empty() || Offset.compare(0, 3, u"\\?\\") == 0 || BackupPath.empty()) return;
  // The offset as seen from the backup folder itself, without the "/" a
  // path may end in.
  const auto Folder = [](const WideString& Path) {
    // Brings both sides of the comparison to one form: "/data/b/" becomes "/data/b". The size test
    // keeps a lone "/" from becoming empty.
    WideString F = NormalizePathW(Path, u'/');
    while (F.size() > 1 && F.back() == u'/') F.pop_back();
    return F;
  };
  // The recorded offset is applied to the backup's own path, then measured again from the folder
  // without its ending slash. The result can therefore be appended to other folders that went
  // through the same clean-up.
  const WideString Base = Folder(BackupPath + Offset);
  const WideString Own = tSyncDatabase::CalcPathOffset(Base, Folder(BackupPath));
  if (Own.empty() || Own.compare(0, 3, u"\\?\\") == 0) return;
  // The same distance is added to both sides. If Own is "/sub", a left path of "/home/docs/" gives
  // "/home/docs/sub", and the right path gets the same ending.
  LeftBase = Folder(Folder(Left) + Own);
  RightBase = Folder(Folder(Right) + Own);
}

bool TFRestoreWizard::RunRestore() {
  // Turns the state of the controls into fields of RestoreProfile and hands the profile to the
  // main window for the run. It can be called again after a failure, as it sets the fields anew
  // from the controls. Missing paths or an unusable new name throw, and Execute shows the text.
  if (!RestoreProfile) return false;
  tProfile& P = *RestoreProfile;
  // Closes the database the profile may still hold, before the fields that govern its use change.
  if (tSyncDatabase* DB = P.RunDatabase()) (void)DB->CloseDB(false, false, NowLocal());
  // All three must hold: a database with entries, a question that was not hidden, and the answer
  // Yes. Otherwise the backup itself is scanned.
  P.CacheSource = HasDatabase && !rgUseCache->isHidden() && rbUseCacheYes->isChecked();
  // The switches for deleting are forced off here and below, and the move mode is set to copy. The
  // backup profile may have used them, and after the reversal they would act on the restore.
  P.ExactMirrorDeletes = false;
  P.DBReadOnly = true;
  const bool Auto = cbAutoSelect->isChecked();
  // Without auto-select neither adding nor replacing is preset, and the user checks the files in
  // the preview. With it, "none" gives adding only, "older" adds replacing, and "all" also sets
  // ExactMirrorReplacesNewerFiles.
  P.DontAddFiles = !Auto;
  P.DontReplaceFiles = !(Auto && !rbReplaceNone->isChecked());
  P.ExactMirrorReplacesNewerFiles = Auto && rbReplaceAll->isChecked();
  P.DeleteNonMatchingMasks = P.DeleteDeselected = P.DeleteNonMatchingFilters = false;
  P.MoveFilesMode = tMoveModes::mmCopy;
  P.Lodestate = false;
  P.CheckboxesInPreview = true;
  P.AutoDecrypt = true;
  P.AutoUnzip = true;
  const WideString Source = TrimWhiteW(Wide(edSourcePath->text()));
  const WideString Dest = TrimWhiteW(Wide(edDestPath->text()));
  if (Source.empty() || Dest.empty()) throw SoftException("Please specify the source and the destination path.");
  if (P.RightToLeft) {
    BuildBackupSidePath();
    P.LeftPath = InsertURLCredentials(Dest, DestinationCredentials);
    // The remote listing setting was made for the original location, so it is kept only while the
    // destination is still the proposed one.
    if (Dest != ProposedDestination) P.LeftRemoteListing = false;
  } else {
    P.LeftPath = InsertURLCredentials(Source, SourceCredentials);
    P.RightPath = InsertURLCredentials(Dest, DestinationCredentials);
    if (Dest != ProposedDestination) P.RightRemoteListing = false;
  }
  // The stored base folders belong to the backup's own run; the restore's
  // lie as far from its paths as the backup's lay from the backup's.
  RestoreBasePaths(HasDatabase ? BackupOffset : WideString(), BackupOffsetPath, DisplayPath(P.LeftPath, false),
                   DisplayPath(P.RightPath, false), P.DBLeftBasePath, P.DBRightBasePath);
  P.UseTargetDate = rbRestoreEarlier->isChecked();
  // Day and time are added: a date with 18:00 gives that day plus 0.75.
  P.TargetDate = WholeDays(dtTargetDate->date()) + TimeOfDay(dtTargetTime->time());
  if (cbFilters->isChecked()) {
    P.FileMasks = WithoutTabs(edFileMasks->toPlainText());
    P.ExcludeFileMasks = WithoutTabs(edExcludeMasks->toPlainText());
    P.FilterSizes = cbFilterSizes->isChecked();
    // The second argument is the value for the lower limit, 0; the upper limit gets 64 GiB.
    P.MinSize = SizeTextToBytes(edMinSize->text().trimmed().toStdString(), 0);
    P.MaxSize = SizeTextToBytes(edMaxSize->text().trimmed().toStdString(), kDefaultMaxSize);
    P.FilterTimestamps = cbFilterTimestamps->isChecked();
    P.MinDate = WholeDays(dtMinDate->date());
    // Midnight plus 0.99999 of a day is 86399 seconds later, so files from the whole last day are
    // still within the limit.
    P.MaxDate = WholeDays(dtMaxDate->date()) + 0.99999;
    // The span from 365000 days, about a thousand years, down to 0 leaves the choice to the two
    // dates above instead of an age limit from the backup profile.
    P.FromDaysOld = 365000;
    P.ToDaysOld = 0;
    P.HoursOld = 0;
  } else {
    // The loaded profile still carries the masks of the backup. Left in place, they would narrow a
    // restore for which the user asked for no filters.
    P.FileMasks.clear();
    P.ExcludeFileMasks.clear();
    P.FilterSizes = P.FilterTimestamps = false;
  }
  P.Subfolders = true;
  P.UseSubfolderSelection = false;
  // The selections were made for the backup run; with the subfolder flags above, the restore
  // covers the whole tree.
  P.SubfolderSelections.clear();
  // Start conditions of the backup must not pass to the restore, above all when it is saved as a
  // profile of its own.
  P.ScheduledNormally = P.Realtime = P.RunWhenAvailable = P.RunUponShutDown = P.RunUponStartUp = false;
  P.PartialFileUpdating = false;
  // Earlier versions are on the right side. When that side is the source, KeepMultipleVersions
  // stays as loaded and versioning is limited to the right; when the source is on the left, it is
  // switched off.
  if (P.RightToLeft)
    P.VersioningOnlyRight = true;
  else
    P.KeepMultipleVersions = false;
  P.CreateEmptyFolders = P.CleanUpVersions = false;
  // Commands meant to run around the backup are dropped, so the restore does not start them.
  P.ExecuteBefore.clear();
  P.ExecuteAfter.clear();
  P.IntermediateRightPath.clear();
  P.RightVolumeMustBe.clear();
  P.AlwaysUnattended = false;
  P.BinaryCompMode = tBinaryCompModes::bcmNone;
  P.MaxParallelCopiers = 1;
  // The history read from the backup profile does not belong to the restore. With the result
  // cleared, Execute's question cannot quote the last backup.
  P.LastRun = P.LoadedLastRun = P.LastSuccessfulRun = 0;
  P.LastRunResult.clear();
  const bool Save = cbSaveSettings->isChecked() && cbSaveSettings->isEnabled();
  if (Save) {
    const WideString NewName = TrimWhiteW(Wide(edProfileName->text()));
    // The profile that made the backup is never written over.
    if (NewName.empty() || NewName == ProfileName)
      throw SoftException("Please enter a new name for the restore profile.");
    // Only Name changes; NameForDatabase keeps pointing to the database of the backup.
    P.Name = NewName;
    // Saved before the run, so the settings are stored even if the restore fails.
    P.SaveToReg();
  } else {
    // The run belongs to no stored profile; NameForDatabase still names the
    // backup's database.
    P.Name.clear();
  }
  const int32_t RunId = main_.TakeNextRunNumber();
  const bool OK = main_.CallRun(P, false, false, true, true, RunId);
  // Saved a second time to store what the run changed in the profile; this happens after a failed
  // run as well.
  if (Save) P.SaveToReg();
  return OK;
}

bool ShowRestoreWizard(TFSyncMainCommon& Main, const WideString& ProfileName) {
  // The wizard lives on the stack with the main window as its parent. It is destroyed on return,
  // which takes it off the parent's list, so the parent does not delete it again.
  TFRestoreWizard Wizard(Main, &Main);
  return Wizard.Execute(ProfileName);
}
