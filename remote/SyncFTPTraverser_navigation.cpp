// Remote navigation of tNxFTPFolderTraverse: the server's absolute path of a
// side's path, the VMS path form, folder changes with retries under the
// profile's remote folder lock, ChDir, and the single-entry queries
// (FileExists, GetFileSize, GetRemoteMD5).
#include <algorithm>
#include <chrono>
#include <mutex>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxUtils_paths.h"
#include "platform/MainThread.h"
#include "foundation/Basics.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/SyncFTPTraverser_internal.h"

using namespace ftptrav;

namespace {

// Holds the profile's remote folder lock for one scope (nothing without a
// profile).
class FolderLock {
 public:
  explicit FolderLock(tSyncProfileRun* Profile) : profile_(Profile) {
    if (profile_) profile_->RemoteFolderLock.lock();
  }
  ~FolderLock() {
    if (profile_) profile_->RemoteFolderLock.unlock();
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  tSyncProfileRun* profile_;
};

}  // namespace

bool tNxFTPFolderTraverse::StartsWithServerBasePath(const WideString& Path) const {
  if (ServerBasePath.empty()) return true;
  if (Path.compare(0, ServerBasePath.size(), ServerBasePath) != 0) return false;
  // Whole components only: /home/user2 does not lie in /home/u.
  return Path.size() == ServerBasePath.size() || Path[ServerBasePath.size()] == u'/' || ServerBasePath.back() == u'/';
}

WideString tNxFTPFolderTraverse::GetAbsoluteRemotePath(const WideString& Path) const {
  // "sftp://host/~/x": x in the login folder, as SSH clients read it.
  const auto LoginRelative = [this](WideString Part) {
    const bool Ssh = ProtocolKind == 3 || ProtocolKind == 11 || ProtocolKind == 12;
    const size_t Lead = !Part.empty() && Part[0] == u'/' ? 1 : 0;
    if (Ssh && !Settings.ExtraFlag && Part.compare(Lead, 1, u"~") == 0 &&
        (Part.size() == Lead + 1 || Part[Lead + 1] == u'/'))
      Part.erase(Lead, Part.size() == Lead + 1 ? 1 : 2);
    return Part;
  };
  WideString Result;
  if (!ServerBasePath.empty() && !StartsWithServerBasePath(Path)) {
    Result = NormalizePathW(ServerBasePath + u"/" + LoginRelative(GetURLPathPart(Path)), u'/');
  } else {
    Result = IsRemotePath(Path) ? LoginRelative(GetURLPathPart(Path)) : Path;
    if (Result.empty() || Result[0] != u'/') Result.insert(Result.begin(), u'/');
  }
  while (Result.size() > 1 && Result.back() == u'/') Result.pop_back();
  return Result;
}

WideString tNxFTPFolderTraverse::ToVMSPath(const WideString& Path, bool FilePart) const {
  const size_t Close = Path.find(u']');
  if (!VMSPathMode || Close == WideString::npos) return Path;
  WideString Result = Path.substr(0, Close + 1);
  WideString Rest = Path.substr(Close + 1);
  for (;;) {
    if (!Rest.empty() && Rest[0] == u'/') Rest.erase(0, 1);
    if (Rest.empty()) break;
    const size_t Slash = Rest.find(u'/');
    if (Slash != WideString::npos) {
      Result.insert(Result.size() - 1, u"." + Rest.substr(0, Slash));
      Rest.erase(0, Slash + 1);
      continue;
    }
    if (FilePart)
      Result += Rest;
    else
      Result.insert(Result.size() - 1, u"." + Rest);
    break;
  }
  if (Result.find(u":[") != WideString::npos && !Result.empty() && Result[0] == u'/') Result.erase(0, 1);
  return Result;
}

void tNxFTPFolderTraverse::DoFTPChangeDir(const WideString& Folder, int32_t MaxTries) {
  if (!ChangeFolders) return;
  if (!IncludeSubfolders && Folder == u"/.") {
    CheckConnWR();
    return;
  }
  if (EnsureThreadLogFile()) ThreadLogTimed("DoFTPChangeDir(" + DisplayPathAnsi(Folder) + ")");
  CheckNotGivenUp();
  // The tries have one deadline, as a side's connection has.
  TThreadDeadlineScope Deadline(ConnectPhaseMs());
  const auto Start = std::chrono::steady_clock::now();
  for (int32_t Tries = 0;; ++Tries) {
    FolderLock Lock(Profile);
    try {
      BackEnd->FTPChangeDir(EncodeRemoteName(VMSPathMode ? ToVMSPath(Folder, false) : Folder));
      return;
    } catch (const std::exception& E) {
      if (IsSeriousFault(E)) HandleCaughtException(E, "FTP Exception (DoFTPChangeDir)");
      if (Profile && MainThread().IsMainThread()) Profile->ProcMsg();
      CheckCancel();
      if (InTimezoneCheck || IsFatalError(E, Folder)) throw;
      if (Tries >= MaxTries - 1 || Tries >= RetryLimit() || TThreadDeadlineScope::Passed()) {
        (void)GiveUpServer(Start, Tries + 1, E, "the folder " + DisplayPathAnsi(Folder));
        throw;
      }
    }
    WaitSteps(std::min(Tries, 20));
    CheckConnection();
    CheckCancel();
  }
}

void tNxFTPFolderTraverse::ChangeDirIfPathContainsOne(WideString& Path, bool StripFolder) {
  const bool Logging = EnsureThreadLogFile();
  if (Logging)
    ThreadLogTimed("ChangeDirIfPathContainsOne(" + DisplayPathAnsi(Path) + "," + (StripFolder ? "TRUE" : "FALSE") +
                   ")");
  const size_t Slash = Path.rfind(u'/');
  if (Slash == WideString::npos) return;
  const WideString Folder = Slash == 0 ? WideString(u"/") : Path.substr(0, Slash);
  DoFTPChangeDir(Folder, 5);
  if (Logging) ThreadLogTimed("    -> calling DoFTPChangeDir(" + WideToUtf8(Folder) + ")");
  if (StripFolder) {
    Path.erase(0, Slash + 1);
    if (Logging) ThreadLogTimed("ChangeDirIfPathContainsOne returning Path: " + DisplayPathAnsi(Path));
  }
}

int32_t tNxFTPFolderTraverse::ChDir(const WideString& Path) {
  BackEnd->SetTimeout(FTPTimeout.load() * 1000);
  if (FirstURL.empty()) FirstURL = Path;
  const WideString Folder = IsRemotePath(Path) ? GetURLPathPart(Path) : Path;
  int32_t Result = 0;
  LastErrorText.clear();
  try {
    DoFTPChangeDir(GetAbsoluteRemotePath(Folder), 2);
  } catch (const std::exception& E) {
    const std::string Message = E.what();
    const std::string Line = ErrorLine(Message + " (changing to the folder " + DisplayPathAnsi(Path) + ")");
    if (EnsureThreadLogFile()) ThreadLogTimed(Line);
    RunLogLine(Profile, Line);
    if (IsSeriousFault(E)) HandleCaughtException(E, "FTP Exception (1)");
    LastErrorText = Message;
    const std::string Upper = UpperCaseStr(Message);
    if (dynamic_cast<const ENxFTPSocketError*>(&E) || dynamic_cast<const ENxFTPReadTimeout*>(&E) ||
        dynamic_cast<const ENxFTPNotConnected*>(&E) || Contains(Upper, "SOCKET"))
      Result = 55;
    else if (IsAccessDeniedError(Message))
      Result = 5;
    else
      Result = 3;
    // A refused server certificate reaches the caller.
    if (Contains(Message, "verify server")) throw;
    const std::string Outcome = "ChDir(" + DisplayPathAnsi(Path) + ")=" + std::to_string(Result);
    if (EnsureThreadLogFile()) ThreadLogTimed(Outcome);
    RunLogLine(Profile, Outcome);
  }
  LastError = Result;
  return Result;
}

int64_t tNxFTPFolderTraverse::QueryEntrySize(const WideString& Path, bool AcceptFolders, int32_t Attempts,
                                             bool PathIsAbsolute) {
  LastEntryTime = 0;
  LastEntrySize = -1;
  FoundAttributes = 0;
  PDirType Entry = nullptr;
  int32_t Code = FindFirst(Path, 0x37, Entry, true, PathIsAbsolute, false, 1, std::max<int32_t>(Attempts, 1));
  // Path names one entry: "*" and "?" in its name are characters of that
  // name, while the listing took them as a mask.
  const size_t Slash = Path.rfind(u'/');
  const WideString Wanted = Slash == WideString::npos ? Path : Path.substr(Slash + 1);
  if (Wanted.find_first_of(u"*?") != WideString::npos)
    while (Code == 0 && Entry && Entry->Name != Wanted) Code = FindNext(Entry);
  int64_t Size = -1;
  if (Code == 0 && Entry) {
    if ((Entry->Attributes & faDirectory) != 0) {
      FoundAttributes = 0x10;
      Size = AcceptFolders ? 0 : -2;
    } else {
      Size = Entry->Size;
    }
    LastEntryTime = Entry->ModificationTime;
    LastEntrySize = Size;
  }
  LastError = Code == 0 ? 0 : Code == 18 ? 2 : Code;
  FindClose(Entry);
  return Size;
}

bool tNxFTPFolderTraverse::FileExists(const WideString& Path, bool AcceptFolders, int32_t Attempts) {
  BackEnd->SetTimeout(FTPTimeout.load() * 1000);
  try {
    // A listed file whose size the server did not give (-1) exists all the
    // same; -2 is a folder that was not accepted.
    const int64_t Size = QueryEntrySize(Path, AcceptFolders, Attempts);
    return Size >= 0 || (Size == -1 && LastError == 0);
  } catch (const std::exception&) {
    return false;
  }
}

int64_t tNxFTPFolderTraverse::GetFileSize(const WideString& Path, bool, int32_t Attempts) {
  BackEnd->SetTimeout(FTPTimeout.load() * 1000);
  try {
    return QueryEntrySize(Path, false, Attempts);
  } catch (const std::exception&) {
    return -1;
  }
}

TMD5 tNxFTPFolderTraverse::GetRemoteMD5(const WideString& Path) {
  WideString Name = GetAbsoluteRemotePath(Path);
  ChangeDirIfPathContainsOne(Name, true);
  return BackEnd->GetRemoteMD5(EncodeRemoteName(Name));
}

bool tNxFTPFolderTraverse::MakeSureFolderExists(const WideString& Path, int32_t Created, bool PathIsFile,
                                                bool RaiseErrors) {
  return FTPMakeSure(this, Path, Created, PathIsFile, RaiseErrors);
}
