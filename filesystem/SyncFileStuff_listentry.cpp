// The comparison list entry: attachment, names and paths, the comparisons the
// run engine asks, and the list's sort order.
#include "filesystem/SyncFileStuff_listentry.h"

#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_encodings.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_winapi.h"

namespace {

constexpr WideChar kMarker = 1;

WideString Wide(const std::string& S) {
  WideString Out;
  UTF8ToWideStr(S, Out);
  return Out;
}

std::string Utf8(const WideString& S) {
  std::string Out;
  WideToUTF8Var(S, Out, 0);
  return Out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Folder statistics

void TFolderStatistics::Add(TFolderStatistics& Dest, const TFolderStatistics& Source) {
  AddInt(Dest.FilesWithAction, Source.FilesWithAction);
  AddInt(Dest.FoldersWithAction, Source.FoldersWithAction);
  AddInt(Dest.CopiesLeftToRight, Source.CopiesLeftToRight);
  AddInt(Dest.CopiesRightToLeft, Source.CopiesRightToLeft);
  AddInt(Dest.Deletions, Source.Deletions);
  AddInt(Dest.Moves, Source.Moves);
  AddInt(Dest.OtherActions, Source.OtherActions);
  AddInt64(Dest.LeftBytes, Source.LeftBytes);
  AddInt64(Dest.RightBytes, Source.RightBytes);
  AddInt64(Dest.TotalBytes, Source.TotalBytes);
  AddInt64(Dest.BytesLeftToRight, Source.BytesLeftToRight);
  AddInt64(Dest.BytesRightToLeft, Source.BytesRightToLeft);
}

// ---------------------------------------------------------------------------
// Life cycle and attachment

void TFileListEntry::Assign(TFileListEntry& Dest, const TFileListEntry& Source) {
  if (&Dest == &Source) {
    Dest.Attachment = std::monostate{};
    return;
  }
  Dest.LeftTime = Source.LeftTime;
  Dest.RightTime = Source.RightTime;
  Dest.LeftSize = Source.LeftSize;
  Dest.RightSize = Source.RightSize;
  Dest.RightListedSize = Source.RightListedSize;
  Dest.Attachment = std::monostate{};
  Dest.LeftBaseFolder = Source.LeftBaseFolder;
  Dest.RightBaseFolder = Source.RightBaseFolder;
  Dest.Folder = Source.Folder;
  Dest.FileName = Source.FileName;
  Dest.StoredName = Source.StoredName;
  Dest.Remark = Source.Remark;
  Dest.DisplayNumber = Source.DisplayNumber;
  Dest.ActionNumber = Source.ActionNumber;
  Dest.ChainSequence = Source.ChainSequence;
  Dest.ChainId = Source.ChainId;
  Dest.ChainOther = Source.ChainOther;
  Dest.FolderLevel = Source.FolderLevel;
  Dest.ParentIndex = Source.ParentIndex;
  Dest.NameFlags = Source.NameFlags;
  Dest.NameFlags2 = Source.NameFlags2;
  Dest.LeftAttributes = Source.LeftAttributes;
  Dest.RightAttributes = Source.RightAttributes;
  Dest.LeftNodeValue = Source.LeftNodeValue;
  Dest.RightNodeValue = Source.RightNodeValue;
  Dest.StateFlags = Source.StateFlags;
  Dest.SplitZipParts = Source.SplitZipParts;
  Dest.Action = Source.Action;
  Dest.DefaultAction = Source.DefaultAction;
  Dest.PerformedAction = Source.PerformedAction;
  Dest.Marks = Source.Marks;
  Dest.ChainKind = Source.ChainKind;
  Dest.MoveRole = Source.MoveRole;
  Dest.LeftMD5 = Source.LeftMD5;
  Dest.RightMD5 = Source.RightMD5;
}

void TFileListEntry::CreateFolderStatistics() {
  if (auto* Block = std::get_if<std::unique_ptr<TFolderStatistics>>(&Attachment); Block && *Block) {
    (*Block)->Init();
    return;
  }
  Attachment = std::make_unique<TFolderStatistics>();
}

TFolderStatistics* TFileListEntry::GetFolderStatistics() const {
  if (!LeftIsFolder()) return nullptr;
  const auto* Block = std::get_if<std::unique_ptr<TFolderStatistics>>(&Attachment);
  return Block ? Block->get() : nullptr;
}

TElWideStrings* TFileListEntry::GetFileDetails() const {
  if (LeftIsFolder()) return nullptr;
  const auto* List = std::get_if<std::unique_ptr<TElWideStrings>>(&Attachment);
  return List ? List->get() : nullptr;
}

void TFileListEntry::SetFileDetails(std::unique_ptr<TElWideStrings> List) {
  if (List)
    Attachment = std::move(List);
  else
    Attachment = std::monostate{};
}

// ---------------------------------------------------------------------------
// Paths and names

WideString TFileListEntry::GetBaseFolder() const { return Wide(LeftBaseFolder); }
WideString TFileListEntry::GetOtherBaseFolder() const { return Wide(RightBaseFolder); }
WideString TFileListEntry::GetFolder() const { return Wide(Folder); }
WideString TFileListEntry::GetRemark() const { return Wide(Remark); }

WideString TFileListEntry::GetFileName(bool Raw) const {
  WideString Name = Wide(FileName);
  if (!Raw && (NameFlags & nfMarkerPrefix) && Name.size() > 1 && Name.front() == kMarker) Name.erase(0, 1);
  return Name;
}

std::string TFileListEntry::GetFileNameAnsi(bool Raw) const {
  std::string Name = FileName;
  // The same rule as the wide form: only the marker itself is removed, and a
  // name that is nothing but the marker stays.
  if (!Raw && (NameFlags & nfMarkerPrefix) && Name.size() > 1 && Name.front() == '\x01') Name.erase(0, 1);
  return Name;
}

void TFileListEntry::SetFileName(const WideString& Name) { FileName = Utf8(Name); }

void TFileListEntry::SetNamesFromDirEntry(const DirType& Dir, bool WithStoredName) {
  FileName = Utf8(Dir.Name);
  if (WithStoredName) StoredName = Utf8(Dir.StoredName);
}

void TFileListEntry::SetStoredName(const WideString& Name, bool Raw) {
  if (Raw || Name.find(u'/') == WideString::npos)
    StoredName = Utf8(Name);
  else
    StoredName = Utf8(ExtractFileNameW(Name));
}

WideString TFileListEntry::GetStoredName() const {
  if (!StoredName.empty()) return Wide(StoredName);
  return EncodeStoredFileName(GetFileName(false), NameFlags, NameFlags2, RightTime, u'/', LeftSize, RightSize,
                              ChainId, ChainSequence, ChainOther, ChainKind, 0);
}

WideString TFileListEntry::GetRelativePathName(bool Normalized) const {
  if (Normalized) return NormalizePathW(GetFolder() + u"/" + GetFileName(false), u' ');
  return JoinPathW(GetFolder(), GetFileName(false), u"/");
}

WideString TFileListEntry::GetOtherFolderPath(bool BaseOnly) const {
  if (BaseOnly) return GetOtherBaseFolder();
  return NormalizePathW(GetOtherBaseFolder() + u"/" + GetFolder(), u' ');
}

WideString TFileListEntry::GetDisplayPath(const WideString& LeftBase, const WideString& RightBase) const {
  const WideString Name = GetFileName(false);
  const bool Parent = (Folder.empty() && FileName == "..") || Folder == "\\.." || Folder.compare(0, 4, "\\..\\") == 0;
  if (Parent) {
    const WideString Tail = u"/" + GetFolder() + u"/" + Name;
    WideString Text = NormalizePathW(LeftBase + Tail, u' ') + u"   (" + NormalizePathW(RightBase + Tail, u' ') + u")";
    if (WideUpperCase(Text.substr(0, 7)) == u"HTTP:/ ") Text = NormalizePathW(RightBase + Tail, u'/');
    return Text;
  }
  if (Folder.empty()) return Name;
  const WideString F = GetFolder();
  return (F.front() == u'/' ? F.substr(1) : F) + u"/" + Name;
}

void TFileListEntry::CalcFolderLevel() {
  if (Folder == "/") Folder.clear();
  if (Folder.empty()) {
    FolderLevel = 0;
    return;
  }
  const size_t FirstSlash = Folder.find('/');
  if (FirstSlash != std::string::npos && FirstSlash > 0) Folder.insert(0, "/");
  FolderLevel = CountPathDelimitersW(GetFolder());
}

// ---------------------------------------------------------------------------
// Comparisons

bool TFileListEntry::IncompleteNameDiffers() const {
  if (!(NameFlags2 & kNameFlag2Partial)) return false;
  const WideString Incomplete = MakeIncompleteFileName(GetFileName(false), LeftTime, LeftSize);
  return WideUpperCase(Incomplete) != WideUpperCase(GetStoredName());
}

bool TFileListEntry::HasPackagedAlternates() const {
  if (ChainId > 0) return true;
  if (RightIsFolder()) return false;
  const TElWideStrings* List = GetFileDetails();
  if (!List) return false;
  for (int32_t I = 0; I < List->Count(); ++I) {
    DirType Probe;  // released on every way out
    bool TooSmallPart = false;
    (void)Probe.InitForPath(List->Get(I), TooSmallPart, false, true, false);
    if (Probe.ChainId != 0) return true;
  }
  return false;
}

void TFileListEntry::MirrorKnownSide() {
  if (LeftDataPresent() && !RightDataPresent()) {
    RightTime = LeftTime;
    RightSize = LeftSize;
    SetRightDataPresent(true);
    SetExistsRight(true);
    SetRightIsFolder(LeftIsFolder());
  } else if (RightDataPresent() && !LeftDataPresent()) {
    LeftTime = RightTime;
    LeftSize = RightSize;
    SetLeftDataPresent(true);
    SetExistsLeft(true);
    SetLeftIsFolder(RightIsFolder());
  }
}

// ---------------------------------------------------------------------------
// Sort order

namespace {

// The key of an entry in a folder other than its partner's: folder without its
// leading "/", "/", the character 0 for a file, the raw name; "/" then
// becomes the character 2.
WideString PathKey(const TFileListEntry& E) {
  WideString Key;
  if (!E.Folder.empty()) {
    const WideString F = E.GetFolder();
    Key = (F.front() == u'/' ? F.substr(1) : F) + u"/";
  }
  if (!E.LeftIsFolder()) Key.push_back(u'\0');
  Key += E.GetFileName(true);
  for (WideChar& C : Key)
    if (C == u'/') C = 2;
  return Key;
}

}  // namespace

int32_t CompareListEntriesByPath(const TFileListEntry& A, const TFileListEntry& B) {
  WideString KeyA, KeyB;
  if (A.Folder == B.Folder) {
    if (A.LeftIsFolder() != B.LeftIsFolder()) return A.LeftIsFolder() ? 1 : -1;
    KeyA = A.GetFileName(true);
    KeyB = B.GetFileName(true);
  } else {
    KeyA = PathKey(A);
    KeyB = PathKey(B);
  }
  int32_t Result = CompareTextW(KeyA, KeyB);
  if (Result == 0) Result = CompareWideStr(KeyA, KeyB);
  // Both passes stop at the character 0 of a file's key; keys that agree up
  // to it (folders "/a" and "a") are still told apart by their whole text.
  if (Result == 0) Result = CompareWideOrdinal(KeyA, KeyB);
  return Result;
}
