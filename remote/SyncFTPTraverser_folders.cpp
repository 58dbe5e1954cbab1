// Remote folder and entry operations of tNxFTPFolderTraverse: FolderExists,
// Delete, FTPMakeSure (each missing level, under the profile's remote folder
// lock), FTPRename and RenameWithRetry, Rename and Move, and the removal of
// an empty folder, each with a connection check and a second attempt.
#include <strings.h>

#include <mutex>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/Basics.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/SyncFTPTraverser_internal.h"

using namespace ftptrav;

namespace {

// Does nothing without a profile, so the operations below can mark their steps without testing for
// one.
void Check(tSyncProfileRun* Profile, const char* Point) {
  if (Profile) Profile->SetCheckPoint(std::string(Point));
}

// The folder of an absolute path ("/" for a top-level entry) and the rest.
void SplitLast(const WideString& Absolute, WideString& Folder, WideString& Name, size_t MaxName) {
  const size_t Slash = Absolute.rfind(u'/');
  // "/a/b.txt" gives "/a" and "b.txt", "/b.txt" gives "/" and "b.txt". A path ending in a slash
  // gives an empty name, which callers have to refuse before they send it. The cut to MaxName
  // happens before the name is encoded for the server.
  Folder = Slash == WideString::npos || Slash == 0 ? WideString(u"/") : Absolute.substr(0, Slash);
  Name = Slash == WideString::npos ? Absolute : Absolute.substr(Slash + 1);
  if (Name.size() > MaxName) Name.resize(MaxName);
}

// A plain path comes back unchanged; of a URL the path part remains, without host, user or
// password.
WideString PathPartOf(const WideString& Path) {
  if (!IsRemotePath(Path)) return Path;
  WideString Scheme, Host, Part, User, Password;
  SplitURL(Path, false, Scheme, Host, Part, User, Password);
  return Part;
}

// Whether a listing of Path's folder asked now succeeded and lacks Path's
// name. Not the run's recursive listing, which cannot show a file made
// since; a listing that failed, was refused or was cut short, and any
// failure on the way, tell nothing: false.
bool FreshListingLacks(tNxFTPFolderTraverse& T, const WideString& Path) {
  const WideString Part = PathPartOf(Path);
  const size_t Slash = Part.rfind(u'/');
  const WideString Wanted = Slash == WideString::npos ? Part : Part.substr(Slash + 1);
  PDirType Entry = nullptr;
  // Starts as a failure, and is set back to one after an exception, so that 18 can come from a
  // listing that really ran to its end.
  int32_t Code = -1;
  try {
    Code = T.FindFirst(Path, 0x37, Entry, false, false, true, 1, 1);
    // "*" and "?" in the name are characters of it, while the listing took
    // them as a mask.
    if (Wanted.find_first_of(u"*?") != WideString::npos)
      while (Code == 0 && Entry && Entry->Name != Wanted) Code = T.FindNext(Entry);
  } catch (const std::exception&) {
    Code = -1;
  }
  // Reached after an exception too, when Entry may still be null.
  T.FindClose(Entry);
  // 18: the listing ran to its end without the name (a folder of that name
  // is an entry: 0).
  return Code == 18;
}

// A working file's name as the findings keep it: in capitals; empty for
// any other name (a listing's other names are not copied).
std::string WorkingKey(const std::string& Name) {
  static constexpr char kSuffix[] = ".incomplete";
  constexpr size_t kLength = sizeof kSuffix - 1;
  // The length excludes the terminating zero, so it is 11 here. A name made of the suffix alone is
  // no working file, and the suffix matches in any case: "a.Incomplete" gives "A.INCOMPLETE".
  if (Name.size() <= kLength || ::strncasecmp(Name.c_str() + Name.size() - kLength, kSuffix, kLength) != 0)
    return std::string();
  return UpperCaseStr(Name);
}

}  // namespace

// From here on Excludes answers true for any name in this folder, so it may be called just for a
// folder that was really created. Folder must be spelled exactly as Excludes will ask for it.
void TSideFindings::FolderMade(const WideString& Folder) {
  std::lock_guard<std::mutex> Guard(Lock);
  Made.insert(Folder);
}

// The names are gathered before the lock is taken, which keeps the lock short. A later listing
// replaces the earlier one. An empty set is stored as well and has a meaning: the folder was
// listed and held no working file.
void TSideFindings::FolderListed(const WideString& Folder, const std::vector<std::string>& Listed) {
  std::set<std::string> Names;
  for (const std::string& Name : Listed)
    if (std::string Key = WorkingKey(Name); !Key.empty()) Names.insert(std::move(Key));
  std::lock_guard<std::mutex> Guard(Lock);
  Working[Folder] = std::move(Names);
}

// True means the name is known to be absent; false means nothing is known. After a listing with
// "A.incomplete", "b.incomplete" is excluded, "a.INCOMPLETE" is not, and "b.txt" is not either,
// because its absence was never recorded.
bool TSideFindings::Excludes(const WideString& Folder, const std::string& Name) const {
  const std::string Key = WorkingKey(Name);
  std::lock_guard<std::mutex> Guard(Lock);
  if (Made.count(Folder) != 0) return true;
  const auto Listed = Working.find(Folder);
  return !Key.empty() && Listed != Working.end() && Listed->second.count(Key) == 0;
}

bool tNxFTPFolderTraverse::FolderExists(const WideString& Path, bool Refresh) {
  if (Refresh) BackEnd->ClearProfileCache();
  // The remembered folder is dropped first, so that the answer does not rest on where the back-end
  // last stood.
  BackEnd->CurrentFolder.clear();
  BackEnd->CurrentFolderValid = false;
  BackEnd->SetTimeout(FTPTimeout.load() * 1000);
  bool Result = ChDir(Path) == 0;
  // A path with ":[" gets a second try in VMS mode. The mode stays on for later calls only if that
  // try succeeds.
  if (!Result && !VMSPathMode && (ServerBasePath + Path).find(u":[") != WideString::npos) {
    VMSPathMode = true;
    Result = ChDir(Path) == 0;
    if (!Result) VMSPathMode = false;
  }
  // A back-end whose change of folder asks nothing is asked itself, with
  // the attempts of any other request: once they are spent, the server is
  // given up for the run and the folder cannot be reached.
  if (Result) {
    try {
      const WideString Folder = IsRemotePath(Path) ? GetURLPathPart(Path) : Path;
      const WideString Absolute = GetAbsoluteRemotePath(Folder);
      // Only a 0 from the server overturns the successful change of folder. The initial -1 and
      // other values leave the result as it was.
      int32_t Found = -1;
      WithServerAttempts("the folder " + DisplayPathAnsi(Path), [&] {
        Found = BackEnd->FolderExistsOnServer(EncodeRemoteName(Absolute));
      });
      if (Found == 0) {
        Result = false;
        LastError = 3;
        LastErrorText = NoFolderOnServerText(WideToUtf8(Absolute));
      }
    } catch (const std::exception& E) {
      // A failed question leaves the folder as existing, with just the error text kept, unless the
      // attempts ended in giving up the server.
      LastErrorText = E.what();
      if (ServerGivenUp) {
        Result = false;
        LastError = 55;
        LastErrorText = GivenUpText;
      }
    }
  }
  return Result;
}

// Returns true when the file is out of the way, whether it was removed now or was not there
// before; Deleted tells the two apart. On a false return, both error texts hold the reason.
bool tNxFTPFolderTraverse::TryDeleteFile(const WideString& Path, bool& Deleted) {
  WideString Folder, Name;
  SplitLast(GetAbsoluteRemotePath(PathPartOf(Path)), Folder, Name, 2000);
  try {
    DoFTPChangeDir(Folder, 5);
    BackEnd->DeleteFile(EncodeRemoteName(Name));
    Deleted = true;
    return true;
  } catch (const std::exception& E) {
    if (IsSeriousFault(E)) HandleCaughtException(E, "FTP Exception (DeleteFile)");
    Deleted = false;
    LastConnectError = E.what();
    LastErrorText = E.what();
    // A file that is not there counts as deleted: the server says so by its
    // reply, not by a name it quotes ("no such.txt").
    std::string Reply = E.what();
    // The full path is erased before the bare name, since erasing the name first would leave the
    // folder part behind. For "no such.txt" in "/pub", the reply "550 /pub/no such.txt: Permission
    // denied" becomes "550 : Permission denied" and stays a failure.
    for (const std::string& Quoted : {EncodeRemoteName(Folder + u"/" + Name), EncodeRemoteName(Name)})
      for (size_t At = Reply.find(Quoted); !Quoted.empty() && At != std::string::npos; At = Reply.find(Quoted, At))
        Reply.erase(At, Quoted.size());
    const auto* F = dynamic_cast<const ENxFTPError*>(&E);
    // The wording counts if the error carries no reply code or carries 550. A 425 that happens to
    // say "not found" remains a failure.
    const bool ReplyAllows = !F || F->ReplyCode == 0 || F->ReplyCode == 550;
    if (ReplyAllows && ContainsAny(UpperCaseStr(Reply), {"NO SUCH", "NOT FOUND"})) {
      LastConnectError.clear();
      LastErrorText.clear();
      return true;
    }
    return false;
  }
}

bool tNxFTPFolderTraverse::Delete(const WideString& Path, bool& Deleted) {
  Deleted = false;
  Check(Profile, "FTPDelete");
  BackEnd->SetTimeout(FTPTimeout.load() * 1000);
  // No name, no file: nothing is sent and nothing was deleted.
  const WideString Part = PathPartOf(Path);
  if (Part.empty() || Part.back() == u'/') {
    LastConnectError = "No file name in " + DisplayPathAnsi(Path);
    LastErrorText = LastConnectError;
    return false;
  }
  bool Result = TryDeleteFile(Path, Deleted);
  // Flag 0x0002 limits the removal to one attempt. Otherwise the connection is checked first,
  // because both the listing and the second attempt need it; an exception from that check goes to
  // the caller.
  if (!Result && (Settings.Flags & 0x0002) == 0) {
    CheckConnWR();
    // A refused removal is done only when the file is seen gone.
    if (FreshListingLacks(*this, Path)) {
      // Deleted stays false here: the file is gone, but no removal was confirmed.
      LastConnectError.clear();
      LastErrorText.clear();
      Result = true;
    } else {
      Result = TryDeleteFile(Path, Deleted);
    }
  }
  Check(Profile, "FTPDeleteX");
  return Result;
}

// False means not known, not that the folder exists; the caller then has to ask the server. In VMS
// mode, or without changing folders, the listings are not consulted.
bool tNxFTPFolderTraverse::KnownMissingLevel(const WideString& Path) {
  if (VMSPathMode || !ChangeFolders) return false;
  const WideString Folder = IsRemotePath(Path) ? GetURLPathPart(Path) : Path;
  return BackEnd->FolderKnownMissing(EncodeRemoteName(GetAbsoluteRemotePath(Folder)));
}

// Works upwards until a level can be entered, then creates downwards on the way back, through
// FTPMakeSure and MakeSureLocked for the parent. With only "/a" present, "/a/b/c" fails at c and
// b, enters "/a", makes b, then c, and adds 2 to Created.
bool tNxFTPFolderTraverse::MakeSureInternal(const WideString& Path, int32_t& Created, bool RaiseErrors) {
  if (Profile) Profile->SetCheckPoint("Internal: " + DisplayPathAnsi(Path));
  Check(Profile, "Internal3");
  // A missing level must fail at once, on every protocol.
  const bool Tolerance = NotFoundTolerance;
  // The guard below puts the old value back on return and on exception alike. Nested levels
  // restore false, and the outermost one restores the caller's setting.
  NotFoundTolerance = false;
  struct Restore {
    bool& Field;
    bool Value;
    ~Restore() { Field = Value; }
  } RestoreTolerance{NotFoundTolerance, Tolerance};
  // A level the run's listings show missing is made without asking first.
  if (!KnownMissingLevel(Path) && ChDir(Path) == 0) return true;
  Check(Profile, "Internal4");
  // "/a/b" is shortened to "/a/" and then to "/a". "/a" ends up empty, which FTPMakeSure accepts
  // as the root, and that ends the recursion.
  WideString Parent = Path;
  while (!Parent.empty() && Parent.back() != u'/') Parent.pop_back();
  Check(Profile, "Internal5");
  if (!Parent.empty() && Parent.back() == u'/') Parent.pop_back();
  if (!FTPMakeSure(this, Parent, Created, false, RaiseErrors)) return false;
  Check(Profile, "Internal6");
  try {
    DoFTPChangeDir(GetAbsoluteRemotePath(Parent.empty() ? WideString(u"/") : Parent), 2);
    Check(Profile, "Internal7");
    // The new folder's own name: from "/a/b" with parent "/a", the text from position 3, "b". From
    // "/a" with an empty parent, the text from position 1, "a".
    WideString Level = Path.size() > Parent.size() + 1 ? Path.substr(Parent.size() + 1) : WideString();
    if (Level.size() > 1000) Level.resize(1000);
    BackEnd->CreateDir(EncodeRemoteName(Level));
    // Must follow a successful CreateDir: recorded for a folder that already existed, it would
    // make Excludes deny working files that are there.
    Findings->FolderMade(GetAbsoluteRemotePath(Path));
    Check(Profile, "Internal8");
  } catch (const std::exception& E) {
    LastErrorText = E.what();
    // A rethrown error reaches the catch in MakeSureLocked and so gets a second attempt. A plain
    // false is passed up without one.
    if (RaiseErrors) throw;
    return false;
  }
  ++Created;
  Check(Profile, "InternalX");
  return true;
}

bool tNxFTPFolderTraverse::MakeSureLocked(const WideString& Path, int32_t& Created, bool RaiseErrors) {
  Check(Profile, "FTPMakeSure1");
  try {
    bool Result = false;
    {
      // Recursive because MakeSureInternal comes back here for the parent on the same thread while
      // the lock is held. Without a profile nothing is locked.
      std::unique_lock<std::recursive_mutex> Lock;
      if (Profile) Lock = std::unique_lock<std::recursive_mutex>(Profile->RemoteFolderLock);
      // Spares the server a question when many files go to one folder. Parents are recorded first
      // and the full path last, so the deepest folder is the one remembered.
      if (Profile && Path == Profile->LastRemoteFolderMadeSure) {
        Check(Profile, "=LAST");
        return true;
      }
      Check(Profile, "FTPMakeSure2");
      Result = MakeSureInternal(Path, Created, RaiseErrors);
      if (Result && Profile) Profile->LastRemoteFolderMadeSure = Path;
      Check(Profile, "FTPMakeSure3");
    }
    return Result;
  } catch (const std::exception& E) {
    if (Profile) Profile->SetCheckPoint(std::string("FTPMakeSure Ex:") + E.what());
    if (IsSeriousFault(E)) HandleCaughtException(E, "FTP Exception (MakeSure)");
    // A canceled run must stop here, before the connection is checked and the folder is tried
    // again.
    CheckCancel();
    CheckConnWR();
    const bool Result = MakeSureInternal(Path, Created, RaiseErrors);
    Check(Profile, "FTPMakeSure8");
    return Result;
  }
}

bool FTPMakeSure(tNxFTPFolderTraverse* T, const WideString& PathIn, int32_t& Created, bool PathIsFile,
                 bool RaiseErrors) {
  if (!T) throw SoftException("FTPTraverser not assigned");
  tSyncProfileRun* Profile = T->Profile;
  Check(Profile, "FTPMakeSure");
  // The root is taken as present and never created.
  if (PathIn.empty() || PathIn == u"/") return true;
  WideString Path = PathIn;
  if (Path.back() == u'/') Path.pop_back();
  // For a file its folder is made sure: "/a/b.txt" gives "/a". For "/b.txt" or a bare name there
  // is nothing to make.
  if (PathIsFile) {
    Check(Profile, "FTPMS1");
    const size_t Slash = Path.rfind(u'/');
    if (Slash == WideString::npos || Slash == 0) {
      Check(Profile, "FTPMS2");
      return true;
    }
    Path.erase(Slash);
  }
  T->BackEnd->SetTimeout(FTPTimeout.load() * 1000);
  bool Result = T->MakeSureLocked(Path, Created, RaiseErrors);
  // As in FolderExists, VMS mode is tried once and withdrawn if it does not help.
  if (!Result && !T->VMSPathMode && (T->ServerBasePath + Path).find(u":[") != WideString::npos) {
    T->VMSPathMode = true;
    Result = T->MakeSureLocked(Path, Created, RaiseErrors);
    if (!Result) T->VMSPathMode = false;
  }
  Check(Profile, "FTPMakeSureX");
  return Result;
}

// Makes one attempt and reports failure by false and LastErrorText; the two numbers are not used.
// Callers wanting a second attempt use RenameWithRetry.
bool FTPRename(tNxFTPFolderTraverse* T, const WideString& OldPathIn, const WideString& NewPathIn, int32_t, int32_t) {
  tSyncProfileRun* Profile = T->Profile;
  Check(Profile, "FTPRename");
  T->BackEnd->SetTimeout(FTPTimeout.load() * 1000);
  const WideString OldPath = PathPartOf(OldPathIn);
  WideString NewPath = PathPartOf(NewPathIn);
  if (NewPath.empty()) NewPath = NewPathIn;
  bool Result = true;
  try {
    WideString OldFolder, OldName, NewFolder, NewName;
    SplitLast(T->GetAbsoluteRemotePath(OldPath), OldFolder, OldName, 2000);
    // A new name without a slash stays in the old folder: "/a/x.txt" to "y.txt" gives "/a/y.txt".
    // With a slash it is a path of its own, so the same call can also move.
    if (NewPath.find(u'/') == WideString::npos) {
      NewFolder = OldFolder;
      NewName = NewPath;
    } else {
      SplitLast(T->GetAbsoluteRemotePath(NewPath), NewFolder, NewName, 2000);
    }
    // Tested before anything is sent. The exception is caught below and becomes a false return
    // with this text.
    if (OldName.empty() || NewName.empty())
      throw SoftException("Invalid rename arguments: \"" + DisplayPathUTF8(OldPathIn) + "\"->\"" +
                          DisplayPathUTF8(NewPathIn) + "\"");
    T->DoFTPChangeDir(OldFolder, 5);
    // The old name is relative to the folder just entered, while a target elsewhere needs its full
    // path. The root is handled apart, since joining it with a slash would give "//name".
    if (OldFolder != NewFolder) {
      const WideString Target = NewFolder == u"/" ? u"/" + NewName : NewFolder + u"/" + NewName;
      T->BackEnd->RenameFile(T->EncodeRemoteName(OldName),
                             T->EncodeRemoteName(T->VMSPathMode ? T->ToVMSPath(Target, true) : Target));
    } else {
      T->BackEnd->RenameFile(T->EncodeRemoteName(OldName), T->EncodeRemoteName(NewName));
    }
  } catch (const std::exception& E) {
    if (IsSeriousFault(E)) HandleCaughtException(E, "FTP Exception (D)");
    Result = false;
    T->LastErrorText = E.what();
  }
  Check(Profile, "FTPRenameX");
  return Result;
}

void tNxFTPFolderTraverse::RenameWithRetry(const WideString& OldPath, const WideString& NewPath, int32_t Value1,
                                           int32_t Value2) {
  BackEnd->SetTimeout(FTPTimeout.load() * 1000);
  if (FTPRename(this, OldPath, NewPath, Value1, Value2)) return;
  CheckCancel();
  try {
    // Cancellation ends the operation. Another connection error is only logged, and the second
    // rename decides the outcome.
    CheckConnWR();
  } catch (const ENxFTPCanceled&) {
    throw;
  } catch (const std::exception& E) {
    const std::string Line = std::string("Exception checking the connection: ") + E.what();
    ThreadLog(Line);
    RunLogLine(Profile, Line);
  }
  // Unlike FTPRename, failure leaves here as an exception; the server's own words remain in
  // LastErrorText.
  if (!FTPRename(this, OldPath, NewPath, Value1, Value2)) throw ENxFTPError("Rename failed");
}

tRenameResult tNxFTPFolderTraverse::Rename(const WideString& OldPath, const WideString& NewName) {
  if (!BackEnd || !BackEnd->SupportsRename()) return rrOtherError;
  return FTPRename(this, OldPath, NewName, 0, 0) ? rrOK : rrOtherError;
}

bool tNxFTPFolderTraverse::SupportsCopyWithin() { return BackEnd && BackEnd->SupportsCopy(); }

tRenameResult tNxFTPFolderTraverse::CopyWithin(const WideString& OldPathIn, const WideString& NewPathIn) {
  if (!SupportsCopyWithin()) return rrOtherError;
  Check(Profile, "FTPCopy");
  BackEnd->SetTimeout(FTPTimeout.load() * 1000);
  // Cleared so that a refusal without an exception does not show the text of an earlier operation.
  LastErrorText.clear();
  // A copy on these servers replaces what stands at its target: an older
  // version already there is never overwritten.
  if (FileExists(NewPathIn, true, 1)) return rrDestExists;
  try {
    const WideString OldPath = GetAbsoluteRemotePath(PathPartOf(OldPathIn));
    const WideString NewPath = GetAbsoluteRemotePath(PathPartOf(NewPathIn));
    WideString OldFolder, OldName;
    SplitLast(OldPath, OldFolder, OldName, 2000);
    // A target ending in a slash names no file and is refused before the copy is requested.
    if (OldName.empty() || NewPath.empty() || NewPath.back() == u'/')
      throw SoftException("Invalid copy arguments: \"" + DisplayPathUTF8(OldPathIn) + "\"->\"" +
                          DisplayPathUTF8(NewPathIn) + "\"");
    DoFTPChangeDir(OldFolder, 5);
    if (!BackEnd->CopyFile(EncodeRemoteName(OldName), EncodeRemoteName(NewPath))) return rrOtherError;
  } catch (const std::exception& E) {
    if (IsSeriousFault(E)) HandleCaughtException(E, "FTP Exception (copy)");
    LastErrorText = E.what();
    return rrOtherError;
  }
  Check(Profile, "FTPCopyX");
  return rrOK;
}

// False covers both a back-end that gives no mode and an exception; LastErrorText is set here for
// the latter.
bool tNxFTPFolderTraverse::ReadItemMode(const WideString& Path, uint32_t& Mode) {
  if (!BackEnd) return false;
  try {
    BackEnd->SetTimeout(FTPTimeout.load() * 1000);
    WideString Name = GetAbsoluteRemotePath(PathPartOf(Path));
    ChangeDirIfPathContainsOne(Name, true);
    return BackEnd->GetItemMode(EncodeRemoteName(Name), Mode);
  } catch (const std::exception& E) {
    if (IsSeriousFault(E)) HandleCaughtException(E, "FTP Exception (mode)");
    LastErrorText = E.what();
  }
  return false;
}

bool tNxFTPFolderTraverse::SetItemModeAndTime(const WideString& Path, uint32_t Mode, int64_t ModificationTime) {
  if (!BackEnd) return false;
  try {
    BackEnd->SetTimeout(FTPTimeout.load() * 1000);
    WideString Name = GetAbsoluteRemotePath(PathPartOf(Path));
    ChangeDirIfPathContainsOne(Name, true);
    // Widened to 64 bits before multiplying: an offset of 60 gives 36000000000, too large for 32
    // bits. A time of 0 is passed on as 0, without the shift, so that it does not turn into a real
    // time.
    const int64_t Shift = static_cast<int64_t>(Settings.SettingTimezoneOffset) * 60 * 10000000;
    return BackEnd->SetItemModeAndTime(EncodeRemoteName(Name), Mode,
                                       ModificationTime != 0 ? ModificationTime + Shift : 0);
  } catch (const std::exception& E) {
    if (IsSeriousFault(E)) HandleCaughtException(E, "FTP Exception (mode)");
    LastErrorText = E.what();
  }
  return false;
}

// One attempt, like Rename, but without asking the back-end whether it supports renaming.
bool tNxFTPFolderTraverse::RenameEntry(const WideString& OldPath, const WideString& NewPath) {
  if (!BackEnd) return false;
  return FTPRename(this, OldPath, NewPath, 0, 0);
}

// rsync sides (kinds 13 and 14) only copy and delete.
bool tNxFTPFolderTraverse::RenamesFiles() { return BackEnd && ProtocolKind != 13 && ProtocolKind != 14; }

// An exception during the question counts as not connected, so callers need no handler.
bool tNxFTPFolderTraverse::StillConnected() {
  try {
    return BackEnd && BackEnd->FTPConnected();
  } catch (const std::exception&) {
    return false;
  }
}

// Works because FTPRename takes a full path as well as a bare name.
tRenameResult tNxFTPFolderTraverse::Move(const WideString& OldPath, const WideString& NewPath) {
  return Rename(OldPath, NewPath);
}

// An empty string means success, otherwise the text says why it failed. Exceptions derived from
// std::exception do not leave this method.
std::string tNxFTPFolderTraverse::RemoveFolder(const WideString& Path) {
  try {
    BackEnd->SetTimeout(FTPTimeout.load() * 1000);
    WideString Parent, Name;
    SplitLast(GetAbsoluteRemotePath(PathPartOf(Path)), Parent, Name, 500);
    if (Name.empty()) return "No folder name in " + DisplayPathAnsi(Path);
    // The folder is removed by its name from within its parent, so the session does not stand in
    // the folder being deleted.
    DoFTPChangeDir(Parent, 2);
    BackEnd->DeleteDir(EncodeRemoteName(Name));
    return {};
  } catch (const std::exception& E) {
    return E.what();
  }
}
