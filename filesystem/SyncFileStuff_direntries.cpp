// Directory entries: their life cycle, the decoding sequence of stored names,
// the one-shot questions about a stored path, name-prefix rules, the sort
// order of listings and the job lock's name.
#include "filesystem/SyncFileStuff_direntries.h"

#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxMD5.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/LockFolder.h"
#include "platform/PosixFs.h"

void DirType::Clear() {
  StoredName.clear();
  ListedTime = 0;
  NameFlags = 0;
  NameFlags2 = 0;
  ChainId = 0;
  ChainSequence = 0;
  ChainOther = 0;
  PartNumber = 0;
  SplitZipParts = 0;
  ChainKind = 0;
  IsSymLink = false;
  ResourceForkSize = 0;
  Size = kDirTypeUnknownSize;
  ListedSize = -1;
  MetadataState = dmRead;
  MetadataError = 0;
  MetadataFolder_.reset();
}

void DirType::Reset() {
  Clear();
  ModificationTime = 0;
  CreationTime = 0;
  PartialSize = 0;
  Name.clear();
  Attachment.reset();
  Attributes = 0;
  MD5.clear();
  FinderInfo = TAllFinderInfo();
  CatalogData = PosixStat();
  NodeValue = 0;
  MetadataName_.clear();
}

void DirType::DeferMetadata(const std::shared_ptr<const std::string>& SysFolder, const std::string& Name) {
  MetadataState = dmNotRead;
  MetadataError = 0;
  // An entry reused through a listing keeps its folder: no count changes.
  if (MetadataFolder_ != SysFolder) MetadataFolder_ = SysFolder;
  MetadataName_ = Name;
}

void DirType::SetMetadataResult(int64_t Error) {
  MetadataState = Error == 0 ? dmRead : dmFailed;
  MetadataError = Error;
  MetadataFolder_.reset();
}

bool DirType::ReadMetadata() {
  if (MetadataState != dmNotRead) return MetadataState == dmRead;
  const std::string Path = MetadataFolder_ ? *MetadataFolder_ + MetadataName_ : MetadataName_;
  bool NoAttributes = false;
  MetadataError = ReadListedItemMetadata(Path, CatalogData,
                                         {Attributes, CreationTime, FinderInfo, ResourceForkSize, CatalogData},
                                         &NoAttributes);
  MetadataState = MetadataError == 0 ? dmRead : dmFailed;
  NodeValue = NoAttributes ? ItemChangeStamp(CatalogData) : 0;
  MetadataFolder_.reset();
  return MetadataState == dmRead;
}

void DirType::Assign(DirType& Dest, const DirType& Source) {
  // Copying is a use of the metadata: complete it first. Entries are never
  // defined const, so the source is completed in place.
  const_cast<DirType&>(Source).ReadMetadata();
  if (&Dest == &Source) return;
  Dest.MetadataState = Source.MetadataState;
  Dest.MetadataError = Source.MetadataError;
  Dest.MetadataFolder_.reset();
  Dest.Attributes = Source.Attributes;
  Dest.ModificationTime = Source.ModificationTime;
  Dest.CreationTime = Source.CreationTime;
  Dest.ListedTime = Source.ListedTime;
  Dest.Size = Source.Size;
  Dest.ListedSize = Source.ListedSize;
  Dest.Name = Source.Name;
  Dest.StoredName = Source.StoredName;
  Dest.NameFlags = Source.NameFlags;
  Dest.NameFlags2 = Source.NameFlags2;
  Dest.PartialSize = Source.PartialSize;
  Dest.ChainId = Source.ChainId;
  Dest.ChainSequence = Source.ChainSequence;
  Dest.ChainOther = Source.ChainOther;
  Dest.PartNumber = Source.PartNumber;
  Dest.SplitZipParts = Source.SplitZipParts;
  Dest.ChainKind = Source.ChainKind;
  Dest.MD5 = Source.MD5;
  Dest.IsSymLink = Source.IsSymLink;
  Dest.ResourceForkSize = Source.ResourceForkSize;
}

bool DirType::InitForPath(const WideString& Path, bool& TooSmallPart, bool VmsVersions, bool DecodeAll,
                          bool ParenVersions) {
  Name = Path;
  Size = kDirTypeUnknownSize;
  ModificationTime &= 0xFFFFFFFFLL;  // no time: the upper half is zero
  Attributes = 0;
  NameFlags = 0;
  NameFlags2 = 0;
  return ReadProperties(TooSmallPart, VmsVersions, DecodeAll, ParenVersions, false);
}

bool DirType::ReadProperties(bool& TooSmallPart, bool VmsVersions, bool DecodeAll, bool ParenVersions,
                             bool DetectSmallParts) {
  TooSmallPart = false;
  if (StoredName.empty()) StoredName = Name;
  // The version is the last tag the encoder writes, so it comes off first: a
  // parenthesised version stands right before the last "." and would
  // otherwise hide the tag in front of it.
  const bool Version = (VmsVersions || ParenVersions) && DecodeVersionNumber(*this, VmsVersions ? 0 : 1);
  const bool Partial = DecodePartialOrPackageName(*this, TooSmallPart, DecodeAll, DetectSmallParts);
  bool R = Version || Partial;
  if (DecodeAll || R) {
    // A time tag found before any tag but the version is the outermost one.
    if (DecodeTimeStampTag(*this, DecodeAll, false) && !Partial) {
      NameFlags2 |= kNameFlag2TimeTagOutermost;
      R = true;
    }
  }
  // The same decoders once more take off what an outer tag covered: the
  // partial-upload name of an encrypted, time-stamped file comes apart in
  // these steps from the outside in.
  if (R || DecodeAll) R = DecodeEncryptionTag(*this) || R;
  if (R || DecodeAll) R = DecodePartialOrPackageName(*this, TooSmallPart, DecodeAll, DetectSmallParts) || R;
  if (R || DecodeAll) R = DecodeTimeStampTag(*this, DecodeAll, false) || R;
  return R;
}

bool DirType::Refresh(bool VmsVersions, bool DecodeAll, bool ParenVersions, bool DetectSmallParts) {
  bool TooSmallPart = false;
  return ReadProperties(TooSmallPart, VmsVersions, DecodeAll, ParenVersions, DetectSmallParts);
}

bool DirType::ApplyNamePrefixRule(const WideString& Rule, bool Flag) {
  if ((Attributes & faDirectory) != 0) return false;
  const WideString Before = Name;
  if (!ReplaceNamePrefix(Name, Rule, false) || Name == Before) return false;
  NameFlags2 |= Flag ? kNameFlag2PrefixRuleFlag : kNameFlag2PrefixRule;
  return true;
}

namespace {

// A temporary entry for Path, prepared as InitForPath does and decoded with
// the caller's switches (no small-part detection).
void DecodeStoredPath(DirType& Entry, const WideString& Path, bool VmsVersions, bool DecodeAll,
                      bool ParenVersions) {
  Entry.Name = Path;
  Entry.Size = kDirTypeUnknownSize;
  Entry.ModificationTime &= 0xFFFFFFFFLL;
  Entry.Refresh(VmsVersions, DecodeAll, ParenVersions, false);
}

bool HasTime(int64_t FileTime) { return (static_cast<uint64_t>(FileTime) >> 32) != 0; }

}  // namespace

WideString DirType::GetFileNameAfterRefresh(const WideString& Path, bool VmsVersions, bool DecodeAll,
                                            bool ParenVersions) {
  DirType Entry;
  DecodeStoredPath(Entry, Path, VmsVersions, DecodeAll, ParenVersions);
  return Entry.Name;
}

WideString DirType::GetFileNameAndTimeAfterRefresh(const WideString& Path, int64_t& Time, bool VmsVersions,
                                                   bool DecodeAll, bool ParenVersions) {
  DirType Entry;
  DecodeStoredPath(Entry, Path, VmsVersions, DecodeAll, ParenVersions);
  Time = Entry.ModificationTime;
  return Entry.Name;
}

bool NameHasTimeStamp(const WideString& Path) {
  int64_t Time = 0;
  DirType::GetFileNameAndTimeAfterRefresh(Path, Time, false, true, false);
  return HasTime(Time);
}

std::string DescribeStoredFileName(const WideString& Path, const int64_t& CompareTime, int64_t GivenSize,
                                   bool& SameAsGiven, bool VmsVersions, bool DecodeAll, bool ParenVersions,
                                   bool& IsKindMinusOne) {
  DirType Entry;
  DecodeStoredPath(Entry, Path, VmsVersions, DecodeAll, ParenVersions);
  std::string Text = WideToUtf8(Entry.Name);
  if (HasTime(Entry.ModificationTime)) Text += " - " + FileTimeToText(Entry.ModificationTime, true, false);
  if (Entry.Size >= 0 && Entry.Size != kDirTypeUnknownSize) Text += " - Size: " + SizeToTextWithBytes(Entry.Size);
  const uint32_t Version = (Entry.NameFlags2 & kNameFlag2VersionMask) >> kNameFlag2VersionShift;
  if (VmsVersions && Version > 0) Text += ";" + std::to_string(Version);
  SameAsGiven = Entry.Size == GivenSize && CompareFileTimes(Entry.ModificationTime, CompareTime, true) == 0;
  IsKindMinusOne = Entry.ChainKind == -1;
  return Text;
}

bool FilesHaveSameContentInfo(const WideString& Path1, const WideString& Path2, int64_t Size) {
  DirType E1, E2;
  DecodeStoredPath(E1, Path1, false, true, false);
  DecodeStoredPath(E2, Path2, false, true, false);
  return E1.Size == Size && CompareFileTimes(E1.ModificationTime, E2.ModificationTime, true) == 0;
}

bool ReplaceNamePrefix(WideString& Path, const WideString& Rule, bool Reverse) {
  WideString Folder, File;
  if (IsRemotePath(Path)) {
    Folder = ExtractURLFolderPartW(Path);
    File = ExtractURLLastPartW(Path);
  } else {
    Folder = ExtractFilePathW(Path);
    File = ExtractFileNameW(Path);
  }
  const size_t Eq = Rule.find(u'=');
  if (Eq == WideString::npos || Eq == 0) return false;
  WideString From = Rule.substr(0, Eq);
  WideString To = Rule.substr(Eq + 1, 1000);
  if (Reverse) std::swap(From, To);
  const size_t Slash = File.rfind(u'/');
  const size_t Start = Slash == WideString::npos ? 0 : Slash + 1;
  if (File.size() - Start < From.size() ||
      WideUpperCase(File.substr(Start, From.size())) != WideUpperCase(From))
    return false;
  File.replace(Start, From.size(), To);
  Path = Folder + File;
  return true;
}

int32_t CompareDirTypeNames(const WideString& A, const WideString& B) {
  const int32_t R = CompareTextW(A, B);
  return R != 0 ? R : CompareWideOrdinal(A, B);
}

int32_t CompareDirTypeNames(const DirType& A, const DirType& B) { return CompareDirTypeNames(A.Name, B.Name); }

std::string JobLockSettingsKey() {
  TNxCustomINIFile* Store = ThreadSettingsStore != nullptr ? ThreadSettingsStore : MainSettingsStore.load();
  if (Store == nullptr) return std::string();
  const std::string File = WideToUtf8(Store->FileName());
  if (File.empty()) return std::string();
  // One file under every name it has (a link, "..", a relative /INI=).
  std::string Canonical;
  return CanonicalPath(File, Canonical) == 0 ? Canonical : File;
}

WideString GetJobLockName(const WideString& ProfileName) {
  return GetJobLockName(ProfileName, JobLockSettingsKey());
}

WideString GetJobLockName(const WideString& ProfileName, const std::string& SettingsFile) {
  // Names longer than this many UTF-8 bytes are shortened; a file name may
  // hold 255.
  constexpr size_t kMaxLockFileName = 255;
  const std::string Folder = PrivateLockFolder();
  if (Folder.empty()) return WideString();
  // The settings file's part: a digest of its path, so that any path fits.
  const WideString Settings =
      SettingsFile.empty() ? WideString() : u"$" + Utf8ToWide(MD5OfString(SettingsFile));
  WideString File = u"quellmark$tarv$profilerunningmutex$" + EncodeInvalidFileNameCharsW(ProfileName);
  if (WideToUtf8(File).size() + Settings.size() > kMaxLockFileName) {
    const WideString Digest = u"-" + Utf8ToWide(MD5OfString(WideToUtf8(ProfileName)));
    while (!File.empty() && WideToUtf8(File).size() + Digest.size() + Settings.size() > kMaxLockFileName) {
      File.pop_back();
      // Never leave half of a surrogate pair at the cut.
      if (!File.empty() && File.back() >= 0xD800 && File.back() <= 0xDBFF) File.pop_back();
    }
    File += Digest;
  }
  return JoinPathW(Utf8ToWide(Folder), File + Settings, u"/");
}
