// TFSyncFTP's remote folder browsing: the edited side is connected through
// the traverser a run would make for it, and TFChooseFolder lets the user
// pick one of the server's folders.
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>
#include <functional>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/ElControls.h"
#include "gui/QtMainThread.h"
#include "gui/RemoteWork.h"
#include "gui/Progress.h"
#include "gui/main/TarvMainFormCommon.h"
#include "gui/profile/SyncFTP.h"
#include "gui/settings/SyncSafetyConfirmations.h"
#include "host/TarvProfile.h"

namespace {

// The names of the subfolders of Folder (a URL or path the traverser takes);
// false when the folder cannot be listed.
bool ListSubfolders(tNxFolderTraverse& T, const WideString& Folder, std::vector<WideString>& Names) {
  Names.clear();
  PDirType Entry = nullptr;
  int32_t Code = T.FindFirst(Folder + u"/*", 0x37, Entry, true);
  const bool Listed = Code == 0 || Code == 2 || Code == 18;
  while (Code == 0) {
    const WideString& N = Entry->Name;
    // A name from the server never walks out of its folder.
    if ((Entry->Attributes & 0x10) && !N.empty() && N != u"." && N != u".." && N.find(u'/') == WideString::npos &&
        N.find(u'\0') == WideString::npos)
      Names.push_back(N);
    Code = T.FindNext(Entry);
  }
  T.FindClose(Entry);
  std::sort(Names.begin(), Names.end());
  return Listed;
}

}  // namespace

TFChooseFolder::TFChooseFolder(tNxFolderTraverse& Traverser, const WideString& Root, QWidget* Parent)
    : TNxDialog(Parent), traverser_(Traverser), root_(Root) {
  setObjectName("FChooseFolder");
  setWindowTitle(QStringLiteral("Choose Online Folder"));
  NxForm()->AutoRestorePosition = false;
  NxForm()->AutoSavePosition = false;
  auto* L = new QVBoxLayout(this);
  tvFolders = new QTreeWidget(this);
  tvFolders->setObjectName("tvFolders");
  tvFolders->setHeaderHidden(true);
  L->addWidget(tvFolders);
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons->setObjectName("Buttons");
  btCreateFolder = Buttons->addButton(QStringLiteral("&Create New Folder..."), QDialogButtonBox::ActionRole);
  btCreateFolder->setObjectName("btCreateFolder");
  btCreateFolder->setVisible(traverser_.SupportsFolders());
  btRefresh = Buttons->addButton(QStringLiteral("Refresh"), QDialogButtonBox::ActionRole);
  btRefresh->setObjectName("btRefresh");
  btBrowseLocally = Buttons->addButton(QStringLiteral("Browse locally..."), QDialogButtonBox::ActionRole);
  btBrowseLocally->setObjectName("btBrowseLocally");
  btBrowseLocally->setVisible(false);
  for (QPushButton* B : {btCreateFolder, btRefresh, btBrowseLocally}) B->setAutoDefault(false);
  connect(btBrowseLocally, &QPushButton::clicked, this, [this] { btBrowseLocallyClick(); });
  connect(btCreateFolder, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { (void)btCreateFolderClick(); }, "btCreateFolderClick"); });
  connect(btRefresh, &QPushButton::clicked, this, [this] { RunGuarded([this] { btRefreshClick(); }, "btRefreshClick"); });
  L->addWidget(Buttons);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The top is where the server puts the user after the log-in (the home
  // folder); folders below it are chosen relative to it.
  auto* Top = new QTreeWidgetItem(tvFolders, QStringList{QStringLiteral("/")});
  Top->setData(0, Qt::UserRole, QString());
  Top->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  connect(tvFolders, &QTreeWidget::itemExpanded, this,
          [this](QTreeWidgetItem* Item) { RunGuarded([this, Item] { Expand(Item); }, "TFChooseFolder.Expand"); });
  tvFolders->setCurrentItem(Top);
  Top->setExpanded(true);
}

void TFChooseFolder::Expand(QTreeWidgetItem* Item) {
  if (Item->data(0, Qt::UserRole + 1).toBool()) return;
  Item->setData(0, Qt::UserRole + 1, true);
  const WideString Folder = Wide(Item->data(0, Qt::UserRole).toString());
  std::vector<WideString> Names;
  const WideString Listed = Folder.empty() ? root_ : root_ + u"/" + Folder;
  // The listing waits on the server away from the windows, under the
  // progress form whose Cancel ends it.
  std::atomic<int32_t>* Cancel = TraverserCancelFlag(traverser_);
  TFProgressForm* Progress = GetFProgressForm();
  ShowProgressText(Progress, u"Reading folders", true, u"", false);
  bool Listable = false;
  std::string Failure;
  // The chooser waits with the listing: no second one starts meanwhile.
  setEnabled(false);
  const bool Completed =
      RunAway([&] { Listable = ListSubfolders(traverser_, Listed, Names); }, Progress, Cancel, Failure);
  setEnabled(true);
  HideProgress(Progress, true);
  if (!Completed) {
    // Cancelled: nothing is shown, and opening the folder again lists it anew.
    RecoverAfterCancelledListing(traverser_, Progress);
    HideProgress(Progress, true);
    Item->setData(0, Qt::UserRole + 1, false);
    Item->setExpanded(false);
    return;
  }
  if (!Listable || !Failure.empty()) {
    UserMessageW(u"The folder " + DisplayPath(Listed) + u" cannot be listed: " +
                 Utf8ToWide(Failure.empty() ? traverser_.LastErrorText : Failure));
  }
  for (const WideString& N : Names) {
    auto* Child = new QTreeWidgetItem(Item, QStringList{QStr(N)});
    Child->setData(0, Qt::UserRole, QStr(Folder.empty() ? N : Folder + u"/" + N));
    Child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  if (Names.empty()) Item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

QTreeWidgetItem* TFChooseFolder::Select(const WideString& Folder) {
  QTreeWidgetItem* Item = tvFolders->topLevelItem(0);
  WideString Path;
  size_t Start = 0;
  while (Item && Start < Folder.size()) {
    size_t End = Folder.find(u'/', Start);
    if (End == WideString::npos) End = Folder.size();
    const WideString Part = Folder.substr(Start, End - Start);
    Start = End + 1;
    if (Part.empty()) continue;
    Item->setExpanded(true);
    QTreeWidgetItem* Next = nullptr;
    for (int i = 0; i < Item->childCount(); ++i)
      if (Wide(Item->child(i)->text(0)) == Part) Next = Item->child(i);
    if (!Next) break;
    Item = Next;
  }
  if (Item) tvFolders->setCurrentItem(Item);
  return Item;
}

WideString TFChooseFolder::ChosenFolder() const {
  const QTreeWidgetItem* Item = tvFolders->currentItem();
  if (!Item) return {};
  return Wide(Item->data(0, Qt::UserRole).toString());
}

bool TFChooseFolder::btCreateFolderClick() {
  QTreeWidgetItem* Parent = tvFolders->currentItem() ? tvFolders->currentItem() : tvFolders->topLevelItem(0);
  const WideString Folder = Wide(Parent->data(0, Qt::UserRole).toString());
  const WideString Shown = Folder.empty() ? WideString(u"/") : Folder.substr(Folder.rfind(u'/') + 1);
  const WideString Name = TrimWhiteW(
      Utf8ToWide(UserInput("Please enter the name of the folder to create in " + WideToUtf8(Shown) + ": ", 100, false)));
  if (Name.empty()) return false;
  // The name becomes part of a server path: it may not leave its folder.
  if (Name == u"." || Name == u".." || Name.find_first_of(u"/\\") != WideString::npos ||
      Name.find(u'\0') != WideString::npos) {
    UserMessage("This folder cannot be created.");
    return false;
  }
  const WideString NewFolder = Folder.empty() ? Name : Folder + u"/" + Name;
  for (QPushButton* B : {btCreateFolder, btRefresh}) B->setEnabled(false);
  tvFolders->setEnabled(false);
  TFProgressForm* Progress = GetFProgressForm();
  ShowProgressText(Progress, u"Creating folder " + Name, true, u"", false);
  bool Created = false;
  try {
    Created = traverser_.MakeSureFolderExists(GetURLPathPart(root_ + u"/" + NewFolder), 0, false, false);
  } catch (const std::exception&) {
    Created = false;
  }
  EndProgress(Progress, false);
  for (QPushButton* B : {btCreateFolder, btRefresh}) B->setEnabled(true);
  tvFolders->setEnabled(true);
  if (!Created) {
    UserMessage("This folder cannot be created.");
    return false;
  }
  // The parent is listed again when it opens next.
  qDeleteAll(Parent->takeChildren());
  Parent->setData(0, Qt::UserRole + 1, false);
  Parent->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  Parent->setExpanded(false);
  Select(NewFolder);
  return true;
}

void TFChooseFolder::btRefreshClick() {
  const WideString Chosen = ChosenFolder();
  QTreeWidgetItem* Top = tvFolders->topLevelItem(0);
  qDeleteAll(Top->takeChildren());
  Top->setData(0, Qt::UserRole + 1, false);
  Top->setExpanded(false);
  Top->setExpanded(true);
  Select(Chosen);
}

void TFChooseFolder::btBrowseLocallyClick() {
  BrowseLocally = true;
  reject();
}

bool ChooseRemoteFolder(tNxFolderTraverse& Traverser, const WideString& Root, WideString& Folder, QWidget* Parent,
                        bool ShowBrowseLocally, bool* BrowseLocally) {
  TFChooseFolder Chooser(Traverser, Root, Parent);
  Chooser.btBrowseLocally->setVisible(ShowBrowseLocally);
  Chooser.Select(Folder);
  const bool Accepted = Chooser.exec() == QDialog::Accepted;
  if (BrowseLocally) *BrowseLocally = Chooser.BrowseLocally;
  if (!Accepted) return false;
  Folder = Chooser.ChosenFolder();
  return true;
}

std::unique_ptr<tNxFolderTraverse> TFSyncFTP::ConnectAway(tProfile& Profile, const WideString& SidePath,
                                                          bool MayAsk, TFProgressForm* Progress) {
  // The connect runs on a worker while this thread keeps the windows alive;
  // the progress form's Cancel becomes the profile's cancel, which the
  // connection's waits on the server watch.
  std::unique_ptr<tNxFolderTraverse> Traverser;
  std::string Failure;
  (void)RunAway(
      [&] {
        try {
          Traverser = Profile.CreateTraverser(SidePath, !IsRightSide, IsRightSide, !IsRightSide, true, false, true,
                                              MayAsk, true, true);
        } catch (const std::exception&) {
          throw;
        } catch (...) {
          throw SoftException("Cannot access " + WideToUtf8(DisplayPath(SidePath)));
        }
      },
      Progress, Profile.GetCancelFlagPtr(), Failure);
  const bool Canceled = Profile.GetCancelFlagPtr()->load() != 0;
  if (Canceled) {
    Traverser.reset();
    return nullptr;
  }
  if (!Failure.empty()) {
    EndProgress(Progress, false);
    UserMessage(Failure);
  }
  return Traverser;
}

bool TFSyncFTP::BrowseRemoteFolder(bool UseDialogValues, bool CheckOnly) {
  FolderChosen = false;
  WideString User = Wide(edUser->text().trimmed()), Password = Wide(edPassword->text());
  const bool HaveCredentials = !User.empty() && (!Password.empty() || cbClientCertificate->currentIndex() >= 1);
  WideString Scheme, Host, Path, UrlUser, UrlPassword;
  SplitURL(Wide(edURL->text().trimmed()), false, Scheme, Host, Path, UrlUser, UrlPassword);
  if (!HaveCredentials) {
    // The global account belongs to its own server: only that host gets it
    // without asking.
    const bool GlobalFits = Branding.SingleRemoteAccount && !GlobalFTPUser.empty() && !GlobalFTPPassword.empty() &&
                            !Branding.BrandedServerURL.empty() &&
                            Utf8ToWide(Branding.BrandedServerURL).find(Host) != WideString::npos && !Host.empty();
    if (GlobalFits) {
      User = GlobalFTPUser;
      Password = GlobalFTPPassword;
    } else if (UseDialogValues) {
      UserMessage("User name or password is missing");
      return false;
    } else {
      const WideString Hint = u"   Please supply user name and password for " + Host + u":";
      if (!AskUserCredentials(User, Password, Hint, nullptr, false, false, this)) return false;
    }
    if (User.empty() || Password.empty()) return false;
    edUser->setText(QStr(User));
    edPassword->setText(QStr(Password));
    if (Branding.SingleRemoteAccount && GlobalFits) {
      GlobalFTPUser = User;
      GlobalFTPPassword = Password;
    }
  }
  const bool KeepUser = cbStoreUserID->isChecked(), KeepPassword = cbStorePassword->isChecked();
  cbStoreUserID->setChecked(true);
  cbStorePassword->setChecked(true);
  TFProgressForm* Progress = GetFProgressForm();
  ShowProgressText(Progress, u"Reading folders", true, u"", false);
  bool Result = false;
  struct TEnd {
    TFSyncFTP* Dialog;
    bool KeepUser, KeepPassword;
    TFProgressForm* Progress;
    ~TEnd() {
      Dialog->cbStoreUserID->setChecked(KeepUser);
      Dialog->cbStorePassword->setChecked(KeepPassword);
      EndProgress(Progress, false);
    }
  } End{this, KeepUser, KeepPassword, Progress};

  std::unique_ptr<tProfile> Profile = MainWindow ? MainWindow->NewProfileObject() : nullptr;
  if (!Profile) return false;
  TFTPSettings Settings = IsRightSide ? Profile->RightFTPSettings : Profile->LeftFTPSettings;
  WideString SideURL;
  if (UseDialogValues) WriteBackSettings(SideURL, Settings, nullptr, nullptr, false);
  Profile->ReadFromEditor(MainWindow);
  Profile->DontSave = true;
  WideString& SidePath = IsRightSide ? Profile->RightPath : Profile->LeftPath;
  if (UseDialogValues) {
    (IsRightSide ? Profile->RightFTPSettings : Profile->LeftFTPSettings) = Settings;
    SidePath = SideURL;
  }
  if (!User.empty() && !Password.empty()) SidePath = InsertCredentialsIntoURL(SidePath, User, Password);
  // The server's root: scheme, credentials and host, without the folder.
  WideString RootScheme, RootHost, RootPath, RootUser, RootPassword;
  SplitURL(SidePath, true, RootScheme, RootHost, RootPath, RootUser, RootPassword);
  const WideString Root = InsertCredentialsIntoURL(RootScheme + RootHost, RootUser, RootPassword);
  std::unique_ptr<tNxFolderTraverse> Traverser = ConnectAway(*Profile, SidePath, !UseDialogValues, Progress);
  if (!Traverser) return false;
  if (CheckOnly) return true;
  WideString Folder = Wide(edFolder->text().trimmed());
  HideProgress(Progress, true);
  // A branding that allows no local copying offers no local folders.
  bool Locally = false;
  const bool Chosen = ChooseRemoteFolder(*Traverser, Root, Folder, this, !Branding.RemoteOnlyBranding, &Locally);
  // "Browse locally...": no remote folder; the caller offers local ones.
  if (Locally) return false;
  Result = true;
  FolderChosen = Chosen;
  if (Chosen) {
    std::replace(Folder.begin(), Folder.end(), u'\\', u'/');
    if (Folder.rfind(u"//", 0) == 0) Folder.erase(0, 1);
    edFolder->setText(QStr(NormalizePathW(Folder, u'/')));
  }
  return Result;
}
