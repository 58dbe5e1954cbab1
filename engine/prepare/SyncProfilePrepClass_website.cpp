// Web-site sides: rows the site's index pages did not link are taken as
// present on the site when the other side holds them (AssumeLeftWebItem,
// AssumeRightWebItem), and asked of the server once the traversal is done
// (ProcessRowsAddedLate). Relies on TWebSiteSide of the remote traverser.
#include <exception>
#include <string>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncWebSiteSide.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"

namespace {

// The site's side of a traverser, through any wrappers; nullptr when it has
// none.
TWebSiteSide* WebSideOf(tNxFolderTraverse* T) {
  return dynamic_cast<TWebSiteSide*>(tSyncProfilePrep::GetFTPTraverser(T));
}

// The name of the site's own folder pages stored locally: never assumed.
constexpr const char* kIndexPageName = "$index.html";

}  // namespace

bool tSyncProfilePrep::IsWebSiteTraverser(tNxFolderTraverse* T) {
  const TWebSiteSide* Side = WebSideOf(T);
  return Side && Side->IsWebSiteListing();
}

// The web site is on side SiteRight (false: left) and Row came from the
// other side's listing.
namespace {
struct TWebRowSide {
  TFileListEntry& Row;
  bool Right;
  void SetPresent() {
    if (Right) {
      Row.SetExistsRight(true);
      Row.SetRightDataPresent(true);
    } else {
      Row.SetExistsLeft(true);
      Row.SetLeftDataPresent(true);
    }
  }
};
}  // namespace

static void AssumeWebItem(tSyncProfilePrep& P, TFileListEntry& Row, bool SiteRight) {
  if (!P.HTMLAssumeLocalFilesExist) return;
  if (Row.GetFileNameAnsi(false) == kIndexPageName) return;
  TWebRowSide Site{Row, SiteRight};
  if (P.HTMLPreferLocalCopy) {
    Site.SetPresent();
    if (SiteRight) {
      Row.RightTime = Row.LeftTime;
      Row.RightSize = Row.LeftSize;
      Row.RightAttributes = Row.LeftAttributes;
      Row.SetRightIsFolder(Row.LeftIsFolder());
    } else {
      Row.LeftTime = Row.RightTime;
      Row.LeftSize = Row.RightSize;
      Row.LeftAttributes = Row.RightAttributes;
      Row.SetLeftIsFolder(Row.RightIsFolder());
    }
    Row.Action = Row.DefaultAction = cmNot;
    Row.NameFlags2 |= tSyncProfilePrep::kAssumedWebRow;
    ++P.RowsAddedLate;
    return;
  }
  if (P.GetCancelFlagPtr()->load() != 0) return;
  TWebSiteSide* Side = WebSideOf(SiteRight ? P.RightTraverser.get() : P.LeftTraverser.get());
  if (!Side) return;
  int64_t& Size = SiteRight ? Row.RightSize : Row.LeftSize;
  const bool OtherIsFolder = SiteRight ? Row.LeftIsFolder() : Row.RightIsFolder();
  double When = 0;
  if (!Side->QueryWebItem(Row.GetFileName(false), Size, OtherIsFolder, When)) return;
  Row.Action = Row.DefaultAction = cmNot;
  Site.SetPresent();
  (SiteRight ? Row.RightTime : Row.LeftTime) = DateTimeToUTCFileTime(When);
}

void tSyncProfilePrep::AssumeLeftWebItem(TFileListEntry& Row) { AssumeWebItem(*this, Row, false); }
void tSyncProfilePrep::AssumeRightWebItem(TFileListEntry& Row) { AssumeWebItem(*this, Row, true); }

void tSyncProfilePrep::ProcessRowsAddedLate() {
  WriteRunLogLine("\r\n\r\n---- PROCESSING OF FILES ADDED LATE ----\r\n");
  if (IsMainThread()) SetListCancelCaption(u"Skip Rest");
  while (RowsAddedLate > 0) {
    bool Found = false;
    for (size_t I = 0; I < CompareList->size(); ++I) {
      TFileListEntry& Row = *(*CompareList)[I];
      if ((Row.NameFlags2 & kAssumedWebRow) == 0) continue;
      --RowsAddedLate;
      Found = true;
      Row.NameFlags2 &= ~kAssumedWebRow;
      if (CheckCanceled(true, true)) return;
      if (WebQueriesSkipped()) return;
      const bool Folder = Row.LeftIsFolder() || Row.RightIsFolder();
      if (!Folder && !ParseAllWebPages()) continue;
      if (LeftIsHttpIndex) QueryAssumedWebItem(LeftTraverser.get(), Row);
      if (RightIsHttpIndex) QueryAssumedWebItem(RightTraverser.get(), Row);
    }
    if (!Found) break;
  }
}

void tSyncProfilePrep::QueryAssumedWebItem(tNxFolderTraverse* Traverser, TFileListEntry& Row) {
  if (!IsFTPTraverser(Traverser)) return;
  tNxFolderTraverse* Remote = GetFTPTraverser(Traverser);
  TWebSiteSide* Side = dynamic_cast<TWebSiteSide*>(Remote);
  const bool Folder = Row.LeftIsFolder() || Row.RightIsFolder();
  const WideString RelFolder = Row.GetFolder();
  const WideString Name = Row.GetFileName(false);
  try {
    const WideString Base = Side ? Side->WebSiteBase() : WideString();
    const WideString Path =
        NormalizePathW(Folder ? Base + u"/" + RelFolder + u"/" + Name : Base + u"/" + RelFolder, u'/');
    (void)Remote->ChDir(Path);
    int64_t Size = -1;
    double When = 0;
    if (Side) (void)Side->QueryWebItem(Folder ? WideString() : Name, Size, false, When);
  } catch (const std::exception& E) {
    WriteRunLogLine(std::string("ERROR ") + E.what() + " for " +
                    WideToUtf8(NormalizePathW(RelFolder + u"/" + Name)));
  }
}
