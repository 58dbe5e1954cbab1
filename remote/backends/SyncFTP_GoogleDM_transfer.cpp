// The document-service back-end: downloads and exports, resumable uploads
// in 1 MiB chunks (new items, in-place replacement, conversion), deletion,
// folder creation, renaming and moving.
#include <fcntl.h>

#include <algorithm>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxNiftyClasses_combiners.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxMacControls_text.h"
#include "foundation/NxUtils_paths.h"
#include "platform/PosixFile.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/backends/SyncFTP_GoogleDM.h"
#include "remote/backends/SyncFTP_GoogleDM_internal.h"

using namespace gdocs;

namespace {

// Moves file contents and changes items through requests on one shared Http object, finding items
// by their path in the run's cache. Uploads go from FTPPut to PutFromStream, which chooses between
// replacing an item and making a new one, and on to ResumableUpload, which sends the chunks;
// FTPGetToStream gets its address from FindDownloadUrl. Extra header lines such as If-Match are
// added after SetGDataHeaders. The cache's map holds index numbers into parallel lists, so entries
// are erased from the map alone and the other numbers stay valid.
bool InList(const std::string& Extension, const std::string& List) {
  return !Extension.empty() && Contains(Upper(List), Upper(Extension));
}

// Goes by the extension alone, without regard to case: "Photo.JPG" gives image/jpeg. An extension
// that is not in the table, or none at all, gives the general binary type.
std::string MimeTypeOf(const std::string& Name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".TXT", "text/plain"},          {".HTML", "text/html"},
      {".HTM", "text/html"},           {".CSV", "text/csv"},
      {".TSV", "text/tab-separated-values"},
      {".PDF", "application/pdf"},     {".DOC", "application/msword"},
      {".XLS", "application/vnd.ms-excel"},
      {".PPT", "application/vnd.ms-powerpoint"},
      {".PPS", "application/vnd.ms-powerpoint"},
      {".RTF", "application/rtf"},     {".ODT", "application/vnd.oasis.opendocument.text"},
      {".ODS", "application/x-vnd.oasis.opendocument.spreadsheet"},
      {".DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".PNG", "image/png"},           {".JPG", "image/jpeg"},
      {".JPEG", "image/jpeg"},         {".GIF", "image/gif"},
      {".ZIP", "application/zip"}};
  const std::string Ext = Upper(ExtensionOf(Name));
  for (const auto& [E, T] : kTypes)
    if (Ext == E) return T;
  return "binary/octet-stream";
}

// The service's reason in an error reply: the internal reason, else the code.
std::string ExtractErrorReason(const std::string& Reply) {
  // The text between the first Open and the next Close after it. A missing tag gives "", so a
  // cut-off reply or one that is not XML leads to an empty reason and not to an error.
  const auto Between = [&](const std::string& Open, const std::string& Close) -> std::string {
    const size_t A = Reply.find(Open);
    if (A == std::string::npos) return {};
    const size_t B = Reply.find(Close, A + Open.size());
    return B == std::string::npos ? std::string() : Reply.substr(A + Open.size(), B - A - Open.size());
  };
  std::string Reason = Between("<internalReason>", "</internalReason>");
  if (!Reason.empty()) {
    if (Contains(Reason, "Rate limit exceeded"))
      Reason = "document rejected - your Google account may only allow uploading converted documents";
    return Reason;
  }
  return Between("<code>", "</code>");
}

// The title stands as the text of an element, where only these two characters would be read as
// markup. Going character by character keeps an ampersand that was just written from being escaped
// again.
std::string EscapeFolderTitle(const std::string& Text) {
  std::string Out;
  for (const char C : Text) {
    if (C == '&')
      Out += "&amp;";
    else if (C == '<')
      Out += "&lt;";
    else
      Out += C;
  }
  return Out;
}

// Inner goes in as it is, so callers must escape titles and ids beforehand. The double-quoted form
// also declares the docs namespace prefix.
std::string AtomEntry(const std::string& Inner, bool DoubleQuoted) {
  return std::string(DoubleQuoted ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" : "<?xml version='1.0' encoding='UTF-8'?>") +
         "<entry xmlns=\"" + kAtomNs + "\"" + (DoubleQuoted ? " xmlns:docs=\"" + kDocsNs + "\"" : "") + ">" + Inner +
         "</entry>";
}

bool Success(const THTTPSend& Http) { return Http.ResultCode >= 200 && Http.ResultCode <= 299; }

// Gives the rest of the first line that starts with Prefix, or "" when there is none. After a
// request the header list holds the reply's lines, so callers read what they need before they set
// up the next request.
std::string HeaderValue(THTTPSend& Http, const std::string& Prefix) {
  for (int32_t I = 0; I < Http.Headers().Count(); ++I) {
    const std::string& Line = Http.Headers().Strings(I);
    if (Line.rfind(Prefix, 0) == 0) return Line.substr(Prefix.size());
  }
  return {};
}

// "/docs/a.txt" gives "/docs"; "/a.txt" and "a.txt" both give "/". Callers compare with "/" to
// tell the root, which has no id to look up.
std::string ParentOfPath(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos || Slash == 0 ? std::string("/") : Path.substr(0, Slash);
}

}  // namespace

// Files of the five listed types are converted only below 2 MiB; other types have no size limit
// here. A .docx of 3,000,000 bytes is stored as it is, while an .xls of that size is still
// converted if ConvertableTypes names it. A file without an extension is not converted, since
// InList is false for an empty one.
bool GoogleConverts(const std::string& Extension, int64_t Size, const std::string& ConvertableTypes) {
  const bool Candidate = Size < 2097152 || !InList(Extension, ".doc,.docx,.html,.ods,.txt");
  return Candidate && InList(Extension, ConvertableTypes);
}

// The id's prefix tells the kind of the existing item, and the new content has to fit that kind. A
// converted .docx can replace a "document:" item but not a "spreadsheet:" one, and without
// conversion a .pdf needs a "pdf:" item and other files a "file:" one. When this is false,
// PutFromStream uploads a new item and then deletes the old one.
bool GoogleCanReplaceInPlace(const std::string& Extension, const std::string& Id, bool Convert) {
  const auto Begins = [&](const char* Kind) { return Id.rfind(Kind, 0) == 0; };
  if (!Convert) return InList(Extension, ".PDF") ? Begins("pdf:") : Begins("file:");
  if (Begins("file:")) return false;
  if (Begins("document:")) return InList(Extension, ".DOC,.DOCX,.TXT,.HTML,.HTM,.TXT,.RTF");
  if (Begins("spreadsheet:")) return InList(Extension, ".XLS,.XLSX,.ODS,.CSV,.TSV,.TXT,.TSB");
  if (Begins("presentation:")) return InList(Extension, ".PPT,.PPS");
  if (Begins("pdf:")) return InList(Extension, ".PDF");
  return false;
}

// ---- Downloads ------------------------------------------------------------------------

std::string TdmGoogle::FindDownloadUrl(const std::string& Path, bool DumpIfMissing, bool RaiseIfMissing) {
  const std::string Key = CachePath(Path, true);
  std::string Url;
  bool Known = false;
  std::vector<std::string> Paths;
  {
    auto& S = RunState();
    std::lock_guard<std::mutex> Lock(S.Lock);
    const auto Found = S.AliasList.find(Key);
    if (Found != S.AliasList.end()) {
      Known = true;
      // The map's value is the index shared by the content, edit-link and id lists.
      Url = S.ContentUrlList[static_cast<size_t>(Found->second)];
    } else if (DumpIfMissing && !AliasListDumped) {
      for (const auto& [P, N] : S.AliasList) Paths.push_back(P);
    }
  }
  if (!Known) {
    Log("Not found in AliasList: " + Key);
    RunLogAny("Not found in AliasList: " + Key);
    tSyncProfileRun* P = GetProfile();
    // The list is written at most once per back-end object, and only when the run has a log file
    // to put it next to.
    if (DumpIfMissing && !AliasListDumped && P && !P->LogFileName.empty()) {
      // The cache's paths, for the user's report; private like the log.
      const std::string File = WideToUtf8(P->LogFileName) + ".gdocslist";
      PosixFd Fd;
      // O_NOFOLLOW makes the open fail if a symbolic link has the file's name. The mode given here
      // counts only when the file is created, so the next call sets 0600 on a file that was
      // already there too.
      if (OpenFile(File, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600, Fd) == 0) {
        (void)ChangeModeOfFd(Fd.Get(), 0600);
        std::string Text;
        for (const std::string& Line : Paths) Text += Line + "\n";
        (void)WriteAll(Fd.Get(), Text.data(), Text.size());
        AliasListDumped = true;
        Log("Alias list dumped to " + File);
        RunLogAny("Alias list dumped to " + File);
      }
    }
  }
  // Only the markup entities: the URL keeps its percent escapes.
  std::string Decoded;
  for (size_t I = 0; I < Url.size();) {
    if (Url.compare(I, 5, "&amp;") == 0) {
      Decoded += '&';
      I += 5;
    } else {
      Decoded += Url[I++];
    }
  }
  // This covers an unknown path and also an item that was cached without a content address.
  if (Decoded.empty() && RaiseIfMissing) throw ENxFTPError("Cannot download this document type: " + Path);
  return Decoded;
}

void TdmGoogle::FTPGetToStream(const std::string& RemoteName, TStream& Target, bool) {
  BytesReceived = 0;
  Downloading = true;
  // The data goes in at the stream's present position, and what lies before it is kept. If the
  // stream stood at 100 and a try broke off after 40 bytes, the next try cuts it back to 100 and
  // starts over.
  const int64_t Start = Target.Position();
  const TGoogleDocsSettings Config = GoogleDocsSettings();
  // The settings hold formats with their dot, the address wants them without: ".doc" becomes
  // "doc". The test for an empty format is needed because substr(1) on an empty string throws.
  const auto Format = [](const std::string& Ext) { return Ext.empty() ? Ext : Ext.substr(1); };
  WithRetries([&] {
    // The first lookup serves the log alone and neither writes the list nor raises; the second one
    // does both if the path is unknown.
    Log("URL for " + RemoteName + " is " + FindDownloadUrl(RemoteName, false, false));
    std::string Url = FindDownloadUrl(RemoteName, true, true);
    const std::string U = Upper(Url);
    bool Sheets = false;
    // The export address decides which parameter names the format: "format" for one form of the
    // documents address, "exportFormat" for the others. An address that matches none of them is
    // fetched unchanged, as for a stored file.
    if (Contains(U, Upper("/feeds/download/documents/Export?docID")))
      Url += "&exportFormat=" + Format(Config.DocumentFormat);
    else if (Contains(U, Upper("/feeds/download/documents/export/Export?ID")))
      Url += "&format=" + Format(Config.DocumentFormat);
    else if (Contains(U, Upper("/feeds/download/presentations/Export")))
      Url += "&exportFormat=" + Format(Config.PresentationFormat);
    else if (Contains(U, Upper("/feeds/download/spreadsheets/Export"))) {
      Url += "&exportFormat=" + Format(Config.SpreadsheetFormat);
      Sheets = true;
      bool Missing = false;
      {
        auto& S = RunState();
        std::lock_guard<std::mutex> Lock(S.Lock);
        Missing = S.GoogleSheetsToken.empty();
      }
      // Spreadsheets use a token of their own, fetched when the first one is downloaded and then
      // kept in the run state. The login is done without the lock, which is held only to read and
      // to store the token.
      if (Missing) {
        const std::string Token = GoogleLogin("wise");
        auto& S = RunState();
        std::lock_guard<std::mutex> Lock(S.Lock);
        S.GoogleSheetsToken = Token;
      }
    }
    SetGDataHeaders(Sheets, 3);
    Target.SetSize(Start);
    Target.Seek(Start, soBeginning);
    BytesReceived = 0;
    Http.RcvDocument = &Target;
    Http.SendDocument = nullptr;
    bool Ok = false;
    // Lets GoogleCancelQuery find this back-end while the request runs in this thread, so that an
    // abort can stop a long download.
    TGoogleActiveScope Active(this);
    try {
      // A redirect to another host goes without the "Authorization:" line.
      Ok = Http.HttpRequestWithRedirects("GET", Url, nullptr, 1);
    } catch (...) {
      Http.RcvDocument = nullptr;
      throw;
    }
    // Target belongs to the caller, while Http stays in use for later requests. The pointer is
    // therefore cleared here and in the handler above, or a later reply could be written to a
    // stream that is gone.
    Http.RcvDocument = nullptr;
    if (!Ok || !Success(Http)) {
      RaiseHttpFailure("Error " + ReplyStatus(Http) + " downloading from Google", Http.ResultCode, Http.Sock().LastError());
    }
  });
}

// fmCreate starts the local file empty, and FTPGetToStream does not use its last argument, so
// Resume has no effect and the whole file is fetched.
void TdmGoogle::FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) {
  TTnTFileStream File(LocalName, fmCreate);
  FTPGetToStream(RemoteName, File, Resume);
}

// ---- Uploads --------------------------------------------------------------------------------

void TdmGoogle::FTPPut(TStream& Source, int64_t&, int64_t&, const std::string& RemoteName, int64_t SourceSize,
                       int64_t, int64_t& ServerTime) {
  DoWorkBegin(0, 0);
  TDateTime Updated = 0;
  PutFromStream(Source, SourceSize, RemoteName, Updated);
  // ServerTime is set only when the reply gave the item's time; otherwise the caller's value
  // stays. Without an Owner to convert the time it becomes 0.
  if (Updated > 0) ServerTime = Owner ? Owner->ListingTimeToFileTime(Updated) : 0;
}

void TdmGoogle::FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                               const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                               int64_t& ServerTime) {
  // fmShareDenyNone lets other programs keep the file open, even for writing, while it is
  // uploaded.
  TTnTFileStream File(LocalName, fmOpenRead | fmShareDenyNone);
  FTPPut(File, ModificationTime, CreationTime, RemoteName, SourceSize, ResumeOffset, ServerTime);
}

void TdmGoogle::PutFromStream(TStream& Source, int64_t Size, const std::string& RemoteName, TDateTime& Updated) {
  BytesSent = 0;
  Downloading = false;
  Log("Google FTPPut " + RemoteName);
  // A size of 0 or less means that the caller does not know it, so the stream's own size is used.
  if (Size <= 0) Size = Source.Size();
  if (Size > kGoogleMaxUpload) throw ENxFTPError("Files must be no larger than 10 GB for Google");
  CheckSourceStreamReadable(Source);
  const TGoogleDocsSettings Config = GoogleDocsSettings();
  const std::string Ext = ExtensionOf(RemoteName);
  const bool Convert = GoogleConverts(Ext, Size, Config.ConvertableTypes);
  const std::string Metadata = AtomEntry("<title>" + EscapeXml(LastComponent(RemoteName)) + "</title>", true);
  const std::string Key = CachePath(RemoteName, true);
  // An item that cannot take the new content in place is replaced by a new
  // item, and deleted only once the new one is complete.
  bool AsNewItem = false;
  // Has its own loop in place of WithRetries because a refused replacement changes the method of
  // the next try. The cache is read again on each round.
  for (int32_t Attempt = 0;; ++Attempt) {
    bool BadRequestRetry = false;
    try {
      std::string ExistingUrl, EditLink, ExistingId;
      {
        auto& S = RunState();
        std::lock_guard<std::mutex> Lock(S.Lock);
        const auto Found = S.AliasList.find(Key);
        if (Found != S.AliasList.end()) {
          const auto N = static_cast<size_t>(Found->second);
          ExistingUrl = S.ContentUrlList[N];
          EditLink = S.EditLinkList[N];
          ExistingId = S.ResourceIdList[N];
        }
      }
      SetGDataHeaders(false, 3);
      // Replacing needs both a content address and an edit link from the cache. AsNewItem, once
      // set, stays set for the remaining tries.
      const bool InPlace = !ExistingUrl.empty() && !EditLink.empty() && !AsNewItem &&
                           GoogleCanReplaceInPlace(Ext, ExistingId, Convert);
      std::string Reply, NewItemUrl;
      bool Ok = false;
      if (InPlace) {
        // The asterisk matches whatever version the service holds, so the replacement does not
        // depend on a version known here.
        Http.Headers().Add("If-Match: *");
        Ok = ResumableUpload("PUT", EditLink, Source, Size, RemoteName, "", Reply, NewItemUrl);
      } else {
        Ok = ResumableUpload("POST",
                             "https://" + Config.DocsHost + "/feeds/upload/create-session/default/private/full" +
                                 (Convert ? "" : "?convert=false"),
                             Source, Size, RemoteName, Metadata, Reply, NewItemUrl);
        const std::string Folder = ParentOfPath(Key);
        // The upload creates the item outside any folder. For a target such as "/docs/a.txt" a
        // second request then adds it to "/docs" by its address; for a target in the root the
        // upload alone is enough.
        if (Ok && Folder != "/" && !NewItemUrl.empty()) {
          const std::string FolderId = ResolveResourceId(Folder, true, false);
          if (FolderId.empty()) throw ENxFTPError("Error uploading, folder " + Folder + " not found");
          SetGDataHeaders(false, 3);
          Http.MimeType = "application/atom+xml";
          const std::string Add = AtomEntry("<id>" + XmlEscape(NewItemUrl) + "</id>", true);
          Ok = Request("POST",
                       "https://" + Config.DocsHost + "/feeds/default/private/full/" + UrlEncodeUntil(FolderId) +
                           "/contents",
                       &Add, Reply);
        }
      }
      if (Ok && Success(Http)) {
        (void)AddEntryToCache(Reply, Key, &Updated, false);
        // The new item is complete by now, so a failure to delete the old one is logged and the
        // upload still counts as done. DeleteByResourceId gets no path, because it would erase
        // Key, which now stands for the new item; paths that still carry the old id go.
        if (!ExistingId.empty() && !InPlace) {
          try {
            DeleteByResourceId(ExistingId, {});
          } catch (const std::exception& E) {
            const std::string Line = "The older item of " + Key + " could not be removed: " + E.what();
            Log(Line);
            RunLogAny(Line);
          }
        }
        return;
      }
      const int32_t Status = Http.ResultCode;
      // A 400 while an item exists is taken as a refusal of the replacement, and the next try
      // uploads a new item. The flag is set before the raise below, so the handler goes on without
      // asking ShouldRetry. This can happen on tries 0 to 2.
      if (Status == 400 && !ExistingUrl.empty() && Attempt < 3) {
        AsNewItem = true;
        BadRequestRetry = true;
      }
      RaiseHttpFailure("Error uploading to Google storage (" + ReplyStatus(Http) + "): " + ExtractErrorReason(Reply), Status, Http.Sock().LastError());
    } catch (const std::exception& E) {
      if (!BadRequestRetry && !ShouldRetry(E, Attempt)) throw;
      // The failed try may have read part of the source, and the next one sends it from the start.
      Source.SetPosition(0);
    }
  }
}

// Opens an upload session with the first request, then sends the content to the address given in
// the reply's Location line. False means that no session was opened, and the caller finds the
// cause in Reply and Http; a chunk that fails for good raises instead. Headers such as
// authorization and If-Match must be set before the call.
bool TdmGoogle::ResumableUpload(const std::string& Method, const std::string& Url, TStream& Source, int64_t Size,
                                const std::string& RemoteName, const std::string& Metadata, std::string& Reply, std::string& NewItemUrl) {
  NewItemUrl.clear();
  // The common lines without "If-Match:" for the chunks.
  std::vector<std::string> Common;
  // Copied before the session's own lines are added and before the first request, since the header
  // list holds the reply's lines afterwards.
  for (int32_t I = 0; I < Http.Headers().Count(); ++I)
    if (Http.Headers().Strings(I).rfind("If-Match:", 0) != 0) Common.push_back(Http.Headers().Strings(I));
  Http.Headers().Add("X-Upload-Content-Type: " + MimeTypeOf(RemoteName));
  Http.Headers().Add("X-Upload-Content-Length: " + std::to_string(Size));
  Http.Headers().Add("Content-Length: " + std::to_string(Metadata.size()));
  Http.Headers().Add(Metadata.empty() ? "Content-Type: text/plain" : "Content-Type: application/atom+xml");
  Http.MimeType.clear();
  if (!Request(Method, Url, &Metadata, Reply) || Http.ResultCode != 200) return false;
  const std::string Session = HeaderValue(Http, "Location: ");
  if (Session.empty()) return false;
  // Rounds up to whole chunks. With chunks of 1048576 bytes, 2621440 bytes make 2621439 / 1048576
  // + 1 = 3, and exactly 1048576 bytes make 1. An empty file still needs one request to finish the
  // session.
  const int64_t Count = Size == 0 ? 1 : (Size - 1) / kGoogleChunk + 1;
  int64_t Offset = 0;
  bool LastOk = false;
  for (int64_t I = 1; I <= Count; ++I) {
    // The last chunk takes what is left, 524288 bytes in the example of 2621440.
    const int64_t Length = I < Count ? kGoogleChunk : Size - Offset;
    CheckAborted();
    TSubStream Window(Source, Offset, Length);
    const int64_t SentBefore = BytesSent;
    // Only the chunk that failed is sent again. BytesSent goes back to its value before the chunk,
    // so that repeated bytes are not counted twice in the progress, and the window is rewound.
    WithRetries([&] {
      BytesSent = SentBefore;
      TMemoryStream Received;
      Window.SetPosition(0);
      Http.Headers().Clear();
      for (const std::string& Line : Common) Http.Headers().Add(Line);
      // The range counts from 0 and includes its end: "bytes 0-1048575/2621440" for the first
      // chunk. An empty file has no last byte, the end would come out as -1, so the line is left
      // out.
      if (Length > 0)
        Http.Headers().Add("Content-Range: bytes " + std::to_string(Offset) + "-" + std::to_string(Offset + Length - 1) +
                           "/" + std::to_string(Size));
      Http.MimeType.clear();
      Http.SendDocument = &Window;
      Http.RcvDocument = &Received;
      bool Ok = false;
      TGoogleActiveScope Active(this);
      try {
        Ok = Http.HttpRequest("PUT", Session);
      } catch (...) {
        Http.SendDocument = nullptr;
        Http.RcvDocument = nullptr;
        throw;
      }
      // Window and Received are local to this call, so Http must not keep pointing to them; the
      // handler above does the same when the request throws.
      Http.SendDocument = nullptr;
      Http.RcvDocument = nullptr;
      Reply = Received.DataString();
      // Status 308 means that the service has the chunk and waits for more, which is right for
      // each chunk but the last. The last one has to end with a 2xx status.
      const bool Accepted = (I < Count && Http.ResultCode == 308) || (Ok && Success(Http));
      if (!Accepted) {
        RaiseHttpFailure("Error uploading to Google storage (" + ReplyStatus(Http) + "): " + ExtractErrorReason(Reply), Http.ResultCode, Http.Sock().LastError());
      }
      LastOk = Ok;
    });
    Offset += Length;
  }
  // Read from the reply to the last chunk, whose lines are still in the header list. PutFromStream
  // needs this address to add a new item to its folder.
  if (LastOk) NewItemUrl = HeaderValue(Http, "Location: ");
  return LastOk;
}

// ---- Deletion, folders, renames and moves -----------------------------------------------

void TdmGoogle::DeleteFile(const std::string& Name) {
  const std::string Id = ResolveResourceId(Name, true, true);
  Log("ID for " + Name + " is " + Id);
  DeleteByResourceId(Id, CachePath(Name, true));
}

// CachedPath may be empty when the caller knows only the id. Errors are raised again as
// ENxFTPError with their failure kind kept, but ENxFTPNotFound passes through unchanged so that
// callers can still tell it apart.
void TdmGoogle::DeleteByResourceId(const std::string& Id, const std::string& CachedPath) {
  try {
    SetGDataHeaders(false, 3);
    Http.Headers().Add("If-Match: *");
    std::string Reply;
    const bool Ok =
        Request("DELETE", "https://" + GoogleDocsSettings().DocsHost + "/feeds/default/private/full/" + Id, nullptr,
                Reply);
    if (!Ok || !Success(Http)) throw ENxFTPError("Error deleting from Google");
    // The item is gone with every path it had.
    auto& S = RunState();
    // Locked only after the request has succeeded: the lock is not held while waiting for the
    // service, and a failed deletion leaves the cache as it was.
    std::lock_guard<std::mutex> Lock(S.Lock);
    if (!CachedPath.empty()) S.AliasList.erase(CachedPath);
    // An item in several folders is cached once per path, so the whole map is searched for its id.
    // The entries in the lists stay, because erasing them would shift the numbers that other paths
    // hold.
    for (auto It = S.AliasList.begin(); It != S.AliasList.end();) {
      if (S.ResourceIdList[static_cast<size_t>(It->second)] == Id)
        It = S.AliasList.erase(It);
      else
        ++It;
    }
  } catch (const ENxFTPNotFound&) {
    throw;
  } catch (const std::exception& E) {
    throw ENxFTPError(E.what(), FailureKindOf(E));
  }
}

// The category in the body is what makes the new item a folder. The reply's entry goes into the
// cache at once, so files can be put into the new folder without another listing.
void TdmGoogle::CreateDir(const std::string& Name) {
  const std::string Key = CachePath(Name, true);
  const std::string Parent = ParentOfPath(Key);
  const std::string Host = GoogleDocsSettings().DocsHost;
  try {
    WithRetries([&] {
      SetGDataHeaders(false, 3);
      const std::string Body = AtomEntry("<category scheme=\"" + kKindScheme + "\" term=\"" + kFolderTerm +
                                             "\"/><title>" + EscapeFolderTitle(LastComponent(Key)) + "</title>",
                                         false);
      std::string Url = "https://" + Host + "/feeds/default/private/full";
      // A folder in the root is posted to the main feed, another one to its parent's contents,
      // which needs the parent's id.
      if (Parent != "/") {
        const std::string ParentId = ResolveResourceId(Parent, true, false);
        if (ParentId.empty()) throw ENxFTPError("Error creating folder, parent " + Parent + " not found");
        Url += "/" + UrlEncodeUntil(ParentId) + "/contents";
      }
      Http.MimeType = "application/atom+xml";
      std::string Reply;
      if (!Request("POST", Url, &Body, Reply) || !Success(Http)) {
        RaiseHttpFailure("Error creating folder on Google storage (" + ReplyStatus(Http) + ")", Http.ResultCode, Http.Sock().LastError());
      }
      (void)AddEntryToCache(Reply, Key, nullptr, false);
    });
  } catch (const ENxFTPNotFound&) {
    throw;
  } catch (const std::exception& E) {
    throw ENxFTPError(E.what(), FailureKindOf(E));
  }
}

// Changes the title first and the folder second. For "/a/x.txt" to "/b/y.txt", RenameItem makes it
// "/a/y.txt", and MoveItem then takes "y.txt" from "/a" to "/b"; it gets the new name because that
// is how the cache knows the item by then.
void TdmGoogle::RenameFile(const std::string& OldName, const std::string& NewName) {
  const std::string OldKey = CachePath(OldName, true);
  const std::string NewKey = CachePath(NewName, true);
  const std::string NewLast = LastComponent(NewKey);
  const std::string SourceFolder = ParentOfPath(OldKey);
  const std::string DestinationFolder = ParentOfPath(NewKey);
  if (LastComponent(OldKey) != NewLast) RenameItem(OldKey, NewLast);
  // A rename within one folder never runs the two membership requests: the
  // item would be added to its folder and then taken out of it.
  if (SourceFolder != DestinationFolder) MoveItem(NewLast, SourceFolder, DestinationFolder);
}

// Returns true or raises; it does not return false.
bool TdmGoogle::CopyFile(const std::string& OldName, const std::string& NewName) {
  const std::string OldKey = CachePath(OldName, true);
  const std::string NewKey = CachePath(NewName, true);
  const std::string Folder = ParentOfPath(NewKey);
  const std::string Host = GoogleDocsSettings().DocsHost;
  const std::string Id = ResolveResourceId(OldKey, true, false);
  const auto Fail = [&] {
    RaiseHttpFailure("Error copying item on Google storage (" + ReplyStatus(Http) + ")", Http.ResultCode, Http.Sock().LastError());
  };
  // The service copies an item posted by its id to the feed: the copy has
  // the entry's title and lies in no folder until it is added to one.
  SetGDataHeaders(false, 3);
  Http.MimeType = "application/atom+xml";
  const std::string Body =
      AtomEntry("<id>" + XmlEscape(Id) + "</id><title>" + EscapeXml(LastComponent(NewKey)) + "</title>", false);
  std::string Reply;
  if (!Request("POST", "https://" + Host + "/feeds/default/private/full", &Body, Reply) || !Success(Http)) Fail();
  // The entry must be in the cache before the copy can go into its folder, because the step below
  // finds the copy's id by NewKey.
  if (!AddEntryToCache(Reply, NewKey, nullptr, false)) throw ENxFTPError("Copy of " + OldKey + " not confirmed");
  if (Folder != "/" && !Folder.empty()) {
    const std::string FolderId = ResolveResourceId(Folder, true, false);
    AddToFolderContents(ResolveResourceId(NewKey, true, false), FolderId, NewKey, Fail);
  }
  return true;
}

// Adds the item to the folder without taking it out of others. Fail raises the caller's own
// message and is expected not to return, since the code below it goes on to cache the reply under
// Key.
void TdmGoogle::AddToFolderContents(const std::string& ItemId, const std::string& FolderId, const std::string& Key,
                                    const std::function<void()>& Fail) {
  SetGDataHeaders(false, 3);
  Http.MimeType = "application/atom+xml";
  const std::string Body = AtomEntry("<id>" + XmlEscape(ItemId) + "</id>", false);
  std::string Reply;
  if (!Request("POST",
               "https://" + GoogleDocsSettings().DocsHost + "/feeds/default/private/full/" + UrlEncodeUntil(FolderId) +
                   "/contents",
               &Body, Reply) ||
      !Success(Http))
    Fail();
  (void)AddEntryToCache(Reply, Key, nullptr, false);
}

// Sends an entry with nothing but the new title; the item's folder does not change. The reply is
// cached under the same parent: "/a/x.txt" with the new name "y.txt" goes to "/a/y.txt".
void TdmGoogle::RenameItem(const std::string& OldPath, const std::string& NewName) {
  const std::string Key = CachePath(OldPath, true);
  const std::string Id = ResolveResourceId(Key, true, false);
  SetGDataHeaders(false, 3);
  Http.Headers().Add("If-Match: *");
  Http.MimeType = "application/atom+xml";
  const std::string Body = AtomEntry("<title>" + EscapeXml(NewName) + "</title>", false);
  std::string Reply;
  if (!Request("PUT", "https://" + GoogleDocsSettings().DocsHost + "/feeds/default/private/full/" + UrlEncodeUntil(Id),
               &Body, Reply) ||
      !Success(Http)) {
    RaiseHttpFailure("Error renaming item on Google storage (" + ReplyStatus(Http) + ")", Http.ResultCode, Http.Sock().LastError());
  }
  (void)AddEntryToCache(Reply, JoinPath(ParentOfPath(Key), NewName, "/"), nullptr, false);
}

void TdmGoogle::MoveItem(const std::string& Name, const std::string& SourceFolder,
                         const std::string& DestinationFolder) {
  const std::string Host = GoogleDocsSettings().DocsHost;
  // The root gives an empty id, which the steps below read as "no folder to add to" or "no folder
  // to take it out of".
  const auto IdOf = [&](const std::string& Folder) {
    return Folder.empty() || Folder == "/" ? std::string() : ResolveResourceId(Folder, true, false);
  };
  const std::string SourceId = IdOf(SourceFolder);
  const std::string DestinationId = IdOf(DestinationFolder);
  const std::string From = CachePath(JoinPath(SourceFolder, Name, "/"), false);
  const std::string To = CachePath(JoinPath(DestinationFolder, Name, "/"), false);
  const std::string ItemId = ResolveResourceId(From, true, false);
  const auto Fail = [&] {
    RaiseHttpFailure("Error moving item on Google storage (" + ReplyStatus(Http) + ")", Http.ResultCode, Http.Sock().LastError());
  };
  std::string Reply;
  // The item is added to the new folder before it leaves the old one, so a failure between the two
  // requests leaves it in both and not in neither.
  if (!DestinationId.empty()) {
    AddToFolderContents(ItemId, DestinationId, To, Fail);
  } else {
    // Into the root: the item keeps its data under its new path.
    auto& S = RunState();
    std::lock_guard<std::mutex> Lock(S.Lock);
    const auto Found = S.AliasList.find(From);
    if (Found != S.AliasList.end()) {
      const auto N = static_cast<size_t>(Found->second);
      // Copies are needed here: StoreInCache may add to these same lists, and references into them
      // could then point to freed memory.
      const std::string Id = S.ResourceIdList[N], Url = S.ContentUrlList[N], Edit = S.EditLinkList[N];
      StoreInCache(S, To, Id, Url, Edit);
    }
  }
  // For a move into the root this is the only request: out of its source folder, the item lies in
  // the root. An item that comes from the root has no folder to leave.
  if (!SourceId.empty()) {
    SetGDataHeaders(false, 3);
    Http.Headers().Add("If-Match: *");
    if (!Request("DELETE", "https://" + Host + "/feeds/default/private/full/" + SourceId + "/contents/" + ItemId,
                 nullptr, Reply) ||
        !Success(Http))
      Fail();
  }
  auto& S = RunState();
  std::lock_guard<std::mutex> Lock(S.Lock);
  // The old path goes last, after both requests, since the item's id and data were found under it.
  // If one of them fails, the path stays in the cache.
  S.AliasList.erase(From);
}
