// The blob storage back-end: parameters and the container check, the paged
// listing, the transfers with block uploads, properties, deletions and
// renames, all under one retry rule.
#include "remote/backends/SyncFTP_AzureDM.h"
#include "remote/SyncFTPTraverser.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/prepare/QuestionGate.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxNiftyClasses_combiners.h"
#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/UiServices.h"
#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "remote/net/blcksock.h"

namespace {

// Serves one blob container as a remote folder tree: slash paths become blob names, and folders
// exist only as name prefixes. FTPSetParameters must fill the account, host and container before
// FTPConnect, which verifies the container. Listings, transfers and deletions then turn a path
// into a key with KeyFromPath, encode it once with AzureEncode and hand it to Storage. Failures of
// these storage calls leave through RaiseAs, so callers see one error family. Uploads pass from
// PutFromStream to PutBlob directly or through PutBlocks, which share BlockOffset and
// Storage.PutQueryParams. The Aborted flag links FTPAbort, which may run on another thread, to the
// retry loop and the cancel checks.
void Log(const std::string& Text) { TBlockSocket::LogText(Text); }
void RunLogAny(const std::string& Text) {
  if (RunLogOpen()) (void)RunLog().WriteLn(Text);
}
// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char of a UTF-8 name can have. The same holds for LowerText.
std::string UpperText(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}
std::string LowerText(std::string S) {
  for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return S;
}
// A name below the listed folder that could lead out of it, or is no name.
bool UnsafeName(const std::string& Name) {
  // A NUL is refused first, since code that takes the name as a C string would see only the part
  // before it.
  if (Name.find('\0') != std::string::npos) return true;
  size_t Start = 0;
  for (;;) {
    const size_t End = Name.find('/', Start);
    const std::string Part = Name.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    // An empty step covers an empty name, a leading or trailing "/" and "a//b". For "a/../b" the
    // second step ".." ends the loop with true.
    if (Part.empty() || Part == "." || Part == "..") return true;
    if (End == std::string::npos) return false;
    Start = End + 1;
  }
}
// Re-raises a storage failure in the back-end's error family, keeping the
// status for the traverser's mapping.
[[noreturn]] void RaiseAs(const std::exception& E) {
  // The bare throw re-raises the exception being handled with its full type, so a cancellation
  // stays a cancellation. It also means RaiseAs may be called only from inside a catch block;
  // elsewhere it would end the program.
  if (dynamic_cast<const ENxFTPError*>(&E)) throw;
  ENxFTPError Error(E.what(), FailureKindOf(E));
  if (const auto* A = dynamic_cast<const EAzureException*>(&E)) Error.ReplyCode = A->Status;
  throw Error;
}
// The whole of a remote path below the container, without leading "/".
std::string StripLeadingSlashes(std::string Path) {
  while (Path.find("//") != std::string::npos) Path.replace(Path.find("//"), 2, "/");
  while (!Path.empty() && Path[0] == '/') Path.erase(0, 1);
  return Path;
}

}  // namespace

// "%" is in the set, so encoding is not repeatable: "a b" gives "a%20b", and a second pass would
// give "a%2520b". Callers therefore pass raw names and encode each one once. Bytes of 128 and
// above are escaped one by one, so a two-byte UTF-8 letter becomes two escapes.
std::string AzureEncode(const std::string& Text) {
  static const char* const kDigits = "0123456789ABCDEF";
  static const std::string kSet = " \"#%&*+<>@[]`{}";
  std::string Out;
  for (const char Ch : Text) {
    const unsigned char C = static_cast<unsigned char>(Ch);
    if (C < 32 || C >= 128 || kSet.find(Ch) != std::string::npos) {
      Out += '%';
      Out += kDigits[C >> 4];
      Out += kDigits[C & 15];
    } else {
      Out += Ch;
    }
  }
  return Out;
}

std::string AmpDecode(const std::string& Text) {
  std::string Out = Text;
  // Erasing four characters after the "&" leaves just the "&", and the search resumes behind it.
  // That keeps the decoding to one level: "&amp;amp;" becomes "&amp;" and not "&".
  for (size_t At = Out.find("&amp;"); At != std::string::npos; At = Out.find("&amp;", At + 1)) Out.erase(At + 1, 4);
  return Out;
}

// With Folder "docs/" and no flat listing, the blob "docs/a.txt" becomes the file "a.txt" and the
// prefix "docs/sub/" becomes the folder "sub". In a flat listing "docs/sub/b.txt" keeps its whole
// name. Items is only appended to, so the pages of one listing can be added one after the other.
void AzureObjectsToItems(const std::vector<TAzureObject>& Objects, const std::string& Folder, bool Flat,
                         std::vector<TIdFTPListItem>& Items) {
  for (const TAzureObject& O : Objects) {
    // The XML reader decoded the entities already: "&amp;" in a name is the
    // name's own text.
    std::string Name = O.Name;
    if (!Name.empty() && Name.back() == '/') Name.pop_back();
    // The prefix must match before substr cuts it off. This also keeps substr in range, because a
    // name shorter than Folder compares as different.
    if (Name.compare(0, Folder.size(), Folder) != 0) {
      TdmSyncFTP_Base::ReportUnsafeName(Name);
      continue;
    }
    const std::string Below = Name.substr(Folder.size());
    Log("Found:" + O.Name + ", cutting " + std::to_string(Flat ? 0 : Folder.size()) + " from " + Name);
    // A delimited listing shows one level, so a "/" left in the remainder cannot belong to it. A
    // flat listing may hold deeper names, but each of their steps is still checked.
    if (UnsafeName(Below) || (!Flat && Below.find('/') != std::string::npos)) {
      TdmSyncFTP_Base::ReportUnsafeName(Below);
      continue;
    }
    TIdFTPListItem Item;
    // A flat listing names every blob by its whole name; the traverser
    // sorts them into folders.
    Item.FileName = Flat ? Name : Below;
    Item.Size = O.Size < 0 ? -1 : O.Size;
    Item.ModifiedDate = O.Modified;
    Item.ItemType = O.Kind == "BlobPrefix" ? ditDirectory : ditFile;
    Items.push_back(std::move(Item));
  }
}

TdmAzure::TdmAzure() {
  Listing = std::make_unique<TIdFTPListItems>();
  Storage.OnProgress = [this](int64_t Done) {
    // Storage reports bytes of the current request only. Adding BlockOffset makes that the
    // position in the whole file: 1000 bytes into the second 4 MiB block are reported as 4194304 +
    // 1000 = 4195304.
    if (Owner) DoWork(1, BlockOffset + Done, 0);
    if (IsMainThread()) DoProcessMessages();
  };
}

TdmAzure::~TdmAzure() = default;

// ---- Parameters and the container check ----------------------------------------

void TdmAzure::FTPSetParameters(const std::string&, const std::string& HostText, const std::string& User,
                                const std::string& Password, const std::string&, int32_t TimeoutMs,
                                const TFTPSettings& NewSettings, bool, bool& TimesAreUTC) {
  Settings = NewSettings;
  Aborted = false;
  TimesAreUTC = true;
  Storage.AccountName = User;
  Storage.AccountKey = Password;
  Storage.Timeout = TimeoutMs;
  if (Settings.ProxyType > 0) {
    Storage.ProxyPassword = Settings.ProxyPassword;
    Storage.ProxyPort = std::to_string(Settings.ProxyPort);
    Storage.ProxyHost = Settings.Proxy;
    Storage.ProxyUser = Settings.ProxyUser;
  }
  // The "@" tells the two host forms apart. "data@store" with port 8080 in the settings gives
  // Container "data" and Storage.Host "store:8080". A port already written in the host wins, and
  // 80 without SSL or 443 with it is not added, being the scheme's default.
  const size_t At = HostText.find('@');
  if (At != std::string::npos) {
    // A host of our own choice, addressed path-style: plain http unless a
    // security mode is chosen.
    Container = HostText.substr(0, At);
    Storage.Host = HostText.substr(At + 1);
    Storage.UseSSL = Settings.SecurityMode > 0;
    // The traverser takes a port written in the URL into the settings; the
    // FTP default there (21) and 0 mean none was written.
    if (Settings.Port > 0 && Settings.Port != 21 && Storage.Host.find(':') == std::string::npos &&
        !(Settings.Port == 80 && !Storage.UseSSL) && !(Settings.Port == 443 && Storage.UseSSL))
      Storage.Host += ":" + std::to_string(Settings.Port);
  } else {
    Container = HostText;
    // The host is cleared because an earlier call on the same object may have set one.
    Storage.Host.clear();
    Storage.UseSSL = true;
  }
}

// The name is checked before the server is contacted. A refused question or a failed creation
// inside the try block also passes the outer handler, where it is logged and then raised through
// RaiseAs.
void TdmAzure::FTPConnect(int32_t, bool Unattended, bool) {
  if (!AzureContainerNameAllowed(Container))
    throw ENxFTPProtocolReplyError("Container name is not allowed: " + Container);
  Aborted = false;
  try {
    std::vector<std::string> Names;
    WithRetries([&] { Storage.ListContainers(Names); });
    Log("CONTAINER LISTING REPLY:\r\n\r\n");
    // Names are compared without regard to case, so a container typed as "Data" is found when the
    // service lists "data", and no creation is attempted.
    const bool Exists = std::any_of(Names.begin(), Names.end(),
                                    [&](const std::string& N) { return LowerText(N) == LowerText(Container); });
    if (!Exists) {
      // When nobody can be asked, the question is logged with the answer "Yes" and creation goes
      // ahead. Only a user who declines stops the connection here.
      const std::string Question = Container + " Container does not seem to exist. Try to create it?";
      if (Unattended || !AnybodyMayBeAsked(GetProfile()))
        LogUnaskedQuestion(Question, "Yes");
      else if (!UserDecision(Utf8ToWide(Container) + u"\r\n\r\nContainer does not seem to exist. Try to create it?",
                             false, false, true, 0))
        throw ENxFTPProtocolReplyError("Container does not exist");
      RunLogAny("Trying to create bucket " + Container);
      try {
        WithRetries([&] { Storage.CreateContainer(Container); });
      } catch (const std::exception& E) {
        RunLogAny(WideToUtf8(txtError()) + ": " + E.what());
        // The failure is recognised by its text, upper-cased so that the case of the service's
        // wording does not matter. Both matches are reported as a name that cannot be had; other
        // errors keep their own text. RunErrorText is set before the throw so the profile run
        // shows the reason.
        const std::string U = UpperText(E.what());
        tSyncProfileRun* P = GetProfile();
        if (U.find("CONFLICT") != std::string::npos || U.find("LENGTH REQ") != std::string::npos) {
          const std::string Taken = "Container name is not available.";
          RunLogAny(Taken);
          if (P) P->RunErrorText = Utf8ToWide(Taken);
          throw ENxFTPProtocolReplyError(Taken);
        }
        if (P) P->RunErrorText = Utf8ToWide(E.what());
        throw;
      }
    }
  } catch (const std::exception& E) {
    Log(std::string("ListContainers exception: ") + E.what());
    RaiseAs(E);
  }
  DoStatus(u"Azure Connect Successful", true);
}

// ---- The retry rule ----------------------------------------------------------------

void TdmAzure::CheckAborted() {
  // Messages are handled before the flags are read, so an abort or cancel raised by one of them
  // already counts in the test below.
  if (IsMainThread()) DoProcessMessages();
  tSyncProfileRun* P = GetProfile();
  if (Aborted || (P && P->CheckCanceled(true, true))) throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled()));
}

// Returns true, after the wait, when the call should be made again. Attempt counts from 0: if
// ConnectAttempts() gives 3, failures of attempts 0 and 1 may be retried and that of attempt 2 is
// final, so the call runs at most three times.
bool TdmAzure::RetryAfterAzureError(const std::exception& E, int32_t Attempt) {
  // Only a server that answered "busy" is asked again here, within the
  // side's attempts. A connection that failed, a reply cut short or one that
  // did not come in time is the traverser's to retry: it counts the side's
  // attempts (SyncFTP_BaseDM.h), and a second count here would multiply them.
  if (Attempt + 1 >= tNxFTPFolderTraverse::ConnectAttempts() || Aborted) return false;
  tSyncProfileRun* P = GetProfile();
  if (P && P->CheckCanceled(true, true)) return false;
  if (dynamic_cast<const ENxFTPCanceled*>(&E)) return false;
  // Only a service that said "not now" is asked again here.
  if (FailureKindOf(E) != TFailureKind::fkServerBusy) return false;
  Log("Azure retry " + std::to_string(Attempt + 1) + " after: " + E.what());
  if (IsMainThread()) DoProcessMessages();
  // Waits on the monotonic clock in slices, so an abort ends it early.
  const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds((Attempt + 1) * RetryStepMs);
  while (std::chrono::steady_clock::now() < Until) {
    if (IsMainThread()) DoProcessMessages();
    if (Aborted) return false;
    const auto Left = Until - std::chrono::steady_clock::now();
    // The last slice is shortened to the time left, so 250 ms are slept as 100, 100 and 50.
    // Aborted is read between slices, which bounds the delay of an abort to about one slice.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(Left, std::chrono::milliseconds(100)));
  }
  return !Aborted;
}

// Call is run again from its beginning, so it must undo what a failed attempt left behind: the
// listing clears its objects, the download cuts its target back and the upload rewinds its source.
// When no retry is due, the bare throw passes the original exception on unchanged.
void TdmAzure::WithRetries(const std::function<void()>& Call) {
  for (int32_t Attempt = 0;; ++Attempt) {
    try {
      Call();
      return;
    } catch (const std::exception& E) {
      if (!RetryAfterAzureError(E, Attempt)) throw;
    }
  }
}

// ---- Folders and listings ---------------------------------------------------------

void TdmAzure::FTPChangeDir(const std::string& Folder) {
  // A new folder starts a new piece of work, so an abort of the previous one must not stop it.
  Aborted = false;
  CurrentFolder = !Folder.empty() && Folder[0] == '/' ? Folder : CurrentFolder + "/" + Folder;
  CurrentFolderValid = true;
}

std::string TdmAzure::KeyFromPath(const std::string& Name) const {
  // A name with a leading "/" is counted from the container's root and ignores the current folder:
  // "/docs/a.txt" gives "docs/a.txt". Other names are placed below CurrentFolder first.
  return StripLeadingSlashes(!Name.empty() && Name[0] == '/' ? Name : NormalizePath(CurrentFolder + "/" + Name, '/'));
}

void TdmAzure::FTPListDirectory(const std::string& Mask, int32_t, bool, bool, bool) {
  // The old list is destroyed here, so a pointer taken earlier from DirectoryListing() is no
  // longer valid.
  Listing = std::make_unique<TIdFTPListItems>();
  RecursiveComplete = false;
  const std::string Path = StripLeadingSlashes(NormalizePath(CurrentFolder + "/" + Mask, '/'));
  std::string Prefix = Path;
  bool Single = false;
  // Wildcards only in the mask: a folder may hold "?" in its name.
  const size_t MaskWild = Mask.find_first_of("*?");
  const size_t Wild = MaskWild == std::string::npos || Path.size() < Mask.size() - MaskWild
                          ? std::string::npos
                          : Path.size() - (Mask.size() - MaskWild);
  if (Wild != std::string::npos)
    Prefix = Path.substr(0, Wild);
  else if (!Path.empty() && Path.back() != '/')
    Single = true;
  // Only a whole folder is listed flat: a masked or single listing must not
  // pass for the folder's whole subtree.
  const bool Flat = UsesRecursiveListing() && Wild == std::string::npos && !Single;
  RecursiveRequested = UsesRecursiveListing();
  const size_t Slash = Prefix.rfind('/');
  // Cut keeps only whole folder steps: Prefix "docs/a" gives 5, so ListedFolder is "/docs/" and
  // items are named relative to "docs/". Without a slash it is 0 and the container's root is
  // listed.
  const size_t Cut = Slash == std::string::npos ? 0 : Slash + 1;
  if (!Flat) Log("Prefix length = " + std::to_string(Cut) + " wprefix=" + Prefix);
  ListedFolder = "/" + Prefix.substr(0, Cut);
  std::string Marker;
  for (int32_t Page = 1;; ++Page) {
    DoStatus(Marker.empty() ? u"Getting Azure Listing" : u"Getting Azure Listing Part " + Utf8ToWide(std::to_string(Page)),
             true);
    CheckAborted();
    std::vector<TAzureObject> Objects;
    try {
      WithRetries([&] {
        // A failed attempt may have added part of the page already; without the clear, its entries
        // would appear twice after a retry.
        Objects.clear();
        Storage.ListObjects(Container, Objects, Flat, Single, AzureEncode(Prefix), Marker);
      });
    } catch (const std::exception& E) {
      RaiseAs(E);
    }
    AzureObjectsToItems(Objects, Prefix.substr(0, Cut), Flat, Listing->Items);
    // A page that names itself as the next one would be asked for forever.
    if (!Storage.NextMarker.empty() && Storage.NextMarker == Marker)
      throw ENxFTPIncomplete("Could not read the blob listing of container " + Container +
                             ": a page gave no place to continue from");
    Marker = Storage.NextMarker;
    if (Marker.empty()) break;
  }
  // Set only after the last page. A failure on the way leaves it false, so a partial listing is
  // not taken for the whole subtree.
  RecursiveComplete = Flat;
}

// ---- Properties, deletions, renames -------------------------------------------------

int64_t TdmAzure::GetFileInfo(const std::string& Name, TDateTime& Time, bool& IsFolder) {
  Time = 0;
  IsFolder = false;
  int64_t Size = -1;
  bool Found = false;
  try {
    // IsFolder stays false in every case, because folders are no objects of their own here.
    Found = Storage.ObjectProperties(Container, AzureEncode(KeyFromPath(Name)), Size, Time);
  } catch (const std::exception& E) {
    // Only a missing blob is no blob; a refusal or a failing server says
    // nothing about it.
    RaiseAs(E);
  }
  if (!Found) {
    Time = 0;
    return -1;
  }
  return Size;
}

void TdmAzure::DeleteFile(const std::string& Name) {
  const std::string Blob = AzureEncode(KeyFromPath(Name));
  try {
    WithRetries([&] { Storage.DeleteObject(Container, Blob); });
  } catch (const std::exception& E) {
    RaiseAs(E);
  }
}

bool TdmAzure::CopyFile(const std::string& OldName, const std::string& NewName) {
  if (NewName.empty()) throw SoftException("Length(TheToFileName)=0");
  const std::string From = AzureEncode(KeyFromPath(OldName));
  const std::string To = AzureEncode(KeyFromPath(NewName));
  bool Copied = false;
  try {
    // Copied is assigned inside the retried call, so it holds the answer of the last attempt.
    WithRetries([&] { Copied = Storage.CopyObject(Container, From, Container, To); });
  } catch (const std::exception& E) {
    RaiseAs(E);
  }
  // A copy the service did not finish is no copy: the caller must not go on
  // as if the old blob were kept.
  if (!Copied) throw ENxFTPError("Copy of " + OldName + " to " + NewName + " not completed by the server");
  return true;
}

void TdmAzure::RenameFile(const std::string& OldName, const std::string& NewName) {
  (void)CopyFile(OldName, NewName);
  // Reached only when CopyFile returned, as it raises on an unfinished copy. If the deletion
  // fails, the blob exists under both names and no data is lost.
  DeleteFile(OldName);
}

// ---- Transfers ---------------------------------------------------------------------

void TdmAzure::FTPGetToStream(const std::string& RemoteName, TStream& Target, bool) {
  BlockOffset = 0;
  const std::string Blob = AzureEncode(KeyFromPath(RemoteName));
  // The download begins where the caller left the stream. Each attempt cuts the target back to
  // that position, so bytes of a broken attempt do not stay in front of or behind the new ones,
  // and content before Start is kept.
  const int64_t Start = Target.Position();
  try {
    WithRetries([&] {
      CheckAborted();
      Target.SetSize(Start);
      Target.Seek(Start, soBeginning);
      Storage.ReadObject(Container, Blob, Target);
    });
  } catch (const std::exception& E) {
    RaiseAs(E);
  }
}

void TdmAzure::FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) {
  // fmCreate empties an existing local file, and the stream download ignores Resume, so a transfer
  // starts from the first byte.
  TTnTFileStream File(LocalName, fmCreate);
  FTPGetToStream(RemoteName, File, Resume);
}

void TdmAzure::FTPPut(TStream& Source, int64_t& ModificationTime, int64_t&, const std::string& RemoteName,
                      int64_t SourceSize, int64_t, int64_t&) {
  DoWorkBegin(0, 0);
  const std::string Blob = AzureEncode(KeyFromPath(RemoteName));
  Log("Azure FTPPut " + RemoteName + ", encoded " + Blob);
  const TDateTime Modified = FileTimeToDateTimeRaw(ModificationTime);
  // A ModificationTime of 0 means the time is unknown; a null pointer is passed then instead of a
  // converted zero date. The pointer refers to a local variable and is valid only during this
  // call.
  PutFromStream(Source, Blob, SourceSize, ModificationTime != 0 ? &Modified : nullptr);
}

bool TdmAzure::SetTimestamp(const std::string& RemoteName, int64_t ModificationTime, int64_t) {
  // Without a known time no request is sent, and the caller gets the same false as for a missing
  // blob.
  if (ModificationTime == 0) return false;
  const std::string Blob = AzureEncode(KeyFromPath(RemoteName));
  bool Done = false;
  try {
    WithRetries([&] {
      CheckAborted();
      Done = Storage.SetObjectTime(Container, Blob, FileTimeToDateTimeRaw(ModificationTime));
    });
  } catch (const std::exception& E) {
    RaiseAs(E);
  }
  return Done;
}

void TdmAzure::FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                              const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                              int64_t& ServerTime) {
  // Sharing is not denied, so a file that another program holds open can still be uploaded if that
  // program permits reading.
  TTnTFileStream File(LocalName, fmOpenRead | fmShareDenyNone);
  FTPPut(File, ModificationTime, CreationTime, RemoteName, SourceSize, ResumeOffset, ServerTime);
}

// A Size of 0 or less is replaced by the stream's own size. The source is test-read before the
// first request, so an unreadable file fails before anything is sent.
void TdmAzure::PutFromStream(TStream& Source, const std::string& Blob, int64_t Size, const TDateTime* Modified) {
  BlockOffset = 0;
  if (Size <= 0) Size = Source.Size();
  CheckSourceStreamReadable(Source);
  try {
    // The limit itself still goes as one request: 67108864 bytes use PutBlob, 67108865 bytes go up
    // in blocks.
    if (Size > kSingleLimit)
      PutBlocks(Source, Blob, Size, Modified);
    else
      PutBlob(Source, Blob, Modified);
  } catch (const std::exception& E) {
    RaiseAs(E);
  }
}

void TdmAzure::PutBlob(TStream& Source, const std::string& Blob, const TDateTime* Modified) {
  WithRetries([&] {
    CheckAborted();
    // An earlier attempt may have consumed part of the source, so each one starts from its
    // beginning. For a block the source is the window, so only that block is sent again and not
    // the whole file.
    Source.Seek(0, soBeginning);
    Storage.CacheControl = Settings.CacheControl;
    Storage.WriteObject(Container, Blob, Modified, Source);
  });
}

// Blocks are sent one at a time and become the blob's content only when the closing block list is
// accepted. If a block fails for good, the list is not sent and the existing blob keeps its
// content.
void TdmAzure::PutBlocks(TStream& Source, const std::string& Blob, int64_t Size, const TDateTime* Modified) {
  struct TReset {
    TdmAzure& Self;
    // Runs on exceptions too. Parameters left behind would turn the next plain upload into a block
    // upload, and a leftover offset would falsify its progress.
    ~TReset() {
      Self.Storage.PutQueryParams.clear();
      Self.BlockOffset = 0;
    }
  } Reset{*this};
  // Rounds up without an extra empty block: 67108865 bytes give 16 + 1 = 17 blocks, the last of 1
  // byte, while 71303168 bytes give exactly 17 full ones. Size must be at least 1, which the
  // caller's limit ensures.
  const int64_t Count = (Size - 1) / kBlockSize + 1;
  std::string List = R"(<?xml version="1.0" encoding="utf-8"?><BlockList>)";
  int64_t Offset = 0;
  for (int64_t I = 1; I <= Count; ++I) {
    const int64_t Length = I < Count ? kBlockSize : Size - Offset;
    const std::string Id = AzureBlockId(I);
    TSubStream Window(Source, Offset, Length);
    Storage.PutQueryParams = {"comp=block", "blockid=" + Id};
    BlockOffset = Offset;
    PutBlob(Window, Blob, Modified);
    Storage.PutQueryParams.clear();
    // The id must be the one the block was sent with, and the order of the entries sets the order
    // of the content in the finished blob.
    List += "<Latest>" + Id + "</Latest>";
    Offset += Length;
  }
  List += "</BlockList>";
  Storage.PutQueryParams = {"comp=blocklist"};
  TMemoryStream Text;
  Text.Write(List.data(), static_cast<int64_t>(List.size()));
  PutBlob(Text, Blob, Modified);
}

void TdmAzure::FTPAbort() {
  // The flag is set before the request is broken off, so when that request fails, the retry rule
  // already sees the abort and does not start it again.
  Aborted = true;
  Storage.Abort();
}
