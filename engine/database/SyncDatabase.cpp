// The database unit's small pieces: log switches, short-string cutting, the
// default database folder, the side base paths and the entry-count text.
#include "engine/database/SyncDatabase.h"

#include <stdexcept>

#include "engine/profile/SyncProfileBaseClass.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_userfolders.h"

// Supplies text and path helpers together with default database operations that a storing class
// may override. Those defaults call the object's own virtual operations, so ChildEntryPathsOf goes
// through whichever ChildEntryPaths is in force. TStoredPathSet collects paths in one buffer and
// has to be sealed after the last Add before it is asked.
std::atomic<bool> LogRunDetails{false};
std::atomic<bool> LogLodestateDetails{false};
std::atomic<bool> LogSyntheticDetails{false};

std::string CutToShortString(const std::string& Text) {
  if (Text.size() <= 255) return Text;
  // Text[Len] is the first byte dropped. If a two-byte character fills bytes 254 and 255, Len
  // steps back to its lead byte and 254 bytes are kept.
  size_t Len = 255;
  // Step back over continuation bytes so no character is cut in half.
  while (Len > 0 && (static_cast<unsigned char>(Text[Len]) & 0xC0) == 0x80) --Len;
  return Text.substr(0, Len);
}

WideString GetDefaultDatabaseFolder(bool AllUsers, bool LongName) {
  // On this system the per-user and the all-users folder are the same.
  (void)AllUsers;
  const std::string Name = LongName ? LongProductName() : ShortProductName();
  return Utf8ToWide(GetUserApplicationSupportFolder() + "/" + Name + "/Database");
}

bool IsPlainStoredPath(std::string_view Path) {
  if (Path.size() < 2 || Path[0] != '/') return false;
  for (size_t I = 0; I < Path.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(Path[I]);
    if (C >= 0x80 || C == ':') return false;
    // Only a separator can start "//", "/.." or a doubled backslash.
    if (C != '/' && C != '\\') continue;
    const std::string_view Rest = Path.substr(I);
    // Only the beginning of Rest is compared, so a name that merely starts with two dots, as in
    // "/a/..b", is refused too.
    if ((C == '/' && (Rest.rfind("//", 0) == 0 || Rest.rfind("/..", 0) == 0)) ||
        (C == '\\' && Rest.rfind("\\\\", 0) == 0))
      return false;
  }
  return true;
}

int32_t tSyncDatabase::ReadEntryOfListingStored(std::string_view Path, tDatabaseRec& Rec) {
  WideString Wide;
  Utf8ToWideInto(Path.data(), Path.size(), Wide);
  return ReadEntryOfListing(Wide, Rec, true);
}

std::string tSyncDatabase::GetEntryCountText() { return std::to_string(Count()) + " Entries"; }

bool tSyncDatabase::LoadFolderContents(const WideString&, TStream&) { throw EDBException(kFolderContentsNotKept); }

void tSyncDatabase::SaveFolderContents(TFolderContents&) { throw EDBException(kFolderContentsNotKept); }

std::vector<std::pair<int32_t, std::string>> tSyncDatabase::ChildEntryPaths(const WideString& Folder) {
  std::vector<int32_t> IDs;
  // NextChildEntry moves ID on in place. The paths are looked up only after this walk has ended,
  // so no FindEntry call falls between its steps.
  for (int32_t ID = FirstChildEntry(Folder, true); ID > 0;) {
    IDs.push_back(ID);
    if (!NextChildEntry(ID)) break;
  }
  std::vector<std::pair<int32_t, std::string>> Out;
  for (int32_t ID : IDs) Out.emplace_back(ID, FindEntry(ID));
  return Out;
}

std::vector<std::pair<int32_t, std::string>> tSyncDatabase::ChildEntryPathsOf(
    const std::vector<WideString>& Folders, const TStoredPathSet& Except) {
  std::vector<std::pair<int32_t, std::string>> Out;
  for (const WideString& Folder : Folders)
    for (auto& Child : ChildEntryPaths(Folder))
      if (!Except.Contains(Child.second)) Out.push_back(std::move(Child));
  return Out;
}

TStoredPathSet::TStoredPathSet(std::initializer_list<std::string_view> Paths) {
  for (const std::string_view P : Paths) Add(P);
  Seal();
}

void TStoredPathSet::Reserve(size_t Count, size_t Bytes) {
  spans_.reserve(Count);
  bytes_.reserve(Bytes);
}

void TStoredPathSet::Add(std::string_view Path) {
  // The offset is taken before the bytes are appended: "/a" and then "/bc" give spans {0, 2} and
  // {2, 3}. Offsets stay valid when the buffer grows and moves, which pointers would not.
  spans_.push_back({bytes_.size(), Path.size()});
  bytes_.append(Path);
  sealed_ = false;
}

void TStoredPathSet::Seal() {
  if (sealed_) return;
  // Equal paths keep their spans but count once in distinct_.
  distinct_ = index_.Build(spans_.size(), [this](size_t I) { return View(I); });
  sealed_ = true;
}

bool TStoredPathSet::Contains(std::string_view Path) const {
  // The index knows nothing of paths added since the last Seal, so a lookup could wrongly answer
  // false.
  if (!sealed_) throw std::logic_error("TStoredPathSet::Contains before Seal");
  return index_.Find(Path, [this](size_t I) { return View(I); }) >= 0;
}
