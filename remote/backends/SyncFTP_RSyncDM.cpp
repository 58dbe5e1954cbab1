// The rsync back-end: the rsync program and the key checked at connect,
// the built-in rsync definition, listings parsed from rsync's
// "--list-only" output, deletions through the tool, and the folder and
// transfer operations rsync does not offer.
#include "remote/backends/SyncFTP_RSyncDM.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_urltext.h"
#include "platform/BaseFolders.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "remote/SyncFTPTraverser.h"

TdmSyncFTP_RSync::TdmSyncFTP_RSync(bool AUseSSH, tSyncProfileRun* AProfile)
    : UseSSH(AUseSSH),
      Profile(AProfile),
      ToolManager(std::make_unique<TExternalToolManager>(WideString(), AProfile, 0)) {
  // The copy engine copies the profile's files through this tool.
  if (Profile)
    Profile->ExternalCopyingTool =
        Utf8ToWide(UseSSH ? TExternalToolManager::kRsyncSsh : TExternalToolManager::kRsyncDirect);
}

TdmSyncFTP_RSync::~TdmSyncFTP_RSync() {
  if (earlyStarted_) TExternalToolManager::DropEarlyCopy(Profile);
}

std::string TdmSyncFTP_RSync::FullPath(const std::string& Name) const {
  if (Name.empty()) return CurrentFolder;
  if (Name[0] == '/') return Name;
  if (CurrentFolder != "/" && !CurrentFolder.empty())
    return WideToUtf8(NormalizePathW(Utf8ToWide(CurrentFolder + "/" + Name), u'/'));
  return "/" + Name;
}

void TdmSyncFTP_RSync::FTPChangeDir(const std::string& Folder) {
  const std::string Full = FullPath(Folder);
  if (Full != CurrentFolder) CurrentFolder = Full;
  CurrentFolderValid = true;
}

void TdmSyncFTP_RSync::FTPSetParameters(const std::string&, const std::string& Host, const std::string& User,
                                        const std::string& Password, const std::string&, int32_t TimeoutMs,
                                        const TFTPSettings& NewSettings, bool, bool& TimesAreUTC) {
  Settings = NewSettings;
  // Each rsync is one attempt of the traverser's (SyncFTP_BaseDM.h): its
  // waits end within the time-out, a listing that stops moving a second
  // after it.
  TExternalToolManager::ServerWaitSeconds = std::max(TimeoutMs / 1000, 1);
  TExternalToolManager::ListingIdleMs = int64_t{std::max(TimeoutMs, 1000)} + 1000;
  AutomaticNamesAreUTF8();
  if (Profile) {
    Profile->ExternalToolVar1 = Utf8ToWide(User);
    Profile->ExternalToolVar2 = Utf8ToWide(Host);
    Profile->ExternalToolPassword = Password;
    Profile->ExternalToolPort = NewSettings.Port;
  }
  ToolManager->Vars[0] = User;
  ToolManager->Vars[1] = Host;
  ToolManager->Port = NewSettings.Port;
  ToolPassword = Password;
  TimesAreUTC = true;
}

void TdmSyncFTP_RSync::FTPConnect(int32_t, bool, bool) {
  MightBeConnected = false;
  // The program: the setting, else the system's rsync.
  ToolManager->MakeRsyncCommandLine(UseSSH, ToolPassword);
  const std::string Program = ToolManager->RsyncPath;
  if (::access(Program.c_str(), X_OK) != 0) throw ENxFTPError("rsync not found (" + Program + ")");
  // The key: the client certificate of the settings.
  int32_t Position = 0;
  if (!Settings.ClientCertificate.empty()) Position = ClientCertificates.IndexOfName(Settings.ClientCertificate);
  if (UseSSH && Position == 0) throw ENxFTPRefused(TFailureKind::fkMissingSetting, "A private key is needed to connect with rsync over SSH.");
  if (Position > 0) {
    const std::string Key =
        WideToUtf8(ExpandEnvironmentPath(Utf8ToWide(ClientCertificates.Entry(Position).KeyFile)));
    if (::access(Key.c_str(), F_OK) != 0) throw ENxFTPError("The private key file does not exist: " + Key);
    ToolManager->PrivateKeyFile = Key;
    if (Profile) Profile->ExternalToolKeyFile = Key;
  }
  ToolManager->MakeRsyncCommandLine(UseSSH, ToolPassword);
}

namespace {

TIdFTPListItem ListItem(const TRsyncListEntry& E, const std::string& Name) {
  TIdFTPListItem Item;
  Item.FileName = Name;
  Item.Size = E.Folder ? 0 : E.Size;
  Item.ModifiedDate = UTCFileTimeToDateTime(E.ModTime * 10000000 + 116444736000000000LL);
  Item.ItemType = E.Folder ? ditDirectory : ditFile;
  return Item;
}

std::string WithSlash(std::string Folder) {
  if (Folder.empty() || Folder.back() != '/') Folder += '/';
  return Folder;
}

}  // namespace

TFailureKind RsyncExitKind(int64_t Code) {
  switch (Code) {
    case 10:   // error in socket I/O: no connection came about
    case 255:  // the remote shell failed (no connection, or it ended)
      return TFailureKind::fkUnreachable;
    case 12:  // the data stream ended
      return TFailureKind::fkConnectionLost;
    case 30:  // time-out in sending or receiving
    case 35:  // time-out waiting for the daemon
      return TFailureKind::fkNoAnswer;
    default:  // the server's own "no" (23: some files or folders could not be read, 5: refused)
      return TFailureKind::fkServerError;
  }
}

bool TdmSyncFTP_RSync::TakeListing(bool Recursive, bool KeepTree) {
  std::vector<TRsyncListEntry> Entries;
  const bool Ok = ToolManager->ParseListing(Entries);
  Listing = std::make_unique<TIdFTPListItems>();
  for (const TRsyncListEntry& E : Entries) {
    if (E.Name == ".") continue;
    if (!Recursive && E.Name.find('/') != std::string::npos) continue;
    Listing->Items.push_back(ListItem(E, E.Name));
  }
  if (KeepTree) return Ok;
  treeKept_ = Ok && Recursive;
  if (treeKept_) {
    tree_ = std::move(Entries);
    treeFolder_ = WithSlash(CurrentFolder);
    treeByName_.resize(tree_.size());
    for (uint32_t I = 0; I < treeByName_.size(); ++I) treeByName_[I] = I;
    std::sort(treeByName_.begin(), treeByName_.end(),
              [this](uint32_t A, uint32_t B) { return tree_[A].Name < tree_[B].Name; });
  }
  return Ok;
}

bool TdmSyncFTP_RSync::InsideTree() const {
  if (!treeKept_ || treeChanges_ != TExternalToolManager::RemoteChanges()) return false;
  // Strictly below the listed folder: the folder itself is listed afresh
  // when asked again.
  const std::string Folder = WithSlash(CurrentFolder);
  return Folder.size() > treeFolder_.size() && Folder.compare(0, treeFolder_.size(), treeFolder_) == 0;
}

bool TdmSyncFTP_RSync::ListFromTree() {
  const std::string Below = WithSlash(CurrentFolder).substr(treeFolder_.size());
  const std::string Own = Below.substr(0, Below.size() - 1);
  // The folder's own entry and then the entries below it, found by name
  // (each folder of a tree is asked for: a scan of the whole tree for each
  // would take the square of the tree's size).
  const auto ByName = [this](uint32_t I, const std::string& Name) { return tree_[I].Name < Name; };
  bool Listed = false;
  for (auto It = std::lower_bound(treeByName_.begin(), treeByName_.end(), Own, ByName);
       !Listed && It != treeByName_.end() && tree_[*It].Name == Own; ++It)
    Listed = tree_[*It].Folder;
  if (!Listed) return false;
  std::vector<uint32_t> Inside;
  for (auto It = std::lower_bound(treeByName_.begin(), treeByName_.end(), Below, ByName);
       It != treeByName_.end() && tree_[*It].Name.compare(0, Below.size(), Below) == 0; ++It)
    if (tree_[*It].Name.size() > Below.size()) Inside.push_back(*It);
  if (Inside.empty()) return false;
  // In the listing's own order.
  std::sort(Inside.begin(), Inside.end());
  auto Items = std::make_unique<TIdFTPListItems>();
  Items->Items.reserve(Inside.size());
  for (const uint32_t I : Inside) Items->Items.push_back(ListItem(tree_[I], tree_[I].Name.substr(Below.size())));
  Listing = std::move(Items);
  return true;
}

void TdmSyncFTP_RSync::FTPListDirectory(const std::string&, int32_t, bool, bool, bool) {
  // A listing afresh neither takes nor leaves what is kept for later
  // folders: it is of this one folder, as the server has it now.
  std::unique_ptr<TIdFTPListItems> Held = ListAfresh ? nullptr : std::move(held_);
  if (std::exception_ptr Failed = ListAfresh ? nullptr : std::exchange(heldFailure_, nullptr);
      Failed && heldFolder_ == WithSlash(CurrentFolder) && heldChanges_ == TExternalToolManager::RemoteChanges())
    std::rethrow_exception(Failed);
  if (Held && heldFolder_ == WithSlash(CurrentFolder) && heldChanges_ == TExternalToolManager::RemoteChanges()) {
    Listing = std::move(Held);
    ListedFolder = CurrentFolder;
    RecursiveRequested = RecursiveComplete = heldRecursive_;
    return;
  }
  RecursiveComplete = false;
  const bool Recursive = Owner && Owner->IncludeSubfolders && !ListAfresh;
  // A folder of the kept tree that it cannot answer (an empty one) is
  // listed on its own; the tree stays for the folders after it.
  const bool Inside = Recursive && InsideTree();
  if (Inside && ListFromTree()) {
    ListedFolder = CurrentFolder;
    RecursiveRequested = RecursiveComplete = true;
    return;
  }
  std::string Folder = CurrentFolder.empty() ? std::string("/") : CurrentFolder;
  if (Folder.back() != '/') Folder += '/';
  if (!Inside && !ListAfresh) {
    treeKept_ = false;
    treeChanges_ = TExternalToolManager::RemoteChanges();
  }
  // The run's copy starts with its first listing (it waits for its names
  // while the run lists and compares).
  if (!earlyTried_ && Profile) {
    earlyTried_ = true;
    ToolManager->LeftBase = WideToUtf8(Profile->ExpandedLeftPath);
    ToolManager->RightBase = WideToUtf8(Profile->ExpandedRightPath);
    earlyStarted_ = ToolManager->StartEarlyCopy();
  }
  // One rsync: the traverser counts the attempts.
  const int64_t Result = ToolManager->List(Folder, ListAfresh, 1);
  if (ToolManager->FolderNotFound) {
    Listing = std::make_unique<TIdFTPListItems>();
    // Changing into a folder asks nothing of the server: folder creation
    // learns here which ones are missing.
    std::string Missing = Folder;
    while (Missing.size() > 1 && Missing.back() == '/') Missing.pop_back();
    missingFolders_.push_back(Missing);
    throw ENxFTPError("No such file or directory: " + CurrentFolder);
  }
  if (Result != 0 || !TakeListing(Recursive, Inside || ListAfresh)) {
    if (!Inside && !ListAfresh) treeKept_ = false;
    Listing = std::make_unique<TIdFTPListItems>();
    const std::string Text = "Cannot get rsync listing, error " + std::to_string(Result != 0 ? Result : 22);
    throw ENxFTPError(Text, RsyncExitKind(Result));
  }
  ListedFolder = CurrentFolder;
  RecursiveRequested = Recursive;
  RecursiveComplete = Recursive;
}

void TdmSyncFTP_RSync::DeleteFile(const std::string& Name) {
  const std::string Path = FullPath(Name);
  const int64_t Result = ToolManager->DeleteRemoteFile(Path);
  if (Result != 0) throw ENxFTPError("Cannot delete " + Path + " with rsync, error " + std::to_string(Result));
}

void TdmSyncFTP_RSync::CreateDir(const std::string& Name) {
  const std::string Path = FullPath(Name);
  const int64_t Result = ToolManager->MakeRemoteFolder(Path);
  if (Result != 0) throw ENxFTPError("Cannot create " + Path + " with rsync, error " + std::to_string(Result));
  missingFolders_.clear();
}

int32_t TdmSyncFTP_RSync::FolderExistsOnServer(const std::string& Name) {
  // The folder's listing answers, and is kept for the listing of the same
  // folder that follows (a base folder is looked for, then listed): the
  // look costs no rsync of its own.
  const std::string Saved = CurrentFolder;
  FTPChangeDir(Name);
  try {
    FTPListDirectory(std::string(), 0, false, false, false);
  } catch (const ENxFTPError& E) {
    // A wait on the server that ended is the traverser's to count; a
    // failure that no retry mends is also the answer of the listing of
    // this folder that follows.
    if (!ToolManager->FolderNotFound && !RetryMends(FailureKindOf(E))) {
      heldFailure_ = std::current_exception();
      heldFolder_ = WithSlash(CurrentFolder);
      heldChanges_ = TExternalToolManager::RemoteChanges();
    }
    CurrentFolder = Saved;
    if (!ToolManager->FolderNotFound) throw;
    return 0;  // recorded by the listing
  }
  held_ = std::move(Listing);
  heldFolder_ = WithSlash(CurrentFolder);
  heldChanges_ = TExternalToolManager::RemoteChanges();
  heldRecursive_ = RecursiveComplete;
  CurrentFolder = Saved;
  return 1;
}

bool TdmSyncFTP_RSync::FolderKnownMissing(const std::string& Name) {
  std::string Path = FullPath(Name);
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  for (const std::string& Missing : missingFolders_)
    if (Path == Missing || (Path.size() > Missing.size() && Path.compare(0, Missing.size(), Missing) == 0 &&
                            Path[Missing.size()] == '/'))
      return true;
  return false;
}
void TdmSyncFTP_RSync::DeleteDir(const std::string&) { throw ENxFTPError("RemoveDir not implemented for rsync"); }
void TdmSyncFTP_RSync::RenameFile(const std::string&, const std::string&) {
  throw ENxFTPError("Rename not implemented for rsync");
}

void TdmSyncFTP_RSync::FTPGet(const std::string&, const WideString& LocalName, bool Resume) {
  // Data comes only through the tool: the file is made (or left) as it is.
  const std::string Name = WideToUtf8(LocalName);
  // Never through a link at the name: a fresh file replaces whatever stands
  // there, and only a file of our own is resumed.
  PosixFd Fd;
  struct stat St;
  int Err = Resume ? OpenOwnFile(Name, O_WRONLY, Fd, St) : EEXIST;
  if (Err != 0) {
    constexpr int kFresh = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    if ((Err = OpenFile(Name, kFresh, 0644, Fd)) == EEXIST && (Err = RemoveFile(Name)) == 0)
      Err = OpenFile(Name, kFresh, 0644, Fd);
  }
  if (Err != 0) throw ENxFTPError("Cannot create " + Name);
}

void TdmSyncFTP_RSync::FTPPutFromFile(const WideString& LocalName, int64_t&, int64_t&, const std::string&, int64_t,
                                      int64_t, int64_t&) {
  const std::string Name = WideToUtf8(LocalName);
  PosixFd Fd;
  if (OpenRead(Name, Fd) != 0) throw ENxFTPError("Cannot open " + Name);
}

void RegisterRsyncBackEnds() {
  RegisterBackEnd(13, [](int32_t, tSyncProfileRun* P) { return std::make_unique<TdmSyncFTP_RSync>(true, P); });
  RegisterBackEnd(14, [](int32_t, tSyncProfileRun* P) { return std::make_unique<TdmSyncFTP_RSync>(false, P); });
}
