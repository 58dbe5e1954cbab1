// The comparison list entry: attachment, names and paths, the comparisons the
// run engine asks, and the list's sort order.
#include "filesystem/SyncFileStuff_listentry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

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

// Names are bytes: a name that is not valid UTF-8 comes back as the same
// bytes (the lossless form of the wide layer), never as U+FFFD.
WideString Wide(std::string_view S) {
  WideString Out;
  Utf8ToWideInto(S.data(), S.size(), Out);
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
// Shared folder texts

// The texts a row shares with the rows of its list: immutable once made,
// reference-counted (atomic: rows of one list may be freed on another thread
// than the one that made them).
struct TFileListEntry::TPlace {
  std::atomic<uint32_t> Refs{1};
  std::shared_ptr<const std::string> LeftBase, RightBase;  // shared by the places of one list
  std::string Folder;

  bool Holds(std::string_view L, std::string_view R, std::string_view F) const {
    return *LeftBase == L && *RightBase == R && Folder == F;
  }
};

namespace {

const std::string kEmptyText;
const TMD5 kEmptyDigest;

}  // namespace

// Reference counting of the shared places, and finding one to share.
class TFileListPlaces {
 public:
  using TPlace = TFileListEntry::TPlace;

  static void Acquire(TPlace* P) {
    if (P) P->Refs.fetch_add(1, std::memory_order_relaxed);
  }

  static void Release(TPlace* P) {
    if (P && P->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete P;
  }

  // A place holding the three texts, with one reference for the caller:
  // Current or one of the thread's recent places when it holds them, else a
  // new one that shares the base folders it can. nullptr when all three are
  // empty.
  static TPlace* For(const TPlace* Current, std::string_view L, std::string_view R, std::string_view F) {
    if (L.empty() && R.empty() && F.empty()) return nullptr;
    if (Current && Current->Holds(L, R, F)) {
      Acquire(const_cast<TPlace*>(Current));
      return const_cast<TPlace*>(Current);
    }
    TPlace** Recent = Recent_.Places;
    for (size_t I = 0; I < kRecent; ++I) {
      if (TPlace* P = Recent[I]; P && P->Holds(L, R, F)) {
        std::rotate(Recent, Recent + I, Recent + I + 1);  // most recent first
        Acquire(P);
        return P;
      }
    }
    auto* P = new TPlace;
    P->LeftBase = SharedBase(L, Current, true);
    P->RightBase = SharedBase(R, Current, false);
    P->Folder.assign(F);
    Acquire(P);
    Release(Recent[kRecent - 1]);
    std::rotate(Recent, Recent + kRecent - 1, Recent + kRecent);
    Recent[0] = P;
    return P;
  }

 private:
  // The places this thread made or found last, most recent first: a list is
  // built row after row with the same few texts (a row gets its base folders,
  // then its folder), so most rows find theirs here. Each holds a reference.
  static constexpr size_t kRecent = 4;
  struct TRecent {
    TPlace* Places[kRecent] = {};
    ~TRecent() {
      for (TPlace* P : Places) Release(P);
    }
  };
  static thread_local TRecent Recent_;

  static std::shared_ptr<const std::string> SharedBase(std::string_view Text, const TPlace* Current, bool Left) {
    if (Current) {
      const auto& Base = Left ? Current->LeftBase : Current->RightBase;
      if (*Base == Text) return Base;
    }
    for (const TPlace* P : Recent_.Places) {
      if (!P) continue;
      const auto& Base = Left ? P->LeftBase : P->RightBase;
      if (*Base == Text) return Base;
    }
    return std::make_shared<const std::string>(Text);
  }
};

thread_local TFileListPlaces::TRecent TFileListPlaces::Recent_;

// ---------------------------------------------------------------------------
// The rarely used part

struct TFileListEntry::TRare {
  std::string StoredName;
  std::string Remark;
  TMD5 LeftMD5;
  TMD5 RightMD5;
  TAttachment Attachment;
  std::string Name;  // the file name, while it is longer than the row's room

  bool Empty() const {
    return StoredName.empty() && Remark.empty() && LeftMD5.empty() && RightMD5.empty() &&
           std::holds_alternative<std::monostate>(Attachment) && Name.empty();
  }
};

std::string_view TFileListEntry::OutsideName() const { return Rare_->Name; }

size_t TFileListEntry::OwnBytes() const {
  // Each allocation costs the allocator's header (16 bytes) besides itself.
  size_t Bytes = sizeof(TFileListEntry) + NameRoom_ + 16;
  if (Rare_)
    Bytes += sizeof(TRare) + Rare_->StoredName.capacity() + Rare_->Remark.capacity() + Rare_->Name.capacity() + 16;
  return Bytes;
}

TFileListEntry::TRare& TFileListEntry::Rare() {
  if (!Rare_) Rare_ = std::make_unique<TRare>();
  return *Rare_;
}

void TFileListEntry::ReleaseRareIfEmpty() {
  if (Rare_ && Rare_->Empty()) Rare_.reset();
}

// ---------------------------------------------------------------------------
// Life cycle

TFileListEntry* TFileListEntry::New(std::string_view FileName, size_t NameRoom) {
  NameRoom = std::max(NameRoom, FileName.size());
  if (NameRoom >= (size_t{1} << 30)) NameRoom = 0;  // a name that long is kept outside the row
  void* Memory = ::operator new(sizeof(TFileListEntry) + NameRoom);
  auto* Row = ::new (Memory) TFileListEntry;
  Row->NameRoom_ = static_cast<uint32_t>(NameRoom);
  Row->SetFileNameAnsi(FileName);
  return Row;
}

TFileListEntry* TFileListEntry::Renew(TFileListEntry* Spare, size_t NameRoom) {
  if (Spare == nullptr || NameRoom > Spare->NameRoom_) {
    delete Spare;
    return New(std::string_view(), NameRoom);
  }
  const uint32_t Room = Spare->NameRoom_;
  Spare->~TFileListEntry();
  auto* Row = ::new (static_cast<void*>(Spare)) TFileListEntry;
  Row->NameRoom_ = Room;
  Row->SetFileNameAnsi(std::string_view());
  return Row;
}

TFileListEntry::TFileListEntry() = default;

TFileListEntry::TFileListEntry(TFileListEntry&& Other) { *this = std::move(Other); }

TFileListEntry& TFileListEntry::operator=(TFileListEntry&& Other) {
  if (this == &Other) return *this;
  StoredNameIsName_ = 0;
  ReleaseName();
  TFileListPlaces::Release(Place_);
  Place_ = std::exchange(Other.Place_, nullptr);
  // Each row keeps its own name room: the rarely used texts move over with
  // a name kept outside Other's row; a name in Other's room is copied, into
  // this row's room where it fits.
  Rare_ = std::move(Other.Rare_);
  NameOutside_ = Other.NameOutside_;
  Other.NameOutside_ = 0;
  const uint32_t Length = std::exchange(Other.NameLength_, 0);
  if (NameOutside_) {
    NameLength_ = Length;
    if (Length <= NameRoom_) SetFileNameAnsi(std::string(Rare_->Name));
  } else {
    SetFileNameAnsi(std::string_view(Other.InlineName(), Length));
  }
  StoredNameIsName_ = Other.StoredNameIsName_;
  Other.StoredNameIsName_ = 0;
  LeftTime = Other.LeftTime;
  RightTime = Other.RightTime;
  LeftSize = Other.LeftSize;
  RightSize = Other.RightSize;
  RightListedSize = Other.RightListedSize;
  DisplayNumber = Other.DisplayNumber;
  ActionNumber = Other.ActionNumber;
  ChainSequence = Other.ChainSequence;
  ChainId = Other.ChainId;
  ChainOther = Other.ChainOther;
  FolderLevel = Other.FolderLevel;
  ParentIndex = Other.ParentIndex;
  NameFlags = Other.NameFlags;
  NameFlags2 = Other.NameFlags2;
  LeftAttributes = Other.LeftAttributes;
  RightAttributes = Other.RightAttributes;
  LeftNodeValue = Other.LeftNodeValue;
  RightNodeValue = Other.RightNodeValue;
  LeftAccess = Other.LeftAccess;
  RightAccess = Other.RightAccess;
  StateFlags = Other.StateFlags;
  SplitZipParts = Other.SplitZipParts;
  Action = Other.Action;
  DefaultAction = Other.DefaultAction;
  PerformedAction = Other.PerformedAction;
  Marks = Other.Marks;
  ChainKind = Other.ChainKind;
  MoveRole = Other.MoveRole;
  return *this;
}

TFileListEntry::~TFileListEntry() {
  ReleaseName();
  TFileListPlaces::Release(Place_);
}

void TFileListEntry::ReleaseName() {
  if (NameOutside_) {
    Rare_->Name = std::string();
    NameOutside_ = 0;
    ReleaseRareIfEmpty();
  }
  NameLength_ = 0;
}

void TFileListEntry::Assign(TFileListEntry& Dest, const TFileListEntry& Source) {
  if (&Dest == &Source) {
    if (Dest.Rare_) Dest.Rare_->Attachment = std::monostate{};
    Dest.ReleaseRareIfEmpty();
    return;
  }
  Dest.LeftTime = Source.LeftTime;
  Dest.RightTime = Source.RightTime;
  Dest.LeftSize = Source.LeftSize;
  Dest.RightSize = Source.RightSize;
  Dest.RightListedSize = Source.RightListedSize;
  TFileListPlaces::Acquire(Source.Place_);
  TFileListPlaces::Release(Dest.Place_);
  Dest.Place_ = Source.Place_;
  Dest.StoredNameIsName_ = 0;
  Dest.NameOutside_ = 0;
  Dest.NameLength_ = 0;
  Dest.Rare_.reset();
  if (Source.Rare_) {
    // Texts and digests are copied; the attachment never is.
    TRare Copy;
    Copy.StoredName = Source.Rare_->StoredName;
    Copy.Remark = Source.Rare_->Remark;
    Copy.LeftMD5 = Source.Rare_->LeftMD5;
    Copy.RightMD5 = Source.Rare_->RightMD5;
    if (!Copy.Empty()) Dest.Rare_ = std::make_unique<TRare>(std::move(Copy));
  }
  Dest.SetFileNameAnsi(Source.GetFileNameRaw());
  Dest.StoredNameIsName_ = Source.StoredNameIsName_;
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
  Dest.LeftAccess = Source.LeftAccess;
  Dest.RightAccess = Source.RightAccess;
  Dest.StateFlags = Source.StateFlags;
  Dest.SplitZipParts = Source.SplitZipParts;
  Dest.Action = Source.Action;
  Dest.DefaultAction = Source.DefaultAction;
  Dest.PerformedAction = Source.PerformedAction;
  Dest.Marks = Source.Marks;
  Dest.ChainKind = Source.ChainKind;
  Dest.MoveRole = Source.MoveRole;
}

// ---------------------------------------------------------------------------
// Attachment

void TFileListEntry::CreateFolderStatistics() {
  TAttachment& Attachment = Rare().Attachment;
  if (auto* Block = std::get_if<std::unique_ptr<TFolderStatistics>>(&Attachment); Block && *Block) {
    (*Block)->Init();
    return;
  }
  Attachment = std::make_unique<TFolderStatistics>();
}

TFolderStatistics* TFileListEntry::GetFolderStatistics() const {
  if (!LeftIsFolder() || !Rare_) return nullptr;
  const auto* Block = std::get_if<std::unique_ptr<TFolderStatistics>>(&Rare_->Attachment);
  return Block ? Block->get() : nullptr;
}

TElWideStrings* TFileListEntry::GetFileDetails() const {
  if (LeftIsFolder() || !Rare_) return nullptr;
  const auto* List = std::get_if<std::unique_ptr<TElWideStrings>>(&Rare_->Attachment);
  return List ? List->get() : nullptr;
}

void TFileListEntry::SetFileDetails(std::unique_ptr<TElWideStrings> List) {
  if (List) {
    Rare().Attachment = std::move(List);
  } else if (Rare_) {
    Rare_->Attachment = std::monostate{};
    ReleaseRareIfEmpty();
  }
}

bool TFileListEntry::HasAttachment() const {
  return Rare_ && !std::holds_alternative<std::monostate>(Rare_->Attachment);
}

// ---------------------------------------------------------------------------
// Texts as stored

const std::string& TFileListEntry::GetBaseFolderAnsi() const { return Place_ ? *Place_->LeftBase : kEmptyText; }
const std::string& TFileListEntry::GetOtherBaseFolderAnsi() const {
  return Place_ ? *Place_->RightBase : kEmptyText;
}
const std::string& TFileListEntry::GetFolderAnsi() const { return Place_ ? Place_->Folder : kEmptyText; }

void TFileListEntry::SetBaseFolders(std::string_view LeftBase, std::string_view RightBase) {
  TPlace* P = TFileListPlaces::For(Place_, LeftBase, RightBase, GetFolderAnsi());
  TFileListPlaces::Release(Place_);
  Place_ = P;
}

void TFileListEntry::SetFolderAnsi(std::string_view Folder) {
  TPlace* P = TFileListPlaces::For(Place_, GetBaseFolderAnsi(), GetOtherBaseFolderAnsi(), Folder);
  TFileListPlaces::Release(Place_);
  Place_ = P;
}

void TFileListEntry::SetPlace(std::string_view LeftBase, std::string_view RightBase, std::string_view Folder) {
  TPlace* P = TFileListPlaces::For(Place_, LeftBase, RightBase, Folder);
  TFileListPlaces::Release(Place_);
  Place_ = P;
}

void TFileListEntry::SetFileNameAnsi(std::string_view Name) {
  // A stored name kept as the mark keeps the old text.
  if (StoredNameIsName_ && Name != GetFileNameRaw()) {
    Rare().StoredName.assign(GetFileNameRaw());
    StoredNameIsName_ = 0;
  }
  // Into the row's own room when it fits, else with the rarely used texts;
  // Name may be the current text (either copy allows for that).
  if (Name.size() <= NameRoom_) {
    if (!Name.empty()) std::memmove(InlineName(), Name.data(), Name.size());
    NameLength_ = static_cast<uint32_t>(Name.size());
    if (NameOutside_) {
      Rare_->Name = std::string();
      NameOutside_ = 0;
      ReleaseRareIfEmpty();
    }
    return;
  }
  Rare().Name.assign(Name.data(), Name.size());
  NameOutside_ = 1;
  NameLength_ = static_cast<uint32_t>(Name.size());
}

std::string TFileListEntry::GetStoredNameAnsi() const {
  if (StoredNameIsName_) return std::string(GetFileNameRaw());
  return Rare_ ? Rare_->StoredName : std::string();
}
const std::string& TFileListEntry::GetRemarkAnsi() const { return Rare_ ? Rare_->Remark : kEmptyText; }

void TFileListEntry::SetRemarkAnsi(std::string_view Remark) {
  if (Remark.empty() && !Rare_) return;
  Rare().Remark.assign(Remark);
  ReleaseRareIfEmpty();
}

void TFileListEntry::SetRemark(const WideString& Remark) { SetRemarkAnsi(Utf8(Remark)); }

const TMD5& TFileListEntry::GetLeftMD5() const { return Rare_ ? Rare_->LeftMD5 : kEmptyDigest; }
const TMD5& TFileListEntry::GetRightMD5() const { return Rare_ ? Rare_->RightMD5 : kEmptyDigest; }

void TFileListEntry::SetLeftMD5(TMD5 Digest) {
  if (Digest.empty() && !Rare_) return;
  Rare().LeftMD5 = std::move(Digest);
  ReleaseRareIfEmpty();
}

void TFileListEntry::SetRightMD5(TMD5 Digest) {
  if (Digest.empty() && !Rare_) return;
  Rare().RightMD5 = std::move(Digest);
  ReleaseRareIfEmpty();
}

// ---------------------------------------------------------------------------
// Paths and names

WideString TFileListEntry::GetBaseFolder() const { return Wide(GetBaseFolderAnsi()); }
WideString TFileListEntry::GetOtherBaseFolder() const { return Wide(GetOtherBaseFolderAnsi()); }
WideString TFileListEntry::GetFolder() const { return Wide(GetFolderAnsi()); }
WideString TFileListEntry::GetRemark() const { return Wide(GetRemarkAnsi()); }

WideString TFileListEntry::GetFileName(bool Raw) const {
  WideString Name = Wide(GetFileNameRaw());
  if (!Raw && (NameFlags & nfMarkerPrefix) && Name.size() > 1 && Name.front() == kMarker) Name.erase(0, 1);
  return Name;
}

std::string TFileListEntry::GetFileNameAnsi(bool Raw) const {
  std::string Name(GetFileNameRaw());
  // The same rule as the wide form: only the marker itself is removed, and a
  // name that is nothing but the marker stays.
  if (!Raw && (NameFlags & nfMarkerPrefix) && Name.size() > 1 && Name.front() == '\x01') Name.erase(0, 1);
  return Name;
}

void TFileListEntry::SetFileName(const WideString& Name) { SetFileNameAnsi(Utf8(Name)); }

void TFileListEntry::SetNamesFromDirEntry(const DirType& Dir, bool WithStoredName) {
  SetFileNameAnsi(Utf8(Dir.Name));
  if (WithStoredName) SetStoredNameAnsi(Utf8(Dir.StoredName));
}

void TFileListEntry::SetStoredNameAnsi(std::string_view Name) {
  if (!Name.empty() && Name == GetFileNameRaw()) {
    if (Rare_ && !Rare_->StoredName.empty()) {
      Rare_->StoredName.clear();
      ReleaseRareIfEmpty();
    }
    StoredNameIsName_ = 1;
    return;
  }
  StoredNameIsName_ = 0;
  if (Name.empty() && !Rare_) return;
  Rare().StoredName.assign(Name);
  ReleaseRareIfEmpty();
}

void TFileListEntry::SetStoredName(const WideString& Name, bool Raw) {
  if (Raw || Name.find(u'/') == WideString::npos)
    SetStoredNameAnsi(Utf8(Name));
  else
    SetStoredNameAnsi(Utf8(ExtractFileNameW(Name)));
}

WideString TFileListEntry::GetStoredName() const {
  if (!GetStoredNameAnsi().empty()) return Wide(GetStoredNameAnsi());
  return EncodeStoredFileName(GetFileName(false), NameFlags, NameFlags2, RightTime, u'/', LeftSize, RightSize,
                              ChainId, ChainSequence, ChainOther, ChainKind, 0);
}

WideString TFileListEntry::GetRightFileName() const {
  if ((NameFlags2 & nf2TextsRemoved) != 0) {
    const std::string Stored = GetStoredNameAnsi();
    if (!Stored.empty()) return Wide(Stored);
  }
  return GetFileName(false);
}

WideString TFileListEntry::GetRelativePathName(bool Normalized) const {
  if (Normalized) return NormalizePathW(GetFolder() + u"/" + GetFileName(false), u' ');
  return JoinPathW(GetFolder(), GetFileName(false), u"/");
}

WideString TFileListEntry::GetOtherFolderPath(bool BaseOnly) const {
  if (BaseOnly) return GetOtherBaseFolder();
  return NormalizePathW(JoinWithSlashW(GetOtherBaseFolder(), GetFolder()), u' ');
}

WideString TFileListEntry::GetDisplayPath(const WideString& LeftBase, const WideString& RightBase) const {
  const WideString Name = GetFileName(false);
  const std::string& Folder = GetFolderAnsi();
  const bool Parent =
      (Folder.empty() && GetFileNameRaw() == "..") || Folder == "\\.." || Folder.compare(0, 4, "\\..\\") == 0;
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
  const std::string& Folder = GetFolderAnsi();
  if (Folder == "/") SetFolderAnsi("");
  if (GetFolderAnsi().empty()) {
    FolderLevel = 0;
    return;
  }
  const size_t FirstSlash = GetFolderAnsi().find('/');
  if (FirstSlash != std::string::npos && FirstSlash > 0) SetFolderAnsi("/" + GetFolderAnsi());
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
  if (!E.GetFolderAnsi().empty()) {
    const WideString F = E.GetFolder();
    Key = (F.front() == u'/' ? F.substr(1) : F) + u"/";
  }
  if (!E.LeftIsFolder()) Key.push_back(u'\0');
  Key += E.GetFileName(true);
  for (WideChar& C : Key)
    if (C == u'/') C = 2;
  return Key;
}

// Keys in ASCII are their own UTF-16 units: the same three passes then walk
// the stored bytes without converting or allocating.
bool IsAsciiText(std::string_view S) {
  for (const char C : S)
    if (static_cast<unsigned char>(C) >= 0x80) return false;
  return true;
}

// PathKey in bytes, into Buf (kAsciiKeyMax bytes); false when a part is not
// ASCII or the key does not fit.
constexpr size_t kAsciiKeyMax = 1024;
bool AsciiPathKey(const TFileListEntry& E, char* Buf, size_t& Len) {
  const std::string& F = E.GetFolderAnsi();
  const std::string_view Name = E.GetFileNameRaw();
  if (F.size() + Name.size() + 2 > kAsciiKeyMax || !IsAsciiText(F) || !IsAsciiText(Name)) return false;
  Len = 0;
  if (!F.empty()) {
    const size_t From = F.front() == '/' ? 1 : 0;
    std::memcpy(Buf, F.data() + From, F.size() - From);
    Len = F.size() - From;
    Buf[Len++] = '/';
  }
  if (!E.LeftIsFolder()) Buf[Len++] = '\0';
  if (!Name.empty()) std::memcpy(Buf + Len, Name.data(), Name.size());
  Len += Name.size();
  for (size_t I = 0; I < Len; ++I)
    if (Buf[I] == '/') Buf[I] = 2;
  return true;
}

// CompareWalk of the wide comparisons over byte keys.
template <typename CharCompare>
int32_t CompareAsciiWalk(std::string_view A, std::string_view B, CharCompare Cmp) {
  auto Sign = [](int64_t V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); };
  if (A.empty() || B.empty()) return Sign(static_cast<int64_t>(A.size()) - static_cast<int64_t>(B.size()));
  for (size_t I = 0;; ++I) {
    const WideChar CA = I < A.size() ? static_cast<unsigned char>(A[I]) : 0;
    const WideChar CB = I < B.size() ? static_cast<unsigned char>(B[I]) : 0;
    if (CA == 0 || CB == 0) return Sign(static_cast<int64_t>(CA) - CB);
    if (CA != CB) {
      const int32_t R = Cmp(CA, CB);
      if (R != 0) return R;
    }
  }
}

int32_t CompareAsciiKeys(std::string_view A, std::string_view B) {
  int32_t Result = CompareAsciiWalk(A, B, CompareWideCharNoCase);
  if (Result == 0) Result = CompareAsciiWalk(A, B, [](WideChar X, WideChar Y) { return X < Y ? -1 : 1; });
  if (Result == 0) {
    const int R = A.compare(B);
    Result = R < 0 ? -1 : (R > 0 ? 1 : 0);
  }
  return Result;
}

}  // namespace

int32_t CompareListEntriesByPath(const TFileListEntry& A, const TFileListEntry& B) {
  const bool SameFolder = &A.GetFolderAnsi() == &B.GetFolderAnsi() || A.GetFolderAnsi() == B.GetFolderAnsi();
  if (SameFolder) {
    if (A.LeftIsFolder() != B.LeftIsFolder()) return A.LeftIsFolder() ? 1 : -1;
    if (IsAsciiText(A.GetFileNameRaw()) && IsAsciiText(B.GetFileNameRaw()))
      return CompareAsciiKeys(A.GetFileNameRaw(), B.GetFileNameRaw());
  } else {
    char BufA[kAsciiKeyMax], BufB[kAsciiKeyMax];
    size_t LenA = 0, LenB = 0;
    if (AsciiPathKey(A, BufA, LenA) && AsciiPathKey(B, BufB, LenB))
      return CompareAsciiKeys(std::string_view(BufA, LenA), std::string_view(BufB, LenB));
  }
  WideString KeyA, KeyB;
  if (SameFolder) {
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
