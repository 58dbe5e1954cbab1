// The settings table of tSyncProfileInfo: the 277 rows in display order,
// building and releasing the table, and the field accessors.
#include <cctype>
#include <stdexcept>

#include "engine/profile/SyncProfileInfoClass.h"

namespace {

// String settings that may hold a URL with a login.
constexpr const char* PathLikeStringKeys[] = {
    "IntermediateRightPath",         "DeletedFilesFolderL",           "DeletedFilesFolderR",
    "DifferentRemoteServiceFolderL", "DifferentRemoteServiceFolderR", "LocalRemoteServiceFolderL",
    "LocalRemoteServiceFolderR",     "DBLeftBasePath",                "DBRightBasePath"};

// The number settings whose stored form holds less than their type: the
// range it holds and reads back unchanged (a percentage stored in one
// character, an interval a reader would reset, a 4-digit field). A value
// outside is refused where it is given, so nothing stores one that the next
// read would silently replace.
struct TNumberRange {
  // Looked up through IndexOf, so case does not matter, but the name has to belong to a row:
  // BuildFieldInfos throws for one it cannot find.
  const char* Key;
  // Both ends belong to the range and are copied into the entry of the row. They are 64 bits wide
  // so that one table serves nxtypeInteger and nxtypeInt64 rows alike.
  int64_t Low, High;
};
// Three compact digits of base 224 hold up to 224^3 - 1.
constexpr int64_t kCompact3Max = 224LL * 224 * 224 - 1;
// 224^3 is 11239424, so kCompact3Max admits 11239423 and no more, and 223 is the largest single
// digit in that base. When a limit is narrowed, the DefaultText of the row has to stay inside it,
// because SetDefaults sends that text through SetField and drops the result. FilesPerPackage, for
// example, allows 1 to 32767 and has the default 25000.
constexpr TNumberRange NumberRanges[] = {
    {"MaxSecondsDiff", 0, 99999},
    {"MaxExactHourDiff", 0, 9999},
    {"MaxParallelCopiers", 1, 100},
    {"CopyOnly", 0, kCompact3Max},
    {"ExternalToolMaxParallel", 1, 10},
    {"MinSize", 0, INT64_MAX},
    {"MaxSize", 0, INT64_MAX},
    {"FromDaysOld", 0, 365000},
    {"ToDaysOld", 0, 365000},
    {"WarnDeletingPerc", 0, 100},
    {"WarnDeletingFolderPerc", 0, 100},
    {"UnattendedDeleteMaxPercent", 0, 100},
    {"Days", 0, 400},
    {"Hours", 0, 1200},
    {"Mins", 0, 9999},
    {"Secs", 0, 59},
    {"RandomDelay", 0, 99999},
    {"MonitoringIntervalSeconds", 0, kCompact3Max},
    {"PauseHours", 0, 223},
    {"PauseMinutes", 0, 223},
    {"RealTimeDeletionsSafetyDelay", 0, 223},
    {"FullRunBasedOnTimeSeconds", 0, kCompact3Max},
    {"FullRunBasedOnItemCount", 0, kCompact3Max},
    {"RealtimeDelaySeconds", 0, 36000},
    {"RefreshCacheEvery", 0, 100},
    {"CacheNotRefreshedCounter", 0, 100},
    {"RemoveIncrementalsOlderThanDays", 0, kCompact3Max},
    {"MaxVersions", 0, 9999},
    {"WaitMinutes", 0, 9999},
    {"MaximumReruns", 0, kCompact3Max},
    {"RetryAfterSeconds", 0, 99999},
    {"FilesPerPackage", 1, 32767},
    {"MaxSizeForPackage", 0, INT64_MAX},
    {"MaxPackageSize", 0, INT64_MAX},
};

// The TFieldValue alternative a value type stores.
size_t AlternativeOf(TNxTypes Type) {
  // Enumerations are recognised by having names, not by a case below, so a new enumeration type
  // needs its names registered before a row can use it. They share alternative 4, the uint8_t,
  // with nxtypeByte.
  if (!EnumerationNames(Type).empty()) return 4;
  switch (Type) {
    case nxtypeBoolean: return 0;
    case nxtypeInteger:
    case nxtypeTristate: return 1;
    case nxtypeInt64: return 2;
    // Dates, times and durations share one alternative with plain floats. The check in
    // AddFieldInfo therefore cannot tell a row declared nxtypeTime from one declared
    // nxtypeTDateTime; the row itself has to name the right one.
    case nxtypeFloat:
    case nxtypeTDateTime:
    case nxTypeTimeDuration:
    case nxtypeTime:
    case nxTypeDate: return 3;
    case nxtypeByte: return 4;
    // Plain, password and path strings are one alternative as well, so a password row declared
    // nxtypeString by mistake would still pass the type check.
    case nxtypeString:
    case nxtypePasswordString:
    case nxtypePathString: return 5;
    case nxtypeansistring: return 6;
    case nxtypestringlist: return 7;
    case nxtypeTFTPSettings: return 8;
    case nxtypeTSSHOptions: return 9;
    case nxtypeTNetworkConnections: return 10;
    case nxtypeAdditionalTimesArray: return 11;
    case nxtypeAdditionalTimesBooleanArray: return 12;
    // A getter that returns a real value never has this index, so AddFieldInfo refuses a row whose
    // value type is not handled here.
    default: return std::variant_npos;
  }
}

// Compares without regard to case, byte by byte. Lengths are compared first, which also keeps the
// loop inside both strings.
bool SameKey(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    const unsigned char X = static_cast<unsigned char>(A[I]), Y = static_cast<unsigned char>(B[I]);
    // The characters were widened through unsigned char because std::toupper is undefined for
    // negative values, which a plain char above 127 can be. Equal bytes skip the two calls.
    if (X != Y && std::toupper(X) != std::toupper(Y)) return false;
  }
  return true;
}

}  // namespace

// ---- TFieldInfoList ----

int32_t TFieldInfoList::IndexOf(const std::string& Key) const {
  // A linear search in the order of adding. If two rows had the same key, the first would be found
  // and the second could not be reached by name.
  for (size_t I = 0; I < items_.size(); ++I)
    if (SameKey(items_[I].first, Key)) return static_cast<int32_t>(I);
  return -1;
}

// Compares addresses, not contents. This works across both lists because AddFieldInfo puts the
// same entry pointer into each of them.
int32_t TFieldInfoList::IndexOfEntry(const tFieldInfoObject* Entry) const {
  for (size_t I = 0; I < items_.size(); ++I)
    if (items_[I].second == Entry) return static_cast<int32_t>(I);
  return -1;
}

// ---- Building and releasing ----

void tSyncProfileInfo::BuildFieldInfos() {
  // Builds nest: each call adds one to the use count and just the first one fills the table, so
  // every successful call needs its own ReleaseFieldInfos. With two users, the first release
  // leaves the table in place and the second one frees it.
  ++FieldInfoUseCount;
  if (FieldInfoUseCount > 1) return;
  // The lists have to exist before AddSettingsTable runs, since AddFieldInfo throws when either of
  // them is missing.
  FieldInfosByKey = std::make_unique<TFieldInfoList>();
  FieldInfosByShortKey = std::make_unique<TFieldInfoList>();
  FieldInfoEntries.clear();
  try {
    AddSettingsTable();
  } catch (...) {
    // Undoes a half-filled table completely, including the use count. Otherwise the next call
    // would see a count above 1, return early and leave its caller without lists.
    // MarkNonDefaultFields relies on this: it builds before its try block and does not release
    // after a failed build.
    FieldInfosByKey.reset();
    FieldInfosByShortKey.reset();
    FieldInfoEntries.clear();
    --FieldInfoUseCount;
    throw;
  }
  // These rows are declared as nxtypeString, so the property is added by name once all rows exist.
  // The flag is set on the entry and is thus visible through both the full and the short key.
  for (const char* Key : PathLikeStringKeys) {
    const int32_t I = FieldInfosByKey->IndexOf(Key);
    // A name without a row is passed over silently, unlike in the loop below. Renaming one of
    // these settings in the table therefore means renaming it in PathLikeStringKeys too, or the
    // row quietly loses the flag.
    if (I >= 0) FieldInfosByKey->Entry(I)->RendersAsPath = true;
  }
  for (const TNumberRange& R : NumberRanges) {
    const int32_t I = FieldInfosByKey->IndexOf(R.Key);
    // A range without its row would leave that setting unchecked, so a misspelt or renamed key
    // stops the build here instead of going unnoticed.
    if (I < 0) throw std::logic_error(std::string("number range of an unknown setting: ") + R.Key);
    FieldInfosByKey->Entry(I)->Low = R.Low;
    FieldInfosByKey->Entry(I)->High = R.High;
  }
}

void tSyncProfileInfo::ReleaseFieldInfos() {
  // Counterpart of BuildFieldInfos; the table goes away when the last user releases it. References
  // obtained from FieldInfo, FieldKey or EntryAt are invalid after that.
  --FieldInfoUseCount;
  if (FieldInfoUseCount > 0) return;
  // Brings a surplus release, which would leave -1, back to 0, so that the next build counts to 1
  // and fills the table again.
  FieldInfoUseCount = 0;
  // Both lists hold plain pointers into FieldInfoEntries, so they are dropped before the entries
  // that own the objects.
  FieldInfosByKey.reset();
  FieldInfosByShortKey.reset();
  FieldInfoEntries.clear();
}

// Registers one row. DependsOn and DependsOnAlso are gate flags: without a DependsOn the row
// always counts when marks are made, otherwise one of the two flags has to be true at that moment.
// The pointers are kept, not the values, so they must point to members that live as long as the
// table.
void tSyncProfileInfo::AddFieldInfo(const std::string& Key, const std::string& ShortKey, TFieldAccess Field,
                                    TNxTypes ValueType, const std::string& Description,
                                    const std::string& Category, const std::string& DefaultText,
                                    const bool* DependsOn, const bool* DependsOnAlso) {
  if (!FieldInfosByKey || !FieldInfosByShortKey) throw std::logic_error("Profile settings table not built");
  // The getter is really called here, once per row, so each field must be readable while the table
  // is being built. Its alternative is compared with the declared type: a bool field in an
  // nxtypeInteger row gives index 0 against 1 and is refused at build time, not at the first
  // assignment.
  if (!Field.Get || !Field.Set || Field.Get().index() != AlternativeOf(ValueType))
    throw std::logic_error("Setting " + Key + " is bound to a field of another type");
  // Each entry is a heap object of its own, so its address stays the same while FieldInfoEntries
  // grows; the pointers in the two lists depend on that.
  auto Entry = std::make_unique<tFieldInfoObject>();
  Entry->FieldRef = std::move(Field);
  Entry->DependsOn = DependsOn;
  Entry->DependsOnAlso = DependsOnAlso;
  Entry->ValueType = ValueType;
  // Without a short key the entry repeats the full key, so readers of the entry find a usable name
  // in either case. The short list itself gets no such row, since the full key is found in the
  // first list anyway.
  Entry->ShortKey = ShortKey.empty() ? Key : ShortKey;
  Entry->Description = Description;
  Entry->Category = Category;
  Entry->DefaultText = DefaultText;
  FieldInfosByKey->Add(Key, Entry.get());
  if (!ShortKey.empty()) FieldInfosByShortKey->Add(ShortKey, Entry.get());
  // Ownership passes to the vector last, after the lists have taken the plain pointer. Should this
  // line throw, the entry dies while the lists still point to it, and the cleanup in
  // BuildFieldInfos then discards those lists.
  FieldInfoEntries.push_back(std::move(Entry));
}

// Verifies that the table exists but not the index, which callers take from IndexOf or from a loop
// up to FieldCount. The entry is handed out writable although the method is const, because the
// profile owns the table through pointers.
tFieldInfoObject& tSyncProfileInfo::EntryAt(int32_t Index) const {
  if (!FieldInfosByKey) throw std::logic_error("Profile settings table not built");
  return *FieldInfosByKey->Entry(Index);
}

const std::string& tSyncProfileInfo::FieldKey(int32_t Index) const {
  if (!FieldInfosByKey) throw std::logic_error("Profile settings table not built");
  // Returns the spelling used in the table, whatever case a caller searched with.
  // IsNonDefaultValue relies on this when it compares keys exactly.
  return FieldInfosByKey->Key(Index);
}

const tFieldInfoObject& tSyncProfileInfo::FieldInfo(int32_t Index) const { return EntryAt(Index); }

// ---- Accessors whose field is kept in another form ----

TFieldAccess tSyncProfileInfo::BindByte(int32_t& Field) {
  // The field is a 32-bit integer but is presented as uint8_t, so that it matches nxtypeByte.
  // Reading keeps the low eight bits, 0x140 giving 0x40; writing replaces the whole integer with a
  // value from 0 to 255. The reference is captured, so the accessor works on the member itself and
  // must not outlive the profile.
  return {[&Field] { return TFieldValue(static_cast<uint8_t>(Field & 0xFF)); },
          [&Field](const TFieldValue& V) { Field = std::get<uint8_t>(V); }};
}

TFieldAccess tSyncProfileInfo::BindAnsi(WideString& Field) {
  // The member is a WideString while nxtypeansistring expects std::string, so the text is
  // converted to UTF-8 on reading and back on writing. A setter given a value of another
  // alternative throws std::bad_variant_access.
  return {[&Field] { return TFieldValue(WideToUtf8(Field)); },
          [&Field](const TFieldValue& V) { Field = Utf8ToWide(std::get<std::string>(V)); }};
}

TFieldAccess tSyncProfileInfo::BindList(std::unique_ptr<TElWideStrings>& Field) {
  return {[&Field] {
            TListValue L;
            // Keeps a missing list apart from an empty one: a null pointer gives Present false
            // with no items, an existing empty list gives Present true with no items.
            L.Present = Field != nullptr;
            if (Field)
              for (int32_t I = 0; I < Field->Count(); ++I) L.Items.push_back(Field->Get(I));
            return TFieldValue(std::move(L));
          },
          [&Field](const TFieldValue& V) {
            const TListValue& L = std::get<TListValue>(V);
            // An absent list resets the pointer, so the null state survives a read followed by a
            // write.
            if (!L.Present) {
              Field.reset();
              return;
            }
            // An existing list object is reused and emptied first, so the new items replace the
            // old ones instead of being appended, and pointers to the list object stay valid.
            if (!Field) Field = std::make_unique<TElWideStrings>();
            Field->Clear();
            for (const WideString& S : L.Items) Field->Add(S);
          }};
}

TFieldAccess tSyncProfileInfo::BindBinaryCompMode() {
  // Presents an enumeration as a plain yes or no. Each mode except bcmNone reads as true, and
  // writing true sets bcmStandard.
  return {[this] { return TFieldValue(BinaryCompMode != tBinaryCompModes::bcmNone); },
          [this](const TFieldValue& V) {
            BinaryCompMode = std::get<bool>(V) ? tBinaryCompModes::bcmStandard : tBinaryCompModes::bcmNone;
          }};
}

// ---- The rows ----

void tSyncProfileInfo::AddSettingsTable() {
  // Row order fixes the table index: Name is 0, Disabled 1, LeftPath 2. Marks are stored by this
  // index, so a row inserted further up shifts all rows after it, and an index must not be stored
  // as a lasting name for a setting.
  AddFieldInfo("Name", "", Bind(Name), nxtypeString,
               "Profile Name",
               "General", "", nullptr, nullptr);
  // IsNonDefaultValue compares texts, so a default has to be written exactly as GetFieldAsString
  // renders the value. With "no" instead of "No", an untouched profile would be marked as changed.
  AddFieldInfo("Disabled", "", Bind(Disabled), nxtypeBoolean,
               "Profile disabled",
               "General", "No", nullptr, nullptr);
  // The second argument is an alternative name for SetFieldByName, so "LeftPath" and "Left" reach
  // the same entry. Short keys share one name space and must differ from each other and from the
  // full keys, which are searched first.
  AddFieldInfo("LeftPath", "Left", Bind(LeftPath), nxtypePathString,
               "Left Base Path",
               "General", "", nullptr, nullptr);
  AddFieldInfo("RightPath", "Right", Bind(RightPath), nxtypePathString,
               "Right Base Path",
               "General", "", nullptr, nullptr);
  AddFieldInfo("Subfolders", "Sub", Bind(Subfolders), nxtypeBoolean,
               "Include Subfolders (all or selected)",
               "General", "Yes", nullptr, nullptr);
  // The two directions are separate flags and both default to No, so a profile fresh from
  // SetDefaults copies neither way until one is set.
  AddFieldInfo("LeftToRight", "L2R", Bind(LeftToRight), nxtypeBoolean,
               "Copy Left To Right",
               "General", "No", nullptr, nullptr);
  AddFieldInfo("RightToLeft", "R2L", Bind(RightToLeft), nxtypeBoolean,
               "Copy Right To Left",
               "General", "No", nullptr, nullptr);
  // This flag is also the gate of SubfolderSelections: while it is No, the selection text is left
  // out of the marks.
  AddFieldInfo("UseSubfolderSelection", "UseSel", Bind(UseSubfolderSelection), nxtypeBoolean,
               "Include Selected Folders And Files",
               "General", "No", nullptr, nullptr);
  // The default of an enumeration row is the name of a value, not its number. The value type
  // decides which set of names applies.
  AddFieldInfo("MoveFilesMode", "MoveMode", Bind(MoveFilesMode), nxtypetMoveModes,
               "Move Files To Destination (mmCopy=don't)",
               "General", "mmCopy", nullptr, nullptr);
  AddFieldInfo("Lodestate", "Lode", Bind(Lodestate), nxtypeBoolean,
               "Sync Mode: Lodestate",
               "General", "No", nullptr, nullptr);
  // A selection that is still stored while UseSubfolderSelection is No does not count as changed.
  // Once the flag is Yes, a non-empty text does.
  AddFieldInfo("SubfolderSelections", "Sel", Bind(SubfolderSelections), nxtypeString,
               "Selected Subfolders and Files",
               "General", "", &UseSubfolderSelection, nullptr);
  AddFieldInfo("IgnoreSmallTimeDifferences", "IgnSmallTimeDiff", Bind(IgnoreSmallTimeDifferences), nxtypeBoolean,
               "Ignore Small Time Differences",
               "Comparison", "Yes", nullptr, nullptr);
  // The description equals that of the switch above, so the two rows can be told apart by key but
  // not by description. The number is limited to 0 to 99999 by NumberRanges and counts while the
  // switch is on, which it is by default.
  AddFieldInfo("MaxSecondsDiff", "", Bind(MaxSecondsDiff), nxtypeInteger,
               "Ignore Small Time Differences",
               "Comparison", "2", &IgnoreSmallTimeDifferences, nullptr);
  AddFieldInfo("IgnoreExactHourDifferences", "IgnExactHrDiff", Bind(IgnoreExactHourDifferences), nxtypeBoolean,
               "Ignore Exact Hour Differences",
               "Comparison", "Yes", nullptr, nullptr);
  // Same pairing of switch and number as for the seconds, with the limit 0 to 9999. With the
  // switch off, a value of 3 is kept in the profile but not marked.
  AddFieldInfo("MaxExactHourDiff", "", Bind(MaxExactHourDiff), nxtypeInteger,
               "Ignore Exact Hour Differences",
               "Comparison", "1", &IgnoreExactHourDifferences, nullptr);
  AddFieldInfo("IgnoreTimestamp", "IgnTime", Bind(IgnoreTimestamp), nxtypeBoolean,
               "Ignore Timestamp Altogether",
               "Comparison", "No", nullptr, nullptr);
  AddFieldInfo("IgnoreSeconds", "IgnSec", Bind(IgnoreSeconds), nxtypeBoolean,
               "Ignore Seconds",
               "Comparison", "No", nullptr, nullptr);
  // Bound through its own accessor because the member is an enumeration while the row is a yes or
  // no. A plain Bind would yield another alternative and fail the type check.
  AddFieldInfo("BinaryCompMode", "BinComp", BindBinaryCompMode(), nxtypeBoolean,
               "Binary Comparison Of Existing Files ",
               "Comparison", "No", nullptr, nullptr);
  AddFieldInfo("AttributeComparison", "AttrComp", Bind(AttributeComparison), nxtypeBoolean,
               "Attribute Comparison",
               "Comparison", "No", nullptr, nullptr);
  AddFieldInfo("AdjustCase", "AdjCase", Bind(AdjustCase), nxtypeBoolean,
               "Case Sensitivity: Adjust At Destination",
               "Comparison", "No", nullptr, nullptr);
  AddFieldInfo("AdjustFolderTimes", "AdjFolTim", Bind(AdjustFolderTimes), nxtypeBoolean,
               "Adjust Folder Timestamps",
               "Comparison", "No", nullptr, nullptr);
  AddFieldInfo("DetectHardLinks", "", Bind(DetectHardLinks), nxtypeBoolean,
               "Detect Hard Links",
               "Comparison", "No", nullptr, nullptr);
  AddFieldInfo("EnforceHardLinks", "", Bind(EnforceHardLinks), nxtypeBoolean,
               "Enforce Hard Links",
               "Comparison", "No", nullptr, nullptr);
  AddFieldInfo("AlwaysCopy", "", Bind(AlwaysCopy), nxtypeBoolean,
               "Always copy the files, even if timestamp unchanged",
               "Comparison", "No", nullptr, nullptr);
  AddFieldInfo("VerifyStatistics", "VerStat", Bind(VerifyStatistics), nxtypeBoolean,
               "Verify Sync Statistics After Completion",
               "Comparison", "No", nullptr, nullptr);
  // The names of this type and those of DeletedFileAction both begin with "sca", yet the value
  // types differ. Since both are stored as the same alternative, the type check would not notice
  // if the two were exchanged.
  AddFieldInfo("SizeConflictAction", "SizeConfl", Bind(SizeConflictAction), nxtypeTSizeConflictAction,
               "What Should Be Done When Size Different But Same Timestamp?",
               "Comparison", "scaAsk", nullptr, nullptr);
  // Left and right are separate rows bound to separate members. After copying such a row, the
  // member in Bind has to be changed along with the key, because the type check accepts either of
  // them.
  AddFieldInfo("UseRemoteMD5Left", "RemoteMD5L", Bind(UseRemoteMD5Left), nxtypeBoolean,
               "Use Remotely Generated MD5 Checksums (Left Side)",
               "Comparison", "No", nullptr, nullptr);
  AddFieldInfo("UseRemoteMD5Right", "RemoteMD5R", Bind(UseRemoteMD5Right), nxtypeBoolean,
               "Use Remotely Generated MD5 Checksums (Right Side)",
               "Comparison", "No", nullptr, nullptr);
  // Serves as the gate for the delay rows below; the other rows of this category have none and are
  // judged on their own.
  AddFieldInfo("ExactMirrorDeletes", "Deletes", Bind(ExactMirrorDeletes), nxtypeBoolean,
               "Delete Files From Dest Not Present on Src",
               "Exact Mirror Config", "No", nullptr, nullptr);
  AddFieldInfo("ExactMirrorReplacesNewerFiles", "ReplaceNewer", Bind(ExactMirrorReplacesNewerFiles), nxtypeBoolean,
               "Overwrite Newer Files",
               "Exact Mirror Config", "No", nullptr, nullptr);
  // Left out of the marks while ExactMirrorDeletes is No, whatever its own value is.
  AddFieldInfo("DelayDeletions", "DelayDel", Bind(DelayDeletions), nxtypeBoolean,
               "Delay The Deletion By",
               "Exact Mirror Config", "No", &ExactMirrorDeletes, nullptr);
  // The gate is ExactMirrorDeletes and not DelayDeletions, so a delay other than 14 is marked even
  // while DelayDeletions is No. The default "14" assumes that a whole float is rendered without
  // decimals.
  AddFieldInfo("DeletionDelay", "DelDelay", Bind(DeletionDelay), nxtypeFloat,
               "Delay The Deletion By X Days",
               "Exact Mirror Config", "14", &ExactMirrorDeletes, nullptr);
  // Has a default and an entry of its own, so changing DeletionDelay to 30 marks that row and
  // leaves this one at 14.
  AddFieldInfo("OVDeletionDelay", "OVDelDelay", Bind(OVDeletionDelay), nxtypeFloat,
               "Specify Different Delay For Older Versions (Days)",
               "Exact Mirror Config", "14", &ExactMirrorDeletes, nullptr);
  AddFieldInfo("DeleteNonMatchingFilters", "DelFiltered", Bind(DeleteNonMatchingFilters), nxtypeBoolean,
               "Remove Deselected Subfolders And Files From Destination",
               "Exact Mirror Config", "No", nullptr, nullptr);
  AddFieldInfo("DeleteDeselected", "DelDesel", Bind(DeleteDeselected), nxtypeBoolean,
               "Remove Files That Do Not Match The File Masks From Destination",
               "Exact Mirror Config", "No", nullptr, nullptr);
  AddFieldInfo("DeleteNonMatchingMasks", "DelMasked", Bind(DeleteNonMatchingMasks), nxtypeBoolean,
               "Remove Files That Do Not Match The Filters From Destination",
               "Exact Mirror Config", "No", nullptr, nullptr);
  AddFieldInfo("DatabaseSafe", "Safe", Bind(DatabaseSafe), nxtypeBoolean,
               "Database-Safe / Enforce Exclusive Access",
               "File Access", "No", nullptr, nullptr);
  // An enumeration, unlike the yes or no rows around it, so SetField has to be given one of its
  // names; the starting value is "vsLocked".
  AddFieldInfo("VolumeShadowMode", "VSS", Bind(VolumeShadowMode), nxtypetVolumeShadowModes,
               "Volume Shadowing",
               "File Access", "vsLocked", nullptr, nullptr);
  AddFieldInfo("SpecifyVSSWriters", "SpecVSS", Bind(SpecifyVSSWriters), nxtypeBoolean,
               "Advanced VSS Settings->Specify Writers",
               "File Access", "No", nullptr, nullptr);
  // No gate here, unlike SubfolderSelections: a non-empty list of writers is marked even while
  // SpecifyVSSWriters is No.
  AddFieldInfo("VSSWriters", "VSSWri", Bind(VSSWriters), nxtypeString,
               "Advanced VSS Settings->Specify Writers",
               "File Access", "", nullptr, nullptr);
  AddFieldInfo("CheckDestWriteable", "", Bind(CheckDestWriteable), nxtypeBoolean,
               "Prior to copying, verify that all files can be copied by opening them",
               "File Access", "No", nullptr, nullptr);
  AddFieldInfo("TakeOwnershipAllowed", "", Bind(TakeOwnershipAllowed), nxtypeBoolean,
               "Take Administrative Ownership Temporarily If Needed",
               "File Access", "No", nullptr, nullptr);
  // Moves and renames are detected under separate flags with opposite defaults, Yes here and No
  // for DetectRenamedFiles, so switching renames on is a change while having moves on is not.
  AddFieldInfo("DetectMovedFiles", "DetectMoves", Bind(DetectMovedFiles), nxtypeBoolean,
               "Detect Moved Files",
               "Files", "Yes", nullptr, nullptr);
  AddFieldInfo("DetectRenamedFiles", "DetectRenames", Bind(DetectRenamedFiles), nxtypeBoolean,
               "Detect Renamed Files and Folders",
               "Files", "No", nullptr, nullptr);
  AddFieldInfo("VerifyAfterCopy", "Verify", Bind(VerifyAfterCopy), nxtypeBoolean,
               "Verify Copied Files (Can double execution time)",
               "Files", "No", nullptr, nullptr);
  AddFieldInfo("RetryOnFailedVerification", "", Bind(RetryOnFailedVerification), nxtypeBoolean,
               "Re-copy once if verification fails",
               "Files", "No", nullptr, nullptr);
  AddFieldInfo("DontScanDest", "", Bind(DontScanDest), nxtypeBoolean,
               "Do not scan destination - copy all files regardless of their existence at destination",
               "Files", "No", nullptr, nullptr);
  AddFieldInfo("DontAddFiles", "", Bind(DontAddFiles), nxtypeBoolean,
               "Don't Add Any Files",
               "Files", "No", nullptr, nullptr);
  AddFieldInfo("DontReplaceFiles", "", Bind(DontReplaceFiles), nxtypeBoolean,
               "Never Replace Any Files",
               "Files", "No", nullptr, nullptr);
  // The lower limit is 1, so a text of "0" is refused rather than taken to mean no limit. The
  // default 3 lies well inside the range of 1 to 100.
  AddFieldInfo("MaxParallelCopiers", "", Bind(MaxParallelCopiers), nxtypeInteger,
               "Number of files to copy in parallel",
               "Files", "3", nullptr, nullptr);
  AddFieldInfo("BypassOSFileBuffering", "NoBuf", Bind(BypassOSFileBuffering), nxtypeBoolean,
               "Bypass File Buffering By Windows",
               "Files", "No", nullptr, nullptr);
  AddFieldInfo("RecycleOverwrittenFiles", "RecycleOver", Bind(RecycleOverwrittenFiles), nxtypeBoolean,
               "",
               "Files->Deletions", "No", nullptr, nullptr);
  // Defaults to Yes, while RecycleOverwrittenFiles above defaults to No: deleted and overwritten
  // files are controlled separately.
  AddFieldInfo("RecycleDeletedFiles", "RecycleDel", Bind(RecycleDeletedFiles), nxtypeBoolean,
               "Use Recycle Bin For Deleted Files",
               "Files->Deletions", "Yes", nullptr, nullptr);
  AddFieldInfo("MoveDeletedFilesIntoFolder", "DelToFol", Bind(MoveDeletedFilesIntoFolder), nxtypeBoolean,
               "Move Deleted Files Into A Specified Folder",
               "Files->Deletions", "No", nullptr, nullptr);
  // A string row by type, but listed in PathLikeStringKeys, so RendersAsPath is set after the
  // build. There is no gate, so a folder is marked even while MoveDeletedFilesIntoFolder is No.
  AddFieldInfo("DeletedFilesFolderL", "LeftDelToFol", Bind(DeletedFilesFolderL), nxtypeString,
               "Left Folder for Deleted Files",
               "Files->Deletions", "", nullptr, nullptr);
  AddFieldInfo("DeletedFilesFolderR", "RightDelToFol", Bind(DeletedFilesFolderR), nxtypeString,
               "Right Folder for Deleted Files",
               "Files->Deletions", "", nullptr, nullptr);
  AddFieldInfo("DeleteOlderVersionsPermanently", "", Bind(DeleteOlderVersionsPermanently), nxtypeBoolean,
               "Delete Older Versions Permanently",
               "Files->Deletions", "Yes", nullptr, nullptr);
  // The sense is negative: Yes, the default, means that the second check is left out. A caller who
  // wants the check has to write No.
  AddFieldInfo("DontDoubleCheckDeletions", "", Bind(DontDoubleCheckDeletions), nxtypeBoolean,
               "NOT Double-check the non-existence…",
               "Files->Deletions", "Yes", nullptr, nullptr);
  AddFieldInfo("DontDeleteFiles", "", Bind(DontDeleteFiles), nxtypeBoolean,
               "Never Delete Any Files (Only Folders)",
               "Files->Deletions", "No", nullptr, nullptr);
  AddFieldInfo("WindowsAPICopying", "APICopy", Bind(WindowsAPICopying), nxtypeBoolean,
               "Use Windows API Copying Function",
               "Files->More", "No", nullptr, nullptr);
  AddFieldInfo("PreserveLastAccess", "KeepAccess", Bind(PreserveLastAccess), nxtypeBoolean,
               "Preserve Last Access Timestamp on Src",
               "Files->More", "No", nullptr, nullptr);
  // Switches the limit below on. IgnoreGlobalLimits has no link to it in the table and is marked
  // independently.
  AddFieldInfo("ObeySpeedLimit", "UseSpeed", Bind(ObeySpeedLimit), nxtypeBoolean,
               "",
               "Files->More", "No", nullptr, nullptr);
  // A float with the default 1 and no entry in NumberRanges, so the build assigns it no limits. It
  // counts while ObeySpeedLimit is Yes.
  AddFieldInfo("SpeedLimit", "Speed", Bind(SpeedLimit), nxtypeFloat,
               "",
               "Files->More", "1", &ObeySpeedLimit, nullptr);
  AddFieldInfo("IgnoreGlobalLimits", "IgnSpeed", Bind(IgnoreGlobalLimits), nxtypeBoolean,
               "",
               "Files->More", "No", nullptr, nullptr);
  AddFieldInfo("LargerMeansNewer", "", Bind(LargerMeansNewer), nxtypeBoolean,
               "Always Consider Larger Files Newer",
               "Files->More", "No", nullptr, nullptr);
  AddFieldInfo("AlwaysAppend", "", Bind(AlwaysAppend), nxtypeBoolean,
               "Always Append Smaller Destination Files",
               "Files->More", "No", nullptr, nullptr);
  AddFieldInfo("AutoResume", "", Bind(AutoResume), nxtypeBoolean,
               "Automatically resume (copy with tempname)",
               "Files->More", "No", nullptr, nullptr);
  AddFieldInfo("CheckExistenceDuringCopying", "", Bind(CheckExistenceDuringCopying), nxtypeBoolean,
               "Check Existence Of Destination File Again During Copying",
               "Files->More", "Yes", nullptr, nullptr);
  // Not gated by CheckExistenceDuringCopying, although the description reads as its continuation,
  // so it is marked even when that check is off.
  AddFieldInfo("CompareAgainDuringCopying", "", Bind(CompareAgainDuringCopying), nxtypeBoolean,
               "And Compare File Details (Again)",
               "Files->More", "No", nullptr, nullptr);
  AddFieldInfo("DontMirrorTimestamps", "", Bind(DontMirrorTimestamps), nxtypeBoolean,
               "Copied files receive current system time as timestamp",
               "Files->More", "No", nullptr, nullptr);
  AddFieldInfo("ZeroMeansOlder", "", Bind(ZeroMeansOlder), nxtypeBoolean,
               "(not currently selectable)",
               "Files->More", "No", nullptr, nullptr);
  // The upper limit is what three compact digits can hold, 11239423. A larger number is refused
  // when given, because it could not be stored and read back unchanged.
  AddFieldInfo("CopyOnly", "", Bind(CopyOnly), nxtypeInteger,
               "Copy only X files per run",
               "Files->More", "0", nullptr, nullptr);
  AddFieldInfo("CreateEmptyFolders", "EmptyFol", Bind(CreateEmptyFolders), nxtypeBoolean,
               "Create Empty Folders",
               "Folders", "Yes", nullptr, nullptr);
  AddFieldInfo("RemoveEmptyFolders", "", Bind(RemoveEmptyFolders), nxtypeBoolean,
               "Remove Folders That Were Emptied",
               "Folders", "No", nullptr, nullptr);
  AddFieldInfo("CreateNewFolderEachDay", "", Bind(CreateNewFolderEachDay), nxtypeBoolean,
               "On the Right Side, Create a New Folder Each Time",
               "Folders", "No", nullptr, nullptr);
  // Left out of the marks unless CreateNewFolderEachDay is Yes. The flag keeps its value in the
  // meantime and counts again as soon as the gate is switched on.
  AddFieldInfo("IncludeTimeInCreatedFolderNames", "", Bind(IncludeTimeInCreatedFolderNames), nxtypeBoolean,
               "Include Time Of Day In Created Folder Names",
               "Folders", "No", &CreateNewFolderEachDay, nullptr);
  AddFieldInfo("FlatRightSide", "", Bind(FlatRightSide), nxtypeBoolean,
               "Flat Right Side (no folders)",
               "Folders", "No", nullptr, nullptr);
  // Gated by FlatRightSide in the row just above. The gate is read when marks are made, so the
  // order in which the two settings are assigned does not matter.
  AddFieldInfo("FlatRightCopyLatest", "", Bind(FlatRightCopyLatest), nxtypeBoolean,
               "Copy latest file if several files with same name exist",
               "Folders", "No", &FlatRightSide, nullptr);
  // Has no switch of its own in the table; an empty text is the default and a path makes the row
  // count as changed. The key is also in PathLikeStringKeys.
  AddFieldInfo("IntermediateRightPath", "", Bind(IntermediateRightPath), nxtypeString,
               "Use Intermediate Copying Location",
               "Folders", "", nullptr, nullptr);
  // Counts whenever it is Yes, with or without a path in IntermediateRightPath, as no gate ties
  // the two together.
  AddFieldInfo("ContinueAfterInterimIncomplete", "", Bind(ContinueAfterInterimIncomplete), nxtypeBoolean,
               "Use Intermediate: Continue copying to final destination even if copying to intermediate location is incomplete",
               "Folders", "No", nullptr, nullptr);
  // The whole group of settings is one value, so it has one text form, one default and one mark.
  // Changing a single item in it marks the entire row.
  AddFieldInfo("LeftFTPSettings", "", Bind(LeftFTPSettings), nxtypeTFTPSettings,
               "",
               "Internet", "", nullptr, nullptr);
  AddFieldInfo("RightFTPSettings", "", Bind(RightFTPSettings), nxtypeTFTPSettings,
               "",
               "Internet", "", nullptr, nullptr);
  // A structured value again, but of a different alternative than the two above, 9 instead of 8,
  // so the type check does catch a mix-up between them.
  AddFieldInfo("AdvancedSSHSettings", "", Bind(AdvancedSSHSettings), nxtypeTSSHOptions,
               "Advanced SSH Settings",
               "Internet", "", nullptr, nullptr);
  AddFieldInfo("AlwaysUnattended", "", Bind(AlwaysUnattended), nxtypeBoolean,
               "Always Use Unattended Mode",
               "Job", "No", nullptr, nullptr);
  AddFieldInfo("RightVolumeMustBe", "", Bind(RightVolumeMustBe), nxtypeString,
               "Verify right-hand side volume name",
               "Job", "", nullptr, nullptr);
  AddFieldInfo("ShutDownWhenRunViaScheduler", "", Bind(ShutDownWhenRunViaScheduler), nxtypeBoolean,
               "Shut Down After This Job When Run Via Scheduler",
               "Job", "No", nullptr, nullptr);
  AddFieldInfo("ShutDownWhenRunUnattended", "", Bind(ShutDownWhenRunUnattended), nxtypeBoolean,
               "Shut Down After This Job When Run Manually (Unattended)",
               "Job", "No", nullptr, nullptr);
  AddFieldInfo("ShutDownWhenRunAttended", "", Bind(ShutDownWhenRunAttended), nxtypeBoolean,
               "Shut Down After This Job When Run Manually (Attended)",
               "Job", "No", nullptr, nullptr);
  AddFieldInfo("CheckboxesInPreview", "", Bind(CheckboxesInPreview), nxtypeBoolean,
               "Show Checkboxes in Preview",
               "Job", "No", nullptr, nullptr);
  // Commands are plain strings and their keys are not in PathLikeStringKeys, so RendersAsPath is
  // not set for them by the build.
  AddFieldInfo("ExecuteBefore", "", Bind(ExecuteBefore), nxtypeString,
               "Execute command or script before",
               "Job", "", nullptr, nullptr);
  AddFieldInfo("ExecuteAfter", "", Bind(ExecuteAfter), nxtypeString,
               "Execute command or script after",
               "Job", "", nullptr, nullptr);
  // The user name, domain and password below are not gated by this flag. Each of them is marked as
  // soon as it is non-empty.
  AddFieldInfo("DoRunAsUser", "", Bind(DoRunAsUser), nxtypeBoolean,
               "Run As User",
               "Job", "No", nullptr, nullptr);
  AddFieldInfo("RunAsUser", "", Bind(RunAsUser), nxtypeString,
               "Run As User (User Name)",
               "Job", "", nullptr, nullptr);
  AddFieldInfo("RunAsDomain", "", Bind(RunAsDomain), nxtypeString,
               "Run As User (Domain Name)",
               "Job", "", nullptr, nullptr);
  // nxtypePasswordString is the one thing in this row that sets it apart from the user name and
  // domain above. Code that must handle passwords differently has to look at ValueType, as the
  // stored alternative is the same.
  AddFieldInfo("RunAsPassword", "", Bind(RunAsPassword), nxtypePasswordString,
               "Run As User (Password)",
               "Job", "", nullptr, nullptr);
  AddFieldInfo("CheckFreeSpace", "", Bind(CheckFreeSpace), nxtypeBoolean,
               "Check Free Space Before Copying",
               "Job", "Yes", nullptr, nullptr);
  // Another structured value with a single mark. The two connections are separate rows, so
  // changing one leaves the other unmarked.
  AddFieldInfo("Connection1", "", Bind(Connection1), nxtypeTNetworkConnections,
               "Network Connections",
               "Job", "", nullptr, nullptr);
  AddFieldInfo("Connection2", "", Bind(Connection2), nxtypeTNetworkConnections,
               "Network Connections",
               "Job", "", nullptr, nullptr);
  // The member is a WideString but the row is declared nxtypeansistring, hence BindAnsi; a plain
  // Bind would not provide the std::string alternative that the type check expects.
  AddFieldInfo("ExternalCopyingTool", "", BindAnsi(ExternalCopyingTool), nxtypeansistring,
               "Use external copying tool…",
               "Job", "", nullptr, nullptr);
  // The six variables are independent rows of the same type. A row bound to the wrong variable
  // would pass the type check, so key and member have to be kept in step by hand.
  AddFieldInfo("ExternalToolVar1", "", Bind(ExternalToolVar1), nxtypeString,
               "External copying tool: User variable 1",
               "Job->External copying tool", "", nullptr, nullptr);
  AddFieldInfo("ExternalToolVar2", "", Bind(ExternalToolVar2), nxtypeString,
               "External copying tool: User variable 2",
               "Job->External copying tool", "", nullptr, nullptr);
  AddFieldInfo("ExternalToolVar3", "", Bind(ExternalToolVar3), nxtypeString,
               "External copying tool: User variable 3",
               "Job->External copying tool", "", nullptr, nullptr);
  AddFieldInfo("ExternalToolVar4", "", Bind(ExternalToolVar4), nxtypeString,
               "External copying tool: User variable 4",
               "Job->External copying tool", "", nullptr, nullptr);
  AddFieldInfo("ExternalToolVar5", "", Bind(ExternalToolVar5), nxtypeString,
               "External copying tool: User variable 5",
               "Job->External copying tool", "", nullptr, nullptr);
  AddFieldInfo("ExternalToolVar6", "", Bind(ExternalToolVar6), nxtypeString,
               "External copying tool: User variable 6",
               "Job->External copying tool", "", nullptr, nullptr);
  // The default 1 is also the lower limit, and 10 is the upper one. Raising the lower limit would
  // make SetField refuse the default.
  AddFieldInfo("ExternalToolMaxParallel", "", Bind(ExternalToolMaxParallel), nxtypeInteger,
               "External copying tool: Maximum simultaneous invocations",
               "Job->External copying tool", "1", nullptr, nullptr);
  // The email flags are independent of each other as far as the table goes: no gates link them, so
  // NoEmail set to Yes does not keep the others from being marked.
  AddFieldInfo("NoEmail", "", Bind(NoEmail), nxtypeBoolean,
               "For This Profile, No Email",
               "Job->Override Email", "No", nullptr, nullptr);
  AddFieldInfo("NoLogFileAttach", "", Bind(NoLogFileAttach), nxtypeBoolean,
               "Do No Attach Log Files",
               "Job->Override Email", "No", nullptr, nullptr);
  AddFieldInfo("EmailAlways", "", Bind(EmailAlways), nxtypeBoolean,
               "Email Always",
               "Job->Override Email", "No", nullptr, nullptr);
  AddFieldInfo("EmailOnlyWhenError", "", Bind(EmailOnlyWhenError), nxtypeBoolean,
               "Send Only When an Error Has Occured",
               "Job->Override Email", "No", nullptr, nullptr);
  AddFieldInfo("EmailIfNothing", "", Bind(EmailIfNothing), nxtypeBoolean,
               "Send Email When Nothing Was To Be Done",
               "Job->Override Email", "No", nullptr, nullptr);
  AddFieldInfo("NoDriveMissingEmail", "", Bind(NoDriveMissingEmail), nxtypeBoolean,
               "No Email When Drive With Specified Volume Label Not Found",
               "Job->Override Email", "No", nullptr, nullptr);
  AddFieldInfo("AddRecipients", "", Bind(AddRecipients), nxtypeBoolean,
               "Send To Both These And the Global Recipients",
               "Job->Override Email", "No", nullptr, nullptr);
  // Has three states, so its default is the word "Neutral", and both Yes and No count as changes.
  // With a yes or no row, one of the two would have been the default.
  AddFieldInfo("EmailFilesOverride", "", Bind(EmailFilesOverride), nxtypeTristate,
               "Include List Of Copied Files …",
               "Job->Override Email", "Neutral", nullptr, nullptr);
  // The second row that uses BindAnsi: the recipients are kept as wide text and appear as UTF-8 in
  // the accessor.
  AddFieldInfo("OverrideRecipients", "", BindAnsi(OverrideRecipients), nxtypeansistring,
               "Override Recipients",
               "Job->Override Email", "", nullptr, nullptr);
  // IsNonDefaultValue treats this key specially, so that "(all)", "(alle)" and an empty text are
  // equal. Renaming the row without changing that method would mark such profiles as changed.
  AddFieldInfo("FileMasks", "Mask", Bind(FileMasks), nxtypeString,
               "Inclusion Masks",
               "Inclusion Masks", "(all)", nullptr, nullptr);
  AddFieldInfo("UseFolderMasks", "", Bind(UseFolderMasks), nxtypeBoolean,
               "Specify Folder Masks",
               "Inclusion Masks", "No", nullptr, nullptr);
  // Ungated, so masks that are stored while UseFolderMasks is No are still marked.
  AddFieldInfo("FolderMasks", "", Bind(FolderMasks), nxtypeString,
               "Specify Folder Masks",
               "Inclusion Masks", "", nullptr, nullptr);
  // This flag and the next default to Yes, so it is switching them off that marks the profile,
  // even if folder masks are not in use.
  AddFieldInfo("ScanWholeTreeForFolderMasks", "", Bind(ScanWholeTreeForFolderMasks), nxtypeBoolean,
               "Scan the whole tree for matching folders",
               "Inclusion Masks", "Yes", nullptr, nullptr);
  AddFieldInfo("IncludeAllSubfoldersOfMatchingFolders", "", Bind(IncludeAllSubfoldersOfMatchingFolders), nxtypeBoolean,
               "Include all subfolders of matching folders",
               "Inclusion Masks", "Yes", nullptr, nullptr);
  // The masks and the two direction flags below are three separate rows. Masks with both
  // directions set to No are still a change from the default.
  AddFieldInfo("Restrictions", "", Bind(Restrictions), nxtypeString,
               "In one direction, copy only [these] masks",
               "Inclusion Masks", "", nullptr, nullptr);
  AddFieldInfo("RestrictLeftToRight", "", Bind(RestrictLeftToRight), nxtypeBoolean,
               "Restriction applies to: Left to Right",
               "Inclusion Masks", "No", nullptr, nullptr);
  AddFieldInfo("RestrictRightToLeft", "", Bind(RestrictRightToLeft), nxtypeBoolean,
               "Restriction applies to: Right to Left",
               "Inclusion Masks", "No", nullptr, nullptr);
  AddFieldInfo("CopyBackupFiles", "", Bind(CopyBackupFiles), nxtypeBoolean,
               "Include backup files (*.$?$.*)",
               "Inclusion Masks", "No", nullptr, nullptr);
  // The counterpart of FileMasks in IsNonDefaultValue, with "(none)" and "(keine)" equal to an
  // empty text. Each key has its own placeholders: "(all)" given here is a real mask and counts as
  // a change.
  AddFieldInfo("ExcludeFileMasks", "Excl", Bind(ExcludeFileMasks), nxtypeString,
               "Exclusion Masks",
               "Exclusion Masks", "(none)", nullptr, nullptr);
  AddFieldInfo("ExcludeMasksIgnoreTotally", "ExMskIgnTot", Bind(ExcludeMasksIgnoreTotally), nxtypeBoolean,
               "Ignore Totally",
               "Exclusion Masks", "No", nullptr, nullptr);
  AddFieldInfo("HiddenFiles", "", Bind(HiddenFiles), nxtypeBoolean,
               "Process Hidden Files",
               "General Filters", "Yes", nullptr, nullptr);
  AddFieldInfo("HiddenFolders", "", Bind(HiddenFolders), nxtypeBoolean,
               "Search Hidden Folders",
               "General Filters", "Yes", nullptr, nullptr);
  // Testing the archive flag and clearing it, in the next row, are separate settings. Either may
  // be set without the other, and each gets its own mark.
  AddFieldInfo("NeedArchiveFlags", "NeedArch", Bind(NeedArchiveFlags), nxtypeBoolean,
               "Copy Only Files With Archive Flag",
               "General Filters", "No", nullptr, nullptr);
  AddFieldInfo("ResetArchiveFlags", "ClearArch", Bind(ResetArchiveFlags), nxtypeBoolean,
               "Clear Archive Flags",
               "General Filters", "No", nullptr, nullptr);
  AddFieldInfo("FollowJunctionPoints", "", Bind(FollowJunctionPoints), nxtypeBoolean,
               "Follow NTFS Junction Points",
               "General Filters", "Yes", nullptr, nullptr);
  // Not a gate for the two limits below, so a changed MinSize or MaxSize is marked even while this
  // is No.
  AddFieldInfo("FilterSizes", "", Bind(FilterSizes), nxtypeBoolean,
               "Constrain File Sizes",
               "File Age and Size", "No", nullptr, nullptr);
  // The range runs from 0 to INT64_MAX, so its practical effect is to refuse negative sizes.
  AddFieldInfo("MinSize", "", Bind(MinSize), nxtypeInt64,
               "",
               "File Age and Size", "0", nullptr, nullptr);
  // The default is 64 * 2^30, that is 64 GiB. It does not fit into 32 bits, so both the member and
  // the row have to stay 64 bits wide.
  AddFieldInfo("MaxSize", "", Bind(MaxSize), nxtypeInt64,
               "",
               "File Age and Size", "68719476736", nullptr, nullptr);
  AddFieldInfo("FilterTimestamps", "", Bind(FilterTimestamps), nxtypeBoolean,
               "Constrain Timestamps",
               "File Age and Size", "No", nullptr, nullptr);
  // Dates are held as floating-point numbers, the alternative they share with nxtypeFloat. The
  // default goes through SetField unchanged, so the reader of date texts has to keep accepting the
  // form with the leading exclamation mark.
  AddFieldInfo("MinDate", "", Bind(MinDate), nxTypeDate,
               "",
               "File Age and Size", "!2", nullptr, nullptr);
  AddFieldInfo("MaxDate", "", Bind(MaxDate), nxTypeDate,
               "",
               "File Age and Size", "!109574", nullptr, nullptr);
  AddFieldInfo("TimeFilterFolders", "", Bind(TimeFilterFolders), nxtypeBoolean,
               "Use Timestamp Filter For Folders Too",
               "File Age and Size", "No", nullptr, nullptr);
  AddFieldInfo("UseTargetDate", "", Bind(UseTargetDate), nxtypeBoolean,
               "Target Date For Restore",
               "File Age and Size", "No", nullptr, nullptr);
  // The default equals the upper limit in NumberRanges. Lowering that limit below 365000 without
  // changing this text would make SetField refuse the default.
  AddFieldInfo("FromDaysOld", "", Bind(FromDaysOld), nxtypeInteger,
               "File Age",
               "File Age and Size", "365000", nullptr, nullptr);
  // The default is at the other end of the same range, so with both rows untouched the pair spans
  // 0 to 365000 days.
  AddFieldInfo("ToDaysOld", "", Bind(ToDaysOld), nxtypeInteger,
               "File Age",
               "File Age and Size", "0", nullptr, nullptr);
  // A float next to two integer rows. It has no entry in NumberRanges, so fractions such as 1.5
  // belong to the type and the build sets no limits.
  AddFieldInfo("HoursOld", "", Bind(HoursOld), nxtypeFloat,
               "File Age (Hours and Minutes)",
               "File Age and Size", "0", nullptr, nullptr);
  // Unlike MinDate and MaxDate, this date has a gate and an empty default: it is marked when
  // UseTargetDate is Yes and the rendered date differs from an empty text.
  AddFieldInfo("TargetDate", "", Bind(TargetDate), nxTypeDate,
               "Target Date For Restore",
               "File Age and Size", "", &UseTargetDate, nullptr);
  AddFieldInfo("FilterByCreation", "", Bind(FilterByCreation), nxtypeBoolean,
               "Filter By: Creation Date",
               "File Age and Size", "No", nullptr, nullptr);
  AddFieldInfo("WarnReadOnly", "", Bind(WarnReadOnly), nxtypeBoolean,
               "Warn Before Overwriting Read-Only Files",
               "Safety->Attended", "Yes", nullptr, nullptr);
  AddFieldInfo("WarnLarger", "", Bind(WarnLarger), nxtypeBoolean,
               "",
               "Safety->Attended", "Yes", nullptr, nullptr);
  AddFieldInfo("WarnNewer", "", Bind(WarnNewer), nxtypeBoolean,
               "",
               "Safety->Attended", "Yes", nullptr, nullptr);
  AddFieldInfo("WarnDeletions", "", Bind(WarnDeletions), nxtypeBoolean,
               "",
               "Safety->Attended", "Yes", nullptr, nullptr);
  AddFieldInfo("WarnMoving", "", Bind(WarnMoving), nxtypeBoolean,
               "",
               "Safety->Attended", "Yes", nullptr, nullptr);
  // A percentage, limited to 0 to 100. Within the special warnings it stands alone, as
  // WarnDeletingFolder below is no gate for it.
  AddFieldInfo("WarnDeletingPerc", "", Bind(WarnDeletingPerc), nxtypeInteger,
               "Warn if deleting more than X percent",
               "Safety->Special", "10", nullptr, nullptr);
  AddFieldInfo("WarnDeletingFolder", "", Bind(WarnDeletingFolder), nxtypeBoolean,
               "Warn if deleting all files in any folder",
               "Safety->Special", "Yes", nullptr, nullptr);
  // Not gated by WarnDeletingFolder, so a value other than 40 is marked even when that warning is
  // switched off.
  AddFieldInfo("WarnDeletingFolderPerc", "", Bind(WarnDeletingFolderPerc), nxtypeInteger,
               "Warn if deleting more than X percent of a folder",
               "Safety->Special", "40", nullptr, nullptr);
  AddFieldInfo("UnattendedOverwriteReadOnly", "UAReplRO", Bind(UnattendedOverwriteReadOnly), nxtypeBoolean,
               "",
               "Safety->Unattended", "Yes", nullptr, nullptr);
  AddFieldInfo("UnattendedOverwriteLarger", "UAReplLrg", Bind(UnattendedOverwriteLarger), nxtypeBoolean,
               "",
               "Safety->Unattended", "Yes", nullptr, nullptr);
  // The default is No, whereas read-only and larger files above default to Yes. Copying one of
  // those rows as a pattern would change the starting behaviour for newer files.
  AddFieldInfo("UnattendedOverwriteNewer", "UAReplNwr", Bind(UnattendedOverwriteNewer), nxtypeBoolean,
               "",
               "Safety->Unattended", "No", nullptr, nullptr);
  AddFieldInfo("UnattendedDeleteFiles", "UADel", Bind(UnattendedDeleteFiles), nxtypeBoolean,
               "",
               "Safety->Unattended", "No", nullptr, nullptr);
  // Marked whenever it differs from 90, even while UnattendedDeleteFiles is No, because the row
  // names no gate.
  AddFieldInfo("UnattendedDeleteMaxPercent", "UADelPerc", Bind(UnattendedDeleteMaxPercent), nxtypeInteger,
               "Unattended File Deletion: Max %",
               "Safety->Unattended", "90", nullptr, nullptr);
  AddFieldInfo("UnattendedSpecialWarnings", "UASpecWarn", Bind(UnattendedSpecialWarnings), nxtypeBoolean,
               "",
               "Safety->Unattended", "No", nullptr, nullptr);
  // The gate of most schedule rows below. Switching a schedule off therefore removes its interval
  // and times from the marks without erasing them from the profile.
  AddFieldInfo("ScheduledNormally", "Sched", Bind(ScheduledNormally), nxtypeBoolean,
               "Schedule This Profile",
               "Schedule", "No", nullptr, nullptr);
  AddFieldInfo("IntervalIsIdleTimeBetweenRuns", "IntIdle", Bind(IntervalIsIdleTimeBetweenRuns), nxtypeBoolean,
               "",
               "Schedule", "No", &ScheduledNormally, nullptr);
  AddFieldInfo("SpecifyNextRun", "UseNext", Bind(SpecifyNextRun), nxtypeBoolean,
               "",
               "Schedule", "No", &ScheduledNormally, nullptr);
  AddFieldInfo("RepeatAfter", "Rep", Bind(RepeatAfter), nxtypeBoolean,
               "",
               "Schedule", "No", &ScheduledNormally, nullptr);
  // Holds a date with a time, whereas OrigTimeOfDay below is declared as a time alone. Both are
  // stored as the same alternative, so the declared type alone decides how the text is read and
  // written.
  AddFieldInfo("NextDateTime", "Next", Bind(NextDateTime), nxtypeTDateTime,
               "",
               "Schedule", "", &ScheduledNormally, nullptr);
  AddFieldInfo("OrigTimeOfDay", "Orig", Bind(OrigTimeOfDay), nxtypeTime,
               "",
               "Schedule", "", &ScheduledNormally, nullptr);
  // The interval is spread over four rows with the defaults 1, 0, 0 and 0. A change from daily to
  // every two hours, Days 0 and Hours 2, thus marks two rows.
  AddFieldInfo("Days", "", Bind(Days), nxtypeInteger,
               "",
               "Schedule", "1", &ScheduledNormally, nullptr);
  AddFieldInfo("Hours", "", Bind(Hours), nxtypeInteger,
               "",
               "Schedule", "0", &ScheduledNormally, nullptr);
  // Allows up to 9999, so an interval of 90 minutes can be given here directly without using
  // Hours.
  AddFieldInfo("Mins", "", Bind(Mins), nxtypeInteger,
               "",
               "Schedule", "0", &ScheduledNormally, nullptr);
  // The one interval part with a tight limit: 59 is accepted and 60 is refused, so longer times
  // have to go into Mins.
  AddFieldInfo("Secs", "", Bind(Secs), nxtypeInteger,
               "",
               "Schedule", "0", &ScheduledNormally, nullptr);
  // This flag and RunUponStartUp are not gated by ScheduledNormally, so they count even for a
  // profile without a regular schedule.
  AddFieldInfo("RunUponShutDown", "", Bind(RunUponShutDown), nxtypeBoolean,
               "",
               "Schedule->More", "No", nullptr, nullptr);
  AddFieldInfo("RunUponStartUp", "", Bind(RunUponStartUp), nxtypeBoolean,
               "",
               "Schedule->More", "No", nullptr, nullptr);
  // The whole array is one value with one mark. The times and the flags in the next row are
  // separate settings of different alternatives, 11 and 12, so the type check refuses an exchange
  // of the two.
  AddFieldInfo("AdditionalTimes", "", Bind(AdditionalTimes), nxtypeAdditionalTimesArray,
               "",
               "Schedule->More", "", &ScheduledNormally, nullptr);
  AddFieldInfo("UseAdditionalTimes", "", Bind(UseAdditionalTimes), nxtypeAdditionalTimesBooleanArray,
               "",
               "Schedule->More", "", &ScheduledNormally, nullptr);
  // The limit of 99999 is the largest five-digit number. An empty or longer field is no concern of
  // this row: the range is attached by name after the build.
  AddFieldInfo("RandomDelay", "", Bind(RandomDelay), nxtypeInteger,
               "",
               "Schedule->More", "0", &ScheduledNormally, nullptr);
  // Used as a gate by the rows of two categories, the monitoring rows just below and the realtime
  // rows after them. Its own row has none.
  AddFieldInfo("Realtime", "", Bind(Realtime), nxtypeBoolean,
               "Real Time Synchronization",
               "Schedule->Monitoring", "No", nullptr, nullptr);
  AddFieldInfo("RunWhenAvailable", "", Bind(RunWhenAvailable), nxtypeBoolean,
               "Run profile as soon as the drives or volumes involved become available",
               "Schedule->Monitoring", "No", nullptr, nullptr);
  // Has two gates, either of which is enough. With Realtime No and RunWhenAvailable Yes a value of
  // 60 is marked; with both No it is left out.
  AddFieldInfo("MonitoringIntervalSeconds", "", Bind(MonitoringIntervalSeconds), nxtypeInteger,
               "",
               "Schedule->Monitoring", "0", &Realtime, &RunWhenAvailable);
  AddFieldInfo("UseMinimumPause", "", Bind(UseMinimumPause), nxtypeBoolean,
               "Minimum pause between actions",
               "Schedule->Monitoring", "No", &Realtime, &RunWhenAvailable);
  // Limited to 223, the largest value of a single compact digit. 224 is refused because it could
  // not be stored in one character.
  AddFieldInfo("PauseHours", "", Bind(PauseHours), nxtypeInteger,
               "Minimum pause between actions (hours)",
               "Schedule->Monitoring", "0", &Realtime, &RunWhenAvailable);
  // Shares the limit of 223 with the hours, so up to 223 minutes are accepted here and not just
  // 59.
  AddFieldInfo("PauseMinutes", "", Bind(PauseMinutes), nxtypeInteger,
               "Minimum pause between actions (minutes)",
               "Schedule->Monitoring", "0", &Realtime, &RunWhenAvailable);
  // From here on Realtime is the sole gate. A profile that uses RunWhenAvailable alone has its
  // monitoring rows marked but none of these.
  AddFieldInfo("RunCompletelyOnce", "", Bind(RunCompletelyOnce), nxtypeBoolean,
               "Run profile entirely once, then use Real-Time Sync",
               "Realtime", "Yes", &Realtime, nullptr);
  AddFieldInfo("RealTimeDeletions", "", Bind(RealTimeDeletions), nxtypeBoolean,
               "Process deletions when running in real-time",
               "Realtime", "No", &Realtime, nullptr);
  // Another one-character field, so 223 is the maximum; the default 10 is far below it.
  AddFieldInfo("RealTimeDeletionsSafetyDelay", "", Bind(RealTimeDeletionsSafetyDelay), nxtypeInteger,
               "Safety delay for deletions",
               "Realtime", "10", &Realtime, nullptr);
  AddFieldInfo("RealTimeRenames", "", Bind(RealTimeRenames), nxtypeBoolean,
               "Process file and folder renames when running in real-time",
               "Realtime", "Yes", &Realtime, nullptr);
  AddFieldInfo("RealTimeIgnoreTempFiles", "", Bind(RealTimeIgnoreTempFiles), nxtypeBoolean,
               "Ignore certain temporary files in real time",
               "Realtime", "Yes", &Realtime, nullptr);
  // Stored in three compact digits, as is the item count in the next row, hence the common limit
  // of 11239423 for both.
  AddFieldInfo("FullRunBasedOnTimeSeconds", "", Bind(FullRunBasedOnTimeSeconds), nxtypeInteger,
               "Switch to a full sync if processing realtime events takes more than X seconds",
               "Realtime", "0", &Realtime, nullptr);
  AddFieldInfo("FullRunBasedOnItemCount", "", Bind(FullRunBasedOnItemCount), nxtypeInteger,
               "Switch to a full sync if more than X realtime events are to be processed",
               "Realtime", "0", &Realtime, nullptr);
  // The limit of 36000 seconds equals ten hours, and the default is 5. A value of 0 is within the
  // range.
  AddFieldInfo("RealtimeDelaySeconds", "", Bind(RealtimeDelaySeconds), nxtypeInteger,
               "Realtime processing delay",
               "Realtime", "5", &Realtime, nullptr);
  AddFieldInfo("RealtimeFolderMode", "", Bind(RealtimeFolderMode), nxtypeBoolean,
               "Realtime operating mode: Process Complete Folders",
               "Realtime", "No", &Realtime, nullptr);
  // The three action rows use three different enumerations that share one stored alternative. The
  // build would accept exchanged value types, so key, member and type have to be matched by eye.
  AddFieldInfo("DateConflictAction", "", Bind(DateConflictAction), nxtypeTDCActions,
               "Date Conflict Action (Changed Left&Right)",
               "Lodestate", "dcaTakeNewest", &Lodestate, nullptr);
  AddFieldInfo("DeletedFileAction", "", Bind(DeletedFileAction), nxtypeTSCActions,
               "Deleted Files Action",
               "Lodestate", "scaNothing", &Lodestate, nullptr);
  // Its default is a name from a type of its own, so "scaNothing" from the row above would not be
  // a proper value here.
  AddFieldInfo("MovedFileAction", "", Bind(MovedFileAction), nxtypeTMVActions,
               "Moved Files Action",
               "Lodestate", "mvaSmartAdjust", &Lodestate, nullptr);
  // All rows of this category are gated by Lodestate, so switching that mode off removes the whole
  // block from the marks and leaves the stored values alone.
  AddFieldInfo("DetectUnchangedLeft", "", Bind(DetectUnchangedLeft), nxtypeBoolean,
               "Detect Unchanged Files On Left Side",
               "Lodestate", "No", &Lodestate, nullptr);
  AddFieldInfo("DetectUnchangedRight", "", Bind(DetectUnchangedRight), nxtypeBoolean,
               "Detect Unchanged Files On Right Side",
               "Lodestate", "No", &Lodestate, nullptr);
  AddFieldInfo("DetectServerSizeMods", "", Bind(DetectServerSizeMods), nxtypeBoolean,
               "Also Ignore File Sizes Being Modified…",
               "Lodestate", "No", &Lodestate, nullptr);
  // The flags for renaming conflicting files can be combined. Nothing in the table makes one
  // exclude another, and each is marked on its own.
  AddFieldInfo("ConflictsAddDollar", "", Bind(ConflictsAddDollar), nxtypeBoolean,
               "Use $ for renaming conflicting files",
               "Lodestate", "No", &Lodestate, nullptr);
  AddFieldInfo("ConflictsAddNumber", "", Bind(ConflictsAddNumber), nxtypeBoolean,
               "Use number for renaming conflicting files",
               "Lodestate", "No", &Lodestate, nullptr);
  AddFieldInfo("ConflictsAddUser", "", Bind(ConflictsAddUser), nxtypeBoolean,
               "Use user name for renaming conflicting files",
               "Lodestate", "No", &Lodestate, nullptr);
  AddFieldInfo("ConflictsAddTime", "", Bind(ConflictsAddTime), nxtypeBoolean,
               "Use modification time for renaming conflicting files",
               "Lodestate", "No", &Lodestate, nullptr);
  AddFieldInfo("ConflictsIfExistsAddNumber", "", Bind(ConflictsIfExistsAddNumber), nxtypeBoolean,
               "If renamed conflicting file exists, add number",
               "Lodestate", "No", &Lodestate, nullptr);
  AddFieldInfo("BothNewConflict", "", Bind(BothNewConflict), nxtypeBoolean,
               "Consider different files with the same…",
               "Lodestate", "No", &Lodestate, nullptr);
  // Gated by Lodestate and not by BothNewConflict, which it refines. Setting it to No is marked
  // even while BothNewConflict is No.
  AddFieldInfo("BothNewConflictCheckArchiveFlagAndTimestamp", "", Bind(BothNewConflictCheckArchiveFlagAndTimestamp), nxtypeBoolean,
               "Only for files with archive attribute, or …",
               "Lodestate", "Yes", &Lodestate, nullptr);
  AddFieldInfo("CacheDestination", "", Bind(CacheDestination), nxtypeBoolean,
               "Cache Destination File List",
               "Special", "No", nullptr, nullptr);
  // Defaults to Yes, so under CacheDestination it is the switched-off state that gets marked.
  AddFieldInfo("DoubleCheckCacheHoles", "", Bind(DoubleCheckCacheHoles), nxtypeBoolean,
               "Double-check the actual destination",
               "Special", "Yes", &CacheDestination, nullptr);
  AddFieldInfo("RefreshCacheEvery", "", Bind(RefreshCacheEvery), nxtypeInteger,
               "Re-read the destination file list every",
               "Special", "10", &CacheDestination, nullptr);
  // Shares the limits 0 to 100 with RefreshCacheEvery, but its default is 0. As it is a row like
  // any other, a counter above 0 is marked while CacheDestination is Yes.
  AddFieldInfo("CacheNotRefreshedCounter", "", Bind(CacheNotRefreshedCounter), nxtypeInteger,
               "Next re-reading will happen after X runs",
               "Special", "0", &CacheDestination, nullptr);
  AddFieldInfo("CacheSource", "", Bind(CacheSource), nxtypeBoolean,
               "Use Cache Database For Source",
               "Special", "No", nullptr, nullptr);
  // The member is a 32-bit integer, so BindByte supplies the uint8_t that nxtypeByte requires. The
  // default is given as a decimal number in text form, like that of the next two rows.
  AddFieldInfo("SecurityFlag", "", BindByte(SecurityFlag), nxtypeByte,
               "Process Security And Shares",
               "Special", "64", nullptr, nullptr);
  AddFieldInfo("SecurityFlag2", "", BindByte(SecurityFlag2), nxtypeByte,
               "Process Security And Shares",
               "Special", "32", nullptr, nullptr);
  AddFieldInfo("SharesFlag", "", BindByte(SharesFlag), nxtypeByte,
               "Process Security And Shares",
               "Special", "1", nullptr, nullptr);
  AddFieldInfo("TargetDomain", "", Bind(TargetDomain), nxtypeString,
               "Security: Translate SIDs between Computers/Domains",
               "Special", "", nullptr, nullptr);
  // Besides being a setting, this is the gate of all rows in the Synthetic Backup category further
  // down. Moving either group does not matter, since the gate is a pointer to the member and not a
  // row index.
  AddFieldInfo("PartialFileUpdating", "", Bind(PartialFileUpdating), nxtypeBoolean,
               "Use Partial File Updating",
               "Special", "No", nullptr, nullptr);
  // The remote service flags here have no gate, so each is marked even while PartialFileUpdating
  // is No.
  AddFieldInfo("UseRemoteMD5Service", "", Bind(UseRemoteMD5Service), nxtypeBoolean,
               "Right Side uses Remote Service",
               "Special", "No", nullptr, nullptr);
  AddFieldInfo("PartialFastMode", "", Bind(PartialFastMode), nxtypeBoolean,
               "Fast Mode",
               "Special", "No", nullptr, nullptr);
  AddFieldInfo("DontFallBackFromPartial", "", Bind(DontFallBackFromPartial), nxtypeBoolean,
               "No full copying if service unavailable",
               "Special", "No", nullptr, nullptr);
  AddFieldInfo("SplitResourceForks", "", Bind(SplitResourceForks), nxtypeBoolean,
               "Alternate Data Streams: Mac OS Resource Forks on Windows Server Macintosh File Shares",
               "Special", "No", nullptr, nullptr);
  AddFieldInfo("LeftRemoteListing", "", Bind(LeftRemoteListing), nxtypeBoolean,
               "Left side listing usese Remote Service",
               "Special", "No", nullptr, nullptr);
  AddFieldInfo("RightRemoteListing", "", Bind(RightRemoteListing), nxtypeBoolean,
               "Right side listing uses Remote Service",
               "Special", "No", nullptr, nullptr);
  // Not a gate for the folders below: a communication path is marked as soon as it is non-empty,
  // whether or not this flag is set.
  AddFieldInfo("UseDifferentRemoteServicePaths", "", Bind(UseDifferentRemoteServicePaths), nxtypeBoolean,
               "Use different folders for communication",
               "Special", "No", nullptr, nullptr);
  AddFieldInfo("DifferentRemoteServiceFolderL", "", Bind(DifferentRemoteServiceFolderL), nxtypeString,
               "Use different->Communication Path For Left-Hand Side",
               "Special", "", nullptr, nullptr);
  AddFieldInfo("DifferentRemoteServiceFolderR", "", Bind(DifferentRemoteServiceFolderR), nxtypeString,
               "Use different->Communication Path For Right-Hand Side",
               "Special", "", nullptr, nullptr);
  // This path and its right-hand counterpart are in PathLikeStringKeys, as are the two
  // communication paths above. VersioningFolder, in contrast, is not listed there.
  AddFieldInfo("LocalRemoteServiceFolderL", "", Bind(LocalRemoteServiceFolderL), nxtypeString,
               "Local Path On Server That Needs To Be Listed (Left)",
               "Special", "", nullptr, nullptr);
  AddFieldInfo("LocalRemoteServiceFolderR", "", Bind(LocalRemoteServiceFolderR), nxtypeString,
               "Local Path On Server That Needs To Be Listed (Right)",
               "Special", "", nullptr, nullptr);
  AddFieldInfo("RedownloadServerModifiedUploads", "", Bind(RedownloadServerModifiedUploads), nxtypeBoolean,
               "If the Destination machine Modifies …",
               "Special", "No", nullptr, nullptr);
  AddFieldInfo("LabelTargetVolume", "", Bind(LabelTargetVolume), nxtypeBoolean,
               "Set Target Volume Label",
               "Special", "No", nullptr, nullptr);
  // Shares its description with the switch above, so again the key tells the two apart. A label of
  // "Backup" counts while LabelTargetVolume is Yes and is ignored otherwise.
  AddFieldInfo("TargetVolumeLabel", "", Bind(TargetVolumeLabel), nxtypeString,
               "Set Target Volume Label",
               "Special", "", &LabelTargetVolume, nullptr);
  AddFieldInfo("NameForDatabase", "", Bind(NameForDatabase), nxtypeString,
               "Database Name To Use (Profile Name)",
               "Special->Database", "", nullptr, nullptr);
  // Both base paths are string rows with RendersAsPath added by name. The two descriptions are the
  // same, so code that shows them needs the key to distinguish left from right.
  AddFieldInfo("DBLeftBasePath", "", Bind(DBLeftBasePath), nxtypeString,
               "Database Contains Paths Relative To",
               "Special->Database", "", nullptr, nullptr);
  AddFieldInfo("DBRightBasePath", "", Bind(DBRightBasePath), nxtypeString,
               "Database Contains Paths Relative To",
               "Special->Database", "", nullptr, nullptr);
  AddFieldInfo("DBReadOnly", "", Bind(DBReadOnly), nxtypeBoolean,
               "Open Database Read-Only",
               "Special->Database", "No", nullptr, nullptr);
  // The default is the full name of an enumeration value, so renaming that value in the list of
  // names means changing this text as well.
  AddFieldInfo("CPStrategy", "", Bind(CPStrategy), nxtypetCPStrategies,
               "Use Checkpoints & Checkpoints are relative to:",
               "Synthetic Backup", "cpRelativeToPrevHigherOneMaxQuarter", &PartialFileUpdating, nullptr);
  AddFieldInfo("NewCPInterval", "", Bind(NewCPInterval), nxtypetDWMQY,
               "Create New Checkpoint Every",
               "Synthetic Backup", "cWeek", &PartialFileUpdating, nullptr);
  AddFieldInfo("BuildAllIncrementalsAgainstCheckpoints", "", Bind(BuildAllIncrementalsAgainstCheckpoints), nxtypeBoolean,
               "Build all differential images against the preceding checkpoint (uses more space)",
               "Synthetic Backup", "No", &PartialFileUpdating, nullptr);
  AddFieldInfo("RemoveOldIncrementals", "", Bind(RemoveOldIncrementals), nxtypeBoolean,
               "Remove unneeded incrementals",
               "Synthetic Backup", "No", &PartialFileUpdating, nullptr);
  // Gated by PartialFileUpdating and not by RemoveOldIncrementals, so an age other than 90 is
  // marked even while the removal is off.
  AddFieldInfo("RemoveIncrementalsOlderThanDays", "", Bind(RemoveIncrementalsOlderThanDays), nxtypeInteger,
               "Remove unneeded incrementals older than",
               "Synthetic Backup", "90", &PartialFileUpdating, nullptr);
  AddFieldInfo("RemoveCheckpoints", "", Bind(RemoveCheckpoints), nxtypetRemoveCheckpoints,
               "Keep all/Remove checkpoints dynamically/Remove unneeded",
               "Synthetic Backup", "rcDWMQ", &PartialFileUpdating, nullptr);
  AddFieldInfo("KeepOnlyXIfAllBlocksChange", "", Bind(KeepOnlyXIfAllBlocksChange), nxtypeBoolean,
               "If all blocks in a file change, keep only the number of versions from Versioning tab sheet",
               "Synthetic Backup", "No", &PartialFileUpdating, nullptr);
  // The gate of the version count and of the folder options below. FilenameEncoding and the rows
  // after it stand outside this group.
  AddFieldInfo("KeepMultipleVersions", "", Bind(KeepMultipleVersions), nxtypeBoolean,
               "Keep multiple versions",
               "Versioning", "No", nullptr, nullptr);
  // The range of 0 to 9999 fits a four-digit field. With the default 2, a profile that merely
  // switches KeepMultipleVersions on gets a mark for that flag and none for the count.
  AddFieldInfo("MaxVersions", "", Bind(MaxVersions), nxtypeInteger,
               "# of older versions to keep per file",
               "Versioning", "2", &KeepMultipleVersions, nullptr);
  AddFieldInfo("VersioningOnlyRight", "", Bind(VersioningOnlyRight), nxtypeBoolean,
               "Only On Right-Hand Side",
               "Versioning", "No", &KeepMultipleVersions, nullptr);
  // The three folder options are independent flags in the table, with the defaults No, No and Yes.
  // Choosing another one without clearing UseVersioningTree leaves two of them set.
  AddFieldInfo("UseVersioningFolder", "", Bind(UseVersioningFolder), nxtypeBoolean,
               "Move into folder",
               "Versioning", "No", &KeepMultipleVersions, nullptr);
  // The default is a real text, so an empty folder name counts as a change here, contrary to most
  // string rows.
  AddFieldInfo("VersioningFolder", "", Bind(VersioningFolder), nxtypeString,
               "Move into folder",
               "Versioning", "Older", &KeepMultipleVersions, nullptr);
  AddFieldInfo("UseVersioningSubfolder", "", Bind(UseVersioningSubfolder), nxtypeBoolean,
               "As a subfolder in each folder",
               "Versioning", "No", &KeepMultipleVersions, nullptr);
  AddFieldInfo("UseVersioningTree", "", Bind(UseVersioningTree), nxtypeBoolean,
               "Recreate tree below one \"Older\" folder",
               "Versioning", "Yes", &KeepMultipleVersions, nullptr);
  AddFieldInfo("FilenameEncoding", "", Bind(FilenameEncoding), nxtypeBoolean,
               "Filename Encoding",
               "Versioning", "No", nullptr, nullptr);
  AddFieldInfo("V4EncodedUTC", "", Bind(V4EncodedUTC), nxtypeBoolean,
               "V4 Used UTC/GMT (World Time)",
               "Versioning->More", "No", nullptr, nullptr);
  // Left and right differ on purpose of the data: Yes here, No in the next row. The same setting
  // on both sides therefore always marks one of the two.
  AddFieldInfo("DoNotDecodeLeftNames", "", Bind(DoNotDecodeLeftNames), nxtypeBoolean,
               "Do Not Decode Left-Hand Filenames",
               "Versioning->More", "Yes", nullptr, nullptr);
  AddFieldInfo("DoNotDecodeRightNames", "", Bind(DoNotDecodeRightNames), nxtypeBoolean,
               "Do Not Decode Right-Hand Filenames",
               "Versioning->More", "No", nullptr, nullptr);
  AddFieldInfo("RemoveParenthesizedVersions", "", Bind(RemoveParenthesizedVersions), nxtypeBoolean,
               "Remove parenthesized version numbers",
               "Versioning->More", "No", nullptr, nullptr);
  AddFieldInfo("Remove12Versioning", "", Bind(Remove12Versioning), nxtypeBoolean,
               "Remove the versioning tags -1 and -2",
               "Versioning->More", "No", nullptr, nullptr);
  AddFieldInfo("CleanUpVersions", "", Bind(CleanUpVersions), nxtypeBoolean,
               "Clean up all older versions based on the specified number to keep",
               "Versioning->More", "No", nullptr, nullptr);
  AddFieldInfo("WaitForAccess", "", Bind(WaitForAccess), nxtypeBoolean,
               "Wait For File Access",
               "Waiting & Retrying", "Yes", nullptr, nullptr);
  AddFieldInfo("TolerateDisconnections", "", Bind(TolerateDisconnections), nxtypeBoolean,
               "Wait And Retry If Transfer Problems",
               "Waiting & Retrying", "Yes", nullptr, nullptr);
  // Either gate is enough, and both default to Yes, so a changed waiting time is marked even if
  // one of them has been switched off.
  AddFieldInfo("WaitMinutes", "", Bind(WaitMinutes), nxtypeInteger,
               "Wait Up To",
               "Waiting & Retrying", "1", &WaitForAccess, &TolerateDisconnections);
  AddFieldInfo("RetryFileList", "", Bind(RetryFileList), nxtypeBoolean,
               "Re-run if error while: building file list",
               "Waiting & Retrying", "Yes", nullptr, nullptr);
  AddFieldInfo("RetryProfile", "", Bind(RetryProfile), nxtypeBoolean,
               "Re-run if error while: running the profile",
               "Waiting & Retrying", "No", nullptr, nullptr);
  // RetryFileList defaults to Yes and RetryProfile to No, so the first gate alone makes this and
  // the next three rows count in an otherwise untouched profile.
  AddFieldInfo("InfiniteReruns", "", Bind(InfiniteReruns), nxtypeBoolean,
               "Re-Run Until Success",
               "Waiting & Retrying", "No", &RetryFileList, &RetryProfile);
  // Not gated by InfiniteReruns: a number other than 1 is still marked when reruns are unlimited.
  AddFieldInfo("MaximumReruns", "", Bind(MaximumReruns), nxtypeInteger,
               "Maximum Re-Runs",
               "Waiting & Retrying", "1", &RetryFileList, &RetryProfile);
  AddFieldInfo("RetryAfterSeconds", "", Bind(RetryAfterSeconds), nxtypeInteger,
               "Retry after",
               "Waiting & Retrying", "30", &RetryFileList, &RetryProfile);
  AddFieldInfo("AvoidLockedFilesRerun", "", Bind(AvoidLockedFilesRerun), nxtypeBoolean,
               "Avoid re-run due to locked files",
               "Waiting & Retrying", "No", &RetryFileList, &RetryProfile);
  // The gate UseZIPPackages has its own row further down. That is no problem, because the address
  // of the member is stored and its value is read later, when marks are made.
  AddFieldInfo("UseRemoteUnzipService", "", Bind(UseRemoteUnzipService), nxtypeBoolean,
               "Remote Unzip Service will be used",
               "ZIP Packages", "No", &UseZIPPackages, nullptr);
  AddFieldInfo("UseProfileNameForPackage", "", Bind(UseProfileNameForPackage), nxtypeBoolean,
               "Use Profile Name for ZIP File Name",
               "ZIP Packages", "No", &UseZIPPackages, nullptr);
  // Negative sense again: No, the default, means that the time stamp does go into the file name.
  AddFieldInfo("DontTimestampZIPs", "", Bind(DontTimestampZIPs), nxtypeBoolean,
               "NOT Put current timestamp in ZIP file name",
               "ZIP Packages", "No", &UseZIPPackages, nullptr);
  AddFieldInfo("ReplaceZIPPackages", "", Bind(ReplaceZIPPackages), nxtypeBoolean,
               "Delete and replace existing ZIP files",
               "ZIP Packages", "No", &UseZIPPackages, nullptr);
  // At least 1 is required, and the upper limit 32767 is the largest signed 16-bit number; the
  // default 25000 leaves some room below it.
  AddFieldInfo("FilesPerPackage", "", Bind(FilesPerPackage), nxtypeInteger,
               "Files per package (max)",
               "ZIP Packages", "25000", &UseZIPPackages, nullptr);
  // The default is 50 * 2^30, that is 50 GiB, and again needs 64 bits. It limits a single file,
  // whereas MaxPackageSize below concerns the package.
  AddFieldInfo("MaxSizeForPackage", "", Bind(MaxSizeForPackage), nxtypeInt64,
               "Max file size to put in package",
               "ZIP Packages", "53687091200", &UseZIPPackages, nullptr);
  AddFieldInfo("ZipFilesIndividually", "Zip", Bind(ZipFilesIndividually), nxtypeBoolean,
               "ZIP Each File Individually",
               "Zipping", "No", nullptr, nullptr);
  // The short key "ZipPkg" leads here, while "Zip" belongs to ZipFilesIndividually. Keys are
  // compared in full and not by prefix, so the two do not collide.
  AddFieldInfo("UseZIPPackages", "ZipPkg", Bind(UseZIPPackages), nxtypeBoolean,
               "Use ZIP Packages (many files per ZIP)",
               "Zipping", "No", nullptr, nullptr);
  AddFieldInfo("ZipDirectlyToDest", "ZipDirect", Bind(ZipDirectlyToDest), nxtypeBoolean,
               "Zip directly to destination",
               "Zipping", "No", nullptr, nullptr);
  AddFieldInfo("UnzipAll", "", Bind(UnzipAll), nxtypeBoolean,
               "Unzip all zip files copied to destination",
               "Zipping", "No", nullptr, nullptr);
  // The default is 2^40, or 1 TiB. Although it concerns packages, the row has no gate and is
  // marked even while UseZIPPackages is No.
  AddFieldInfo("MaxPackageSize", "PkgSiz", Bind(MaxPackageSize), nxtypeInt64,
               "Limit Zip File Size To",
               "Zipping", "1099511627776", nullptr, nullptr);
  AddFieldInfo("AutoUnzip", "", Bind(AutoUnzip), nxtypeBoolean,
               "Automatic Unzipping (used by Restore Wizard)",
               "Zipping", "No", nullptr, nullptr);
  AddFieldInfo("AutoDecrypt", "", Bind(AutoDecrypt), nxtypeBoolean,
               "Automatic Decryption (used by Restore Wizard)",
               "Zipping", "No", nullptr, nullptr);
  // Declared as an integer, so its default is "0" and not a name. NumberRanges has no entry for
  // it, so the build sets no limits on this row.
  AddFieldInfo("EncryptionLevel", "Encr", Bind(EncryptionLevel), nxtypeInteger,
               "Encrypt Files Copied Left to Right",
               "Zipping", "0", nullptr, nullptr);
  // Like RunAsPassword, recognisable as a password by ValueType alone. It has no gate, so a stored
  // phrase is marked even when EncryptionLevel is 0.
  AddFieldInfo("EncryptionPassword", "EncrPass", Bind(EncryptionPassword), nxtypePasswordString,
               "Password Phrase",
               "Zipping", "", nullptr, nullptr);
  // Defaults to Yes, unlike the other switches of this category, so it is the profile that turns
  // decryption off which gets the mark.
  AddFieldInfo("DecryptRightToLeft", "Decrypt", Bind(DecryptRightToLeft), nxtypeBoolean,
               "Decrypt Files Copied Right to Left",
               "Zipping", "Yes", nullptr, nullptr);
  // Kept in the option string only; here so that a stored profile (and ADD)
  // can name them.
  AddFieldInfo("MoveByCopying", "", Bind(MoveByCopying), nxtypeBoolean,
               "Move by Copying, then Deleting the Source File",
               "General", "No", nullptr, nullptr);
  // Stands at the end in spite of its category, so the indexes of the rows above are the same as
  // without it. Code that groups rows must go by Category and not assume that equal categories are
  // adjacent.
  AddFieldInfo("RemoveEmptiedBaseFolder", "", Bind(RemoveEmptiedBaseFolder), nxtypeBoolean,
               "Remove a Base Folder Emptied by Moving Files Left to Right",
               "General", "No", nullptr, nullptr);
  // The key and the member have different names here. Lookups use the key, so the member can be
  // renamed freely, whereas changing the key would make SetFieldByName return false for texts that
  // use the present one.
  AddFieldInfo("ExtendedAttributes", "", Bind(Opt1261Bit1), nxtypeBoolean,
               "With Extended Attributes",
               "Comparison", "No", nullptr, nullptr);
}
