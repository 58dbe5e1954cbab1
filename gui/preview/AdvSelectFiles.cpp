#include "gui/preview/AdvSelectFiles.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "engine/profile/SyncSelection.h"
#include "filesystem/NxFolderTraverse.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "gui/preview/WvCheckFolderStates.h"
#include "host/TarvProfile.h"

namespace {

QString Q(const WideString& S) { return QString::fromUtf16(S.data(), static_cast<qsizetype>(S.size())); }
WideString W(const QString& S) {
  return WideString(reinterpret_cast<const char16_t*>(S.utf16()), static_cast<size_t>(S.size()));
}

constexpr int kNameRole = Qt::UserRole;
constexpr int kSideRole = Qt::UserRole + 1;  // 1 left, 2 right, 3 both
const WideString kMarks[] = {u"", u"[L  ] ", u"[ R] ", u"[LR] "};

}  // namespace

QPushButton* AddRowButton(QWidget* Owner, QBoxLayout* Row, const char* Name, const char* Caption) {
  auto* B = new QPushButton(QString::fromUtf8(Caption), Owner);
  B->setObjectName(QString::fromLatin1(Name));
  B->setAutoDefault(false);
  Row->addWidget(B);
  return B;
}

TMFileExplorerW::TMFileExplorerW(QWidget* Parent) : QListWidget(Parent) {
  setViewMode(QListView::ListMode);
  setFlow(QListView::TopToBottom);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

WideString TMFileExplorerW::NameOf(const QListWidgetItem* Item) { return W(Item->data(kNameRole).toString()); }

void TMFileExplorerW::AddEntry(const WideString& Name, uint32_t Attr, bool Right) {
  if ((Attr & 1) && !(FileType & 1)) return;
  if ((Attr & 2) && !(FileType & 2)) return;
  if ((Attr & 4) && !(FileType & 4)) return;
  if (Name == u"." || Name == u"..") return;
  const bool TwoFolders = !Directory2.empty();
  if (Right) {
    bool Merged = false;
    for (int I = 0; I < count(); ++I) {
      QListWidgetItem* It = item(I);
      if (It->data(kSideRole).toInt() == 1 && SameNameInCaseMode(NameOf(It), Name)) {
        It->setData(kSideRole, 3);
        It->setText(Q(kMarks[3] + Name));
        Merged = true;
      }
    }
    if (Merged) return;
  }
  if (OnAddFile && !OnAddFile(Name, Attr)) return;
  auto* It = new QListWidgetItem(Q((TwoFolders ? kMarks[Right ? 2 : 1] : WideString()) + Name));
  It->setData(kNameRole, Q(Name));
  It->setData(kSideRole, Right ? 2 : 1);
  if (HoldsReservedSelectionChar(Name)) {
    It->setFlags(It->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
    It->setToolTip(QStringLiteral("This name holds one of the characters \\ | < > * ? : and cannot be chosen on its "
                                  "own; choose all files of the folder to include it."));
  } else {
    It->setFlags(It->flags() | Qt::ItemIsUserCheckable);
  }
  It->setCheckState(Qt::Unchecked);
  addItem(It);
}

void TMFileExplorerW::ReadSide(const WideString& Folder, tNxFolderTraverse* T, bool Right) {
  const WideChar Delim = T ? T->PathDelimiter() : u'/';
  const WideString Pattern = NormalizePathW(Folder + WideString(1, Delim) + Mask, Delim);
  const bool Decode = Right ? DemangleRight : DemangleLeft;
  // The name as shown: decoded through the directory-entry reader when asked.
  auto Shown = [Decode, Right](const WideString& Name, uint32_t Attr) {
    if (!Decode) return Name;
    DirType E;
    E.Name = Name;
    E.Attributes = Attr;
    bool TooSmall = false;
    (void)E.ReadProperties(TooSmall, false, Right, false, false);
    return E.Name.empty() ? Name : E.Name;
  };
  if (T == nullptr) {
    if (!DirectoryExistsW(Folder)) return;
    TSearchRecW Rec;
    for (int64_t R = FindFirstW(Pattern, 63, Rec); R == 0; R = FindNextW(Rec))
      if ((Rec.Attr & 0x10) == 0) AddEntry(Shown(Rec.Name, Rec.Attr), Rec.Attr, Right);
    FindCloseW(Rec);
    return;
  }
  if (T->ChDir(Folder) != 0 && !T->FolderExists(Folder, false)) return;
  PDirType Entry = nullptr;
  for (int32_t R = T->FindFirst(Pattern, 63, Entry); R == 0; R = T->FindNext(Entry))
    if (Entry && (Entry->Attributes & 0x10) == 0) AddEntry(Shown(Entry->Name, Entry->Attributes), Entry->Attributes, Right);
  T->FindClose(Entry);
}

void TMFileExplorerW::UpdateFileList() {
  clear();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    ReadSide(Directory, Traverser1, false);
    if (!Directory2.empty()) ReadSide(Directory2, Traverser2, true);
  } catch (const std::exception& E) {
    UserMessage(std::string("Exception in TMFileExplorerW.UpdateFileList, ") + E.what());
  }
  // By name, letter case and side marks ignored.
  std::vector<QListWidgetItem*> Items;
  while (count() > 0) Items.push_back(takeItem(0));
  std::stable_sort(Items.begin(), Items.end(), [](QListWidgetItem* A, QListWidgetItem* B) {
    return UpperCaseWide(NameOf(A)) < UpperCaseWide(NameOf(B));
  });
  for (QListWidgetItem* It : Items) addItem(It);
  QApplication::restoreOverrideCursor();
}

WideString TMFileExplorerW::GetCheckedFiles() const {
  WideString Out;
  for (int I = 0; I < count(); ++I)
    if (item(I)->checkState() == Qt::Checked) {
      if (!Out.empty()) Out += u'|';
      Out += NameOf(item(I));
    }
  return Out;
}

void TMFileExplorerW::SetCheckedFiles(const WideString& Text) {
  size_t P = 0;
  while (P <= Text.size()) {
    const size_t E = std::min(Text.find(u'|', P), Text.size());
    const WideString Name = Text.substr(P, E - P);
    if (!Name.empty())
      for (int I = 0; I < count(); ++I)
        if ((item(I)->flags() & Qt::ItemIsUserCheckable) && SameNameInCaseMode(NameOf(item(I)), Name))
          item(I)->setCheckState(Qt::Checked);
    P = E + 1;
  }
}

int32_t TMFileExplorerW::CheckedCount() const {
  int32_t N = 0;
  for (int I = 0; I < count(); ++I) N += item(I)->checkState() == Qt::Checked ? 1 : 0;
  return N;
}

void TMFileExplorerW::SetAllChecked(bool On) {
  for (int I = 0; I < count(); ++I)
    if (item(I)->flags() & Qt::ItemIsUserCheckable) item(I)->setCheckState(On ? Qt::Checked : Qt::Unchecked);
}

// ---- the dialog -------------------------------------------------------------------------

TFAdvSelectFiles::TFAdvSelectFiles(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FAdvSelectFiles"));
  setWindowTitle(QStringLiteral("Select Files"));
  auto* Outer = new QVBoxLayout(this);
  FileList = new TMFileExplorerW(this);
  FileList->setObjectName(QStringLiteral("FileList"));
  FileList->setMinimumSize(521, 280);
  FileList->OnAddFile = [this](const WideString& Name, uint32_t Attr) { return Keep(Name, Attr); };
  Outer->addWidget(FileList, 1);
  auto* Row = new QHBoxLayout;
  auto Button = [&](const char* Name, const char* Caption) { return AddRowButton(this, Row, Name, Caption); };
  btAll = Button("btAll", "All");
  btNone = Button("btNone", "None");
  btMatching = Button("btMatching", "Files On &Both Sides");
  btRefresh = Button("btRefresh", "Refresh");
  Row->addStretch(1);
  btOK = Button("btOK", "OK");
  btCancel = Button("btCancel", "Cancel");
  btOK->setDefault(true);
  Outer->addLayout(Row);
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btAll, &QPushButton::clicked, this, [this] { FileList->SetAllChecked(true); });
  connect(btNone, &QPushButton::clicked, this, [this] { FileList->SetAllChecked(false); });
  connect(btMatching, &QPushButton::clicked, this, [this] {
    for (int I = 0; I < FileList->count(); ++I) {
      QListWidgetItem* It = FileList->item(I);
      if (It->flags() & Qt::ItemIsUserCheckable)
        It->setCheckState(It->text().startsWith(QStringLiteral("[LR] ")) ? Qt::Checked : Qt::Unchecked);
    }
  });
  connect(btRefresh, &QPushButton::clicked, this, [this] {
    const WideString Taken = FileList->GetCheckedFiles();
    FileList->UpdateFileList();
    FileList->SetCheckedFiles(Taken);
  });
}

bool TFAdvSelectFiles::Keep(const WideString& Name, uint32_t Attr) {
  if (profile_ == nullptr) return true;
  if (!profile_->Selection) profile_->PrepareSelection(false);
  if (profile_->Selection && !profile_->Selection->MatchesMasks(Name, WideString(), false, false)) return false;
  return (Attr & 2) == 0 || hiddenFiles_;
}

void TFAdvSelectFiles::Go(const WideString& RelativeFolder, const WideString& LeftBase, const WideString& RightBase,
                          WideString& Choice, tProfile* Profile, bool HiddenFiles, tNxFolderTraverse* LeftTraverser,
                          tNxFolderTraverse* RightTraverser) {
  char Marker = 'A';
  try {
    FileList->Traverser1 = LeftTraverser;
    FileList->Traverser2 = RightTraverser;
    profile_ = Profile;
    const bool NoDecoding = Profile != nullptr && Profile->NoDemangle;
    FileList->DemangleLeft = !NoDecoding && !(Profile != nullptr && Profile->DoNotDecodeLeftNames);
    FileList->DemangleRight = !NoDecoding && !(Profile != nullptr && Profile->DoNotDecodeRightNames);
    hiddenFiles_ = HiddenFiles;
    auto Side = [&](const WideString& Base, tNxFolderTraverse* T) {
      const WideChar D = T ? T->PathDelimiter() : u'/';
      WideString Rel = RelativeFolder;
      for (WideChar& C : Rel)
        if (C == u'/') C = D;
      return JoinPathW(Base, Rel, WideString(1, D));
    };
    FileList->Directory = Side(LeftBase, LeftTraverser);
    FileList->Directory2 = Side(RightBase, RightTraverser);
    FileList->FileType = HiddenFiles ? 7u : 1u;
    setWindowTitle(Q(u"File Selection for " + RelativeFolder));
    Marker = 'D';
    FileList->UpdateFileList();
    FileList->SetCheckedFiles(Choice);
    Marker = 'G';
    btOK->setFocus();
    if (exec() == QDialog::Accepted) {
      // Every entry that can be checked is: all files (names that cannot be
      // stored are covered only by "all").
      int32_t Checkable = 0;
      for (int I = 0; I < FileList->count(); ++I) Checkable += (FileList->item(I)->flags() & Qt::ItemIsUserCheckable) ? 1 : 0;
      if (FileList->CheckedCount() == Checkable) {
        Choice = u"*";
      } else {
        Choice = FileList->GetCheckedFiles();
        if (Choice.empty()) Choice = u"-";
      }
    }
    Marker = 'C';
  } catch (const std::exception& E) {
    UserMessage(std::string("Exception in TFAdvSelectFiles.Go, ") + Marker + " " + E.what());
  }
  profile_ = nullptr;
}
