// TQuickSetupPage and the profile's way onto the page and back.
#include "gui/main/QuickSetup.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_services.h"
#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_paths.h"

namespace {

QString Q(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }
WideString W(const QString& Text) { return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size()); }

template <class T>
T* Named(QWidget* Parent, const char* Name, const char* Caption = nullptr) {
  T* Widget = new T(Parent);
  Widget->setObjectName(QString::fromLatin1(Name));
  if (Caption != nullptr) Widget->setText(QString::fromUtf8(Caption));
  return Widget;
}

// A number of the text, Default when it is none.
int32_t IntOr(const QString& Text, int32_t Default) {
  bool Ok = false;
  const int V = Text.trimmed().toInt(&Ok);
  return Ok ? V : Default;
}

void ReplaceAll(WideString& Text, const WideString& From, const WideString& To) {
  for (size_t At = Text.find(From); At != WideString::npos; At = Text.find(From, At + To.size()))
    Text.replace(At, From.size(), To);
}

bool InDateRange(double T) { return T > 30000.0 && T < 400000.0; }

}  // namespace

WideString MasksToOneLine(WideString Masks) {
  ReplaceAll(Masks, u"\r\n", u";");
  ReplaceAll(Masks, u"\r", u";");
  ReplaceAll(Masks, u"\n", u";");
  for (size_t At = Masks.find(u";;"); At != WideString::npos; At = Masks.find(u";;", At)) Masks.erase(At, 1);
  while (!Masks.empty() && Masks.back() == u';') Masks.pop_back();
  return Masks;
}

TQuickSetupPage::TQuickSetupPage(QWidget* Parent, TFExactMirror& ExactMirrorDialog, TFLodestate& LodestateDialog)
    : TNxDialog(Parent), ExactMirror(&ExactMirrorDialog), Lodestate(&LodestateDialog) {
  setObjectName(QStringLiteral("QuickSetup"));
  setWindowTitle(QStringLiteral("Quick Setup"));
  auto* Outer = new QVBoxLayout(this);
  auto* Form = new QFormLayout;
  edEasyProfileName = Named<QLineEdit>(this, "edEasyProfileName", "Profile Name!");
  edWizardLeftPath = Named<QLineEdit>(this, "edWizardLeftPath");
  edWizardRightPath = Named<QLineEdit>(this, "edWizardRightPath");
  Form->addRow(QStringLiteral("Profile Name:"), edEasyProfileName);
  Form->addRow(QStringLiteral("Left Path:"), edWizardLeftPath);
  Form->addRow(QStringLiteral("Right Path:"), edWizardRightPath);
  Outer->addLayout(Form);

  auto* Directions = new QHBoxLayout;
  cbEasyLeftToRight = Named<QCheckBox>(this, "cbEasyLeftToRight", "&Left To Right");
  cbEasyRightToLeft = Named<QCheckBox>(this, "cbEasyRightToLeft", "&Right To Left");
  Directions->addWidget(cbEasyLeftToRight);
  Directions->addWidget(cbEasyRightToLeft);
  Outer->addLayout(Directions);

  const auto Group = [&](const char* Title, std::initializer_list<QWidget*> Items) {
    auto* Box = new QGroupBox(QString::fromUtf8(Title), this);
    auto* L = new QHBoxLayout(Box);
    auto* Buttons = new QButtonGroup(Box);
    for (QWidget* I : Items) {
      L->addWidget(I);
      if (auto* R = qobject_cast<QRadioButton*>(I)) Buttons->addButton(R);
    }
    Outer->addWidget(Box);
  };
  rbWizNoSubfolders = Named<QRadioButton>(this, "rbWizNoSubfolders", "None");
  rbWizAllSubfolders = Named<QRadioButton>(this, "rbWizAllSubfolders", "All");
  rbWizSelectedSubfolders = Named<QRadioButton>(this, "rbWizSelectedSubfolders", "Selected Folders...");
  Group("Subfolders", {rbWizNoSubfolders, rbWizAllSubfolders, rbWizSelectedSubfolders});
  rbWizStandardCopying = Named<QRadioButton>(this, "rbWizStandardCopying", "Standard Copying");
  rbWizExactMirror = Named<QRadioButton>(this, "rbWizExactMirror", "Exact Mirror");
  rbWizLodestate = Named<QRadioButton>(this, "rbWizLodestate", "Lodestate");
  Group("Mode", {rbWizStandardCopying, rbWizExactMirror, rbWizLodestate});
  btEasyConfigure = Named<QPushButton>(this, "btEasyConfigure", "Configure...");
  Outer->addWidget(btEasyConfigure);
  connect(btEasyConfigure, &QPushButton::clicked, this, [this] { ConfigureMode(); });
  for (QRadioButton* Mode : {rbWizStandardCopying, rbWizExactMirror, rbWizLodestate})
    connect(Mode, &QRadioButton::toggled, this,
            [this] { btEasyConfigure->setEnabled(!rbWizStandardCopying->isChecked()); });
  cbEasyDetectMoved = Named<QCheckBox>(this, "cbEasyDetectMoved", "Detect If Files Have Been Moved");
  cbEasyAdjustOnLeft = Named<QRadioButton>(this, "cbEasyAdjustOnLeft", "Left-Hand Side");
  cbEasyAdjustOnRight = Named<QRadioButton>(this, "cbEasyAdjustOnRight", "Right-Hand Side");
  rbEasyAdjustAuto = Named<QRadioButton>(this, "rbEasyAdjustAuto", "Auto");
  Group("Moved Files", {cbEasyDetectMoved, cbEasyAdjustOnLeft, cbEasyAdjustOnRight, rbEasyAdjustAuto});
  // In Lodestate mode the page's buttons choose the dialog's detection of
  // moved files, as a click in the dialog would.
  for (auto [Button, Item] : {std::pair{cbEasyAdjustOnLeft, 2}, std::pair{cbEasyAdjustOnRight, 3}, std::pair{rbEasyAdjustAuto, 1}})
    connect(Button, &QRadioButton::toggled, this, [this, Item = Item](bool On) {
      if (On && !ProfileBeingShown && rbWizLodestate->isChecked()) Lodestate->rbNewMovedFiles->SetItemIndex(Item);
    });
  cbMoveDeletedInto = Named<QCheckBox>(this, "cbMoveDeletedInto", "Move Deleted Files Into Folder");
  Outer->addWidget(cbMoveDeletedInto);

  auto* Masks = new QFormLayout;
  edEasyMasks = Named<QLineEdit>(this, "edEasyMasks", "(all)");
  edEasyExclusions = Named<QLineEdit>(this, "edEasyExclusions", "(none)");
  Masks->addRow(QStringLiteral("Masks:"), edEasyMasks);
  Masks->addRow(QStringLiteral("Exclusions:"), edEasyExclusions);
  Outer->addLayout(Masks);

  cbEasySchedule = Named<QCheckBox>(this, "cbEasySchedule", "Schedule This Profile");
  rbEasyRunDaily = Named<QRadioButton>(this, "rbEasyRunDaily", "Run Every Day At");
  dtEasy = new TDateTimePicker(this);
  dtEasy->setObjectName(QStringLiteral("dtEasy"));
  dtEasy->SetKind(dtkTime);
  rbEasyRunEvery = Named<QRadioButton>(this, "rbEasyRunEvery", "Run Every ");
  edEasyMinutes = Named<QLineEdit>(this, "edEasyMinutes", "0");
  Group("Schedule", {cbEasySchedule, rbEasyRunDaily, dtEasy, rbEasyRunEvery, edEasyMinutes});
  cbEasyRealTime = Named<QCheckBox>(this, "cbEasyRealTime", "Synchronize in Real Time");
  cbEasyUA_OverwriteNewer = Named<QCheckBox>(this, "cbEasyUA_OverwriteNewer", "Overwrite Newer Files");
  cbEasyUA_DeleteFiles = Named<QCheckBox>(this, "cbEasyUA_DeleteFiles", "Delete Files");
  cbEasyRunUponShutdown = Named<QCheckBox>(this, "cbEasyRunUponShutdown", "Run Upon Shutdown");
  cbEasyRunUponStartup = Named<QCheckBox>(this, "cbEasyRunUponStartup", "Run Upon Startup");
  Group("Runs", {cbEasyRealTime, cbEasyUA_OverwriteNewer, cbEasyUA_DeleteFiles, cbEasyRunUponShutdown,
                 cbEasyRunUponStartup});

  auto* Buttons = new QHBoxLayout;
  btOK = Named<QPushButton>(this, "btOK", "OK");
  btCancel = Named<QPushButton>(this, "btCancel", "Cancel");
  btOK->setDefault(true);
  Buttons->addStretch(1);
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  Outer->addLayout(Buttons);
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TQuickSetupPage::ConfigureMode() {
  if (rbWizExactMirror->isChecked()) {
    (void)ExactMirror->exec();
  } else if (rbWizLodestate->isChecked() && Lodestate->exec() == QDialog::Accepted) {
    // The page's buttons follow the dialog's detection of moved files.
    const int Item = Lodestate->rbNewMovedFiles->ItemIndex();
    QRadioButton* Side = Item == 1 ? rbEasyAdjustAuto : Item == 2 ? cbEasyAdjustOnLeft : Item == 3 ? cbEasyAdjustOnRight : nullptr;
    if (Side != nullptr) Side->setChecked(true);
  }
}

void ShowProfileInQuickSetup(tProfile& P, TQuickSetupPage& Page, QCheckBox* StoreTimeStamps) {
  // The schedule times as the editor shows them: whole minutes, a daily
  // run moved past now.
  (void)RoundNearFullMinute(P.OrigTimeOfDay);
  P.AdjustNextDailyRun(P.NextDateTime, true, NowLocal());
  (void)RoundNearFullMinute(P.NextDateTime);
  (void)RoundNearFullMinute(P.TimeWindow.FromTime);
  (void)RoundNearFullMinute(P.TimeWindow.ToTime);
  Page.ProfileBeingShown = true;
  // Paths: logins go into the page's copies, never into the fields.
  WideString Path;
  SplitURLCredentials(P.LeftPath, Path, Page.LeftCredentials);
  Page.edWizardLeftPath->setText(Q(Path));
  SplitURLCredentials(P.RightPath, Path, Page.RightCredentials);
  Page.edWizardRightPath->setText(Q(Path));
  if (StoreTimeStamps != nullptr) StoreTimeStamps->setChecked(P.FilenameEncoding);

  Page.cbEasyLeftToRight->setChecked(P.LeftToRight);
  Page.cbEasyRightToLeft->setChecked(P.RightToLeft);
  if (!P.Subfolders)
    Page.rbWizNoSubfolders->setChecked(true);
  else if (P.UseSubfolderSelection)
    Page.rbWizSelectedSubfolders->setChecked(true);
  else
    Page.rbWizAllSubfolders->setChecked(true);
  Page.SubfolderSelectionCopy = P.SubfolderSelections;
  Page.cbEasyDetectMoved->setChecked(P.DetectMovedFiles);

  // Sync mode: one choice, Exact Mirror before Lodestate.
  // The three buttons are one choice: exactly one is checked (the page may
  // still show the choice of an earlier profile).
  const bool Mirror = P.ExactMirrorDeletes || P.ExactMirrorReplacesNewerFiles;
  (Mirror ? Page.rbWizExactMirror : P.Lodestate ? Page.rbWizLodestate : Page.rbWizStandardCopying)->setChecked(true);
  ShowLodestateSettings(P, *Page.Lodestate, Page.cbEasyAdjustOnLeft, Page.cbEasyAdjustOnRight, Page.rbEasyAdjustAuto,
                        Page.MovedFilesChoice);
  TFExactMirror& Em = *Page.ExactMirror;
  Em.cbExactMirrorDeletes->setChecked(P.ExactMirrorDeletes || !Mirror);
  Em.cbExactMirrorOverwritesNewerFiles->setChecked(P.ExactMirrorReplacesNewerFiles || !Mirror);
  ShowExactMirrorSettings(P, Em, Mirror);
  Page.btEasyConfigure->setEnabled(!Page.rbWizStandardCopying->isChecked());

  Page.cbMoveDeletedInto->setChecked(P.MoveDeletedFilesIntoFolder);
  Page.DeletedFilesFolderLCopy = P.DeletedFilesFolderL;
  Page.DeletedFilesFolderRCopy = P.DeletedFilesFolderR.empty() ? P.DeletedFilesFolderL : P.DeletedFilesFolderR;

  P.FileMasks = MasksToOneLine(P.FileMasks);
  Page.edEasyMasks->setText(Q(P.FileMasks));
  P.ExcludeFileMasks = MasksToOneLine(P.ExcludeFileMasks);
  Page.edEasyExclusions->setText(Q(P.ExcludeFileMasks));

  Page.cbEasySchedule->setChecked(P.ScheduledNormally);
  Page.cbEasyUA_OverwriteNewer->setChecked(P.UnattendedOverwriteNewer);
  Page.cbEasyUA_DeleteFiles->setChecked(P.UnattendedDeleteFiles);
  Page.cbEasyRunUponShutdown->setChecked(P.RunUponShutDown);
  Page.cbEasyRunUponStartup->setChecked(P.RunUponStartUp);
  // A real-time profile's next run is a marker; the time the user entered
  // stands in for it.
  Page.dtEasy->SetDateTime(InDateRange(P.NextDateTime)                  ? P.NextDateTime
                           : P.Realtime && InDateRange(P.NextFullRun) ? P.NextFullRun
                                                                      : NowLocal());
  Page.rbEasyRunDaily->setChecked(P.Days == 1);
  Page.rbEasyRunEvery->setChecked(P.Mins != 0);
  Page.edEasyMinutes->setText(P.Mins == 0 ? QStringLiteral("10") : QString::number(P.Mins));
  Page.cbEasyRealTime->setChecked(P.Realtime);
  Page.edEasyProfileName->setText(Q(P.Name));

  P.GetOptionString(Page.ShownOptions, false);
  Page.ProfileBeingShown = false;
}

void ReadProfileFromQuickSetup(tProfile& P, TQuickSetupPage& Page, const QCheckBox* StoreTimeStamps) {
  // Settings the page does not show keep the values of the profile shown.
  if (!Page.ShownOptions.empty()) (void)P.SetOptionString(Page.ShownOptions);
  P.LeftPath = InsertURLCredentials(W(Page.edWizardLeftPath->text()), Page.LeftCredentials);
  P.RightPath = InsertURLCredentials(JoinPathW(Page.RightBasePrefix, W(Page.edWizardRightPath->text()), u"/"),
                                     Page.RightCredentials);

  P.LeftToRight = Page.cbEasyLeftToRight->isChecked();
  P.RightToLeft = Page.cbEasyRightToLeft->isChecked();
  P.Subfolders = Page.rbWizAllSubfolders->isChecked() || Page.rbWizSelectedSubfolders->isChecked();
  P.UseSubfolderSelection = Page.rbWizSelectedSubfolders->isChecked();
  P.SubfolderSelections = Page.SubfolderSelectionCopy;
  P.FilenameEncoding = StoreTimeStamps != nullptr && StoreTimeStamps->isChecked() && IsRemotePath(P.RightPath);
  P.FilenameEncodingCompanion = P.FilenameEncoding;

  P.DetectMovedFiles = Page.cbEasyDetectMoved->isChecked();
  ReadLodestateSettings(P, *Page.Lodestate, Page.cbEasyAdjustOnLeft, Page.rbWizLodestate->isChecked());

  const bool Mirror = Page.rbWizExactMirror->isChecked();
  const TFExactMirror& Em = *Page.ExactMirror;
  P.ExactMirrorDeletes = Mirror && Em.cbExactMirrorDeletes->isChecked();
  P.ExactMirrorReplacesNewerFiles = Mirror && Em.cbExactMirrorOverwritesNewerFiles->isChecked();
  P.MoveDeletedFilesIntoFolder = Page.cbMoveDeletedInto->isChecked();
  P.DeletedFilesFolderL = Page.DeletedFilesFolderLCopy;
  P.DeletedFilesFolderR = Page.DeletedFilesFolderRCopy;
  ReadExactMirrorSettings(P, Em, Mirror);

  P.FileMasks = W(Page.edEasyMasks->text());
  P.ExcludeFileMasks = W(Page.edEasyExclusions->text());
  for (WideString* M : {&P.FileMasks, &P.ExcludeFileMasks}) M->erase(std::remove(M->begin(), M->end(), u'\t'), M->end());

  P.RepeatAfter = true;
  P.ScheduledNormally = Page.cbEasySchedule->isChecked();
  P.SpecifyNextRun = false;
  P.UnattendedOverwriteNewer = Page.cbEasyUA_OverwriteNewer->isChecked();
  P.UnattendedDeleteFiles = Page.cbEasyUA_DeleteFiles->isChecked();
  P.RunUponShutDown = Page.cbEasyRunUponShutdown->isChecked();
  P.RunUponStartUp = Page.cbEasyRunUponStartup->isChecked();
  // Today at the time of day the picker shows; its date is not used.
  P.NextDateTime = std::floor(NowLocal()) + Page.dtEasy->Time();
  P.OrigTimeOfDay = P.NextDateTime;
  P.Days = Page.rbEasyRunDaily->isChecked() ? 1 : 0;
  P.Hours = 0;
  P.Mins = Page.rbEasyRunEvery->isChecked() ? IntOr(Page.edEasyMinutes->text(), 0) : 0;
  P.Secs = 0;

  if (Page.cbEasyRealTime->isChecked() && !P.Realtime) {
    P.Realtime = true;
    P.RunCompletelyOnce = true;
    P.RealTimeDeletions = false;
    P.RealTimeRenames = true;
    P.RealTimeIgnoreTempFiles = true;
    P.RealTimeDeletionsSafetyDelay = 223;
    P.FullRunBasedOnItemCount = 0;
    P.FullRunBasedOnTimeSeconds = 0;
    P.RealtimeDelaySeconds = 5;
  } else if (!Page.cbEasyRealTime->isChecked()) {
    P.Realtime = false;
  }
  P.NextFullRun = P.NextDateTime;  // the next run as entered
  P.Name = W(Page.edEasyProfileName->text());
  // The page's fixed values (the two overwrite permissions of unattended
  // runs are left as they are: the page does not show them).
  P.WarnMoving = true;
  P.RemoveEmptyFolders = true;
  P.IgnoreSmallTimeDifferences = true;
  P.IgnoreExactHourDifferences = true;
}
