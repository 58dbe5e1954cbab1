// Connecting, navigation and listing of tNxFTPFolderTraverse: the stand-ins
// for connect, folder change, entry queries and FindFirst (one attempt, no
// retries), and the enumeration of flat and recursive listings with the
// folder index and the conversion of listed times.
#include <algorithm>
#include <cmath>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/profile/SyncProfileBaseClass_descriptions.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/WideMasks.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/net/blcksock.h"

namespace {

constexpr int32_t kSkipItem = -1;

void ThreadLog(const std::string& Text) { TBlockSocket::LogText(Text); }
void ThreadLogTimed(const std::string& Text) { TBlockSocket::LogLine(" " + Text); }

// Names compare with the process's case rule (case-sensitive on Linux).
WideString FoldCase(const WideString& Text) { return CaseSensitiveMode.load() ? Text : WideUpperCase(Text); }

WideString WithoutLeadingSlashes(WideString Text) {
  const size_t First = Text.find_first_not_of(u'/');
  return First == WideString::npos ? WideString() : Text.substr(First);
}

bool StartsWith(const WideString& Text, const WideString& Start) { return Text.compare(0, Start.size(), Start) == 0; }

bool IsAccessDeniedError(const std::string& Text) {
  const std::string U = UpperCaseStr(Text);
  return U.find("FORBIDDEN") != std::string::npos || U.find("AUTHORIZ") != std::string::npos ||
         U.find("DENIED") != std::string::npos;
}

// Text without blanks at either end.
std::string TrimBlanks(const std::string& Text) {
  const size_t B = Text.find_first_not_of(' ');
  if (B == std::string::npos) return {};
  return Text.substr(B, Text.find_last_not_of(' ') - B + 1);
}

WideString TrimBlanksW(const WideString& Text) {
  const size_t B = Text.find_first_not_of(u' ');
  if (B == WideString::npos) return {};
  return Text.substr(B, Text.find_last_not_of(u' ') - B + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Connecting

bool tNxFTPFolderTraverse::Connect(const WideString& URL, bool Unattended, TFTPSettings& NewSettings,
                                   WideString* UserOut, WideString* PasswordOut, bool NewExclusiveAccess, bool,
                                   bool NewIncludeSubfolders, bool, bool StayInLoginFolder, bool, bool TryExtraServers,
                                   bool) {
  VMSPathMode = false;
  NormalListingWorked = false;
  ExclusiveAccess = NewExclusiveAccess;
  if (UserOut) UserOut->clear();
  if (PasswordOut) PasswordOut->clear();
  LastConnectError.clear();
  if (FirstURL.empty()) FirstURL = URL;

  WideString Scheme, Host, Path, User, Password;
  SplitURL(URL, NewSettings.ExtraFlag, Scheme, Host, Path, User, Password);
  ChangeFolders = NewIncludeSubfolders || !Path.empty() || !StayInLoginFolder;
  IncludeSubfolders = NewIncludeSubfolders;
  Settings = NewSettings;
  if (!NewIncludeSubfolders) NonRecursiveListingMode(Settings.ListCommand);

  bool Result = false;
  try {
    bool TimesAreUTC = false;
    UTCTimes = false;
    const int32_t TimeoutMs = FTPTimeout.load() * 1000;
    BackEnd->FTPSetParameters(WideToUtf8(Scheme), WideToUtf8(Host), WideToUtf8(User), WideToUtf8(Password),
                              EncodeRemoteName(Path), TimeoutMs, Settings, ExclusiveAccess, TimesAreUTC);
    if (TimesAreUTC) {
      UTCTimes = true;
      BackEnd->Settings.Flags |= 0x0200;
      Settings.Flags = BackEnd->Settings.Flags;
      BackEnd->Settings.ListingTimezoneOffset = 0;
      BackEnd->Settings.SettingTimezoneOffset = 0;
    }
    URLPath = Path;
    ThreadLog("\r\n\r\nNext FTP server: " + WideToUtf8(Host));
    if (BackEnd->FTPConnected()) Disconnect();
    ThreadLogTimed("FTPConnect with timeout = " + std::to_string(TimeoutMs));
    BackEnd->FTPConnect(TimeoutMs, Unattended, TryExtraServers);
    if (BackEnd->Settings.ExtraFlag) {
      ServerBasePath.clear();
      ThreadLogTimed("Path is absolute");
    } else {
      try {
        ServerBasePath = DecodeRemoteName(BackEnd->FTPCurrentDir());
        if (!BackEnd->ListingNamesAreUnicode()) ServerBasePath = TrimWhiteW(ServerBasePath);
      } catch (const std::exception&) {
        ServerBasePath.clear();
      }
      ThreadLogTimed("Server base path: " + WideToUtf8(ServerBasePath));
    }
    if (ServerBasePath == u"/" || (!ServerBasePath.empty() && ServerBasePath[0] != u'/')) {
      if (!ServerBasePath.empty() && ServerBasePath != u"/") ThreadLogTimed("Server base path cleared");
      ServerBasePath.clear();
    }
    Result = true;
    NewSettings.ServerIndex = 0;
    BackEnd->Settings.ServerIndex = 0;
  } catch (const NxFTPPasswordMissingException&) {
    throw;
  } catch (const std::exception& E) {
    LastConnectError = E.what();
    if (Profile && RunLogOpen() && !Profile->CheckCanceled(false, false))
      (void)RunLog().WriteLn(std::string("FTP Exception (3): ") + E.what());
  }
  if ((Settings.Flags & 0x0110) == 0x0110 && !CustomReplacements) {
    CustomReplacements = std::make_unique<std::vector<WideString>>();
    for (const std::string& Item : SplitCommaText(ReadSettingsString("CustomReplacements", "Main")))
      CustomReplacements->push_back(Utf8ToWide(Item));
  }
  ThreadLog(std::string("SyncFTPTraverser.Connect Result: ") + (Result ? "TRUE" : "FALSE"));
  return Result;
}

void tNxFTPFolderTraverse::Disconnect() {
  try {
    if (BackEnd) BackEnd->FTPDisconnect();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Navigation

WideString tNxFTPFolderTraverse::AbsoluteFolder(const WideString& Folder) const {
  WideString Result = Folder;
  if (IsRemotePath(Result)) Result = GetURLPathPart(Result);
  if (Result.empty() || Result[0] != u'/')
    Result = JoinPathW(ServerBasePath.empty() ? u"/" : ServerBasePath, Result, u"/");
  while (Result.size() > 1 && Result.back() == u'/') Result.pop_back();
  return Result;
}

int32_t tNxFTPFolderTraverse::ChDir(const WideString& Path) {
  LastErrorText.clear();
  try {
    BackEnd->FTPChangeDir(EncodeRemoteName(AbsoluteFolder(Path)));
    LastError = 0;
  } catch (const ENxFTPNotConnected& E) {
    LastError = 55;
    LastErrorText = E.what();
  } catch (const std::exception& E) {
    LastError = IsAccessDeniedError(E.what()) ? 5 : 3;
    LastErrorText = E.what();
  }
  return static_cast<int32_t>(LastError);
}

bool tNxFTPFolderTraverse::FolderExists(const WideString& Path, bool) { return ChDir(Path) == 0; }

bool tNxFTPFolderTraverse::FileExists(const WideString& Path, bool AlsoFolders, int32_t) {
  FoundAttributes = 0;
  PDirType Entry = nullptr;
  const int32_t Code = FindFirst(Path, 0x37, Entry);
  bool Result = false;
  if (Code == 0 && (Entry->Attributes & faDirectory) != 0) {
    if (AlsoFolders) FoundAttributes = 0x10;
    LastError = 2;
  } else if (Code == 0) {
    Result = true;
    LastError = 0;
  } else {
    LastError = Code == 18 ? 2 : Code;
  }
  FindClose(Entry);
  return Result;
}

int64_t tNxFTPFolderTraverse::GetFileSize(const WideString& Path, bool, int32_t) {
  LastEntryTime = 0;
  LastEntrySize = -1;
  PDirType Entry = nullptr;
  const int32_t Code = FindFirst(Path, 0x37, Entry);
  int64_t Size = -1;
  if (Code == 0) {
    Size = (Entry->Attributes & faDirectory) != 0 ? -2 : Entry->Size;
    LastEntryTime = Entry->ModificationTime;
    LastEntrySize = Size;
  }
  LastError = Code == 0 ? 0 : Code == 18 ? 2 : Code;
  FindClose(Entry);
  return Size;
}

// ---------------------------------------------------------------------------
// Listing

int32_t tNxFTPFolderTraverse::FindFirst(const WideString& Path, uint32_t AttrMask, PDirType& Entry, bool KeepListMode,
                                        bool PathIsAbsolute, bool NoRecursiveListing, int32_t, int32_t) {
  LastSynthesizedFolder.clear();
  Entry = nullptr;
  if (Profile) Profile->SetCheckPoint(std::string("FTPFindFirst"));
  const std::string Shown = DisplayPathAnsi(Path);
  ThreadLog("FTPFindFirst " + Shown);
  ListedFolderNames.clear();
  LastErrorText.clear();
  if (FirstURL.empty()) FirstURL = Path;
  if (!BackEnd) return 55;
  if (ProtocolKind >= 0 && ProtocolKind <= 2) IsServU = BackEnd->ServerGreeting.find("Serv-U") != std::string::npos;
  BackEnd->SetTimeout(FTPTimeout.load() * 1000);

  WideString PathPart = Path, Host;
  if (Path.find(u"//") != WideString::npos) {
    WideString Scheme, User, Password;
    SplitURL(Path, false, Scheme, Host, PathPart, User, Password);
  }
  FoldersWanted = (AttrMask & faDirectory) != 0;
  WideString Folder = Host == u"." ? u"." : (Settings.ExtraFlag || PathIsAbsolute) ? u"/" : u"";
  for (size_t Slash = PathPart.find(u'/'); Slash != WideString::npos; Slash = PathPart.find(u'/')) {
    if (Slash > 0) Folder += PathPart.substr(0, Slash + 1);
    PathPart.erase(0, Slash + 1);
  }
  WideString Mask = PathPart == u"*" ? WideString() : PathPart;
  if (Folder.size() > 1 && Folder.back() == u'/') Folder.pop_back();
  const WideString Target = Folder == u"." ? DecodeRemoteName(BackEnd->CurrentFolder) : AbsoluteFolder(Folder);

  // A folder the recursive listing could not list fails at once.
  if (TIdFTPListItems* L = BackEnd->DirectoryListing(); L && L->FolderList) {
    const std::string Key = NormalizePath(EncodeRemoteName(Target), '/');
    for (const TListingFolder& F : *L->FolderList)
      if (F.Message && F.Path == Key) {
        LastErrorText = *F.Message;
        LastError = 59;
        return 59;
      }
  }

  int32_t Result = 0;
  ListingMask.clear();
  try {
    BackEnd->CurrentFolder = EncodeRemoteName(Target);
    BackEnd->CurrentFolderValid = false;
    TIdFTPListItems* L = BackEnd->DirectoryListing();
    const WideString Root = DecodeRemoteName(BackEnd->ListedFolder);
    const bool Inside =
        FoldCase(Target) == FoldCase(Root) || Root == u"/" || StartsWith(FoldCase(Target), FoldCase(Root) + u"/");
    if (BackEnd->ListingIsRecursive() && !NoRecursiveListing && !MicrosoftListing && L && L->Count() > 0 && Inside) {
      CheckPoint("UsingRecList");
    } else {
      FolderIndex.reset();
      BackEnd->FTPChangeDir(EncodeRemoteName(Target));
      if (MicrosoftListing) BackEnd->Settings.ListCommand = 7;
      BackEnd->FTPListDirectory(EncodeRemoteName(Mask), static_cast<int32_t>(AttrMask), true, true, KeepListMode);
    }
  } catch (const ENxFTPNotConnected& E) {
    ThreadLogTimed("FindFirst: " + Shown + ": Exception ENxFTPNotConnected\"" + E.what() + "\"");
    Result = 55;
  } catch (const std::exception& E) {
    // Unreadable is never empty: a refused listing (also "550") is a failure.
    const std::string Message = E.what();
    const std::string Upper = UpperCaseStr(Message);
    LastConnectError = Message;
    if (IsAccessDeniedError(Message))
      Result = 5;
    else if (Upper.find("NO SUCH") != std::string::npos || Upper.find("NOT FOUND") != std::string::npos ||
             Upper.find("404") != std::string::npos || Upper.find("550") != std::string::npos)
      Result = 3;
    else
      Result = 59;
    LastErrorText = Message;
    ThreadLogTimed("FindFirst: " + Shown + ": Exception \"" + Message + "\" -> " + std::to_string(Result));
    if (Profile && RunLogOpen()) (void)RunLog().WriteLn("FindFirst: " + Shown + ": Exception \"" + Message + "\"");
  }

  if (Result == 0) {
    ListingCursor = 0;
    FolderIndexPos = 0;
    FolderIndexPosConsumed = false;
    ItemsDone = false;
    if (BackEnd->ListingIsRecursive()) {
      if (!FolderIndex) BuildFolderIndex();
      ListingCursor = LocateListedFolder();
    }
    ListingMask = Mask;
    Result = FindNext(Entry);
    if (Result == 0 && KeepListMode && !MicrosoftListing) NormalListingWorked = true;
    if (EnsureThreadLogFile()) {
      TIdFTPListItems* L = BackEnd->DirectoryListing();
      ThreadLog(L ? "FindFirst: " + Shown + ": " + std::to_string(L->Count()) + " files."
                  : std::string("FTPDirectoryListing not assigned."));
    }
  }
  if (Result != 0) {
    delete Entry;
    Entry = nullptr;
    if (Result == 18 && Mask.empty()) Result = 2;
  }
  LastError = Result;
  return Result;
}

int32_t tNxFTPFolderTraverse::FillEntry(PDirType& Entry) {
  TIdFTPListItems* L = BackEnd->DirectoryListing();
  TIdFTPListItem& Item = L->Items[static_cast<size_t>(ListingCursor)];
  const bool Recursive = BackEnd->ListingIsRecursive();
  DirType& E = *Entry;
  E.Clear();
  E.Size = Item.Size;
  E.IsSymLink = false;
  switch (Item.ItemType) {
    case ditDirectory:
      if (!FoldersWanted) return kSkipItem;
      E.Attributes = faDirectory;
      break;
    case ditSymbolicLink:
      E.Attributes = faSymLink;
      E.IsSymLink = true;
      break;
    default:
      E.Attributes = faArchive;
      break;
  }
  const std::string Raw = BackEnd->ListingNamesAreUnicode() ? Item.FileName : TrimBlanks(Item.FileName);
  E.Name = DecodeRemoteName(Raw);
  E.StoredName.clear();
  E.CreationTime = 0;
  if (Recursive) {
    const size_t Slash = E.Name.rfind(u'/');
    if (Slash != WideString::npos) E.Name.erase(0, Slash + 1);
  }
  // The served name is checked after the last change made to it; a listed
  // "." or ".." itself is no entry and passes without a report.
  if (E.Name == u"." || E.Name == u"..") {
    const size_t Slash = Item.FileName.rfind('/');
    const std::string Listed = Slash == std::string::npos ? Item.FileName : Item.FileName.substr(Slash + 1);
    if (Listed == WideToUtf8(E.Name)) return kSkipItem;
  }
  if (!AcceptServedName(E.Name)) return kSkipItem;
  if (Recursive && E.Attributes == faDirectory) ListedFolderNames.push_back(E.Name);
  E.NameFlags = BackEnd->ListingTimesExact() ? 0 : kNameFlagNoSeconds;
  if (E.Name[0] == u'.') E.Attributes |= faHidden;
  E.MD5 = Item.MD5;
  if (Item.ModifiedDate < 0.0 || Item.ModifiedDate > 500003.0) Item.ModifiedDate = 0.0;
  E.ModificationTime = ListingTimeToFileTime(Item.ModifiedDate);
  if (Item.Size < 0) E.Size = -1;
  ThreadLogTimed("FTPTrav.FindNext: " + WideToUtf8(E.Name) + " / attr: " + std::to_string(E.Attributes));
  ++ListingCursor;
  return 0;
}

int32_t tNxFTPFolderTraverse::FindNext(PDirType& Entry) {
  int32_t Result = NextListed(Entry);
  while (Result == 0 && !ListingMask.empty() && !MatchesWideMask(Entry->Name, ListingMask)) {
    ThreadLogTimed("FindFirst: skipping " + WideToUtf8(Entry->Name));
    Result = NextListed(Entry);
  }
  return Result;
}

int32_t tNxFTPFolderTraverse::NextListed(PDirType& Entry) {
  if (Profile) Profile->SetCheckPoint(std::string("FTPFindNext"));
  if (!Entry) Entry = new DirType();
  TIdFTPListItems* L = BackEnd ? BackEnd->DirectoryListing() : nullptr;
  if (!L) return 3;
  const bool Recursive = BackEnd->ListingIsRecursive();
  if (ListingCursor >= L->Count() && !Recursive) return 18;
  int32_t Result = 3;
  try {
    for (;;) {
      if (!Recursive) {
        if (ListingCursor >= L->Count()) {
          Result = 18;
          break;
        }
        Result = FillEntry(Entry);
        if (Result == kSkipItem) {
          ++ListingCursor;
          continue;
        }
        break;
      }
      if (!ItemsDone) {
        if (ListingCursor >= L->Count()) {
          ItemsDone = true;
        } else {
          for (;;) {
            bool PastEnd = false;
            if (ListingFolderMatch(ListingCursor, L->Items[static_cast<size_t>(ListingCursor)], PastEnd, nullptr))
              break;
            ++ListingCursor;
            if (PastEnd || ListingCursor >= L->Count()) {
              ItemsDone = true;
              break;
            }
          }
        }
        if (!ItemsDone) {
          Result = FillEntry(Entry);
          if (Result == kSkipItem) {
            ++ListingCursor;
            continue;
          }
          break;
        }
      }
      // Subfolders revealed only by item paths (back-ends without folders).
      Result = 18;
      for (;;) {
        if (FolderIndexPosConsumed || FolderIndexPos < 0) ++FolderIndexPos;
        FolderIndexPosConsumed = true;
        if ((BackEnd->SupportsFolders() && !IsServU) || !FolderIndex ||
            FolderIndexPos >= static_cast<int32_t>(FolderIndex->size()))
          break;
        const int32_t N = (*FolderIndex)[static_cast<size_t>(FolderIndexPos)].First;
        bool PastEnd = false;
        WideString Sub;
        ListingFolderMatch(N, L->Items[static_cast<size_t>(N)], PastEnd, &Sub);
        if (PastEnd) break;
        if (!Sub.empty() && Sub != LastSynthesizedFolder &&
            std::find(ListedFolderNames.begin(), ListedFolderNames.end(), Sub) == ListedFolderNames.end()) {
          LastSynthesizedFolder = Sub;
          const WideString Name = BackEnd->ListingNamesAreUnicode() ? Sub : TrimBlanksW(Sub);
          if (!AcceptServedName(Name)) continue;
          Entry->Clear();
          Entry->Attributes = faDirectory;
          Entry->Name = Name;
          Result = 0;
          break;
        }
      }
      break;
    }
  } catch (const std::exception& E) {
    ThreadLogTimed(std::string("FTP Exception (2): ") + E.what() + " in FindNext");
    if (Profile && RunLogOpen()) (void)RunLog().WriteLn(std::string("FTP Exception (2): ") + E.what() + " in FindNext");
    Result = 3;
  }
  return Result;
}

void tNxFTPFolderTraverse::FindClose(PDirType& Entry) {
  PendingStatusText.clear();
  StatusPending = false;
  delete Entry;
  Entry = nullptr;
}

bool tNxFTPFolderTraverse::ListingFolderMatch(int32_t Index, const TIdFTPListItem& Item, bool& PastEnd,
                                              WideString* SubFolder) {
  if (SubFolder) SubFolder->clear();
  PastEnd = false;
  const bool Folders = BackEnd->SupportsFolders();
  const WideString Name = DecodeRemoteName(Item.FileName);
  WideString Have = Folders ? JoinPathW(DecodeRemoteName(BackEnd->ListedFolder), Name, u"/") : Name;
  const size_t Slash = Have.rfind(u'/');
  Have = Slash == WideString::npos ? WideString() : Have.substr(0, Slash);
  WideString Want = WithoutLeadingSlashes(DecodeRemoteName(BackEnd->CurrentFolder));
  Have = WithoutLeadingSlashes(Have);
  if (!Have.empty() && Have.back() == u'/') Have.pop_back();
  const bool Result = FoldCase(Want) == FoldCase(Have);
  if (!Result) {
    if (SubFolder) *SubFolder = Name;
    if (!Want.empty()) {
      const WideString P = Have.substr(0, Want.size() + 1);
      const WideString W = Want + u"/";
      if (FoldCase(P) != FoldCase(W)) {
        if (SubFolder) SubFolder->clear();
        PastEnd = P > W;
      } else if (SubFolder) {
        if (Folders) {
          WideString Root = Utf8ToWide(BackEnd->ListedFolder);
          if (!Root.empty() && Root[0] == u'/') Root.erase(0, 1);
          if (Want != Root) {
            SubFolder->erase(0, Want.size() > Root.size() ? Want.size() - Root.size() : 0);
            if (!SubFolder->empty() && (*SubFolder)[0] == u'/') SubFolder->erase(0, 1);
          }
        } else {
          SubFolder->erase(0, Want.size() + 1);
        }
      }
    }
    if (SubFolder && !SubFolder->empty()) {
      const size_t First = SubFolder->find(u'/');
      *SubFolder = First == WideString::npos ? WideString() : SubFolder->substr(0, First);
    }
  }
  if (RunLogOpen() && LogListing.load())
    (void)RunLog().WriteLn("ListingFolderMatch(" + std::to_string(Index) + ", Want=" + WideToUtf8(Want) +
                           ", Have=" + WideToUtf8(Have) + ", Result=" + (Result ? "TRUE" : "FALSE"));
  return Result;
}

void tNxFTPFolderTraverse::BuildFolderIndex() {
  TIdFTPListItems* L = BackEnd ? BackEnd->DirectoryListing() : nullptr;
  if (!L) throw SoftException("No DirectoryListing available");
  FolderIndex = std::make_unique<std::vector<TFolderIndexEntry>>();
  const bool Folders = BackEnd->SupportsFolders();
  const std::string& Root = BackEnd->ListedFolder;
  std::string Previous;
  for (int32_t I = 0; I < L->Count(); ++I) {
    const std::string& Name = L->Items[static_cast<size_t>(I)].FileName;
    const std::string Path = !Folders ? Name : Root == "/" ? "/" + Name : NormalizePath(Root + "/" + Name, '/');
    const size_t Slash = Path.rfind('/');
    std::string Folder = Slash == std::string::npos ? std::string() : Path.substr(0, Slash);
    Folder.erase(0, std::min(Folder.size(), Folder.find_first_not_of('/')));
    if (Folder != Previous && !Folder.empty()) {
      FolderIndex->push_back({FoldCase(DecodeRemoteName(Folder)), I});
      Previous = Folder;
    }
  }
}

int32_t tNxFTPFolderTraverse::LocateListedFolder() {
  FolderIndexPosConsumed = false;
  const WideString Key = FoldCase(WithoutLeadingSlashes(DecodeRemoteName(BackEnd->CurrentFolder)));
  if (Key.empty() || !FolderIndex) {
    FolderIndexPos = 0;
    return 0;
  }
  const std::vector<TFolderIndexEntry>& Index = *FolderIndex;
  const WideString Below = Key + u"/";
  auto Found = std::find_if(Index.begin(), Index.end(), [&](const TFolderIndexEntry& E) { return E.Folder == Key; });
  if (Found != Index.end()) {
    FolderIndexPosConsumed = true;
  } else {
    Found = std::find_if(Index.begin(), Index.end(),
                         [&](const TFolderIndexEntry& E) { return StartsWith(E.Folder, Below); });
  }
  FolderIndexPos = Found == Index.end() ? -1 : static_cast<int32_t>(Found - Index.begin());
  const int32_t Answer = FolderIndexPos < 0 ? 0 : Index[static_cast<size_t>(FolderIndexPos)].First;
  while (FolderIndexPos > 0 && StartsWith(Index[static_cast<size_t>(FolderIndexPos) - 1].Folder, Below)) {
    --FolderIndexPos;
    FolderIndexPosConsumed = false;
  }
  return Answer;
}

bool tNxFTPFolderTraverse::HasTimeOfDay(TDateTime T) {
  const double Day = std::floor(T);
  const auto Ms = static_cast<int64_t>(std::llround((T - Day) * 86400000.0));
  return Ms != 999 && Ms / 1000 != 30;
}

int64_t tNxFTPFolderTraverse::ListingTimeToFileTime(TDateTime T) const {
  const bool HasTime = HasTimeOfDay(T);
  if (!HasTime) T = std::floor(T);
  const int32_t Offset = Settings.ListingTimezoneOffset;
  if (Settings.Flags & 0x0200) {
    const auto LocalOffset = static_cast<int32_t>(std::lround(TimeZoneBiasDays() * 24 * 60));
    if (Offset != 0 && (HasTime || Offset == -LocalOffset)) T += Offset / 1440.0;
    return DateTimeToFileTimeRaw(T);
  }
  if (!HasTime) return DateTimeToFileTimeRaw(T);
  if (Offset != 0) T += Offset / 1440.0;
  return LocalFileTimeToUTC(DateTimeToFileTimeRaw(T));
}
