// TFLodestate and the transfer of the Lodestate settings between a profile
// and the dialog.
#include "gui/main/Lodestate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <tuple>
#include <vector>

#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "gui/main/DialogSnapshot.h"

namespace {

// Builds the Lodestate settings dialog in code and moves its values to and from a profile.
// ShowLodestateSettings fills the controls, exec runs the dialog and puts the controls back unless
// it ends with OK, and ReadLodestateSettings writes the controls into the profile. accept holds
// the dialog open while a deletion choice lacks its confirmation or its folders. The radio groups
// are tied to the profile's enum values by item index, so item order, the tables and the numbers
// in the switches must agree.
template <class T>
T* Named(QWidget* Parent, const char* Name, const char* Caption = nullptr) {
  T* Widget = new T(Parent);
  Widget->setObjectName(QString::fromLatin1(Name));
  if (Caption != nullptr) Widget->setText(QString::fromUtf8(Caption));
  return Widget;
}

// The items go in before the selection, since Selected is a zero-based index into them.
TElRadioGroup* Group(QWidget* Parent, const char* Name, const char16_t* Title, std::vector<WideString> Items,
                     int Selected) {
  auto* G = new TElRadioGroup(Parent);
  G->setObjectName(QString::fromLatin1(Name));
  G->setTitle(QString::fromUtf16(Title));
  G->SetItems(Items);
  G->SetItemIndex(Selected);
  return G;
}

// The items of the three radio groups, in item order.
constexpr TDCActions kDateConflictItems[] = {TDCActions::dcaTakeNewest,      TDCActions::dcaNothing,
                                             TDCActions::dcaCopySource2Dest, TDCActions::dcaCopyDest2Source,
                                             TDCActions::dcaRenameOneSource, TDCActions::dcaPrompt};
constexpr TMVActions kMovedItems[] = {TMVActions::mvaNot, TMVActions::mvaSmartAdjust, TMVActions::mvaAdjustOnLeft,
                                      TMVActions::mvaAdjustOnRight};

}  // namespace

TFLodestate::TFLodestate(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FLodestate"));
  setWindowTitle(QStringLiteral("Lodestate Settings"));
  auto* Outer = new QVBoxLayout(this);
  auto* Info = Named<QLabel>(this, "Label2");
  Info->setText(QStringLiteral(
      "  Lodestate keeps information in a database linked to the profile name. On the first run, \n"
      "  Lodestate will record the state of each file. Starting with the second run, the settings\n"
      "  below will become active. Do not rename the profile, because then it will not be able to find \n"
      "  its original database. Do not use more than one profile for synchronization of the same folders."));
  Outer->addWidget(Info);
  auto* Pages = new TElPageControl(this);
  Pages->setObjectName(QStringLiteral("ElPageControl1"));
  Outer->addWidget(Pages);
  // Pages are numbered from 0 in the order of these calls; accept relies on Deleted Files being
  // page 1.
  const auto Page = [&](const char16_t* Caption) {
    auto* P = new QWidget(Pages);
    Pages->addTab(P, QString::fromUtf16(Caption));
    return new QVBoxLayout(P);
  };

  QVBoxLayout* Moved = Page(u"Moved Files");
  rbNewMovedFiles = Group(this, "rbNewMovedFiles", u" Detection of Moved Files ",
                          {u"Off", u"Fully Automatic", u"Adjust File Locations On Left Side, Keep File Locations On Right Side",
                           u"Adjust File Locations On Right Side, Keep File Locations On Left Side"},
                          0);
  Moved->addWidget(rbNewMovedFiles);

  QVBoxLayout* Deleted = Page(u"Deleted Files");
  rbDeletions = Group(this, "rbDeletions", u" Files Deleted On One Side ",
                      {u"Copy Back From Other Side", u"Ignore", u"Move Into Folder For Deleted Files", u"Delete Permanently"}, 0);
  Deleted->addWidget(rbDeletions);
  Deleted->addWidget(Named<QLabel>(this, "Label1", "Folders For Deleted Files:"));
  for (auto [Edit, Label, Name] : {std::tuple{&edDeletedFilesFolderL, "L:", "edDeletedFilesFolderL"},
                                   std::tuple{&edDeletedFilesFolderR, "R:", "edDeletedFilesFolderR"}}) {
    auto* Row = new QHBoxLayout;
    Row->addWidget(new QLabel(QString::fromLatin1(Label), this));
    *Edit = Named<QLineEdit>(this, Name);
    (*Edit)->setMaxLength(255);
    Row->addWidget(*Edit);
    Deleted->addLayout(Row);
  }
  Deleted->addWidget(Named<QLabel>(this, "Label6", "WARNING:"));
  Deleted->addWidget(Named<QLabel>(this, "Label7", "DO NOT USE the setting \"Delete Permanently\" for important data."));
  // Takes the typed word YES that both accept and ReadLodestateSettings demand for item 3, Delete
  // Permanently.
  edYES = Named<QLineEdit>(this, "edYES");
  Deleted->addWidget(edYES);

  QVBoxLayout* Conflicts = Page(u"Conflicting Files");
  // Item order follows kDateConflictItems. The double && shows as one ampersand; a single one
  // would mark a shortcut key.
  rgDateConflicts = Group(this, "rgDateConflicts", u" Files Changed On Both Sides ",
                          {u"Copy Latest Version", u"Do Nothing / Label As CONFLICT", u"Always Copy Left To Right",
                           u"Always Copy Right To Left", u"Rename On One Side && Synchronize Both Versions", u"Prompt"},
                          1);
  Conflicts->addWidget(rgDateConflicts);
  Conflicts->addWidget(Named<QLabel>(this, "lbRename", "If renaming, use:"));
  cbConflictsAddDollar = Named<QCheckBox>(this, "cbConflictsAddDollar", "$ Sign");
  cbConflictsAddNumber = Named<QCheckBox>(this, "cbConflictsAddNumber", "Numbers (-1, -2 etc.)");
  cbConflictsAddNumber->setChecked(true);
  cbConflictsAddUser = Named<QCheckBox>(this, "cbConflictsAddUser", "User Name");
  cbConflictsAddTime = Named<QCheckBox>(this, "cbConflictsAddTime", "Modification Time");
  auto* Rename = new QHBoxLayout;
  for (QCheckBox* B : {cbConflictsAddDollar, cbConflictsAddNumber, cbConflictsAddUser, cbConflictsAddTime})
    Rename->addWidget(B);
  Conflicts->addLayout(Rename);
  Conflicts->addWidget(Named<QLabel>(this, "lbIfRenameExists", "If renamed file already exists:"));
  auto* Exists = new QWidget(this);  // its own parent keeps the two buttons one choice
  auto* ExistsRow = new QHBoxLayout(Exists);
  rbConflictsIfExistsAddNumber = Named<QRadioButton>(Exists, "rbConflictsIfExistsAddNumber", "Use Numbers");
  rbConflictsIfExistsReplace = Named<QRadioButton>(Exists, "rbConflictsIfExistsReplace", "Replace");
  rbConflictsIfExistsAddNumber->setChecked(true);
  ExistsRow->addWidget(rbConflictsIfExistsAddNumber);
  ExistsRow->addWidget(rbConflictsIfExistsReplace);
  Conflicts->addWidget(Exists);
  // Made by hand because Named needs a setText method, which QGroupBox lacks. A checkable group
  // box also disables its children while it is unchecked.
  cbBothNewConflict = new QGroupBox(
      QStringLiteral("Consider different files with the same name, not present in database, a conflict"), this);
  cbBothNewConflict->setObjectName(QStringLiteral("cbBothNewConflict"));
  cbBothNewConflict->setCheckable(true);
  cbBothNewConflict->setChecked(false);
  auto* BothNew = new QVBoxLayout(cbBothNewConflict);
  cbBothNewConflictCheckArchiveFlagAndTimestamp =
      Named<QCheckBox>(cbBothNewConflict, "cbBothNewConflictCheckArchiveFlagAndTimestamp",
                       "Only for files with archive attribute, or changed since the last synchronization");
  cbBothNewConflictCheckArchiveFlagAndTimestamp->setChecked(true);
  BothNew->addWidget(cbBothNewConflictCheckArchiveFlagAndTimestamp);
  // Files on this system carry no archive attribute (every listed file
  // counts as marked), so the choice changes nothing here: it is kept with
  // the profile but not offered.
  cbBothNewConflictCheckArchiveFlagAndTimestamp->hide();
  // Hidden, yet it carries the profile's percentage through the dialog: ShowLodestateSettings
  // writes it and ReadLodestateSettings reads it back.
  edMaxBothNewPercentage = Named<QLineEdit>(cbBothNewConflict, "edMaxBothNewPercentage", "1");
  edMaxBothNewPercentage->hide();
  BothNew->addWidget(edMaxBothNewPercentage);
  Conflicts->addWidget(cbBothNewConflict);

  QVBoxLayout* Options = Page(u"Options");
  auto* Unchanged = new QGroupBox(
      QStringLiteral(" If Timestamps Differ, Detect If A File Has Really Been Changed Or Not "), this);
  Unchanged->setObjectName(QStringLiteral("gbUnchangedFiles"));
  auto* UnchangedLayout = new QVBoxLayout(Unchanged);
  cbDetectUnchangedLeft = Named<QCheckBox>(Unchanged, "cbDetectUnchangedLeft", "Detect Unchanged Files On The Left-Hand Side");
  cbDetectUnchangedRight =
      Named<QCheckBox>(Unchanged, "cbDetectUnchangedRight", "Detect Unchanged Files On The Right-Hand Side");
  cbDetectServerSizeMods = Named<QCheckBox>(Unchanged, "cbDetectServerSizeMods",
                                            "Also Ignore File Sizes Being Modified By Server Immediately After Upload");
  for (QCheckBox* B : {cbDetectUnchangedLeft, cbDetectUnchangedRight, cbDetectServerSizeMods}) {
    B->setChecked(true);
    UnchangedLayout->addWidget(B);
  }
  Options->addWidget(Unchanged);

  auto* Buttons = new QHBoxLayout;
  btOK = Named<QPushButton>(this, "btOK", "OK");
  TGButton1 = Named<QPushButton>(this, "TGButton1", "Cancel");
  btOK->setDefault(true);
  Buttons->addStretch(1);
  Buttons->addWidget(btOK);
  Buttons->addWidget(TGButton1);
  Outer->addLayout(Buttons);
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(TGButton1, &QPushButton::clicked, this, &QDialog::reject);
  // clicked is not sent by setChecked, so putting the buttons back after Cancel keeps the text in
  // edYES, while a click on an item, even the selected one, wipes the confirmation.
  for (int I = 0; I < rbDeletions->ItemCount(); ++I)
    connect(rbDeletions->Button(I), &QRadioButton::clicked, this, [this](bool) { UpdateDeletionDetails(true); });
  // toggled also follows changes made by code. It comes for the item left and for the item chosen;
  // UpdateEnabling reads the controls afresh, so the last call settles the states.
  for (int I = 0; I < rgDateConflicts->ItemCount(); ++I)
    connect(rgDateConflicts->Button(I), &QRadioButton::toggled, this, [this](bool) { UpdateEnabling(); });
  connect(cbBothNewConflict, &QGroupBox::toggled, this, [this](bool) { UpdateEnabling(); });
  for (QCheckBox* B : {cbDetectUnchangedLeft, cbDetectUnchangedRight})
    connect(B, &QCheckBox::toggled, this, [this](bool) { UpdateEnabling(); });
  // The signals report changes only, so the first enabled states are set by hand.
  UpdateEnabling();
  UpdateDeletionDetails(false);
}

void TFLodestate::UpdateEnabling() {
  // Item 4 is the rename choice, the only one for which the $ sign can be picked.
  cbConflictsAddDollar->setEnabled(rgDateConflicts->ItemIndex() == 4);
  cbBothNewConflictCheckArchiveFlagAndTimestamp->setEnabled(cbBothNewConflict->isChecked());
  edMaxBothNewPercentage->setEnabled(cbBothNewConflict->isChecked());
  cbDetectServerSizeMods->setEnabled(cbDetectUnchangedLeft->isChecked() || cbDetectUnchangedRight->isChecked());
}

// The folders and the confirmation exclude one another: item 3 enables edYES, any other selection
// enables both folder edits. ClearConfirmation is true only for a click in the group, so YES must
// be typed anew after each choice.
void TFLodestate::UpdateDeletionDetails(bool ClearConfirmation) {
  const bool Permanently = rbDeletions->ItemIndex() == 3;
  edYES->setEnabled(Permanently);
  edDeletedFilesFolderL->setEnabled(!Permanently);
  edDeletedFilesFolderR->setEnabled(!Permanently);
  if (ClearConfirmation) edYES->clear();
}

// The controls must be filled before this call, because the snapshot is taken here and Cancel
// returns to those values. The current page and the enabled states are not part of the snapshot.
int TFLodestate::exec() {
  CheckPoint("Lodestate.FormShow");
  UpdateEnabling();
  if (auto* Pages = findChild<TElPageControl*>(QStringLiteral("ElPageControl1"))) Pages->setCurrentIndex(0);
  return ExecRestoringOnCancel(this, [this] {
    // A restore after Cancel sends no clicked, so the enabled states are worked out again here;
    // false keeps a YES filled in from the profile.
    UpdateDeletionDetails(false);
    return TNxDialog::exec();
  });
}

// Returning before TNxDialog::accept keeps the dialog open with its input in place. The order is
// confirmation, trimming, both folders given, then each folder checked against its base path.
void TFLodestate::accept() {
  CheckPoint("Lodestate.OK");
  auto* Pages = findChild<TElPageControl*>(QStringLiteral("ElPageControl1"));
  const auto DeletedFilesPage = [Pages] {
    if (Pages != nullptr) Pages->setCurrentIndex(1);
  };
  // The comparison is exact: "yes" or "YES" followed by a blank is turned down.
  if (rbDeletions->ItemIndex() == 3 && edYES->text() != QStringLiteral("YES")) {
    UserMessageW(u"You have selected the setting \"Delete Permanently\" for files that have been deleted on the "
                 u"other side.\n\nBecause this setting is potentially dangerous, you must confirm it by entering YES "
                 u"in the appropriate field.");
    DeletedFilesPage();
    return;
  }
  // Done for every deletion choice and written back, so that a folder name of blanks counts as
  // empty in the check below.
  for (QLineEdit* E : {edDeletedFilesFolderL, edDeletedFilesFolderR}) {
    const WideString Text = TrimWhiteW(WideString(reinterpret_cast<const char16_t*>(E->text().utf16()),
                                                  static_cast<size_t>(E->text().size())));
    E->setText(QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())));
  }
  if (rbDeletions->ItemIndex() == 2) {
    // Covers both sides first, so a missing right folder is reported before the left one is
    // compared with its base path.
    for (QLineEdit* E : {edDeletedFilesFolderL, edDeletedFilesFolderR}) {
      if (E->text().isEmpty()) {
        DeletedFilesPage();
        UserMessage("A folder for deleted files needs to be specified for each side of the synchronization.");
        E->setFocus();
        return;
      }
    }
    // Each edit is checked against the base path of its own side. An empty Problem lets the folder
    // pass; otherwise it is the text shown to the user.
    for (auto [E, Base] : {std::pair{edDeletedFilesFolderL, &LeftBasePath}, std::pair{edDeletedFilesFolderR, &RightBasePath}}) {
      const WideString Problem = DeletedFilesFolderProblem(
          WideString(reinterpret_cast<const char16_t*>(E->text().utf16()), static_cast<size_t>(E->text().size())), *Base);
      if (!Problem.empty()) {
        DeletedFilesPage();
        UserMessageW(Problem);
        E->setFocus();
        return;
      }
    }
  }
  // Ends the modal loop with Accepted, which makes ExecRestoringOnCancel keep the edited controls.
  TNxDialog::accept();
  CheckPoint("Lodestate.OK done, ModalResult=" + std::to_string(result()));
}

// MovedFilesChoice is an output: 1 for moves adjusted on the left, 2 for the right, 3 when
// P.Lodestate is on. Each of the three buttons may be null. P itself can change when Lodestate is
// off.
void ShowLodestateSettings(tProfile& P, TFLodestate& D, QAbstractButton* AdjustLeft, QAbstractButton* AdjustRight,
                           QAbstractButton* Auto, int32_t& MovedFilesChoice) {
  // Without Lodestate only the two sides are possible, so mvaNot or mvaSmartAdjust becomes
  // mvaAdjustOnRight in the profile itself, with choice 2.
  if (!P.Lodestate) {
    if (P.MovedFileAction == TMVActions::mvaAdjustOnLeft) {
      MovedFilesChoice = 1;
    } else {
      MovedFilesChoice = 2;
      P.MovedFileAction = TMVActions::mvaAdjustOnRight;
    }
  }
  // An action that is not in the table matches no item and leaves the selection as it was.
  for (int I = 0; I < 6; ++I)
    if (kDateConflictItems[I] == P.DateConflictAction) D.rgDateConflicts->SetItemIndex(I);
  // Cleared first, so that a YES from a profile shown earlier cannot confirm this one's choice.
  D.edYES->clear();
  switch (P.DeletedFileAction) {
    case TSCActions::scaCopyAsUsual: D.rbDeletions->SetItemIndex(0); break;
    case TSCActions::scaNothing: D.rbDeletions->SetItemIndex(1); break;
    case TSCActions::scaDelete: D.rbDeletions->SetItemIndex(2); break;
    case TSCActions::scaDeletePermanently:
      // With MoveDeletedFilesIntoFolder set, the value is shown as the folder choice, and reading
      // the unchanged dialog then stores scaDelete.
      if (P.MoveDeletedFilesIntoFolder) {
        D.rbDeletions->SetItemIndex(2);
      } else {
        D.rbDeletions->SetItemIndex(3);
        D.edYES->setText(QStringLiteral("YES"));
      }
      break;
    // No item stands for this value, so the group keeps its earlier selection.
    case TSCActions::scaOldDelete: break;
  }
  if (P.Lodestate) {
    switch (P.MovedFileAction) {
      case TMVActions::mvaAdjustOnRight:
        D.rbNewMovedFiles->SetItemIndex(3);
        if (AdjustRight) AdjustRight->setChecked(true);
        break;
      case TMVActions::mvaAdjustOnLeft:
        D.rbNewMovedFiles->SetItemIndex(2);
        if (AdjustLeft) AdjustLeft->setChecked(true);
        break;
      case TMVActions::mvaSmartAdjust:
        D.rbNewMovedFiles->SetItemIndex(1);
        if (Auto) Auto->setChecked(true);
        break;
      // mvaNot ends here: item 0 is selected and none of the buttons is touched, though the choice
      // still becomes 3.
      default: D.rbNewMovedFiles->SetItemIndex(0); break;
    }
    MovedFilesChoice = 3;
  } else {
    // With Lodestate off the group shows item 1 whatever the profile holds; the profile's side
    // appears on the buttons passed in.
    D.rbNewMovedFiles->SetItemIndex(1);
    // The page's buttons show the side moves are adjusted on.
    QAbstractButton* Side = MovedFilesChoice == 1 ? AdjustLeft : AdjustRight;
    if (Side) Side->setChecked(true);
  }
  D.cbBothNewConflict->setChecked(P.BothNewConflict);
  D.cbConflictsAddDollar->setChecked(P.ConflictsAddDollar);
  D.cbConflictsAddNumber->setChecked(P.ConflictsAddNumber);
  D.cbConflictsAddUser->setChecked(P.ConflictsAddUser);
  D.cbConflictsAddTime->setChecked(P.ConflictsAddTime);
  D.cbBothNewConflictCheckArchiveFlagAndTimestamp->setChecked(P.BothNewConflictCheckArchiveFlagAndTimestamp);
  D.cbDetectUnchangedLeft->setChecked(P.DetectUnchangedLeft);
  D.cbDetectUnchangedRight->setChecked(P.DetectUnchangedRight);
  D.cbDetectServerSizeMods->setChecked(P.DetectServerSizeMods);
  D.edMaxBothNewPercentage->setText(QString::number(P.MaxBothNewPercentage));
  // One button is switched on in either case, because Qt ignores setChecked(false) on the checked
  // button of an exclusive group.
  if (P.ConflictsIfExistsAddNumber)
    D.rbConflictsIfExistsAddNumber->setChecked(true);
  else
    D.rbConflictsIfExistsReplace->setChecked(true);
}

// An item index outside a group's range leaves the profile's old value. Lodestate comes from the
// caller, as the dialog has no control for it.
void ReadLodestateSettings(tProfile& P, const TFLodestate& D, const QAbstractButton* AdjustLeft, bool Lodestate) {
  P.Lodestate = P.LodestateCompanion1 = P.LodestateCompanion2 = Lodestate;
  if (const int I = D.rgDateConflicts->ItemIndex(); I >= 0 && I < 6) P.DateConflictAction = kDateConflictItems[I];
  switch (D.rbDeletions->ItemIndex()) {
    case 0: P.DeletedFileAction = TSCActions::scaCopyAsUsual; break;
    case 1: P.DeletedFileAction = TSCActions::scaNothing; break;
    case 2: P.DeletedFileAction = TSCActions::scaDelete; break;
    case 3:
      // Deleting for good needs the typed confirmation.
      P.DeletedFileAction =
          D.edYES->text() == QStringLiteral("YES") ? TSCActions::scaDeletePermanently : TSCActions::scaNothing;
      break;
    default: break;
  }
  // This value lasts only with Lodestate on; the last step overwrites it otherwise.
  if (const int I = D.rbNewMovedFiles->ItemIndex(); I >= 0 && I < 4) P.MovedFileAction = kMovedItems[I];
  P.BothNewConflict = D.cbBothNewConflict->isChecked();
  P.BothNewConflictCheckArchiveFlagAndTimestamp = D.cbBothNewConflictCheckArchiveFlagAndTimestamp->isChecked();
  P.ConflictsAddDollar = D.cbConflictsAddDollar->isChecked();
  P.ConflictsAddNumber = D.cbConflictsAddNumber->isChecked();
  P.ConflictsAddUser = D.cbConflictsAddUser->isChecked();
  P.ConflictsAddTime = D.cbConflictsAddTime->isChecked();
  P.ConflictsIfExistsAddNumber = D.rbConflictsIfExistsAddNumber->isChecked();
  {
    // Not a number, or outside 0..100: the default of 1 %.
    bool Ok = false;
    // Blanks around the number are cut, so " 25 " gives 25; 0 and 100 are kept, while 101 or an
    // empty field gives 1.
    const int Percent = D.edMaxBothNewPercentage->text().trimmed().toInt(&Ok);
    P.MaxBothNewPercentage = Ok && Percent >= 0 && Percent <= 100 ? Percent : 1;
  }
  P.DetectUnchangedLeft = D.cbDetectUnchangedLeft->isChecked();
  P.DetectUnchangedRight = D.cbDetectUnchangedRight->isChecked();
  P.DetectServerSizeMods = D.cbDetectServerSizeMods->isChecked();
  // Must come after the group was read: with Lodestate off that group shows item 1, which would
  // store mvaSmartAdjust. A null or unchecked AdjustLeft means the right side, the same default as
  // in ShowLodestateSettings.
  if (!Lodestate)
    P.MovedFileAction = AdjustLeft != nullptr && AdjustLeft->isChecked() ? TMVActions::mvaAdjustOnLeft
                                                                         : TMVActions::mvaAdjustOnRight;
}
