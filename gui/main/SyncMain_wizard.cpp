// TFSyncMain: wizard mode. The page "Wizard Mode" holds pcWizard: a welcome
// page, six steps that build one profile, and a list of saved profiles.
// The step controls are those of a quick-setup page of the window's own, so
// the profile is read from them by the quick-setup reader (QuickSetup.h).
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxScramble.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxGlobal.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/QtMainThread.h"
#include "foundation/NxUtils_paths.h"
#include "gui/main/Lodestate.h"
#include "gui/main/ProtocolDefaults.h"
#include "gui/main/QuickSetup.h"
#include "gui/main/TarvCustomizeMain.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvExactMirror.h"
#include "gui/main/TarvScheduler.h"
#include "gui/profile/SyncFTP.h"
#include "gui/settings/TarvAbout.h"
#include "gui/settings/TarvRestoreWizard.h"
#include "scheduling/SyncScheduler.h"
#include "host/TarvProfile.h"

namespace {

// The two rules a two-way profile stores, one line each on the wizard's
// mode step, each a choice bound both ways to the item of the two-way
// settings dialog (Configure...) it stands for: the wizard stores what the
// dialog holds. Deleting for good needs the dialog's typed confirmation
// and is offered only there.
void AddWizardTwoWayRules(QVBoxLayout* Step, TFLodestate& Rules) {
  auto* Box = new QWidget(Step->parentWidget());
  // UpdateSyncModeExplanation looks the box up by this name to show it for Lodestate and hide it
  // for the other modes, so the two strings must stay equal.
  Box->setObjectName(QStringLiteral("gbWizTwoWayRules"));
  auto* Form = new QFormLayout(Box);
  Form->setContentsMargins(0, 0, 0, 0);
  // Ties one combo box to one radio group in both directions. Items is how many of the group's
  // first entries the combo offers. The connected lambdas copy the pointers and numbers they need,
  // because the locals captured here by reference are gone when a signal arrives.
  const auto Bind = [&](const char* Name, const char* Caption, TElRadioGroup* Group, int Items) {
    auto* Choice = new QComboBox(Box);
    Choice->setObjectName(QString::fromLatin1(Name));
    // A button caption writes a literal ampersand as "&&", while a combo item shows its text as it
    // is, so the pair is reduced to one.
    for (int I = 0; I < Items; ++I) Choice->addItem(Group->Button(I)->text().replace(QStringLiteral("&&"), QStringLiteral("&")));
    // A group choice that the combo does not offer shows as no choice. With Items 3, group index 2
    // selects entry 2, and group index 3 gives -1, an empty combo.
    Choice->setCurrentIndex(Group->ItemIndex() < Items ? Group->ItemIndex() : -1);
    QObject::connect(Choice, &QComboBox::currentIndexChanged, Group, [Group](int I) {
      // An index of -1 is ignored, so emptying the combo does not clear the group's real choice.
      // The comparison ends the echo: when the group caused the change, both sides agree already
      // and nothing is set again.
      if (I >= 0 && Group->ItemIndex() != I) Group->SetItemIndex(I);
    });
    // The loop runs over the whole group and not just the offered Items, so choosing an entry the
    // combo lacks in the dialog empties the combo instead of leaving an outdated rule on view.
    for (int I = 0; I < Group->ItemCount(); ++I)
      QObject::connect(Group->Button(I), &QRadioButton::toggled, Choice, [Choice, I, Items](bool On) {
        if (On) Choice->setCurrentIndex(I < Items ? I : -1);
      });
    Form->addRow(QString::fromLatin1(Caption), Choice);
  };
  Bind("cbWizConflictRule", "Changed on both sides:", Rules.rgDateConflicts, Rules.rgDateConflicts->ItemCount());
  Bind("cbWizDeletionRule", "Deleted on one side:", Rules.rbDeletions, 3);
  Box->hide();
  Step->addWidget(Box);
}

// Q and W convert between the program's UTF-16 strings and Qt's. Both pass the length along, so a
// NUL inside a text survives the trip; EasySaveAndRun needs that to find one in a profile name.
QString Q(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }
WideString W(const QString& Text) { return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size()); }

constexpr const char* kStandardText =
    "Standard Copying will copy new, missing, or modified files, but it will not delete any files.";
constexpr const char* kLodestateText =
    "Lodestate is mostly used for two-way synchronization. It can detect\n"
    "deleted and conflicting files and must be configured to your requirements.";
constexpr const char* kExactMirrorText =
    "  Exact Mirror Mode can be used to make an exact copy of your data. This means that files will be copied \r\n"
    "  in one direction only.\r\n"
    "  Warning: files that don't exist on the source side will be deleted from the destination. Files that are  \r\n"
    "  newer on the destination may be replaced with older files from the source, because this mode will   \r\n"
    "  make sure that the destination is an exact copy of the source. Use with caution.";

// Milliseconds of the monotonic clock: wall-clock changes never move the
// easy-mode debounce.
int64_t MonotonicMs() {
  // The value counts from the clock's own starting point, so it has a meaning only as a difference
  // to another value from here. LastEasyActionMs uses 0 for "no action yet".
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QPushButton* NamedButton(QWidget* Parent, const QString& Name, const char* Caption) {
  auto* B = new QPushButton(QString::fromUtf8(Caption), Parent);
  B->setObjectName(Name);
  return B;
}

// A positive whole number in Text.
bool PositiveNumber(const QString& Text) {
  // toInt reports failure through Ok for empty text, fractions and numbers beyond int. " 15 "
  // gives true; "0", "-5", "1.5" and "" give false.
  bool Ok = false;
  const int V = Text.trimmed().toInt(&Ok);
  return Ok && V > 0;
}

// The wizard as the branding Form reduces it: remote-only texts, the remote
// buttons, and the hidden directions (step 2 then chooses subfolders
// only), operation modes and moved-file detection.
void ApplyWizardBranding(TFSyncMain& W, TForm1& Form) {
  // Works on finished pages: it finds several widgets by name and relies on their place in the
  // layouts, so BuildWizardPage calls it after all pages are built.
  TQuickSetupPage& F = W.WizardFields();
  if (Branding.RemoteOnlyBranding) {
    if (auto* Left = W.tsWizard->findChild<QLabel*>(QStringLiteral("lbWizLeftFolder")))
      Left->setText(QStringLiteral("Local folder:"));
    W.lbWizRightFolder->setText(QStringLiteral("Backup location:"));
    F.cbEasyLeftToRight->setText(QStringLiteral("Backup (Upload)"));
    F.cbEasyRightToLeft->setText(QStringLiteral("Restore (Download)"));
  }
  const bool RemoteButtons = !Form.Checked("cbHideFTPDialog") && !Branding.NoBrandedProtocols;
  for (const char* Name : {"btWizFTPL", "btWizFTPR"})
    if (auto* B = W.tsWizard->findChild<QPushButton*>(QString::fromLatin1(Name))) B->setVisible(RemoteButtons);
  // Hiding the directions has effects elsewhere: pcWizardChange and DirectionsGiven test
  // isHidden() on the left-to-right box and tick it themselves, since the user no longer can.
  if (Form.Checked("cbWizHideCopyingDirection")) {
    F.cbEasyLeftToRight->hide();
    F.cbEasyRightToLeft->hide();
    // Page indexes equal step numbers because the welcome page takes index 0, so widget(2) is step
    // 2.
    if (QWidget* Step2 = W.pcWizard->widget(2)) {
      auto* Box = qobject_cast<QVBoxLayout*>(Step2->layout());
      // Item 0 of a step's layout is the bold title that the Page helper adds before anything
      // else. A widget inserted above it on step 2 would make this cast miss or change the wrong
      // label.
      if (auto* Title = Box != nullptr ? qobject_cast<QLabel*>(Box->itemAt(0)->widget()) : nullptr)
        Title->setText(QStringLiteral("Step 2 of 6: Choose Subfolders"));
      auto* Explanation = new QLabel(QStringLiteral("   On this page, you can choose to copy all subfolders or select\n"
                                                    "   the folders you want to back up."),
                                     Step2);
      Explanation->setObjectName(QStringLiteral("lbWizStep2Explanation"));
      if (Box != nullptr) Box->insertWidget(1, Explanation);
    }
  }
  if (Form.Checked("cbWizHideOpMode")) {
    // btNextClick(3) reads this hidden box as an order to choose Exact Mirror, so hiding it
    // settles the mode as well as the look.
    W.gbSyncOperation->hide();
    F.btEasyConfigure->hide();
  }
  if (Form.Checked("cbWizHideDetectMoved"))
    for (QWidget* C : std::initializer_list<QWidget*>{F.cbEasyDetectMoved, W.lbAdjustLocationOn, F.cbEasyAdjustOnLeft,
                                                     F.cbEasyAdjustOnRight, F.rbEasyAdjustAuto})
      C->hide();
}

}  // namespace

// Dereferences wizardFields_, so it may be called only after BuildWizardPage has created it.
TQuickSetupPage& TFSyncMain::WizardFields() { return *wizardFields_; }
// Gives -1 before the wizard is built, else the page index: 0 for the welcome page, 1 to 6 for the
// steps, 7 for the profile list.
int TFSyncMain::WizardStep() const { return pcWizard ? pcWizard->currentIndex() : -1; }

// Builds the wizard's pages around the controls of wizardFields_, then the signals, the branding
// and the Modes menu. The order in which pages are added is a contract: other methods address them
// by number, with 0 as the welcome page, 1 to 6 as the steps and 7 as the saved profiles. A page
// inserted between them would shift every setCurrentIndex and widget(N) in this class. The tab is
// added hidden; acWizardModeExecute shows it.
void TFSyncMain::BuildWizardPage() {
  // Created before any page, because the steps below take its controls into their own layouts, and
  // Qt then makes them children of the step's widget.
  wizardFields_ = std::make_unique<TQuickSetupPage>(this, FExactMirror(), FLodestate());
  wizardFields_->setObjectName(QStringLiteral("WizardFields"));
  TQuickSetupPage& F = *wizardFields_;
  tsWizard = new QWidget(PageControl1);
  tsWizard->setObjectName(QStringLiteral("tsWizard"));
  auto* Outer = new QVBoxLayout(tsWizard);
  pcWizard = new QStackedWidget(tsWizard);
  pcWizard->setObjectName(QStringLiteral("pcWizard"));
  Outer->addWidget(pcWizard);

  // Makes one page with a bold title and appends it to pcWizard, so the call order sets the page
  // index. It returns the layout; callers reach the page widget through parentWidget().
  auto Page = [&](const char* Name, const char* Title) {
    auto* P = new QWidget(pcWizard);
    P->setObjectName(QString::fromLatin1(Name));
    auto* L = new QVBoxLayout(P);
    auto* Caption = new QLabel(QString::fromUtf8(Title), P);
    QFont Font = Caption->font();
    Font.setBold(true);
    Caption->setFont(Font);
    L->addWidget(Caption);
    pcWizard->addWidget(P);
    return L;
  };
  // The navigation row of step N: Prev (from step 2), Next (to step 5),
  // OK and Cancel.
  auto Navigation = [&](QVBoxLayout* L, int Step) {
    L->addStretch(1);
    auto* Row = new QHBoxLayout;
    QWidget* P = L->parentWidget();
    // The step number becomes part of the button names. rbWizSelectedSubfoldersMouseUp looks for
    // "btPrev2" and "btOK2", btEasyRunNowClick for "btPrev6" and "btCancel6", to lock them while
    // they work.
    const QString N = QString::number(Step);
    if (Step >= 2) {
      QPushButton* Prev = NamedButton(P, QStringLiteral("btPrev") + N, "<< Prev");
      Row->addWidget(Prev);
      connect(Prev, &QPushButton::clicked, this, [this] { RunGuarded([this] { btPreviousClick(); }, "btPreviousClick"); });
    }
    Row->addStretch(1);
    if (Step <= 5) {
      QPushButton* Next = NamedButton(P, QStringLiteral("btNext") + N, "Next >>");
      Row->addWidget(Next);
      connect(Next, &QPushButton::clicked, this, [this, Step] { RunGuarded([this, Step] { btNextClick(Step); }, "btNextClick"); });
      QPushButton* Ok = NamedButton(P, QStringLiteral("btOK") + N, "&OK");
      Row->addWidget(Ok);
      // OK of steps 1 and 2 checks the directions, of step 5 the minutes.
      connect(Ok, &QPushButton::clicked, this, [this, Step] {
        RunGuarded([this, Step] {
          // Step 5 goes through btNextClick, whose next page is 6 anyway, so the minutes check is
          // not written twice. The other steps jump straight to page 6: OK on step 3 passes over
          // pages 4 and 5.
          if (Step == 5) return btNextClick(5);
          if (Step <= 2 && !DirectionsGiven()) return;
          pcWizard->setCurrentIndex(6);
          pcWizardChange();
        }, "btOKClick");
      });
      // The path checks of step 1 are in btNextClick(1), which this button's handler does not
      // call, so Next is the way on from there.
      if (Step == 1) Ok->hide();
    }
    QPushButton* Cancel = NamedButton(P, QStringLiteral("btCancel") + N, "&Cancel");
    Row->addWidget(Cancel);
    connect(Cancel, &QPushButton::clicked, this, [this] { RunGuarded([this] { btCancel1Click(); }, "btCancel1Click"); });
    L->addLayout(Row);
  };

  // 0: welcome.
  {
    QVBoxLayout* L = Page("tsWelcome", "What would you like to do?");
    QWidget* P = L->parentWidget();
    auto* Welcome = new QLabel(QString::fromStdString("Welcome to " + LongProductName()), P);
    Welcome->setObjectName(QStringLiteral("Label31"));
    // Page has already put its bold question at position 0, so inserting there moves the greeting
    // above it.
    L->insertWidget(0, Welcome);
    btPerformNew = NamedButton(P, QStringLiteral("btPerformNew"), "Perform a synchronization or backup now");
    QPushButton* Edit = NamedButton(P, QStringLiteral("btEasyEdit"), "Edit or run one of my saved profiles");
    QPushButton* Several = NamedButton(P, QStringLiteral("btEasyRun"), "&Run several profiles");
    btEasyTimer = NamedButton(P, QStringLiteral("btEasyTimer"), "                     Start the Scheduler                   ");
    QPushButton* Exit = NamedButton(P, QStringLiteral("TGButton1"), "E&xit");
    QPushButton* About = NamedButton(P, QStringLiteral("btWizardAbout"), "A&bout");
    QPushButton* Advanced = NamedButton(P, QStringLiteral("HotLinkLabel6"), "Advanced Mode");
    Advanced->setFlat(true);
    for (QPushButton* B : {btPerformNew, Edit, Several, btEasyTimer, Exit, About, Advanced}) L->addWidget(B);
    L->addStretch(1);
    connect(btPerformNew, &QPushButton::clicked, this, [this] { RunGuarded([this] { btPerformNewClick(); }, "btPerformNewClick"); });
    connect(Edit, &QPushButton::clicked, this, [this] {
      RunGuarded([this] {
        pcWizard->setCurrentIndex(7);
        // Setting the index alone fills nothing: pcWizardChange loads the profile list for page 7.
        pcWizardChange();
      }, "btEasyEditClick");
    });
    connect(Several, &QPushButton::clicked, this, [this] {
      RunGuarded([this] {
        // Wizard mode hides the overview's tab, so it is made visible before ShowPage is asked to
        // go there.
        PageControl1->setTabVisible(PageControl1->indexOf(tsMultiple_), true);
        (void)ShowPage(tsMultiple_);
      }, "btEasyRunClick");
    });
    connect(btEasyTimer, &QPushButton::clicked, this, [this] { RunGuarded([this] { btSchedulerClick(); }, "btEasyTimerClick"); });
    connect(Exit, &QPushButton::clicked, this, [this] { close(); });
    connect(About, &QPushButton::clicked, this, [this] { RunGuarded([this] { ShowAbout(); }, "btWizardAboutClick"); });
    connect(Advanced, &QPushButton::clicked, this, [this] { RunGuarded([this] { acAdvancedModeExecute(); }, "HotLinkLabel6Click"); });
  }
  // 1: folders.
  {
    QVBoxLayout* L = Page("tsStep1", "Step 1 of 6: Specify Folders");
    auto* Form = new QFormLayout;
    QWidget* P = L->parentWidget();
    // A path edit with its "Choose..." and remote-settings buttons.
    auto PathRow = [&](QLineEdit* Edit, bool Right) {
      auto* Row = new QHBoxLayout;
      Row->addWidget(Edit, 1);
      QPushButton* Browse = NamedButton(P, Right ? QStringLiteral("btWizardBrowseRight") : QStringLiteral("btWizardBrowseLeft"), "Choose...");
      QPushButton* Ftp = NamedButton(P, Right ? QStringLiteral("btWizFTPR") : QStringLiteral("btWizFTPL"), "Internet...");
      Row->addWidget(Browse);
      Row->addWidget(Ftp);
      connect(Browse, &QPushButton::clicked, this, [this, Right] { RunGuarded([this, Right] { btWizardBrowseClick(Right); }, "btWizardBrowseClick"); });
      connect(Ftp, &QPushButton::clicked, this, [this, Right] { RunGuarded([this, Right] { btWizFTPClick(Right, false); }, "btWizFTPClick"); });
      return Row;
    };
    auto* LeftLabel = new QLabel(QStringLiteral("Left Path / URL:"), L->parentWidget());
    LeftLabel->setObjectName(QStringLiteral("lbWizLeftFolder"));
    Form->addRow(LeftLabel, PathRow(F.edWizardLeftPath, false));
    cbDestinationType = new QComboBox(L->parentWidget());
    cbDestinationType->setObjectName(QStringLiteral("cbDestinationType"));
    // The hidden state carries meaning: while this box is hidden, ApplyPresets takes the right
    // path from the presets file, and once it is shown the box decides that side.
    cbDestinationType->hide();
    Form->addRow(cbDestinationType);
    lbWizRightFolder = new QLabel(QStringLiteral("Right Path / URL:"), L->parentWidget());
    lbWizRightFolder->setObjectName(QStringLiteral("lbWizRightFolder"));
    Form->addRow(lbWizRightFolder, PathRow(F.edWizardRightPath, true));
    L->addLayout(Form);
    Navigation(L, 1);
  }
  // 2: directions and subfolders.
  {
    QVBoxLayout* L = Page("tsStep2", "Step 2 of 6: Choose Sync Direction and Subfolders");
    L->addWidget(F.cbEasyLeftToRight);
    L->addWidget(F.cbEasyRightToLeft);
    auto* Sub = new QHBoxLayout;
    Sub->addWidget(new QLabel(QStringLiteral("Subfolders:"), L->parentWidget()));
    for (QRadioButton* R : {F.rbWizNoSubfolders, F.rbWizAllSubfolders, F.rbWizSelectedSubfolders}) Sub->addWidget(R);
    L->addLayout(Sub);
    Navigation(L, 2);
  }
  // 3: sync mode.
  {
    QVBoxLayout* L = Page("tsStep3", "Step 3 of 6: Choose Sync Modes");
    QWidget* P = L->parentWidget();
    // The three mode buttons share this box, so the branding can hide them in one call and
    // btNextClick(3) can test one widget for it.
    gbSyncOperation = new QGroupBox(P);
    gbSyncOperation->setObjectName(QStringLiteral("gbSyncOperation"));
    auto* G = new QHBoxLayout(gbSyncOperation);
    for (QRadioButton* R : {F.rbWizStandardCopying, F.rbWizExactMirror, F.rbWizLodestate}) G->addWidget(R);
    L->addWidget(gbSyncOperation);
    L->addWidget(F.cbEasyDetectMoved);
    auto* Adjust = new QHBoxLayout;
    lbAdjustLocationOn = new QLabel(QStringLiteral("Adjust Location On:"), P);
    Adjust->addWidget(lbAdjustLocationOn);
    for (QRadioButton* R : {F.cbEasyAdjustOnLeft, F.cbEasyAdjustOnRight, F.rbEasyAdjustAuto}) Adjust->addWidget(R);
    L->addLayout(Adjust);
    Label42 = new QLabel(P);
    Label42->setObjectName(QStringLiteral("Label42"));
    Label42->setWordWrap(true);
    L->addWidget(Label42);
    F.btEasyConfigure->setObjectName(QStringLiteral("btWizConfigure"));
    L->addWidget(F.btEasyConfigure);
    AddWizardTwoWayRules(L, FLodestate());
    Navigation(L, 3);
  }
  // 4: masks.
  {
    QVBoxLayout* L = Page("tsStep4", "Step 4 of 6: Choose File Types");
    auto* Form = new QFormLayout;
    Form->addRow(QStringLiteral("&Mask(s) For Files To Synchronize"), F.edEasyMasks);
    Form->addRow(QStringLiteral("Masks For Files && Folders To Exclude"), F.edEasyExclusions);
    L->addLayout(Form);
    L->addWidget(new QLabel(QStringLiteral("(separate with semicolon)"), L->parentWidget()));
    Navigation(L, 4);
  }
  // 5: timer.
  {
    QVBoxLayout* L = Page("tsStep5", "Step 5 of 6: Specify Timer Settings");
    QWidget* P = L->parentWidget();
    L->addWidget(F.cbEasySchedule);
    auto* Daily = new QHBoxLayout;
    Daily->addWidget(F.rbEasyRunDaily);
    Daily->addWidget(F.dtEasy);
    Daily->addStretch(1);
    L->addLayout(Daily);
    auto* Every = new QHBoxLayout;
    Every->addWidget(F.rbEasyRunEvery);
    // A field for a few digits, its unit right beside it.
    F.edEasyMinutes->setFixedWidth(F.edEasyMinutes->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
    Every->addWidget(F.edEasyMinutes);
    Every->addWidget(new QLabel(QStringLiteral("minutes"), P));
    Every->addStretch(1);
    L->addLayout(Every);
    L->addWidget(F.cbEasyRealTime);
    // Kept as a member because ScheduleRule shows it for Exact Mirror alone and enables it
    // together with the schedule.
    gbExactMirrorModeMay = new QGroupBox(QStringLiteral(" Exact Mirror Mode May: "), P);
    gbExactMirrorModeMay->setObjectName(QStringLiteral("gbExactMirrorModeMay"));
    auto* G = new QVBoxLayout(gbExactMirrorModeMay);
    G->addWidget(F.cbEasyUA_OverwriteNewer);
    G->addWidget(F.cbEasyUA_DeleteFiles);
    G->addWidget(new QLabel(QStringLiteral("(if needed to make an exact mirror)"), gbExactMirrorModeMay));
    L->addWidget(gbExactMirrorModeMay);
    L->addWidget(F.cbEasyRunUponShutdown);
    L->addWidget(F.cbEasyRunUponStartup);
    // ScheduleRule ticks and enables this box, and pcWizardChange consumes the tick on page 0.
    cbEasyStartSchedulerWhenComplete = new QCheckBox(QStringLiteral("Start Scheduler"), P);
    cbEasyStartSchedulerWhenComplete->setObjectName(QStringLiteral("cbEasyStartSchedulerWhenComplete"));
    L->addWidget(cbEasyStartSchedulerWhenComplete);
    Navigation(L, 5);
  }
  // 6: name, save and run.
  {
    QVBoxLayout* L = Page("tsStep6", "Step 6 of 6: Save and Run Profile");
    QWidget* P = L->parentWidget();
    auto* Form = new QFormLayout;
    Form->addRow(QStringLiteral("Profile Name:"), F.edEasyProfileName);
    L->addLayout(Form);
    auto* Row = new QHBoxLayout;
    QPushButton* Save = NamedButton(P, QStringLiteral("btEasySaveProfile"), "&Save Only");
    QPushButton* Run = NamedButton(P, QStringLiteral("btEasyRunNow"), "Save/Run");
    Row->addWidget(Save);
    Row->addWidget(Run);
    L->addLayout(Row);
    QPushButton* More = NamedButton(P, QStringLiteral("HotLinkLabel7"), "Continue Editing This Profile In Advanced Mode");
    More->setFlat(true);
    L->addWidget(More);
    connect(Save, &QPushButton::clicked, this, [this] { RunGuarded([this] { btEasySaveProfileClick(); }, "btEasySaveProfileClick"); });
    connect(Run, &QPushButton::clicked, this, [this] { RunGuarded([this] { btEasyRunNowClick(); }, "btEasyRunNowClick"); });
    connect(More, &QPushButton::clicked, this, [this] {
      RunGuarded([this] {
        // A refused save, such as one with an empty name, keeps the user on step 6 with the
        // entries intact.
        if (EasySaveAndRun(false)) acAdvancedModeExecute();
      }, "HotLinkLabel7Click");
    });
    Navigation(L, 6);
  }
  // 7: the saved profiles.
  {
    QVBoxLayout* L = Page("tsChooseProfile", "Choose A Profile");
    QWidget* P = L->parentWidget();
    eltProfiles = new QListWidget(P);
    eltProfiles->setObjectName(QStringLiteral("eltProfiles"));
    L->addWidget(eltProfiles, 1);
    auto* Row = new QHBoxLayout;
    btEasyEditProfile = NamedButton(P, QStringLiteral("btEasyEditProfile"), "&Edit");
    btEasyRunProfile = NamedButton(P, QStringLiteral("btEasyRunProfile"), "&Run");
    btEasyDeleteProfile = NamedButton(P, QStringLiteral("btEasyDeleteProfile"), "&Delete");
    QPushButton* Cancel = NamedButton(P, QStringLiteral("btChooseCancel"), "&Cancel");
    btWizRestore = NamedButton(P, QStringLiteral("btWizRestore"), "Restore");
    for (QPushButton* B : {btEasyEditProfile, btEasyRunProfile, btEasyDeleteProfile, Cancel, btWizRestore})
      Row->addWidget(B);
    connect(btEasyDeleteProfile, &QPushButton::clicked, this, [this] { RunGuarded([this] { btEasyDeleteProfileClick(); }, "btEasyDeleteProfileClick"); });
    connect(btWizRestore, &QPushButton::clicked, this, [this] { RunGuarded([this] { btWizRestoreClick(); }, "btWizRestoreClick"); });
    L->addLayout(Row);
    // The signal also fires while the list is cleared and refilled, so the handler has to cope
    // with no current item.
    connect(eltProfiles, &QListWidget::currentRowChanged, this, [this] { eltProfilesItemSelectedChange(); });
    connect(btEasyEditProfile, &QPushButton::clicked, this, [this] { RunGuarded([this] { btEasyEditProfileClick(); }, "btEasyEditProfileClick"); });
    connect(btEasyRunProfile, &QPushButton::clicked, this, [this] { RunGuarded([this] { btEasyRunProfileClick(); }, "btEasyRunProfileClick"); });
    connect(Cancel, &QPushButton::clicked, this, [this] {
      // Leaving through Cancel still makes the highlighted profile the current one, and
      // FillEasyProfileList highlights it again next time.
      if (QListWidgetItem* I = eltProfiles->currentItem()) CurrentProfileName = W(I->text());
      pcWizard->setCurrentIndex(0);
    });
  }
  PageControl1->insertTab(0, tsWizard, QStringLiteral("Wizard Mode"));
  PageControl1->setTabVisible(0, false);
  // The overview stays the current page until ApplyStoredMode or the user chooses the wizard.
  PageControl1->setCurrentWidget(tsMultiple_);

  // clicked comes from the user alone, toggled would also fire when code ticks the button. Showing
  // a profile with selected subfolders therefore does not open the subfolder dialog.
  connect(F.rbWizSelectedSubfolders, &QRadioButton::clicked, this,
          [this] { RunGuarded([this] { rbWizSelectedSubfoldersMouseUp(); }, "rbWizSelectedSubfoldersMouseUp"); });
  connect(cbDestinationType, &QComboBox::currentIndexChanged, this,
          [this] { RunGuarded([this] { cbDestinationTypeClick(); }, "cbDestinationTypeClick"); });

  // The option rules: code and clicks cascade alike, quiet while the
  // window sets controls itself.
  auto Rule = [this](auto Handler) {
    // Handler is a pointer to a member function, held by value in the returned slot.
    // SuppressControlEvents is read when the signal arrives, not here, so one connection serves
    // both quiet and normal times.
    return [this, Handler] {
      if (!SuppressControlEvents) RunGuarded([this, Handler] { (this->*Handler)(); }, "WizardRule");
    };
  };
  // Unlike the rules below, this slot does not test SuppressControlEvents, so the explanation
  // follows the mode while controls are filled in too. It reacts only to the button switched on,
  // since a change of mode also switches another one off.
  for (QRadioButton* R : {F.rbWizStandardCopying, F.rbWizExactMirror, F.rbWizLodestate})
    connect(R, &QRadioButton::toggled, this, [this](bool On) {
      if (On) RunGuarded([this] { UpdateSyncModeExplanation(); }, "UpdateSyncModeExplanation");
    });
  connect(F.cbEasyDetectMoved, &QCheckBox::toggled, this, Rule(&TFSyncMain::MoveDetectionRule));
  connect(F.cbEasyLeftToRight, &QCheckBox::toggled, this, Rule(&TFSyncMain::DirectionRule));
  connect(F.cbEasyRightToLeft, &QCheckBox::toggled, this, Rule(&TFSyncMain::DirectionRule));
  connect(F.cbEasySchedule, &QCheckBox::toggled, this, Rule(&TFSyncMain::ScheduleRule));
  connect(F.cbEasyRealTime, &QCheckBox::toggled, this, Rule(&TFSyncMain::RealTimeRule));
  connect(F.rbEasyRunEvery, &QRadioButton::toggled, this, [this](bool On) {
    // Choosing the interval with an empty or invalid number fills in 60. The text change then runs
    // the slot below, which finds the button checked already, and the exchange ends there.
    if (On && !SuppressControlEvents && !PositiveNumber(wizardFields_->edEasyMinutes->text()))
      wizardFields_->edEasyMinutes->setText(QStringLiteral("60"));
  });
  connect(F.edEasyMinutes, &QLineEdit::textChanged, this, [this](const QString& Text) {
    // Typing a valid number chooses the interval. Text such as "" or "0" leaves the choice alone,
    // so clearing the field before typing a new number changes nothing.
    if (!SuppressControlEvents && PositiveNumber(Text)) wizardFields_->rbEasyRunEvery->setChecked(true);
  });
  F.dtEasy->OnUserInput = [this](QWidget*, const QString&, TDateTime&, bool&) {
    if (!SuppressControlEvents) wizardFields_->rbEasyRunDaily->setChecked(true);
  };
  // Configure... of Exact Mirror: without deletions and overwriting the
  // mode is no mirror; Standard Copying takes its place.
  connect(F.btEasyConfigure, &QPushButton::clicked, this, [this] {
    RunGuarded([this] {
      TQuickSetupPage& Fl = *wizardFields_;
      TFExactMirror& Em = *Fl.ExactMirror;
      // Either permission alone is enough for the mode to stay; the switch happens when both are
      // off.
      if (Fl.rbWizExactMirror->isChecked() && !Em.cbExactMirrorDeletes->isChecked() &&
          !Em.cbExactMirrorOverwritesNewerFiles->isChecked()) {
        Fl.rbWizStandardCopying->setChecked(true);
        // Both permissions are ticked again after the switch, so that a later choice of Exact
        // Mirror starts as a full mirror and not in the state just turned down.
        Em.cbExactMirrorDeletes->setChecked(true);
        Em.cbExactMirrorOverwritesNewerFiles->setChecked(true);
        UpdateSyncModeExplanation();
      }
    }, "btWizConfigureClick");
  });

  // Comes after the pages and connections, because it searches for finished widgets by name.
  if (BrandingForm != nullptr) ApplyWizardBranding(*this, *BrandingForm);

  // The Modes menu.
  QMenu* Modes = menuBar()->addMenu(QStringLiteral("Modes"));
  Modes->setObjectName(QStringLiteral("mnModes"));
  acWizardMode = Modes->addAction(QStringLiteral("Wizard Mode"));
  acWizardMode->setObjectName(QStringLiteral("acWizardMode"));
  acAdvancedMode = Modes->addAction(QStringLiteral("Advanced Mode"));
  acAdvancedMode->setObjectName(QStringLiteral("acAdvancedMode"));
  // The two mode actions take turns: the one leading to the mode already in use is hidden.
  acAdvancedMode->setVisible(false);
  connect(acWizardMode, &QAction::triggered, this, [this] { RunGuarded([this] { acWizardModeExecute(); }, "acWizardModeExecute"); });
  connect(acAdvancedMode, &QAction::triggered, this, [this] { RunGuarded([this] { acAdvancedModeExecute(); }, "acAdvancedModeExecute"); });
}

// ---- The mode switch ------------------------------------------------------------------

void TFSyncMain::ApplyStoredMode() {
  // A stored choice holds; a first start with no profiles opens the wizard.
  const std::string Stored = ReadMain("WizardMode");
  // The wizard needs both the WizardMode member and the branding to allow it. After that a stored
  // text decides; with none stored, the wizard opens when there are no profiles.
  // StoredProfileNamesOrNone also gives an empty list when no settings store is open.
  const bool Wizard = WizardMode && Branding.WizardAllowed &&
                      (Stored.empty() ? StoredProfileNamesOrNone().empty() : ReadsAsYes(Stored));
  if (Wizard)
    acWizardModeExecute();
  else
    acAdvancedModeExecute();
}

void TFSyncMain::acWizardModeExecute() {
  const int Index = PageControl1->indexOf(tsWizard);
  // The tab is made visible first, since ShowPage has to go to it. If ShowPage refuses, the return
  // below leaves the other tabs, the menus and both mode flags as they were.
  PageControl1->setTabVisible(Index, true);
  if (!ShowPage(tsWizard)) return;
  PageControl1->setTabVisible(PageControl1->indexOf(tsMultiple_), false);
  PageControl1->setTabVisible(PageControl1->indexOf(tsScheduler), false);
  acAdvancedMode->setVisible(Branding.WizardAllowed);
  acWizardMode->setVisible(false);
  pcWizard->setCurrentIndex(0);
  if (fileMenu_ != nullptr) fileMenu_->menuAction()->setVisible(false);
  // WizardModeActive and WizardMode are set last, after the page change has succeeded.
  WizardModeActive = true;
  WizardMode = true;
}

void TFSyncMain::acAdvancedModeExecute() {
  // The finishing and cancelling steps read this flag to decide where to go, and it is used up by
  // the switch itself.
  ReturnToAdvancedMode = false;
  // Order matters: the other tabs are shown, the wizard page is left, and then its tab is hidden.
  // Hiding the tab that is current would let Qt pick another one, past ShowPage. An index below 0
  // means that no page is current, and the overview is taken then too.
  PageControl1->setTabVisible(PageControl1->indexOf(tsMultiple_), true);
  PageControl1->setTabVisible(PageControl1->indexOf(tsScheduler), true);
  if (PageControl1->currentWidget() == tsWizard || PageControl1->currentIndex() < 0) (void)ShowPage(tsMultiple_);
  PageControl1->setTabVisible(PageControl1->indexOf(tsWizard), false);
  acAdvancedMode->setVisible(false);
  acWizardMode->setVisible(Branding.WizardAllowed);
  if (fileMenu_ != nullptr) fileMenu_->menuAction()->setVisible(true);
  WizardModeActive = false;
  WizardMode = false;
}

// ---- The steps --------------------------------------------------------------------------

void TFSyncMain::WizardDefaults() {
  // Sets the wizard to the state of a new profile. A fresh profile is shown first, which gives
  // every control of the page some value, and the wizard's own choices are laid over it.
  TQuickSetupPage& F = *wizardFields_;
  // The old value is kept and put back instead of setting false, so a caller that has muted the
  // events already keeps them muted.
  const bool Old = SuppressControlEvents;
  SuppressControlEvents = true;
  // A new profile's values under every control the page has none for.
  std::unique_ptr<tProfile> Fresh = NewProfileObject();
  ShowProfileInQuickSetup(*Fresh, F, FJob().Box("cbStoreTimeStampsInNameR"));
  F.ProfileBeingShown = false;
  F.edWizardLeftPath->clear();
  F.edWizardRightPath->clear();
  F.cbEasyLeftToRight->setChecked(false);
  F.cbEasyRightToLeft->setChecked(false);
  F.rbWizAllSubfolders->setChecked(true);
  F.cbEasyDetectMoved->setChecked(true);
  F.cbEasyAdjustOnRight->setChecked(true);
  F.rbWizStandardCopying->setChecked(true);
  F.edEasyMasks->setText(QStringLiteral("(all)"));
  F.edEasyExclusions->setText(QStringLiteral("(none)"));
  F.cbEasySchedule->setChecked(false);
  F.cbEasyRealTime->setChecked(false);
  F.edEasyProfileName->clear();
  // Logins and the base path are plain members with no control showing them. Without this reset
  // the login of the profile made before would pass unseen into the next one.
  F.LeftCredentials.clear();
  F.RightCredentials.clear();
  F.RightBasePrefix.clear();
  FillDestinationTypes(cbDestinationType);
  // With events muted this call sets the label beside the right path and does not write the
  // brand's value into the path field.
  if (cbDestinationType->count() > 0) cbDestinationTypeClick();
  LeftInternetSettings = Fresh->LeftFTPSettings;
  RightInternetSettings = Fresh->RightFTPSettings;
  // Times are fractions of a day: 22.0 / 24.0 is about 0.9167, that is 22:00.
  F.dtEasy->SetDateTime(22.0 / 24.0);
  F.edEasyMinutes->setText(QStringLiteral("60"));
  // The time-stamp box belongs to the job editor and is shared with the wizard, so it can still
  // hold what the editor showed last.
  if (QCheckBox* Stamps = FJob().Box("cbStoreTimeStampsInNameR")) Stamps->setChecked(false);
  SuppressControlEvents = Old;
}

void TFSyncMain::WizardDependencies() {
  // Filling the controls kept the rules quiet, so enabled states and texts may not fit the values
  // yet. Running the rules once brings them into line.
  MoveDetectionRule();
  ScheduleRule();
  UpdateSyncModeExplanation();
}

void TFSyncMain::btPerformNewClick() {
  // Reset before anything else: this flag decides whether step 3 applies the branding's modes and
  // whether EasySaveAndRun asks before overwriting.
  EditingExisting = false;
  WizardDefaults();
  // Presets go over the defaults and not the other way round, and the rules run last, on the final
  // values.
  ApplyPresets();
  WizardDependencies();
  pcWizard->setCurrentIndex(1);
  pcWizardChange();
}

// Prepares the page that is now current: focus, dependent states, or the list of profiles. It
// reads the index from pcWizard, so callers set the index first and then call this.
void TFSyncMain::pcWizardChange() {
  // Before the window has been shown, or while another tab is in front, nothing is done; a focus
  // set here would go to a page nobody sees.
  if (!FormShowDone || PageControl1->currentWidget() != tsWizard) return;
  TQuickSetupPage& F = *wizardFields_;
  switch (pcWizard->currentIndex()) {
    case 0:
      // The tick is taken back before the scheduler is started, so one finished wizard asks for
      // one start. The caption is compared because btSchedulerClick is wanted here only while the
      // button offers a start.
      if (cbEasyStartSchedulerWhenComplete->isChecked() && cbEasyStartSchedulerWhenComplete->isEnabled()) {
        cbEasyStartSchedulerWhenComplete->setChecked(false);
        if (IsSchedulerProgramSelected() && btScheduler->text() == QLatin1String(kStartSchedulerCaption))
          btSchedulerClick();
      }
      break;
    case 1: F.edWizardLeftPath->setFocus(); break;
    case 2:
      // isHidden() tells whether the box itself was hidden, as the branding does, and not whether
      // its page happens to be out of view.
      if (!F.cbEasyLeftToRight->isHidden()) F.cbEasyLeftToRight->setFocus();
      // A backup branding (one server for every profile) copies to it, and
      // so does a wizard whose branding hides the directions: a new profile
      // would have none the user could give.
      if ((!Branding.BrandedServerURL.empty() || F.cbEasyLeftToRight->isHidden()) &&
          !F.cbEasyLeftToRight->isChecked() && !F.cbEasyRightToLeft->isChecked())
        F.cbEasyLeftToRight->setChecked(true);
      break;
    case 3: {
      // The inequality of two booleans is true for exactly one direction. Both directions, or
      // none, give a mirror no clear source, so the mode is disabled.
      F.rbWizExactMirror->setEnabled(F.cbEasyLeftToRight->isChecked() != F.cbEasyRightToLeft->isChecked());
      // The branding's automatic modes go to new profiles alone; an edited one keeps what it has
      // stored.
      if (BrandingForm != nullptr && !EditingExisting) {
        if (BrandingForm->Checked("cbAutoLodestate")) F.rbWizLodestate->setChecked(true);
        if (BrandingForm->Checked("cbAutoDetectUnchangedForWebDAV") && IsRemotePath(WizardRightPath())) {
          FLodestate().cbDetectUnchangedRight->setChecked(true);
          FLodestate().cbDetectServerSizeMods->setChecked(false);
        }
      }
      // Called even when the mode is unchanged. The directions may have changed on step 2, which
      // sends no signal from the mode buttons, yet the side for moved files depends on them.
      UpdateSyncModeExplanation();
      for (QRadioButton* Mode : {F.rbWizStandardCopying, F.rbWizExactMirror, F.rbWizLodestate})
        if (Mode->isChecked()) Mode->setFocus();
      MoveDetectionRule();
      break;
    }
    case 4: F.edEasyMasks->setFocus(); break;
    case 5:
      F.cbEasySchedule->setFocus();
      ScheduleRule();
      break;
    case 6: F.edEasyProfileName->setFocus(); break;
    case 7: FillEasyProfileList(); break;
    default: break;
  }
}

bool TFSyncMain::DirectionsGiven() {
  TQuickSetupPage& F = *wizardFields_;
  // With the directions hidden the answer is settled here as left to right alone, so the test
  // below succeeds and no message asks for something the user cannot tick.
  if (F.cbEasyLeftToRight->isHidden()) {
    F.cbEasyLeftToRight->setChecked(true);
    F.cbEasyRightToLeft->setChecked(false);
  }
  if (F.cbEasyLeftToRight->isChecked() || F.cbEasyRightToLeft->isChecked()) return true;
  ShowUnlessSilent("Please specify at least one copying direction");
  return false;
}

// Checks the step being left and goes on. Any return inside the switch keeps the user on the same
// page, after a message or a refused destination type. Step 4 has nothing to check and falls to
// default.
void TFSyncMain::btNextClick(int Step) {
  TQuickSetupPage& F = *wizardFields_;
  switch (Step) {
    case 1: {
      // The trimmed text is written back into the fields, so that the checks below and later
      // readers work on the same text.
      F.edWizardLeftPath->setText(F.edWizardLeftPath->text().trimmed());
      F.edWizardRightPath->setText(F.edWizardRightPath->text().trimmed());
      // Has to come before Right is built, because WizardRightPath puts RightBasePrefix in front
      // of the typed text, and this call is given that prefix and the field to work on.
      if (!ApplyDestinationTypeToPath(cbDestinationType, *F.edWizardRightPath, F.RightBasePrefix, RightInternetSettings))
        return;
      // Remote sides get the protocol defaults of their URLs.
      const WideString Left = W(F.edWizardLeftPath->text()), Right = WizardRightPath();
      if (IsRemotePath(Left)) (void)SetProtocolDefaultsForURL(LeftInternetSettings, false, Left);
      if (IsRemotePath(Right)) (void)SetProtocolDefaultsForURL(RightInternetSettings, false, Right);
      if (F.edWizardLeftPath->text().isEmpty()) return ShowUnlessSilent("Please specify a left hand path");
      if (F.edWizardRightPath->text().isEmpty()) return ShowUnlessSilent("Please specify a right hand path");
      // A preset base marks a folder that the user has to go below. The base itself and its
      // parents are refused, while a subfolder or an unrelated path passes; see IsAtOrAbove.
      if (IsAtOrAbove(W(F.edWizardLeftPath->text()), PresetLeftBase)) {
        ShowUnlessSilent("Please specify a subfolder for the left-hand path");
        F.edWizardLeftPath->setFocus();
        return;
      }
      if (IsAtOrAbove(Right, PresetRightBase)) {
        ShowUnlessSilent("Please specify a subfolder for the right-hand path");
        F.edWizardRightPath->setFocus();
        return;
      }
      // A remote right side needs a login: the program-wide account when
      // one is in use, else the user is asked for one.
      if (F.RightCredentials.empty() && Branding.SingleRemoteAccount && !GlobalFTPUser.empty())
        F.RightCredentials = GlobalFTPUser + u":" + GlobalFTPPassword;
      // Runs last, when the paths have passed their checks, so a login is not asked for an address
      // that is then refused. Unattended operation skips the dialog.
      if (F.RightCredentials.empty() && IsRemotePath(WizardRightPath()) && !Unattended) AskWizardRightCredentials();
      break;
    }
    case 2:
      if (!DirectionsGiven()) return;
      break;
    case 3:
      // With the mode box hidden by the branding nobody can choose, so leaving step 3 forward
      // settles on Exact Mirror.
      if (gbSyncOperation->isHidden()) F.rbWizExactMirror->setChecked(true);
      break;
    case 5:
      // The number matters only for a schedule that repeats every so many minutes. A daily
      // schedule, or none, passes with any text in the field.
      if (F.cbEasySchedule->isChecked() && F.rbEasyRunEvery->isChecked() && !PositiveNumber(F.edEasyMinutes->text()))
        return ShowUnlessSilent("The number of minutes between each timed invocation is not valid.");
      break;
    default:
      break;
  }
  // Works because page indexes equal step numbers: Next on step 2 shows page 3.
  pcWizard->setCurrentIndex(Step + 1);
  pcWizardChange();
}

void TFSyncMain::btPreviousClick() {
  // Stops at step 1, so going back does not lead to the welcome page; Cancel does that.
  if (pcWizard->currentIndex() > 1) pcWizard->setCurrentIndex(pcWizard->currentIndex() - 1);
  pcWizardChange();
}

void TFSyncMain::btCancel1Click() {
  TQuickSetupPage& F = *wizardFields_;
  // Only the two paths count as typed. With both blank the wizard is left without a question, even
  // if other options were changed.
  const bool Typed = !F.edWizardLeftPath->text().trimmed().isEmpty() || !F.edWizardRightPath->text().trimmed().isEmpty();
  if (Typed && !UserDecision(u"Do you want to exit the wizard and lose any changes you made?", false, false, true, -1)) return;
  // ReturnToAdvancedMode tells that the wizard should hand back to advanced mode at its end;
  // without it the welcome page is shown.
  if (ReturnToAdvancedMode)
    acAdvancedModeExecute();
  else
    pcWizard->setCurrentIndex(0);
}

WideString TFSyncMain::WizardRightPath() {
  // The field may hold just the part below a destination type's base, so code that needs the whole
  // right side calls this instead of reading the field.
  return JoinPathW(wizardFields_->RightBasePrefix, W(wizardFields_->edWizardRightPath->text()), u"/");
}

void TFSyncMain::AskWizardRightCredentials() {
  TQuickSetupPage& F = *wizardFields_;
  TFJob& Job = FJob();
  // EditRightInternetSettings works on the job editor, so the wizard's right side is lent to it:
  // field, base, login and settings go in first, and the login and path are read back afterwards.
  Job.edRightPath->setText(F.edWizardRightPath->text());
  Job.RightPathPrefix = F.RightBasePrefix;
  Job.RightCredentials = F.RightCredentials;
  Job.RightFTPSettings = RightInternetSettings;
  (void)EditRightInternetSettings(*this, Job, false, true, true);
  F.RightCredentials = Job.RightCredentials;
  // The editor hands back the whole path; the base of the destination type
  // stays in front of the typed part.
  WideString Path = W(Job.edRightPath->text());
  const WideString Base = WithUserName(F.RightBasePrefix, F.RightCredentials);
  // The path must be longer than the base and go on with a slash, so a base ending in "team" does
  // not match "teams". With a base of 10 characters and a path of 16, the first 11 go and 5 stay.
  // If nothing matches, the base is dropped and the field takes the whole path; keeping it would
  // put it in front a second time.
  if (!F.RightBasePrefix.empty() && Path.size() > Base.size() && Path.compare(0, Base.size(), Base) == 0 &&
      Path[Base.size()] == u'/')
    Path.erase(0, Base.size() + 1);
  else
    F.RightBasePrefix.clear();
  F.edWizardRightPath->setText(Q(Path));
}

void TFSyncMain::cbDestinationTypeClick() {
  lbWizRightFolder->setText(GetDestinationTypePrefix(cbDestinationType).empty() ? QStringLiteral("Path / URL:")
                                                                                 : QStringLiteral("Folder:"));
  // The brand's value fills an empty field only, so changing the type does not overwrite a typed
  // path. Muted events, as in WizardDefaults, leave just the label change.
  if (!SuppressControlEvents && wizardFields_->edWizardRightPath->text().isEmpty())
    wizardFields_->edWizardRightPath->setText(Q(GetDestinationTypeBrandValue(cbDestinationType)));
}

// Edits one side's remote settings and login in a dialog of its own. The references below point at
// the members of the chosen side, so assigning to them stores the result directly.
void TFSyncMain::btWizFTPClick(bool Right, bool BrowseOnly) {
  TQuickSetupPage& F = *wizardFields_;
  QLineEdit* Edit = Right ? F.edWizardRightPath : F.edWizardLeftPath;
  WideString& Credentials = Right ? F.RightCredentials : F.LeftCredentials;
  TFTPSettings& Settings = Right ? RightInternetSettings : LeftInternetSettings;
  if (Right && !ApplyDestinationTypeToPath(cbDestinationType, *Edit, F.RightBasePrefix, Settings)) return;
  // A "/$user" in the base shows as the side's user name while the dialog
  // is open; the base keeps "/$user".
  const WideString ShownBase = WithUserName(F.RightBasePrefix, Credentials);
  const WideString Path =
      Right ? JoinPathW(ShownBase, W(Edit->text()), u"/") : W(Edit->text().trimmed());
  if (IsRemotePath(Path)) (void)SetProtocolDefaultsForURL(Settings, false, Path);
  QCheckBox* Stamps = FJob().Box("cbStoreTimeStampsInNameR");
  // The time-stamp option exists for the right side alone; for the left one the dialog gets a null
  // pointer.
  bool StoreStamps = Right && Stamps != nullptr && Stamps->isChecked();
  bool AutoResume = true;
  TFSyncFTP Dialog(this);
  Dialog.MainWindow = this;
  WideString Result;
  // The dialog changes a copy, so the return after Cancel leaves the settings without its edits.
  TFTPSettings Edited = Settings;
  if (!Dialog.EditProtocolSettings(Result, InsertURLCredentials(Path, Credentials), true, Edited,
                                   Right ? &StoreStamps : nullptr, Right, &AutoResume, false, true, Right, BrowseOnly,
                                   false, false))
    return;
  Settings = Edited;
  if (Right && Stamps != nullptr) Stamps->setChecked(StoreStamps);
  WideString URL;
  SplitURLCredentials(Result, URL, Credentials);
  // The base of a destination type stays in front of what was chosen, with
  // the user name that was shown or the one now given.
  if (Right && !F.RightBasePrefix.empty()) {
    bool Kept = false;
    // Two forms of the base are tried, with the user name that was shown and with the new one,
    // since the user may have changed the login in the dialog. Kept stops after the first match,
    // so that a second one cannot cut more from the remainder.
    for (const WideString& Base : {ShownBase, WithUserName(F.RightBasePrefix, Credentials)})
      if (!Kept && URL.size() > Base.size() && URL.compare(0, Base.size(), Base) == 0 && URL[Base.size()] == u'/') {
        URL.erase(0, Base.size() + 1);
        Kept = true;
      }
    // A choice outside the base is a full address of its own. The base is dropped, or
    // WizardRightPath would join the two.
    if (!Kept) F.RightBasePrefix.clear();
  }
  Edit->setText(Q(URL));
  Edit->setFocus();
}

void TFSyncMain::btWizardBrowseClick(bool Right) {
  TQuickSetupPage& F = *wizardFields_;
  QLineEdit* Edit = Right ? F.edWizardRightPath : F.edWizardLeftPath;
  const WideString Path = Right ? WizardRightPath() : W(Edit->text().trimmed());
  // Remote paths are browsed through the settings dialog with BrowseOnly set. A right side with a
  // destination prefix goes the same way, even when its field is still empty. The local folder
  // dialog takes the rest.
  if (IsRemotePath(Path) || (Right && !GetDestinationTypePrefix(cbDestinationType).empty()))
    return btWizFTPClick(Right, true);
  WideString Folder;
  if (BrowseForFolder(this, Path,
                      Right ? u"Please choose base folder for the right side:" : u"Please choose base folder for the left side:",
                      Folder))
    Edit->setText(Q(Folder));
}

void TFSyncMain::rbWizSelectedSubfoldersMouseUp() {
  // The subfolder dialog handles events while it is open, so a second click could arrive here. The
  // flag turns it away until Guard clears it.
  if (ChoosingWizardSubfolders) return;
  ChoosingWizardSubfolders = true;
  TQuickSetupPage& F = *wizardFields_;
  std::vector<QWidget*> Locked{F.rbWizNoSubfolders, F.rbWizAllSubfolders, F.rbWizSelectedSubfolders,
                               F.cbEasyLeftToRight, F.cbEasyRightToLeft};
  for (const char* Name : {"btPrev2", "btNext2", "btOK2", "btCancel2"})
    if (QWidget* B = pcWizard->widget(2)->findChild<QWidget*>(QString::fromLatin1(Name))) Locked.push_back(B);
  std::vector<QWidget*> Disabled;
  // Only widgets that are enabled now are disabled and remembered. Enabling all of Locked at the
  // end would also wake those that were disabled for another reason.
  for (QWidget* Wd : Locked)
    if (Wd->isEnabled()) {
      Wd->setEnabled(false);
      Disabled.push_back(Wd);
    }
  // Keeps the user from switching modes while the wizard's data is on loan to the job editor.
  if (acAdvancedMode != nullptr) acAdvancedMode->setEnabled(false);
  // Always re-enabled, also after an exception.
  struct Restore {
    TFSyncMain& Main;
    // A reference to Disabled, which is declared before Guard and therefore still exists when the
    // destructor runs.
    std::vector<QWidget*>& Widgets;
    ~Restore() {
      for (QWidget* Wd : Widgets) Wd->setEnabled(true);
      if (Main.acAdvancedMode != nullptr) Main.acAdvancedMode->setEnabled(true);
      Main.ChoosingWizardSubfolders = false;
    }
  } Guard{*this, Disabled};
  TFJob& Job = FJob();
  // ChooseSubfolders works on the job editor, so paths, logins, base and the present selection are
  // copied there first. The selection comes back only on a result of 1.
  Job.edLeftPath->setText(F.edWizardLeftPath->text().trimmed());
  Job.LeftCredentials = F.LeftCredentials;
  Job.RightPathPrefix = F.RightBasePrefix;
  Job.edRightPath->setText(F.edWizardRightPath->text().trimmed());
  Job.RightCredentials = F.RightCredentials;
  Job.SubfolderSelections = F.SubfolderSelectionCopy;
  if (ChooseSubfolders() == 1) F.SubfolderSelectionCopy = Job.SubfolderSelections;
  const WideString Chosen = TrimWhiteW(F.SubfolderSelectionCopy);
  // A selection of everything is the same as all subfolders, so that button is checked instead.
  // This also covers a cancelled dialog with no earlier selection, which would otherwise leave
  // "selected" with nothing chosen.
  if (Chosen.empty() || Chosen == u"*" || Chosen == u"/") F.rbWizAllSubfolders->setChecked(true);
}

// ---- The presets file ---------------------------------------------------------------------

namespace {

// A path's folder without a trailing delimiter ("/" stays).
WideString WithoutTrailingSlash(WideString Path) {
  while (Path.size() > 1 && (Path.back() == u'/' || Path.back() == u'\\')) Path.pop_back();
  return Path;
}

// The preset path's base folder: a leading "?" marks one; only an absolute
// rest names a folder.
WideString PresetBase(WideString& Path) {
  // The mark is cut from Path itself, so the caller can show the path afterwards. "?/data" leaves
  // "/data" and gives that folder as base; "?docs" leaves "docs" and gives no base; "/data" stays
  // as it is, also without a base.
  if (Path.empty() || Path[0] != u'?') return {};
  Path.erase(0, 1);
  return !Path.empty() && (Path[0] == u'/' || Path[0] == u'\\') ? DisplayPath(Path) : WideString();
}

}  // namespace

bool TFSyncMain::IsAtOrAbove(const WideString& Path, const WideString& Base) {
  // An empty base means that no limit was set, so no path is refused.
  if (Base.empty()) return false;
  const WideString P = WithoutTrailingSlash(Path), B = WithoutTrailingSlash(Base);
  // With base "/data/team", the paths "/data/team/", "/data" and "/" count as at or above. "/dat"
  // does not, because the base goes on with "a" at that position and not with a slash. The root is
  // tested apart, since its own slash is the separator. "/data/team/x" is longer than the base and
  // gives false.
  return P == B || (B.size() > P.size() && B.compare(0, P.size(), P) == 0 && (P == u"/" || B[P.size()] == u'/'));
}

std::string TFSyncMain::PresetsFileName() const {
  const std::string Program = CommandLineProgram();
  const size_t Slash = Program.rfind('/');
  // The file lies beside the program: "/opt/app/main" gives "/opt/app/presets.ini", and a bare
  // program name gives "./presets.ini".
  return (Slash == std::string::npos ? std::string("./") : Program.substr(0, Slash + 1)) + "presets.ini";
}

bool TFSyncMain::ReadPresetProfile(tProfile& P) {
  // The file sets the commands and paths of every new profile: one that
  // others may write, or that belongs to neither root nor this user, is
  // not taken.
  const std::string File = PresetsFileName();
  struct stat St;
  // No file is the ordinary case and ends without a log entry; a file that is turned down leaves
  // one.
  if (::stat(File.c_str(), &St) != 0) return false;
  if (!S_ISREG(St.st_mode) || (St.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (St.st_uid != 0 && St.st_uid != ::geteuid())) {
    CheckPoint("Ignoring " + File + ": it may be changed by other users");
    return false;
  }
  TNxMemIniFile Store(Utf8ToWide(File));
  // ReadFromReg is pointed at the presets by swapping this thread's settings store. Store is a
  // local object, so the old pointer has to be back on the normal path and after an exception
  // alike, or later reads would go to a destroyed object.
  TNxCustomINIFile* Old = ThreadSettingsStore;
  ThreadSettingsStore = &Store;
  bool Read = false;
  try {
    // The presets are read under the profile name "default". The name is cleared after a
    // successful read, so callers that already have a name set it again.
    P.Name = u"default";
    Read = P.ReadFromReg(false);
  } catch (...) {
    ThreadSettingsStore = Old;
    throw;
  }
  ThreadSettingsStore = Old;
  if (!Read) return false;
  P.Name.clear();
  // Run times and the last result describe runs of the preset's source and must not show up as the
  // history of a new profile.
  P.LastRun = P.LastSuccessfulRun = 0;
  P.LastRunResult.clear();
  return true;
}

void TFSyncMain::ApplyPresets() {
  // Bases and flags are cleared before the file is read, so without a presets file nothing is left
  // from the time before.
  LeftDefaultCredentialsOffered = RightDefaultCredentialsOffered = false;
  PresetLeftBase.clear();
  PresetRightBase.clear();
  std::unique_ptr<tProfile> P = NewProfileObject();
  PresetsAvailable = ReadPresetProfile(*P);
  if (!PresetsAvailable) return;
  // PresetBase removes the leading mark from the path, so both calls have to come before the
  // profile is shown.
  PresetLeftBase = PresetBase(P->LeftPath);
  PresetRightBase = PresetBase(P->RightPath);
  const bool Old = SuppressControlEvents;
  SuppressControlEvents = true;
  // A destination-type box decides the right side itself.
  if (!cbDestinationType->isHidden()) {
    PresetRightBase.clear();
    P->RightPath.clear();
  }
  ShowProfileInQuickSetup(*P, *wizardFields_, FJob().Box("cbStoreTimeStampsInNameR"));
  wizardFields_->ProfileBeingShown = false;
  if (!cbDestinationType->isHidden()) cbDestinationTypeClick();
  SuppressControlEvents = Old;
  // A remote side without a login gets the stored default one, else the
  // remote settings are asked for.
  TQuickSetupPage& F = *wizardFields_;
  for (bool Right : {false, true}) {
    WideString& Credentials = Right ? F.RightCredentials : F.LeftCredentials;
    // Local sides and sides with a login are passed over. A right path emptied above for a
    // destination type is not remote either, so no login is sought for it here.
    if (!IsRemotePath(Right ? P->RightPath : P->LeftPath) || !Credentials.empty()) continue;
    Credentials = IniValueToWide(UnscrambleString(ReadMain(Right ? "RightDefCred" : "LeftDefCred")));
    // Asked after the stored default has been tried and found empty. The flag below is set in both
    // cases, which lets SaveDefaultCredentials store a corrected login as the new default.
    if (Credentials.empty() && !Unattended) btWizFTPClick(Right, false);
    (Right ? RightDefaultCredentialsOffered : LeftDefaultCredentialsOffered) = true;
  }
}

// The job editor's counterpart to ApplyPresets: it keeps the bases in the editor's own fields and
// shows the preset there, without looking for logins.
void TFSyncMain::ApplyPresetsToEditor() {
  TFJob& Job = FJob();
  Job.PresetLeftRoot.clear();
  Job.PresetRightRoot.clear();
  std::unique_ptr<tProfile> P = NewProfileObject();
  PresetsAvailable = ReadPresetProfile(*P);
  if (!PresetsAvailable) return;
  Job.PresetLeftRoot = PresetBase(P->LeftPath);
  Job.PresetRightRoot = PresetBase(P->RightPath);
  P->ShowInEditor(this);
  // The name is left for the user to give, so the preset's name does not become that of the new
  // profile.
  Job.edProfileName->clear();
}

void TFSyncMain::SaveDefaultCredentials() {
  if (ConfigReadOnly.load()) return;
  const TQuickSetupPage& F = *wizardFields_;
  // Writes a side only if ApplyPresets flagged it for this profile, so a login typed for some
  // other server does not become the default. An empty login keeps the stored one.
  if (LeftDefaultCredentialsOffered && !F.LeftCredentials.empty())
    WriteMain("LeftDefCred", ScrambleString(WideToIniValue(F.LeftCredentials), true));
  if (RightDefaultCredentialsOffered && !F.RightCredentials.empty())
    WriteMain("RightDefCred", ScrambleString(WideToIniValue(F.RightCredentials), true));
}

// ---- The option rules -------------------------------------------------------------------

void TFSyncMain::UpdateSyncModeExplanation() {
  // Brings step 3 into line with the chosen mode: what may be changed, the text, the two-way rules
  // and the mirror permissions. It can run repeatedly with the same result, since setting a button
  // that is checked already sends no signal.
  TQuickSetupPage& F = *wizardFields_;
  const bool Mirror = F.rbWizExactMirror->isChecked(), Lode = F.rbWizLodestate->isChecked();
  // Adjusting on either side automatically needs Lodestate together with the detection of moved
  // files.
  F.rbEasyAdjustAuto->setEnabled(Lode && F.cbEasyDetectMoved->isChecked());
  if (F.rbEasyAdjustAuto->isChecked() && !F.rbEasyAdjustAuto->isEnabled()) {
    // When the automatic choice is lost, the destination side takes over: left to right gives the
    // right side, right to left alone gives the left. With no direction ticked the disabled choice
    // stays until one is known.
    if (F.cbEasyLeftToRight->isChecked())
      F.cbEasyAdjustOnRight->setChecked(true);
    else if (F.cbEasyRightToLeft->isChecked())
      F.cbEasyAdjustOnLeft->setChecked(true);
  }
  // Exact Mirror includes moved-file detection: the box is ticked and locked, and the side follows
  // the direction. MoveDetectionRule then sees a disabled box and locks the side buttons as well.
  F.cbEasyDetectMoved->setEnabled(!Mirror);
  if (Mirror) {
    F.cbEasyDetectMoved->setChecked(true);
    (F.cbEasyRightToLeft->isChecked() ? F.cbEasyAdjustOnLeft : F.cbEasyAdjustOnRight)->setChecked(true);
  }
  MoveDetectionRule();
  // Covers the case that no mode is checked at all. While events are muted nothing is forced,
  // because a profile is just being filled in and its mode may still come.
  if (!Mirror && !Lode && !SuppressControlEvents) F.rbWizStandardCopying->setChecked(true);
  Label42->setText(QString::fromLatin1(Mirror ? kExactMirrorText : Lode ? kLodestateText : kStandardText));
  if (auto* Rules = findChild<QWidget*>(QStringLiteral("gbWizTwoWayRules"))) Rules->setVisible(Lode);
  F.btEasyConfigure->setEnabled(Mirror || Lode);
  TFExactMirror& Em = *F.ExactMirror;
  // A mirror that may neither delete nor overwrite is no mirror, so both permissions are given
  // back. One of them alone is accepted as the user's choice.
  if (Mirror && !Em.cbExactMirrorDeletes->isChecked() && !Em.cbExactMirrorOverwritesNewerFiles->isChecked()) {
    Em.cbExactMirrorDeletes->setChecked(true);
    Em.cbExactMirrorOverwritesNewerFiles->setChecked(true);
  }
  // The group of mirror permissions on step 5 depends on the mode too, and ScheduleRule sets its
  // visibility.
  ScheduleRule();
}

void TFSyncMain::MoveDetectionRule() {
  TQuickSetupPage& F = *wizardFields_;
  // A disabled box counts as off even when ticked, which is how Exact Mirror locks the side
  // buttons.
  const bool On = F.cbEasyDetectMoved->isEnabled() && F.cbEasyDetectMoved->isChecked();
  F.cbEasyAdjustOnLeft->setEnabled(On);
  F.cbEasyAdjustOnRight->setEnabled(On);
  lbAdjustLocationOn->setEnabled(On);
  F.rbEasyAdjustAuto->setEnabled(On && F.rbWizLodestate->isChecked());
}

void TFSyncMain::DirectionRule() {
  TQuickSetupPage& F = *wizardFields_;
  const bool L2R = F.cbEasyLeftToRight->isChecked(), R2L = F.cbEasyRightToLeft->isChecked();
  // Moved files are adjusted on the destination, so the side follows a one-way direction. With
  // both directions or none the choice is left alone, and so is the automatic one.
  if (R2L && !L2R && F.cbEasyAdjustOnRight->isChecked()) F.cbEasyAdjustOnLeft->setChecked(true);
  if (L2R && !R2L && F.cbEasyAdjustOnLeft->isChecked()) F.cbEasyAdjustOnRight->setChecked(true);
}

void TFSyncMain::ScheduleRule() {
  TQuickSetupPage& F = *wizardFields_;
  const bool On = F.cbEasySchedule->isChecked();
  for (QWidget* Wd : std::initializer_list<QWidget*>{F.rbEasyRunDaily, F.dtEasy, F.rbEasyRunEvery, F.edEasyMinutes,
                                                    F.cbEasyUA_OverwriteNewer, F.cbEasyUA_DeleteFiles,
                                                    gbExactMirrorModeMay})
    Wd->setEnabled(On);
  gbExactMirrorModeMay->setVisible(F.rbWizExactMirror->isChecked());
  // The start is offered only when this profile has a schedule and the scheduler button carries
  // its start caption. The tick is set anew whenever the rule runs, so coming back to step 5 ticks
  // the box again.
  const bool Offer = On && btScheduler->text() == QLatin1String(kStartSchedulerCaption);
  cbEasyStartSchedulerWhenComplete->setChecked(Offer);
  cbEasyStartSchedulerWhenComplete->setEnabled(Offer);
}

void TFSyncMain::RealTimeRule() {
  TQuickSetupPage& F = *wizardFields_;
  // Real-time operation brings the schedule with it, at 2.0 / 24.0 of a day, that is 02:00. A
  // schedule that is on already keeps its time, and unticking real time leaves the schedule on.
  if (F.cbEasyRealTime->isChecked() && !F.cbEasySchedule->isChecked()) {
    F.cbEasySchedule->setChecked(true);
    F.dtEasy->SetDateTime(2.0 / 24.0);
  }
}

// ---- Saving and running -------------------------------------------------------------------

bool TFSyncMain::EasySaveAndRun(bool Run) {
  TQuickSetupPage& F = *wizardFields_;
  // The comma expression shows the message and then returns false, since the message call itself
  // gives no result to use.
  if (F.edWizardLeftPath->text().trimmed().isEmpty()) return ShowUnlessSilent("Please specify a left hand path"), false;
  if (F.edWizardRightPath->text().trimmed().isEmpty())
    return ShowUnlessSilent("Please specify a right hand path"), false;
  const WideString Name = W(F.edEasyProfileName->text());
  // A NUL would cut the stored key short: it is refused like a blank name.
  if (TrimWhiteW(Name.substr(0, 255)).empty() || Name.find(u'\0') != WideString::npos)
    return ShowUnlessSilent("Please specify a profile name"), false;
  // In an INI line the equal sign parts key and value, and the name goes into the key.
  if (Name.find(u'=') != WideString::npos)
    return ShowUnlessSilent("The profile name must not contain any equal signs."), false;
  std::unique_ptr<tProfile> P = NewProfileObject();
  P->Name = Name;
  CurrentProfileName = Name;
  // An edited profile is read from the store first, so settings that the wizard does not show
  // survive. A new one starts from the presets instead, after the question about an existing
  // profile of that name.
  if (EditingExisting) {
    (void)P->ReadFromReg(false);
  } else {
    if (!ReadSettingsString("opt_" + EncodeIniKey(Name), "Profiles").empty() &&
        !UserDecision(u"A profile with this name exists already.\r\n\r\nWould you like to overwrite it?", false,
                      false, true, -1))
      return false;
    if (PresetsAvailable) (void)ReadPresetProfile(*P);
    // Needed again because ReadPresetProfile clears the name.
    P->Name = Name;
  }
  // The wizard's values go over the stored or preset ones, so this must follow the reading above.
  ReadProfileFromQuickSetup(*P, F, FJob().Box("cbStoreTimeStampsInNameR"));
  P->Name = Name;
  // The remote settings are held in the window and not in the page's controls, so they are added
  // separately. A local side keeps the settings it was read with.
  if (IsRemotePath(P->LeftPath)) P->LeftFTPSettings = LeftInternetSettings;
  if (IsRemotePath(P->RightPath)) P->RightFTPSettings = RightInternetSettings;
  // A branding may want remote destinations packed and encrypted.
  if (!CheckBrandedEncryption(*P, this)) return false;
  // Comes before SaveToReg so that the planned next run is stored together with the profile.
  StoreNextRunAsPlanned(*P);
  P->SaveToReg();
  SaveDefaultCredentials();
  AskEmailNotification();
  if (Run) RunFromWizard(*P);
  if (!ConfigReadOnly.load()) {
    try {
      // A failed write is reported but does not turn the result into false: the profile is in the
      // settings store already and may have been run.
      FlushSettingsFile(false, true);
    } catch (const std::exception&) {
      if (!Unattended) ShowUnlessSilent("Could not write to config file.");
    }
  }
  UpdateProfileList(Name, false, true, NowLocal(), false, nullptr, true);
  // Stamped at the end as well, so the waiting time in btEasyRunNowClick counts from when the
  // dialogs and the run were over.
  LastEasyActionMs = MonotonicMs();
  return true;
}

void TFSyncMain::btEasyRunNowClick() {
  // Ignores clicks within 3 seconds of the last action, such as a double click whose second half
  // arrives after the run. With the last action at 10000, a click at 12500 is dropped and one at
  // 13000 is taken. 0 means that there was no action yet.
  if (LastEasyActionMs != 0 && MonotonicMs() - LastEasyActionMs < 3000) return;
  QWidget* Step = pcWizard->widget(6);
  std::vector<QPushButton*> Buttons;
  for (const char* Name : {"btPrev6", "btEasyRunNow", "btEasySaveProfile", "btCancel6"})
    if (auto* B = Step->findChild<QPushButton*>(QString::fromLatin1(Name))) Buttons.push_back(B);
  for (QPushButton* B : Buttons) B->setEnabled(false);
  // The destructor enables the buttons on every way out, a refused save or an exception included.
  // Buttons is declared before it and so outlives it.
  struct Enable {
    std::vector<QPushButton*>& Buttons;
    ~Enable() {
      for (QPushButton* B : Buttons) B->setEnabled(true);
    }
  } Guard{Buttons};
  LastEasyActionMs = MonotonicMs();
  if (!EasySaveAndRun(true)) return;
  if (ReturnToAdvancedMode)
    acAdvancedModeExecute();
  else
    pcWizard->setCurrentIndex(0);
  // Renewed after the run, which may have taken far longer than the waiting time.
  LastEasyActionMs = MonotonicMs();
}

void TFSyncMain::btEasySaveProfileClick() {
  // Without a successful save the step stays open, so the user can correct the entry named in the
  // message.
  if (!EasySaveAndRun(false)) return;
  // The wizard closes: the status line tells what became of the profile.
  SetActivityText(u"Saved \"" + CurrentProfileName + u"\"");
  if (ReturnToAdvancedMode)
    acAdvancedModeExecute();
  else
    pcWizard->setCurrentIndex(0);
}

// ---- The saved profiles ---------------------------------------------------------------------

void TFSyncMain::FillEasyProfileList() {
  eltProfiles->clear();
  for (const WideString& Name : StoredProfileNamesOrNone()) {
    eltProfiles->addItem(Q(Name));
    // Selects the current profile as its row is added. If that profile is not in the store,
    // nothing is selected by this line.
    if (Name == CurrentProfileName) eltProfiles->setCurrentRow(eltProfiles->count() - 1);
  }
  // Called directly because a list without a new selection may send no signal, and the buttons
  // would keep the state of the old list.
  eltProfilesItemSelectedChange();
}

void TFSyncMain::eltProfilesItemSelectedChange() {
  const bool Focused = eltProfiles->currentItem() != nullptr;
  // With a read-only configuration a profile can still be run, but not edited or deleted.
  btEasyEditProfile->setEnabled(Focused && !ConfigReadOnly.load());
  btEasyRunProfile->setEnabled(Focused);
  btEasyDeleteProfile->setEnabled(btEasyEditProfile->isEnabled());
}

void TFSyncMain::btEasyDeleteProfileClick() {
  QListWidgetItem* Item = eltProfiles->currentItem();
  if (Item == nullptr || ConfigReadOnly.load()) return;
  const WideString Name = W(Item->text());
  const int Row = eltProfiles->row(Item);
  // The next selection is picked while the row still exists: the one above, else the one below,
  // else none. From A, B, C, deleting B selects A, deleting A selects B, and deleting a sole
  // profile leaves an empty name.
  const WideString Neighbour = Row > 0 ? W(eltProfiles->item(Row - 1)->text())
                               : Row + 1 < eltProfiles->count() ? W(eltProfiles->item(Row + 1)->text())
                                                                : WideString();
  CurrentProfileName = Name;
  if (!UserDecision(u"Delete profile \"" + Name + u"\" ?", true, false, true, 0)) return;
  DeleteProfileFromReg(Name);
  CurrentProfileName = Neighbour;
  FillEasyProfileList();
  UpdateProfileList(Neighbour, false, true, NowLocal(), false, nullptr, true);
  FlushSettingsFile(true, false);
  // The notice follows the flush, so whoever reads the settings file because of it finds the
  // profile gone.
  NotifySchedulerConfigChanged(false);
}

void TFSyncMain::btWizRestoreClick() {
  QListWidgetItem* Item = eltProfiles->currentItem();
  // Restoring does not need a selection: without one the restore wizard gets an empty name and the
  // current profile stays as it was.
  const WideString Name = Item != nullptr ? W(Item->text()) : WideString();
  if (!Name.empty()) CurrentProfileName = Name;
  (void)ShowRestoreWizard(*this, Name);
  pcWizard->setCurrentIndex(0);
  pcWizardChange();
}

void TFSyncMain::btEasyEditProfileClick() {
  QListWidgetItem* Item = eltProfiles->currentItem();
  std::unique_ptr<tProfile> P = NewProfileObject();
  if (Item != nullptr) P->Name = W(Item->text());
  // The test for a missing item comes first, so a profile without a name is not read. Both
  // failures show the same message and leave the wizard's state untouched.
  if (Item == nullptr || !P->ReadFromReg(false)) return ShowUnlessSilent("Please select a profile to edit.");
  // Set after the profile has been read. From here on step 3 keeps the stored mode, and saving
  // updates the profile without asking about overwriting.
  EditingExisting = true;
  CurrentProfileName = P->Name;
  ShowProfileInQuickSetup(*P, *wizardFields_, FJob().Box("cbStoreTimeStampsInNameR"));
  wizardFields_->ProfileBeingShown = false;
  // The page has no controls for the remote settings, so they are copied to the window's members,
  // from which EasySaveAndRun puts them back.
  LeftInternetSettings = P->LeftFTPSettings;
  RightInternetSettings = P->RightFTPSettings;
  WizardDependencies();
  pcWizard->setCurrentIndex(1);
  pcWizardChange();
}

void TFSyncMain::RunFromWizard(tProfile& P) {
  // As a run from the overview: the preview first (an empty plan skipped
  // when the window's option says so), then the run as started there.
  P.SkipEmptyPreview = cbSkipEmpty != nullptr && cbSkipEmpty->isChecked();
  (void)CallRun(P, false, false, true, true, TakeNextRunNumber());
}

void TFSyncMain::btEasyRunProfileClick() {
  // Uses the same stamp as btEasyRunNowClick but waits one second. A click that follows a run from
  // step 6 too closely is therefore dropped here too.
  if (LastEasyActionMs != 0 && MonotonicMs() - LastEasyActionMs < 1000) return;
  LastEasyActionMs = MonotonicMs();
  QListWidgetItem* Item = eltProfiles->currentItem();
  if (Item != nullptr) {
    std::unique_ptr<tProfile> P = NewProfileObject();
    P->Name = W(Item->text());
    CurrentProfileName = P->Name;
    // A profile that cannot be read is not run, and the welcome page is shown all the same.
    if (P->ReadFromReg(true)) RunFromWizard(*P);
    LastEasyActionMs = MonotonicMs();
  }
  pcWizard->setCurrentIndex(0);
}

std::vector<WideString> TFSyncMain::StoredProfileNamesOrNone() const {
  // The pointer is loaded once into a local, so the test and the use see the same store. Without
  // an open store the result is an empty list, not an error.
  TNxCustomINIFile* Store = MainSettingsStore.load();
  return Store != nullptr ? StoredProfileNames(*Store) : std::vector<WideString>();
}

