// The S3 back-end: parameters and the bucket check, the paged listing, the
// transfers with multipart uploads, heads, checksums, deletions and renames,
// all under one retry rule.
#include "remote/backends/SyncFTP_AmazonDM.h"
#include "remote/SyncFTPTraverser.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/prepare/QuestionGate.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxFileCopy.h"
#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/UiServices.h"
#include "foundation/Basics.h"
#include "foundation/IEDIXML.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "remote/net/httpsend.h"

// Maps folder-style paths onto object keys and runs one bucket through the shared S3 client.
// FTPSetParameters must come first, since it fills in credentials, host, bucket and part size;
// FTPConnect then checks the bucket or creates it, and listings and transfers follow. Requests go
// through WithRetries, except the cleanup of a failed multipart upload, and S3 failures are turned
// into ENxFTPError before the traverser sees them. S3.LastETag carries the checksum from a request
// to the code that reads it next, so it has to be read before another request replaces it.
// IsDownload, BytesRead and BytesWritten link each operation to the progress reports of
// StatusEvent.
std::atomic<int64_t> S3PartSize{536870912};

namespace {

constexpr int64_t kMinPart = 5242880;       // 5 MiB
constexpr int64_t kMaxPart = 5368709120LL;  // 5 GiB

void Log(const std::string& Text) { TBlockSocket::LogText(Text); }
void RunLogAny(const std::string& Text) {
  if (RunLogOpen()) (void)RunLog().WriteLn(Text);
}
std::string UpperText(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}
std::string LowerText(std::string S) {
  for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return S;
}
// The whole text must be a number: "12x" stops after 2 of 3 characters and gives Default. Empty
// text and values beyond 64 bits make stoll throw, which gives Default too.
int64_t Int64Or(const std::string& Text, int64_t Default) {
  try {
    size_t Used = 0;
    const int64_t V = std::stoll(Text, &Used);
    return Used == Text.size() ? V : Default;
  } catch (const std::exception&) {
    return Default;
  }
}
// A name below the listed folder that could lead out of it, or is no name.
bool UnsafeName(const std::string& Name) {
  if (Name.find('\0') != std::string::npos) return true;
  size_t Start = 0;
  for (;;) {
    const size_t End = Name.find('/', Start);
    const std::string Part = Name.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (Part.empty() || Part == "." || Part == "..") return true;
    if (End == std::string::npos) return false;
    Start = End + 1;
  }
}
// Re-raises an S3 failure in the back-end's error family, keeping the
// status for the traverser's mapping.
[[noreturn]] void RaiseAs(const std::exception& E) {
  ENxFTPError Error(E.what(), FailureKindOf(E));
  // Only an S3 exception carries an HTTP status; for other failures ReplyCode keeps its default.
  if (const auto* S = dynamic_cast<const EAmazonS3Exception*>(&E)) Error.ReplyCode = S->Status;
  throw Error;
}

}  // namespace

bool ParseS3ListingPage(const std::string& Xml, const std::string& Prefix, std::vector<TIdFTPListItem>& Items,
                        TS3ListingPage& Page, bool Recursive) {
  // Page is reset on each call, but Items is only appended to, so a caller can collect several
  // pages in one vector.
  Page = TS3ListingPage();
  const size_t Slash = Prefix.rfind('/');
  // The folder part of the prefix includes its "/": "a/b/re" gives 4 ("a/b/"), and a prefix
  // without "/" gives 0, the root of the bucket.
  const size_t FolderLength = Slash == std::string::npos ? 0 : Slash + 1;
  IXMLDomDocument Doc;
  Doc.loadXML(Xml);
  IXMLDomNode* Top = nullptr;
  for (IXMLDomNode* N = Doc.Root()->firstChild(); N; N = N->nextSibling())
    if (N->baseName() == "ListBucketResult") Top = N;
  if (!Top) return false;
  std::string NextMarker, LastKey, LastPrefix;
  for (IXMLDomNode* N = Top->firstChild(); N; N = N->nextSibling()) {
    const std::string& Name = N->baseName();
    if (Name == "IsTruncated") {
      Page.Truncated = N->text() == "true";
    } else if (Name == "NextMarker") {
      NextMarker = N->text();
    } else if (Name == "Contents") {
      TIdFTPListItem Item;
      std::string Key;
      for (IXMLDomNode* F = N->firstChild(); F; F = F->nextSibling()) {
        if (F->baseName() == "Key") {
          Key = F->text();
        } else if (F->baseName() == "Size") {
          Item.Size = TdmSyncFTP_Base::ListedSize(F->text());
        } else if (F->baseName() == "LastModified") {
          Item.ModifiedDate = ISO8601ToDateTime(F->text());
        } else if (F->baseName() == "ETag") {
          std::string E = F->text();
          E.erase(std::remove(E.begin(), E.end(), '"'), E.end());
          // An ETag with "-" belongs to a multipart upload and is not an MD5 of the content, so
          // MD5 stays unset rather than holding a value that could never match.
          if (E.find('-') == std::string::npos) Item.MD5 = MD5FromHex(E);
        }
      }
      // Recorded before the skips below, so a page whose entries are all left out still moves the
      // marker forward.
      LastKey = Key;
      if (Key.compare(0, FolderLength, Prefix, 0, FolderLength) != 0) continue;
      std::string Below = Key.substr(FolderLength);
      if (Below.empty()) continue;  // the folder's own placeholder
      if (Below.back() == '/') {
        // A placeholder of a subfolder that has no objects listed.
        Below.pop_back();
        // Set after the field loop because only the finished key shows that this is a folder; the
        // size read from the listing is dropped.
        Item.ItemType = ditDirectory;
        Item.Size = 0;
      }
      // A recursive listing names every object by its whole key; the
      // traverser sorts them into folders.
      if (UnsafeName(Below) || (!Recursive && Below.find('/') != std::string::npos)) {
        TdmSyncFTP_Base::ReportUnsafeName(Below);
        continue;
      }
      // Built from Below rather than taken from Key, because Below has lost a placeholder's
      // trailing "/". With the prefix "a/b/", the key "a/b/c/" becomes "a/b/c" in a recursive
      // listing and "c" otherwise.
      Item.FileName = Recursive ? Key.substr(0, FolderLength) + Below : Below;
      Items.push_back(std::move(Item));
    } else if (Name == "CommonPrefixes") {
      for (IXMLDomNode* F = N->firstChild(); F; F = F->nextSibling()) {
        if (F->baseName() != "Prefix") continue;
        const std::string& P = F->text();
        // Like LastKey, kept even when the prefix is skipped, so that paging can go on past it.
        LastPrefix = P;
        if (P.compare(0, FolderLength, Prefix, 0, FolderLength) != 0) continue;
        std::string FolderName = P.substr(FolderLength);
        if (!FolderName.empty() && FolderName.back() == '/') FolderName.pop_back();
        if (UnsafeName(FolderName) || FolderName.find('/') != std::string::npos) {
          TdmSyncFTP_Base::ReportUnsafeName(FolderName);
          continue;
        }
        TIdFTPListItem Item;
        Item.FileName = FolderName;
        Item.ItemType = ditDirectory;
        // A common prefix comes with no time of its own, so the current time stands in.
        Item.ModifiedDate = NowUTC();
        Items.push_back(std::move(Item));
      }
    }
  }
  // The next page starts after this one: NextMarker, else the later of the
  // last key and the last common prefix (keys and prefixes share one order,
  // and a page may end with either).
  Page.Next = !NextMarker.empty() ? NextMarker : std::max(LastKey, LastPrefix);
  // A listing without entries is still a listing: true with nothing added. False is kept for XML
  // that lacks ListBucketResult.
  return true;
}

// 0 or a negative setting becomes 5242880, 536870912 stays as it is, and 10 GiB becomes
// 5368709120.
int64_t S3ClampPartSize(int64_t Configured) { return std::clamp(Configured, kMinPart, kMaxPart); }

TdmAmazon::TdmAmazon() : S3("", "") {
  Listing = std::make_unique<TIdFTPListItems>();
  // The callback captures this and is stored in the member S3, so the object must stay at one
  // address for its whole life.
  S3.OnStatus = [this](TBlockSocket*, THookSocketReason Reason, const std::string& Value) {
    StatusEvent(Reason, Value);
  };
}

TdmAmazon::~TdmAmazon() = default;

// ---- Parameters and the bucket check ------------------------------------------

void TdmAmazon::FTPSetParameters(const std::string&, const std::string& HostText, const std::string& User,
                                 const std::string& Password, const std::string&, int32_t TimeoutMs,
                                 const TFTPSettings& NewSettings, bool, bool& TimesAreUTC) {
  Settings = NewSettings;
  // A new set of parameters also clears an earlier abort, which would otherwise stop the next
  // operation at CheckAborted.
  Aborted = false;
  TimesAreUTC = true;
  S3.AccessKey = User;
  S3.SecretKey = Password;
  const bool Secure = Settings.SecurityMode > 0;
  S3.SetHTTPS(Secure);
  S3.SetTimeout(TimeoutMs);
  if (Settings.ProxyType > 0) {
    S3.ProxyPassword = Settings.ProxyPassword;
    S3.ProxyPort = std::to_string(Settings.ProxyPort);
    S3.ProxyHost = Settings.Proxy;
    S3.ProxyUser = Settings.ProxyUser;
  }
  // The ASCII setting has no meaning for objects and serves as the public-read switch here;
  // UploadPart hands it to PutObject.
  PublicRead = Settings.ASCII;
  const size_t At = HostText.find('@');
  if (At != std::string::npos) {
    // Everything before the first "@" is the bucket. "photos@store" with port 9000 gives the
    // bucket "photos" and the host "store:9000"; with port 443 over https the host stays "store".
    // A port already written in the host text wins over the settings.
    Bucket = HostText.substr(0, At);
    S3.Host = HostText.substr(At + 1);
    // The traverser takes a port written in the URL into the settings; the
    // FTP default there (21) and 0 mean none was written.
    if (Settings.Port > 0 && Settings.Port != 21 && S3.Host.find(':') == std::string::npos &&
        !(Settings.Port == 80 && !Secure) && !(Settings.Port == 443 && Secure))
      S3.Host += ":" + std::to_string(Settings.Port);
  } else {
    Bucket = HostText;
    S3.Host = S3Hosts().DefaultS3Host;
  }
  // A transfer of this unit's asks whether the progress window of its
  // thread was cancelled.
  HttpCancelQuery = [] {
    // On the main thread messages must be pumped here, or a click on Cancel would not be handled
    // while a transfer blocks the thread.
    if (IsMainThread()) DoProcessMessages();
    const TFProgress* Window = UsableProgressWindow();
    return Window && Window->Cancelled.load();
  };
  // Program settings of section Main.
  try {
    // The part size is shared by all back-ends in the process, so the latest connect sets it for
    // the others as well. Missing or malformed text falls back to 512 MiB.
    S3PartSize = Int64Or(ReadSettingsString("S3PartSize", "Main"), 536870912);
    // Anything but exactly "2", a missing setting included, selects signature version 4.
    S3.SignatureVersion = ReadSettingsString("S3SignatureVersion", "Main") == "2" ? 2 : 4;
  } catch (const std::exception& E) {
    Log(std::string("Reading the S3 settings failed: ") + E.what());
  }
}

// The name is checked before any request. The account's bucket list is asked next, then the bucket
// itself, and only when both fail to show it is it created.
void TdmAmazon::FTPConnect(int32_t, bool Unattended, bool) {
  // Bucket names: 3 to 255 characters of - . 0-9 A-Z _ a-z.
  bool Allowed = Bucket.size() >= 3 && Bucket.size() <= 255;
  for (const char C : Bucket)
    if (!(std::isalnum(static_cast<unsigned char>(C)) || C == '-' || C == '.' || C == '_')) Allowed = false;
  if (Allowed && S3.Host == S3Hosts().SpecialProviderHost && LowerText(Bucket) != Bucket)
    throw ENxFTPError("Bucket name must use only lower case");
  if (!Allowed) throw ENxFTPProtocolReplyError("Bucket name is not allowed: " + Bucket);
  Aborted = false;
  try {
    TMemoryStream Reply;
    std::string Text;
    try {
      WithRetries([&] {
        // A retry runs the whole lambda again, so the remains of a failed reply must go first or
        // two replies would run together.
        Reply.SetSize(0);
        S3.ListBuckets(Reply);
      });
      Text = StreamToString(Reply);
    } catch (const EAmazonS3Exception& E) {
      // Keys limited to one bucket often may not list the account's buckets. The text built below
      // makes the search after it succeed, so such a bucket is neither marked foreign nor created.
      if (E.Status != 403 || !BucketIsListable()) throw;
      // Not allowed to list the account's buckets, but this one answers.
      Text = "<Name>" + Bucket + "</Name>";
    }
    // The tags are part of the search, so the bucket "photo" is not found inside
    // "<Name>photos</Name>".
    if (Text.find("<Name>" + Bucket + "</Name>") == std::string::npos) {
      if (BucketIsListable()) {
        // The bucket answers but is not in this account's list, so it belongs to someone else;
        // UploadPart passes the flag on to PutObject.
        ForeignBucket = true;
      } else {
        // When nobody can be asked, the question is logged with its assumed answer and the bucket
        // is created in the standard location. Only a user's "no" stops the connect here.
        const bool Ask = !Unattended && AnybodyMayBeAsked(GetProfile());
        if (!Ask)
          LogUnaskedQuestion(Bucket + " Bucket does not seem to exist. Try to create it?", "Yes, in US Standard");
        else if (!UserDecision(Utf8ToWide(Bucket) + u"\r\n\r\nBucket does not seem to exist. Try to create it?",
                               false, false, true, 0))
          throw ENxFTPProtocolReplyError("Bucket does not exist");
        TBucketLocation Location = blStandard;
        if (Ask && S3.Host == S3Hosts().DefaultS3Host) {
          static const std::vector<WideString> kLocations = {u"US Standard", u"US-West (Northern California)",
                                                             u"Europe (Ireland)", u"Asia Pacific (Singapore)"};
          const int32_t Choice = AskChoiceList(u"Choose bucket location", kLocations, false, 1);
          // The list counts from 1 and the enumeration from 0, so choice 2 becomes location 1. The
          // order of kLocations must therefore match TBucketLocation. Choice 1 and results outside
          // the range keep the standard location.
          if (Choice >= 2 && Choice <= 4) Location = static_cast<TBucketLocation>(Choice - 1);
        }
        if ((Location != blStandard || S3.Host == S3Hosts().SpecialProviderHost) && LowerText(Bucket) != Bucket)
          throw ENxFTPError("Bucket name must use only lower case");
        RunLogAny("Trying to create bucket " + Bucket);
        try {
          WithRetries([&] { S3.CreateBucket(Bucket, Location); });
        } catch (const std::exception& E) {
          RunLogAny(WideToUtf8(txtError()) + ": " + E.what());
          // The cause is recognised by words in the error message, compared in upper case so that
          // its spelling does not matter.
          const std::string U = UpperText(E.what());
          tSyncProfileRun* P = GetProfile();
          if (U.find("CONFLICT") != std::string::npos || U.find("LENGTH REQ") != std::string::npos) {
            const std::string Taken = "Bucket name is not available because it is used by another customer.";
            RunLogAny(Taken);
            if (P) P->RunErrorText = Utf8ToWide(Taken);
            throw ENxFTPProtocolReplyError(Taken);
          }
          if (P) P->RunErrorText = Utf8ToWide(E.what());
          throw;
        }
      }
    }
  } catch (const ENxFTPError&) {
    // Errors already in the back-end's family pass with their own type. This handler must stand
    // before the general one, which would rebuild them through RaiseAs.
    throw;
  } catch (const std::exception& E) {
    Log(std::string("ListBuckets exception: ") + E.what());
    RaiseAs(E);
  }
  DoStatus(u"S3 Connect Successful", true);
}

// Asks for at most 10 keys, since only success counts. Failures of every kind give false, so a
// broken connection looks the same as a missing bucket.
bool TdmAmazon::BucketIsListable() {
  TMemoryStream Reply;
  try {
    WithRetries([&] {
      Reply.SetSize(0);
      S3.ListBucket(Bucket, Reply, "", "", 10, true);
    });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- The retry rule ------------------------------------------------------------------

void TdmAmazon::CheckAborted() {
  // Pumping comes before the test, so a cancel still waiting in the message queue is noticed by
  // this very call.
  if (IsMainThread()) DoProcessMessages();
  tSyncProfileRun* P = GetProfile();
  if (Aborted || (P && P->CheckCanceled(false, false))) throw ENxFTPCanceled(WideToUtf8(txtOperationCanceled()));
}

bool TdmAmazon::RetryAfterS3Error(const std::exception& E, int32_t Attempt) {
  // Only a server that answered "busy" is asked again here, within the
  // side's attempts. A connection that failed, a reply cut short or one that
  // did not come in time is the traverser's to retry: it counts the side's
  // attempts (SyncFTP_BaseDM.h), and a second count here would multiply them.
  if (Attempt + 1 >= tNxFTPFolderTraverse::ConnectAttempts() || Aborted) return false;
  // GetProfile may return null outside a run, so the cancel test is made only with a profile.
  tSyncProfileRun* P = GetProfile();
  if (P && P->CheckCanceled(false, false)) return false;
  const auto* S = dynamic_cast<const EAmazonS3Exception*>(&E);
  // Other exceptions, a cancel among them, and other statuses such as 403 or 404 end the attempts
  // at once, since asking again would not change the answer.
  if (!S || (S->Status != 500 && S->Status != 503)) return false;
  Log("S3 retry " + std::to_string(Attempt + 1) + " after: " + E.what());
  // Waits on the monotonic clock in slices, so a cancel ends it early.
  const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds((Attempt + 1) * RetryStepMs);
  // The wait grows with the attempt: with RetryStepMs at 100 it is 100 ms after the first failure,
  // 200 ms after the second and 300 ms after the third.
  while (std::chrono::steady_clock::now() < Until) {
    if (IsMainThread()) DoProcessMessages();
    if (Aborted || (P && P->CheckCanceled(false, false))) return false;
    const auto Left = Until - std::chrono::steady_clock::now();
    // The last slice is cut to the time left, so the wait does not overrun by up to 100 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(Left, std::chrono::milliseconds(100)));
  }
  // An abort may arrive during the last slice, after the loop's own test.
  return !Aborted;
}

// Call may run several times and must reset its own output at its start, as the callers do with
// their streams and counters. Attempt counts from 0, so with 3 connect attempts allowed Call runs
// at most 3 times.
void TdmAmazon::WithRetries(const std::function<void()>& Call) {
  for (int32_t Attempt = 0;; ++Attempt) {
    try {
      Call();
      return;
    } catch (const std::exception& E) {
      // Rethrows the original exception unchanged, so callers can still catch EAmazonS3Exception
      // and read its status.
      if (!RetryAfterS3Error(E, Attempt)) throw;
    }
  }
}

// ---- Folders and listings ---------------------------------------------------------

void TdmAmazon::FTPChangeDir(const std::string& Folder) {
  // Choosing a folder starts fresh work, so an abort of the previous operation no longer counts.
  Aborted = false;
  const std::string New = !Folder.empty() && Folder[0] == '/' ? Folder : CurrentFolder + "/" + Folder;
  if (New != CurrentFolder) CurrentFolder = New;
  CurrentFolderValid = true;
}

std::string TdmAmazon::KeyFromPath(const std::string& Name) const {
  // In the folder "/docs", "a.txt" becomes "docs/a.txt", while "/x//y" ignores the folder and
  // becomes "x/y". Leading and doubled slashes must go because S3 compares keys literally and
  // would see another object.
  std::string Key = !Name.empty() && Name[0] == '/' ? Name : NormalizePath(CurrentFolder + "/" + Name, '/');
  while (Key.find("//") != std::string::npos) Key.replace(Key.find("//"), 2, "/");
  while (!Key.empty() && Key[0] == '/') Key.erase(0, 1);
  return Key;
}

void TdmAmazon::FTPListDirectory(const std::string& Mask, int32_t, bool, bool, bool) {
  // Replaces the list object, so a pointer obtained earlier from DirectoryListing is no longer
  // valid.
  Listing = std::make_unique<TIdFTPListItems>();
  // Cleared first and set again only at the very end, so a listing that throws halfway is not
  // taken for a complete subtree.
  RecursiveComplete = false;
  std::string Path = CurrentFolder + "/" + Mask;
  while (Path.find("//") != std::string::npos) Path.replace(Path.find("//"), 2, "/");
  while (!Path.empty() && Path[0] == '/') Path.erase(0, 1);
  std::string Prefix = Path;
  int32_t MaxKeys = 0;
  // Wildcards only in the mask: a folder may hold "?" in its name.
  const size_t MaskWild = Mask.find_first_of("*?");
  // Finds the mask's first wildcard by counting from the end of Path, as only the front was
  // changed. In "/docs" the mask "re*.txt" has it at 2, with 5 characters from there on; Path
  // "docs/re*.txt" has 12, so Wild is 7 and the prefix is "docs/re".
  const size_t Wild = MaskWild == std::string::npos || Path.size() < Mask.size() - MaskWild
                          ? std::string::npos
                          : Path.size() - (Mask.size() - MaskWild);
  if (Wild != std::string::npos) {
    Prefix = Path.substr(0, Wild);
  } else if (!Path.empty() && Path.back() != '/') {
    MaxKeys = 1;  // one named object
  }
  // A whole folder is listed without the delimiter when the settings ask
  // for recursive listings: one listing then holds the subtree.
  const bool Recursive = UsesRecursiveListing() && Wild == std::string::npos && MaxKeys == 0;
  // Names below the prefix's folder.
  const size_t Slash = Prefix.rfind('/');
  const size_t FolderLength = Slash == std::string::npos ? 0 : Slash + 1;
  // Always the folder, even when the prefix goes on into a name: "docs/re" gives "/docs/".
  ListedFolder = "/" + Prefix.substr(0, FolderLength);
  std::string Marker;
  for (;;) {
    DoStatus(Marker.empty() ? u"Getting S3 Listing" : u"Getting S3 Listing From " + Utf8ToWide(Marker), true);
    CheckAborted();
    TMemoryStream Reply;
    try {
      WithRetries([&] {
        Reply.SetSize(0);
        S3.ListBucket(Bucket, Reply, S3Encode(Marker, true), S3Encode(Prefix, true), MaxKeys, Recursive);
      });
    } catch (const EAmazonS3Exception& E) {
      // A listing is addressed to the bucket, so 404 means the bucket is missing, not an object.
      if (E.Status == 404) {
        ENxFTPProtocolReplyError Error("Bucket does not exist");
        Error.ReplyCode = 404;
        throw Error;
      }
      RaiseAs(E);
    }
    TS3ListingPage Page;
    // Each page adds to the same Items, so a failure on a later page leaves a partial list behind
    // the exception.
    if (!ParseS3ListingPage(StreamToString(Reply), Prefix, Listing->Items, Page, Recursive)) {
      Log("XML Parsing Error");
      throw ENxFTPError("XML Parsing Error");
    }
    CheckAborted();
    if (!Page.Truncated) break;
    // A truncated page that brings no new place to go on from ends the
    // listing with an error instead of asking for itself again.
    if (Page.Next.empty() || Page.Next == Marker)
      throw ENxFTPIncomplete("Could not read S3 object list for bucket " + Bucket +
                             ": a truncated page gave no place to continue from");
    Marker = Page.Next;
  }
  // Keep a folder that the placeholder and the prefixes both announced once.
  std::vector<TIdFTPListItem>& Items = Listing->Items;
  // The second pass removes only neighbours, so the sort must bring equal names together, with
  // equal types side by side.
  std::stable_sort(Items.begin(), Items.end(), [](const TIdFTPListItem& A, const TIdFTPListItem& B) {
    return A.FileName < B.FileName || (A.FileName == B.FileName && A.ItemType < B.ItemType);
  });
  // Only two folders of one name are merged. A file and a folder of the same name are different
  // keys and both stay.
  Items.erase(std::unique(Items.begin(), Items.end(),
                          [](const TIdFTPListItem& A, const TIdFTPListItem& B) {
                            return A.FileName == B.FileName && A.ItemType == ditDirectory &&
                                   B.ItemType == ditDirectory;
                          }),
              Items.end());
  RecursiveComplete = Recursive;
}

// ---- Heads, checksums, deletions, renames -------------------------------------

int64_t TdmAmazon::GetFileInfo(const std::string& Name, TDateTime& Time, bool& IsFolder) {
  Time = 0;
  IsFolder = false;
  BytesRead = 0;
  // Tells StatusEvent which direction to report; the same goes for BytesRead, which starts again
  // at 0 for this request.
  IsDownload = true;
  std::string LastModified;
  int64_t Size = -1;
  bool Found = false;
  const std::string Key = S3Encode(KeyFromPath(Name), false);
  try {
    WithRetries([&] { Found = S3.HeadObject(Bucket, Key, LastModified, Size); });
  } catch (const EAmazonS3Exception& E) {
    // Only a missing object is no object; a refusal or a failing server
    // says nothing about it.
    RaiseAs(E);
  }
  // HeadObject reports a missing object by its result, not by an exception, so -1 is reached
  // without retries.
  if (!Found) return -1;
  Time = ParseInternetDateTime(LastModified);
  return Size;
}

// Reads the ETag the last request left behind, so it must be called right after GetFileInfo. An
// empty digest means that no MD5 is known.
TMD5 TdmAmazon::LastInfoDigest() const {
  if (S3.LastETag.empty() || S3.LastETag.find('-') != std::string::npos) return {};
  return MD5FromHex(S3.LastETag);
}

TMD5 TdmAmazon::GetRemoteMD5(const std::string& RemoteName) {
  BytesRead = 0;
  IsDownload = true;
  const std::string Key = S3Encode(KeyFromPath(RemoteName), false);
  try {
    WithRetries([&] { S3.GetETag(Bucket, Key); });
  } catch (const EAmazonS3Exception& E) {
    RaiseAs(E);
  }
  // A multipart object's ETag is no MD5 of its content.
  if (S3.LastETag.find('-') != std::string::npos) return {};
  return MD5FromHex(S3.LastETag);
}

void TdmAmazon::DeleteFile(const std::string& Name) {
  const std::string Key = S3Encode(KeyFromPath(Name), false);
  try {
    WithRetries([&] { S3.DeleteObject(Bucket, Key); });
  } catch (const std::exception& E) {
    RaiseAs(E);
  }
}

bool TdmAmazon::CopyFile(const std::string& OldName, const std::string& NewName) {
  // An empty name would otherwise resolve to the key of the current folder.
  if (NewName.empty()) throw SoftException("Length(TheToFileName)=0");
  const std::string From = S3Encode(KeyFromPath(OldName), false);
  const std::string To = S3Encode(KeyFromPath(NewName), false);
  try {
    // PUT with x-amz-copy-source: the server copies, no data comes here.
    WithRetries([&] { S3.CopyObject(Bucket, From, To); });
  } catch (const std::exception& E) {
    RaiseAs(E);
  }
  return true;
}

void TdmAmazon::RenameFile(const std::string& OldName, const std::string& NewName) {
  (void)CopyFile(OldName, NewName);
  // Runs only after the copy succeeded, since CopyFile raises on failure. If the deletion fails,
  // both objects exist and no data is lost.
  DeleteFile(OldName);
}

// ---- Transfers ---------------------------------------------------------------------

void TdmAmazon::FTPGetToStream(const std::string& RemoteName, TStream& Target, bool) {
  // Clears the mark of an earlier upload, so CheckSizeAfterTransfer asks for a size check after
  // this download.
  uploadVerified_ = false;
  BytesRead = 0;
  IsDownload = true;
  const std::string Key = S3Encode(KeyFromPath(RemoteName), false);
  const int64_t Start = Target.Position();
  try {
    WithRetries([&] {
      // Cuts off what a failed attempt wrote and goes back to where the caller stood, so a retry
      // neither appends to half an object nor touches data before Start.
      Target.SetSize(Start);
      Target.Seek(Start, soBeginning);
      BytesRead = 0;
      S3.GetObject(Bucket, Key, Target);
    });
  } catch (const EAmazonS3Exception& E) {
    RaiseAs(E);
  }
}

void TdmAmazon::FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) {
  TTnTFileStream File(LocalName, fmCreate);
  FTPGetToStream(RemoteName, File, Resume);
}

void TdmAmazon::FTPPut(TStream& Source, int64_t&, int64_t&, const std::string& RemoteName, int64_t SourceSize,
                       int64_t, int64_t&) {
  DoWorkBegin(0, 0);
  // Cleared before the upload begins, so one that throws cannot leave the previous file's
  // confirmation standing.
  uploadVerified_ = false;
  PutFromStream(Source, KeyFromPath(RemoteName), SourceSize);
}

bool TdmAmazon::ETagConfirmedMD5() const {
  // TS3Storage compares an ETag without "-" with the MD5 it computed of the
  // bytes it sent (a mismatch raises) and keeps it; one with "-" is not an
  // MD5 and is kept unchecked.
  return !S3.LastETag.empty() && S3.LastETag.find('-') == std::string::npos;
}

void TdmAmazon::FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                               const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                               int64_t& ServerTime) {
  // Sharing is not restricted, so a file that another program holds open for writing can still be
  // read.
  TTnTFileStream File(LocalName, fmOpenRead | fmShareDenyNone);
  FTPPut(File, ModificationTime, CreationTime, RemoteName, SourceSize, ResumeOffset, ServerTime);
}

void TdmAmazon::PutFromStream(TStream& Source, const std::string& PlainKey, int64_t Size) {
  BytesWritten = 0;
  IsDownload = false;
  const std::string Key = S3Encode(PlainKey, false);
  if (Size <= 0) Size = Source.Size();
  CheckAborted();
  const int64_t PartSize = S3ClampPartSize(S3PartSize.load());
  // Stores the clamped value back, so the global shows the size really in use.
  S3PartSize = PartSize;
  // A file of exactly the part size still goes as one request; one byte more makes it a multipart
  // upload.
  if (Size <= PartSize) {
    UploadPart(&Source, Key, 0, Size);
    uploadVerified_ = ETagConfirmedMD5();
    return;
  }
  std::string Complete = "<CompleteMultipartUpload>";
  try {
    // A call without a source starts the multipart upload; it must come first because the parts
    // belong to the upload it opens.
    UploadPart(nullptr, Key, 0, 0);
    // Rounds up without an extra empty part: with 512 MiB parts, 1 GiB gives 2, and 1 GiB plus one
    // byte gives 3, the last holding a single byte.
    const int64_t Parts = (Size - 1) / PartSize + 1;
    bool Verified = true;
    for (int64_t N = 1; N <= Parts; ++N) {
      CheckAborted();
      const int64_t Offset = (N - 1) * PartSize;
      TSubStream Window(Source, Offset, std::min(PartSize, Size - Offset));
      UploadPart(&Window, Key, static_cast<int32_t>(N), Window.Size());
      // Must be read before the next request replaces LastETag. One unconfirmed part makes the
      // whole upload unconfirmed.
      Verified = Verified && ETagConfirmedMD5();
      Complete += "<Part><PartNumber>" + std::to_string(N) + "</PartNumber><ETag>" + S3.LastETag + "</ETag></Part>";
    }
    Complete += "</CompleteMultipartUpload>";
    // Last chance to cancel: once the completing request has gone through, the object is replaced.
    CheckAborted();
    TMemoryStream Document;
    Document.Write(Complete.data(), static_cast<int64_t>(Complete.size()));
    UploadPart(&Document, Key, TS3Storage::kCompletePart, Document.Size());
    // The object is made of exactly the parts named, each confirmed.
    uploadVerified_ = Verified;
  } catch (const std::exception& E) {
    Log(std::string("S3 multipart upload failed, aborting it: ") + E.what());
    // Without an id the upload was not opened, and there is nothing to remove.
    if (!S3.UploadId.empty()) {
      // The parts would otherwise stay (and be billed) on the server.
      try {
        // The query is added after the key was encoded, so its "?" and "=" stay separators; only
        // the id is encoded here.
        S3.DeleteObject(Bucket, Key + "?uploadId=" + S3Encode(S3.UploadId, true));
      } catch (const std::exception& Abort) {
        // Logged only, so the caller gets the failure that stopped the upload and not the one from
        // cleaning up.
        Log(std::string("Aborting the multipart upload failed: ") + Abort.what());
      }
    }
    if (dynamic_cast<const ENxFTPError*>(&E)) throw;
    RaiseAs(E);
  }
}

void TdmAmazon::UploadPart(TStream* Source, const std::string& Key, int32_t PartNumber, int64_t Size) {
  Log("S3 FTPPut " + Key);
  if (Source && Size <= 0) Size = Source->Size();
  // Size serves only this limit and is not passed to PutObject, which takes its data from Source.
  if (Size > kMaxPart) throw ENxFTPError("Object parts must be smaller than 5 GB for Amazon S3");
  if (Source && PartNumber != TS3Storage::kCompletePart) CheckSourceStreamReadable(*Source);
  // Remembers the progress of the earlier parts. Each attempt starts again from it, or the bytes
  // of a failed attempt would be counted twice.
  const int64_t Before = BytesWritten;
  try {
    WithRetries([&] {
      CheckAborted();
      BytesWritten = Before;
      S3.PutObject(Bucket, Key, Source, true, PublicRead, ForeignBucket, Settings.ReducedRedundancy, PartNumber);
    });
  } catch (const EAmazonS3Exception& E) {
    RaiseAs(E);
  }
}

void TdmAmazon::FTPAbort() {
  // The flag is set before the request is broken off, so the failure this causes finds Aborted set
  // and is not retried.
  Aborted = true;
  S3.Abort();
}

void TdmAmazon::StatusEvent(THookSocketReason Reason, const std::string& Value) {
  if (Reason == HR_ReadCount || Reason == HR_WriteCount) {
    int64_t& Count = Reason == HR_ReadCount ? BytesRead : BytesWritten;
    // The first bytes of an operation open the progress report, which is why the operations set
    // their counter to 0 beforehand.
    if (Count == 0) DoWorkBegin(0, 0);
    // The count arrives as text; an unreadable or negative one adds nothing, so progress never
    // runs backwards here.
    Count += std::max<int64_t>(Int64Or(Value, 0), 0);
    // Both directions are counted but only the transfer's own is reported: the server's reply to
    // an upload adds to BytesRead without moving the progress.
    if ((Reason == HR_ReadCount) == IsDownload) DoWork(0, Count, 0);
  } else if (Reason == HR_Wait) {
    DoStatus(u"Waiting: " + Utf8ToWide(Value), true);
  }
  if (IsMainThread()) DoProcessMessages();
}
