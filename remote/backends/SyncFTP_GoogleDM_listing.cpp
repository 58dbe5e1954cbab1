// The document-service back-end: change of folder and the folder listing
// (paged Atom feeds, one item per parent folder, paths from parent links,
// the cache filled, duplicate names reported or cleaned up).
#include <algorithm>
#include <map>
#include <set>

#include "engine/prepare/QuestionGate.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/UiServices.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxMacControls_text.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "foundation/WideMasks.h"
#include "remote/backends/SyncFTP_GoogleDM.h"
#include "remote/backends/SyncFTP_GoogleDM_internal.h"

using namespace gdocs;

namespace {

// Turns the service's paged Atom feed into a flat list of items with paths, and fills the run's
// shared path cache on the way. ListFolder does the work for the other three methods: it reads the
// pages into Found, joins paths from parent links, stores them in the cache, sorts, deals with
// duplicate names and only then fills Listing. FTPChangeDir and RefreshCacheFor run it just for
// the cache, so they put the caller's listing and folder fields back afterwards. The cache lies
// behind S.Lock, which is released before a request is sent or the user is asked.
constexpr int32_t kFoldersOnly = 16;
constexpr size_t kMaxDepth = 256;

// Only the markup entities: a feed's links keep their percent escapes.
std::string DecodeEntities(const std::string& Text) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}};
  std::string Out;
  for (size_t I = 0; I < Text.size();) {
    bool Done = false;
    if (Text[I] == '&') {
      for (const auto& [From, To] : kEntities) {
        if (Text.compare(I, std::char_traits<char>::length(From), From) == 0) {
          Out += To;
          I += std::char_traits<char>::length(From);
          Done = true;
          break;
        }
      }
    }
    if (!Done) Out += Text[I++];
  }
  return Out;
}

// One listed item with what the listing needs besides the listing item.
struct TListed {
  TIdFTPListItem Item;
  std::string SelfLink;
  std::string Parent;
  std::string ResourceId;
  std::string ContentUrl;
  std::string EditLink;
};

// "docs/sub/a.txt" gives "docs/sub"; a name without a slash gives "", which stands for the listed
// folder itself.
std::string FolderPart(const std::string& Name) {
  const size_t Slash = Name.rfind('/');
  return Slash == std::string::npos ? std::string() : Name.substr(0, Slash);
}

// Titles become path components here, so "a/b" would read as an item b in a folder a, and "." or
// ".." as a step within the tree. ListFolder logs such items and leaves them out.
bool UnsafeTitle(const std::string& Title) {
  return Title.empty() || Title == "." || Title == ".." || Title.find('/') != std::string::npos ||
         Title.find('\0') != std::string::npos;
}

}  // namespace

// The folder is looked up before CurrentFolder changes, so a folder that does not exist raises and
// leaves the current one as it was. An empty Folder and "/" skip the lookup.
void TdmGoogle::FTPChangeDir(const std::string& Folder) {
  if (!Folder.empty() && Folder != "/") {
    std::string Id = ResolveResourceId(Folder, false, true);
    bool CacheEmpty = false;
    if (Id.empty()) {
      auto& S = RunState();
      // The lock ends with this block because ListFolder takes the same mutex again further down,
      // and a std::mutex must not be locked twice by one thread. Only a wholly empty cache leads
      // to the listing; with a filled one an unknown folder raises at once.
      std::lock_guard<std::mutex> Lock(S.Lock);
      CacheEmpty = S.AliasList.empty();
    }
    if (Id.empty() && CacheEmpty) {
      // Every folder of the account into the cache; the listing the
      // traverser holds stays (a folders-only listing of the root would
      // pass for the whole tree).
      auto SavedListing = std::move(Listing);
      const std::string Saved = CurrentFolder, SavedListed = ListedFolder;
      const bool SavedRequested = RecursiveRequested, SavedComplete = RecursiveComplete;
      const auto Restore = [&] {
        Listing = SavedListing ? std::move(SavedListing) : std::make_unique<TIdFTPListItems>();
        CurrentFolder = Saved;
        ListedFolder = SavedListed;
        RecursiveRequested = SavedRequested;
        RecursiveComplete = SavedComplete;
      };
      CurrentFolder = "/";
      try {
        ListFolder(kFoldersOnly);
      } catch (...) {
        Restore();
        throw;
      }
      // Put back before the second lookup, so that it sees the caller's current folder again and
      // not the "/" set for the listing.
      Restore();
      Id = ResolveResourceId(Folder, false, true);
    }
    if (Id.empty()) throw ENxFTPError("Folder does not exist: " + Folder);
  }
  Aborted = false;
  if (!Folder.empty() && Folder[0] == '/')
    CurrentFolder = Folder;
  else
    CurrentFolder = JoinPath(CurrentFolder, Folder, "/");
  // "/docs/" becomes "/docs", while the size test keeps the root's own "/".
  if (CurrentFolder.size() > 1 && CurrentFolder.back() == '/') CurrentFolder.pop_back();
  CurrentFolderValid = true;
}

// Lists the parent folder of Path again to renew its cache entries: "/docs/a.txt" lists "/docs",
// and "a.txt" or "/a.txt" lists the root. False means the parent itself is unknown and nothing was
// listed. True says only that the listing ran, not that Path was in it, so a caller has to look
// the path up again.
bool TdmGoogle::RefreshCacheFor(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  const std::string Parent = Slash == std::string::npos || Slash == 0 ? std::string("/") : Path.substr(0, Slash);
  if (Parent != "/" && ResolveResourceId(Parent, false, false).empty()) return false;
  auto SavedListing = std::move(Listing);
  const std::string SavedFolder = CurrentFolder, SavedListed = ListedFolder;
  const bool SavedRequested = RecursiveRequested, SavedComplete = RecursiveComplete;
  const auto Restore = [&] {
    Listing = std::move(SavedListing);
    CurrentFolder = SavedFolder;
    ListedFolder = SavedListed;
    RecursiveRequested = SavedRequested;
    RecursiveComplete = SavedComplete;
    Refreshing = false;
  };
  // Raised for the length of the listing only; Restore lowers it again on the normal path and on
  // the exception path.
  Refreshing = true;
  CurrentFolder = Parent;
  try {
    ListFolder(0);
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
  return true;
}

void TdmGoogle::FTPListDirectory(const std::string& Mask, int32_t, bool, bool, bool) {
  ListFolder(0);
  // RecursiveComplete is set for a listing of the root, whose names are paths such as
  // "docs/a.txt". A mask meant for plain names would drop them, so that listing stays whole.
  if (Mask.empty() || Mask == "*" || RecursiveComplete) return;
  // A plain listing answers only for the names the mask selects.
  const WideString WideMask = Utf8ToWide(Mask);
  auto& Items = Listing->Items;
  Items.erase(std::remove_if(Items.begin(), Items.end(),
                             [&](const TIdFTPListItem& I) {
                               return !MatchesWideMaskCaseSensitive(Utf8ToWide(I.FileName), WideMask);
                             }),
              Items.end());
}

// Lists CurrentFolder into a new Listing. The old one is gone from the first line on and the new
// one is filled by the last, so a failure in between leaves an empty listing. That is why callers
// that need the old listing move it away first.
void TdmGoogle::ListFolder(int32_t ModeValue) {
  Listing = std::make_unique<TIdFTPListItems>();
  if (CurrentFolder.empty()) CurrentFolder = "/";
  const TGoogleDocsSettings Config = GoogleDocsSettings();
  const bool Root = CurrentFolder == "/";
  std::string Url = "https://" + Config.DocsHost;
  if (!Root) {
    const std::string Id = ResolveResourceId("", true, true);
    Url += "/feeds/default/private/full/" + UrlEncodeUntil(Id) + "/contents";
  } else {
    // Only the root feed has the folders-only form; for another folder ModeValue changes nothing.
    Url += ModeValue == kFoldersOnly ? "/feeds/default/private/full/-/folder" : "/feeds/default/private/full";
  }
  Url += "?showfolders=true&max-results=100000";
  RecursiveRequested = RecursiveComplete = Root;
  ListedFolder = CurrentFolder;

  std::vector<TListed> Found;
  ListedPages = 0;
  for (std::string Next = Url; !Next.empty();) {
    ++ListedPages;
    DoStatus(ListedPages == 1 ? u"Getting Docs List" : u"Getting Docs List Part " + Utf8ToWide(std::to_string(ListedPages)),
             true);
    std::string Reply;
    try {
      // A retry asks for the same page again. Pages already read stay in Found, so a failure late
      // in a long listing does not start it over.
      WithRetries([&] {
        SetGDataHeaders(false, 3);
        Log("NextLink:" + Next);
        const bool Ok = Request("GET", Next, nullptr, Reply);
        if (!Ok || Http.ResultCode < 200 || Http.ResultCode > 299) {
          RaiseHttpFailure("Could not get listing from Google (" + ReplyStatus(Http) + ")", Http.ResultCode, Http.Sock().LastError());
        }
      });
    } catch (const std::exception& E) {
      if (Upper(E.what()) == "NOT FOUND") throw ENxFTPProtocolReplyError("Could not get list from Google");
      throw;
    }
    Log(std::string(32, '-') + "\n" + Reply + "\n" + std::string(22, '-'));
    IXMLDomDocument Doc;
    Doc.loadXML(Reply);
    CheckAborted();
    IXMLDomNode* Feed = TopElement(Doc, "feed");
    // An unreadable page is never an empty folder.
    if (!Feed) throw ENxFTPError("Could not get listing from Google (no feed)");
    // Cleared before the links are searched: a page without a "next" link then ends the loop
    // instead of being requested again.
    Next.clear();
    for (IXMLDomNode* N = Feed->firstChild(); N; N = N->nextSibling()) {
      if (N->baseName() == "link" && Attribute(N, "rel") == "next") {
        Next = DecodeEntities(Attribute(N, "href"));
        Log("Got NextLink:" + Next);
      }
    }
    for (IXMLDomNode* N = Feed->firstChild(); N; N = N->nextSibling()) {
      if (N->baseName() != "entry") continue;
      const TEntryFields F = ReadEntry(N);
      if (UnsafeTitle(F.Title)) {
        Log("Skipping the item " + F.ResourceId + " with the unusable title \"" + F.Title + "\"");
        RunLogAny("Skipping an item with the unusable title \"" + F.Title + "\" (" + F.ResourceId + ")");
        continue;
      }
      TListed L;
      const bool IsFolder = Contains(F.Category, "#folder");
      std::string KindExtension;
      if (!IsFolder) {
        if (Contains(F.Category, "#spreadsheet"))
          KindExtension = Config.SpreadsheetFormat;
        else if (Contains(F.Category, "#document"))
          KindExtension = Config.DocumentFormat;
        else if (Contains(F.Category, "#presentation"))
          KindExtension = Config.PresentationFormat;
        else if (Contains(F.Category, "#drawing"))
          KindExtension = ".png";
      }
      L.Item.FileName = F.Title;
      // The extension is added only where the title lacks it, without regard to case. With ".doc"
      // as the format, "Report" becomes "Report.doc" and "Report.DOC" stays. A plain file has an
      // empty KindExtension, so its title is unchanged.
      if (Upper(ExtensionOf(F.Title)) != Upper(KindExtension)) L.Item.FileName += KindExtension;
      L.Item.ModifiedDate = F.Updated;
      L.Item.ItemType = IsFolder ? ditDirectory : ditFile;
      L.Item.Size = F.Size < 0 ? -1 : F.Size;  // a negative size is no size: unknown
      // A document kind that reports 0 bytes gets -1, for unknown, since its size is not known
      // before the export. A plain file with 0 bytes keeps the 0 and counts as truly empty.
      if (!IsFolder && F.Size == 0 && !KindExtension.empty()) L.Item.Size = -1;
      if (IsFolder && F.Size < 0) L.Item.Size = 0;
      L.SelfLink = F.SelfLink;
      L.ResourceId = F.ResourceId;
      L.ContentUrl = F.ContentUrl;
      L.EditLink = F.EditLink;
      // An item in n folders is listed n times, once per folder.
      if (F.Parents.empty()) {
        Found.push_back(L);
      } else {
        for (const std::string& P : F.Parents) {
          L.Parent = P;
          Found.push_back(L);
        }
      }
    }
    CheckAborted();
  }

  // Paths from the parent links, within the listing. A chain that comes
  // back on itself or runs too deep leaves the item under its plain name.
  std::map<std::string, size_t> BySelf;
  // Only folders can be parents. A folder that lies in two folders is in Found twice under one
  // self link, and emplace keeps the first, so the items below it get their path through that one.
  for (size_t I = 0; I < Found.size(); ++I)
    if (Found[I].Item.ItemType == ditDirectory) BySelf.emplace(Found[I].SelfLink, I);
  std::vector<std::string> Paths(Found.size());
  for (size_t I = 0; I < Found.size(); ++I) {
    std::vector<size_t> Chain;
    std::set<size_t> Seen = {I};
    bool Broken = false;
    // Climbs from the item to its outermost listed folder. A parent that is not in the listing
    // ends the climb, as happens for the direct children of a listed subfolder, which keep their
    // plain names. For docs/sub/a.txt the chain is sub, docs.
    for (std::string Parent = Found[I].Parent; !Parent.empty();) {
      const auto J = BySelf.find(Parent);
      if (J == BySelf.end()) break;
      // Seen starts with the item itself, so a folder that turns up among its own ancestors is
      // caught as well. Without this test a loop of parent links would never end.
      if (!Seen.insert(J->second).second || Chain.size() >= kMaxDepth) {
        Broken = true;
        break;
      }
      Chain.push_back(J->second);
      Parent = Found[J->second].Parent;
    }
    if (Broken) {
      const std::string Line = "The folders above \"" + Found[I].Item.FileName +
                               "\" form a loop or lie too deep; it is listed under its own name";
      Log(Line);
      RunLogAny(Line);
      Chain.clear();
    }
    std::string Path = Found[I].Item.FileName;
    // The chain runs from the inside out, so each name goes in front: "a.txt", then "sub/a.txt",
    // then "docs/sub/a.txt".
    for (const size_t J : Chain) Path = Found[J].Item.FileName + "/" + Path;
    Paths[I] = Path;
  }
  // Written back only after all paths are built. If a folder's name already held its path, the
  // items below it would get the upper folders twice.
  for (size_t I = 0; I < Found.size(); ++I) Found[I].Item.FileName = Paths[I];

  {
    auto& S = RunState();
    std::lock_guard<std::mutex> Lock(S.Lock);
    // Items that share a path overwrite each other here, so the last one in feed order is the one
    // the cache knows.
    for (const TListed& L : Found)
      StoreInCache(S, CachePath(JoinPath(CurrentFolder, L.Item.FileName, "/"), false), L.ResourceId, L.ContentUrl,
                   L.EditLink);
  }

  // Folder by folder, names in code-point order within each: a recursive
  // listing then holds each folder's items together.
  std::stable_sort(Found.begin(), Found.end(), [](const TListed& A, const TListed& B) {
    const std::string FA = FolderPart(A.Item.FileName), FB = FolderPart(B.Item.FileName);
    if (FA != FB) return FA < FB;
    return A.Item.FileName < B.Item.FileName;
  });
  Log("********* THE SORTED LISTING **********");
  for (const TListed& L : Found) Log(L.Item.FileName);
  Log("****************************");

  // Duplicate names: files of one folder under one name.
  std::vector<bool> Deleted(Found.size(), false);
  if (GetProfile()) {
    // Compares neighbours of the sorted list. Without CleanUp it only reports and returns the
    // names for the question; with CleanUp it deletes the older of two files, or the first of them
    // when the times are equal.
    const auto Pass = [&](bool CleanUp) {
      std::string Text;
      for (size_t I = 0; I + 1 < Found.size(); ++I) {
        TListed& A = Found[I];
        TListed& B = Found[I + 1];
        if (A.Item.ItemType != ditFile || B.Item.ItemType != ditFile || A.Item.FileName != B.Item.FileName ||
            Deleted[I] || Deleted[I + 1])
          continue;
        const std::string Line = std::string(CleanUp ? "DELETING DUPLICATE" : "DUPLICATE NAME:") + " " + A.Item.FileName;
        Log(Line);
        RunLogAny(Line);
        if (CleanUp) {
          const bool OlderIsA = A.Item.ModifiedDate <= B.Item.ModifiedDate;
          const size_t Older = OlderIsA ? I : I + 1;
          TListed& Keep = OlderIsA ? B : A;
          DeleteByResourceId(Found[Older].ResourceId, {});
          Deleted[Older] = true;
          auto& S = RunState();
          std::lock_guard<std::mutex> Lock(S.Lock);
          // Deleting an item drops the cached paths that carry its id, and this path may have been
          // one of them. Storing the kept item makes the path lead to it in either case. The lock
          // is taken only after DeleteByResourceId, which locks for itself.
          StoreInCache(S, CachePath(JoinPath(CurrentFolder, Keep.Item.FileName, "/"), false), Keep.ResourceId,
                       Keep.ContentUrl, Keep.EditLink);
        } else if (Text.size() < 10240) {
          Text += (Text.empty() ? "" : ", ") + A.Item.FileName;
        }
      }
      return Text;
    };
    bool CleanUp = false;
    bool Asked = false;
    {
      auto& S = RunState();
      std::lock_guard<std::mutex> Lock(S.Lock);
      CleanUp = S.GoogleCleanUpDuplicates;
      Asked = S.GoogleDuplicatesAsked;
    }
    const std::string Text = Pass(CleanUp);
    tSyncProfileRun* P = GetProfile();
    // With nobody to ask, the answer counts as "No" and is remembered, so the run's later listings
    // do not log the question again.
    if (!CleanUp && !Text.empty() && !Asked && !AnybodyMayBeAsked(P)) {
      LogUnaskedQuestion("Warning: duplicate names found on Google Docs. Should these duplicates be cleaned up?", "No");
      auto& S = RunState();
      std::lock_guard<std::mutex> Lock(S.Lock);
      S.GoogleDuplicatesAsked = true;
    } else if (IsMainThread() && !CleanUp && !Text.empty() && !P->Unattended && !Asked) {
      const bool Yes = UserDecision(
          Utf8ToWide("Warning: duplicate names found on Google Docs. Would you like to delete the extra/duplicate "
                     "files?\r\n\r\n" +
                     Text + "\r\n\r\nShould these (and possibly more) duplicates be cleaned up?"),
          false, false, true, 0);
      {
        auto& S = RunState();
        std::lock_guard<std::mutex> Lock(S.Lock);
        S.GoogleCleanUpDuplicates = Yes;
        S.GoogleDuplicatesAsked = true;
      }
      // A second pass over the same list, this time deleting. Later listings of the run read the
      // stored answer and clean up in their first pass.
      if (Yes) (void)Pass(true);
    }
  }
  // Comes last because it moves the items out of Found, which the steps above still read.
  for (size_t I = 0; I < Found.size(); ++I)
    if (!Deleted[I]) Listing->Items.push_back(std::move(Found[I].Item));
}
