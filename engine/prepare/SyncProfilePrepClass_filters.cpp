// The one order of listed names, the item filters of the paired traversal
// (attributes, size and date), the internal-name test and the quick change
// test over two listings of one folder.
#include <algorithm>

#include "engine/profile/WorkingNames.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxMacControls_text.h"
#include "foundation/NxUtils_filetimes.h"

// The result is reduced to -1, 0 or 1. Case-sensitive mode compares by UTF-16 code unit, otherwise
// CompareDirTypeNames decides. AnyChangeInListings steps through two lists with this order, so
// both lists must already be sorted by it; otherwise a name present on both sides can look
// one-sided.
int32_t CompareListingNames(const WideString& A, const WideString& B) {
  if (CaseSensitiveMode.load()) {
    const int c = A.compare(B);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return CompareDirTypeNames(A, B);
}

bool SameListingName(const WideString& A, const WideString& B) { return CompareListingNames(A, B) == 0; }

namespace {
bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }
}  // namespace

// Plain is the undecorated name. With Plain "report.txt" and Name "report.$12$.txt", Base is
// "report", Ext is ".txt" and the part cut out between them is ".$12$", which is accepted. The
// comparison is case-sensitive, and a Plain without a base part never matches.
bool IsNumberedBackupName(const WideString& Name, const WideString& Plain) {
  WideString Folder, Base, Ext;
  SplitFileNameW(Plain, Folder, Base, Ext);
  if (Base.empty()) return false;
  // NAME + ".$" + digits + "$" + EXT
  if (Name.size() < Base.size() + 4 + Ext.size()) return false;
  if (Name.compare(0, Base.size(), Base) != 0) return false;
  if (Name.compare(Name.size() - Ext.size(), Ext.size(), Ext) != 0) return false;
  const WideString Tag = Name.substr(Base.size(), Name.size() - Base.size() - Ext.size());
  if (Tag.size() < 4 || Tag[0] != u'.' || Tag[1] != u'$' || Tag.back() != u'$') return false;
  for (size_t i = 2; i + 1 < Tag.size(); ++i)
    if (!IsDigit(Tag[i])) return false;
  return true;
}

// List must hold no null entries, since the comparison dereferences both sides. Equal items keep
// their relative order. A false return means the sort was abandoned midway: order is unspecified
// and entries may have been moved out, so the list must not be used further.
bool SortListInterruptible(TDirList& List, int32_t (*Compare)(const DirType&, const DirType&),
                           std::atomic<int32_t>* CancelFlag) {
  struct Stop {};
  int64_t Comparisons = 0;
  try {
    std::stable_sort(List.begin(), List.end(),
                     [&](const std::unique_ptr<DirType>& A, const std::unique_ptr<DirType>& B) {
                       // An exception is the way out of std::stable_sort from inside its
                       // comparison. The flag is read at every thousandth comparison, which keeps
                       // the cost low; a null CancelFlag makes the sort uninterruptible.
                       if (++Comparisons % 1000 == 0 && CancelFlag && CancelFlag->load() != 0) throw Stop();
                       return Compare(*A, *B) < 0;
                     });
  } catch (const Stop&) {
    return false;
  }
  return true;
}

bool tSyncProfilePrep::PassesAttributeFilter(uint32_t A) const {
  const bool Folder = (A & faDirectory) != 0;
  const bool Hidden = (A & 2) != 0;
  if (!AttributeFilter.On && !Hidden) return true;
  // Hidden items are settled here, before the other bits count. A file with 0x22 (hidden and
  // archive) fails when Archive is selected but neither AttributeFilter.Hidden nor HiddenFiles is
  // set.
  if (Hidden) return (Folder ? HiddenFolders : HiddenFiles) || (AttributeFilter.On && AttributeFilter.Hidden);
  if (!AttributeFilter.On) return false;
  if (Folder) return true;
  // 0x27 joins read-only, hidden, system and archive; a file with none of them is a normal one.
  // For files that have some, one selected bit is enough: 0x21 passes if either Archive or
  // ReadOnly is on.
  if ((A & 0x27) == 0) return AttributeFilter.Normal;
  if ((A & 0x20) && AttributeFilter.Archive) return true;
  if ((A & 1) && AttributeFilter.ReadOnly) return true;
  if ((A & 4) && AttributeFilter.System) return true;
  return false;
}

// The tests run from flag to archive bit, size and date, and the first failure rejects. Folders
// skip the archive and size tests and meet the date test only with TimeFilterFolders. Both size
// limits and both date limits are inclusive.
bool tSyncProfilePrep::ItemPassesSizeAndDateFilter(const DirType& Item) const {
  if (Item.NameFlags & 0x2000) return true;
  const bool IsFile = (Item.Attributes & faDirectory) == 0;
  if (IsFile && NeedArchiveFlags && (Item.Attributes & 0x20) == 0) return false;
  if (IsFile && FilterSizes && (Item.Size < MinSize || Item.Size > MaxSize)) return false;
  if (!FilterTimestamps || (!IsFile && !TimeFilterFolders)) return true;
  // A creation time whose upper 32 bits are zero counts as not recorded, and the modification time
  // is tested instead.
  const int64_t Tested =
      (FilterByCreation && (static_cast<uint64_t>(Item.CreationTime) >> 32) != 0) ? Item.CreationTime
                                                                                   : Item.ModificationTime;
  const TDateTime T = UTCFileTimeToDateTime(Tested);
  return !(T < MinDate || T > MaxDate);
}

bool tSyncProfilePrep::IsInternalName(const WideString& Name) const {
  // A working file of this program (one a killed run left) is never an item
  // of a side, whatever else is copied: the next copy to its name removes
  // or takes it.
  if (IsWorkingName(Name)) return true;
  // With either option on, the remaining internal names are treated as ordinary items; only the
  // working names above stay excluded.
  if (CopyBackupFiles || StatisticsVerification) return false;
  // Every internal name but the checksum request holds a '$': most names
  // are settled here without being taken apart.
  if (Name.find(u'$') == WideString::npos) return Name.rfind(u"Tarv.checksumrequest", 0) == 0;
  if (Name.find(u".Tarv.md5.$$$") != WideString::npos || Name.rfind(u"Tarv.checksumrequest", 0) == 0 ||
      Name.rfind(u"Tarv.listingrequest.$$$.", 0) == 0 || Name.rfind(u"Tarv.listing.$$$.", 0) == 0 ||
      Name.find(u".$tarvpartial$") != WideString::npos)
    return true;
  if ((LeftIsHttpIndex || RightIsHttpIndex) && Name == u"$index.html") return true;
  WideString Folder, Base, Ext;
  SplitFileNameW(Name, Folder, Base, Ext);
  WideString T;
  // The counter can end the base, as in "report.$12$.txt", or be the extension itself, as in
  // "report.$12$". In the second case the whole name is taken, so the same stripping below serves
  // both.
  if (!Base.empty() && Base.back() == u'$')
    T = Base;
  else if (Ext.size() >= 4 && Ext[0] == u'.' && Ext[1] == u'$' && Ext.back() == u'$')
    T = Name;
  else
    return false;
  // From "report.$12$" this removes the last "$", then the digits, then the "$" before them,
  // leaving "report.", whose final dot makes it internal. "cost$5$.txt" ends as "cost" and stays
  // an ordinary item, as does a name without digits between the two signs.
  T.pop_back();
  const size_t Before = T.size();
  while (!T.empty() && IsDigit(T.back())) T.pop_back();
  if (T.size() == Before) return false;
  if (T.empty() || T.back() != u'$') return false;
  T.pop_back();
  if (T.empty()) return false;
  // The other accepted ending is ".KOPIE " in any ASCII case, with at least one character before
  // it: "Report.Kopie $3$.txt" is reduced to "Report.Kopie " and matches.
  if (T.size() > 7) {
    static const char16_t Kopie[] = u".KOPIE ";
    bool Match = true;
    for (size_t i = 0; i < 7; ++i) {
      char16_t C = T[T.size() - 7 + i];
      if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - 32);
      if (C != Kopie[i]) Match = false;
    }
    if (Match) return true;
  }
  return T.back() == u'.';
}

// A negative size means unknown and matches everything. With a granularity above 1, sizes are
// compared in units rounded up: at 16, sizes 17 and 32 both give 2 and match, while 33 gives 3 and
// does not.
bool tSyncProfilePrep::SizesMatch(int64_t A, int64_t B) const {
  if (A == B || A < 0 || B < 0) return true;
  if (SizeGranularity > 1) return (A + SizeGranularity - 1) / SizeGranularity == (B + SizeGranularity - 1) / SizeGranularity;
  return false;
}

// Walks both sorted lists in step and stops at the first difference that would cause a copy in the
// given direction. Left a, c against right b, c yields a as left-only, b as right-only and c as a
// pair. Two empty lists give false.
bool tSyncProfilePrep::AnyChangeInListings(const TDirList& Left, const TDirList& Right, bool TowardsRight) {
  // A one-sided file counts only if it lies on the source side. Folders, filtered items, internal
  // names and entries flagged 0x10000 do not count as changes.
  auto OneSided = [&](const DirType& D, bool Towards) {
    return (D.Attributes & faDirectory) == 0 && ItemPassesAttributeFilter(D) && ItemPassesSizeAndDateFilter(D) &&
           !IsInternalName(D.Name) && (D.NameFlags & 0x10000) == 0 && Towards;
  };
  size_t i = 0, j = 0;
  while (i < Left.size() || j < Right.size()) {
    const int32_t c = i >= Left.size()    ? 1
                      : j >= Right.size() ? -1
                                          : CompareListingNames(Left[i]->Name, Right[j]->Name);
    if (c < 0) {
      if (OneSided(*Left[i], TowardsRight)) return true;
      ++i;
    } else if (c > 0) {
      if (OneSided(*Right[j], !TowardsRight)) return true;
      ++j;
    } else {
      const DirType& L = *Left[i];
      const DirType& R = *Right[j];
      // For a pair it is enough that one side passes each filter, and the two filters may be
      // satisfied by different sides. A folder on either side excludes the pair.
      const bool Examine = (ItemPassesAttributeFilter(L) || ItemPassesAttributeFilter(R)) &&
                           (ItemPassesSizeAndDateFilter(L) || ItemPassesSizeAndDateFilter(R)) &&
                           ((L.NameFlags | R.NameFlags) & 0x10000) == 0 &&
                           ((L.Attributes | R.Attributes) & faDirectory) == 0;
      if (Examine) {
        if (!SizesMatch(L.Size, R.Size)) {
          SetCheckPoint("Size not identical");
          return true;
        }
        const bool Exact = !IgnoreSeconds && ((L.NameFlags | R.NameFlags) & 0x8000) == 0;
        const int32_t t = CompareFileTimes(L.ModificationTime, R.ModificationTime, Exact);
        // Only a newer source counts. When the target is newer, or the difference falls within the
        // configured tolerances, the pair is taken as unchanged.
        if (((t > 0 && TowardsRight) || (t < 0 && !TowardsRight)) &&
            !FileTimesMatchWithTolerance(L.ModificationTime, R.ModificationTime, IgnoreSmallTimeDifferences,
                                         MaxSecondsDiff, MaxExactHourDiff, L.NameFlags | R.NameFlags,
                                         IgnoreExactHourDifferences)) {
          SetCheckPoint("Timestamp not identical");
          return true;
        }
      }
      ++i;
      ++j;
    }
  }
  return false;
}
