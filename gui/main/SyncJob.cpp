// TFJob: the transfer of a profile's settings into the editor's controls
// and back, the conversions on the way back, and the frame's small
// operations (categories, disabled indicator, last-run captions).
#include "gui/main/SyncJob.h"

#include "engine/profile/SideScheme.h"
#include "gui/main/Lodestate.h"
#include "gui/main/TarvExactMirror.h"
#include "gui/settings/TarvMoveSettings.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QShowEvent>

#include <algorithm>
#include <cmath>

#include "engine/profile/SyncProfileInfoClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxScramble.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxFormatSettings.h"

namespace {

// Doubles as the marker for "no package limit": MaxPackageSizeFromEditor returns it when the limit
// box is off, and Show ticks that box only for sizes below it.
constexpr int64_t kOneTiB = 1099511627776;

// The plain check boxes: checked exactly when the setting is on.
struct TBoxSetting {
  // Object name of the check box, looked up through Box; a row whose box does not exist is skipped
  // in both directions.
  const char* Control;
  // Key of the setting in FieldInfosByKey. GetBool and SetBool accept it only when the field holds
  // a bool, so a row with a wrong key or type has no effect and raises no error.
  const char* Key;
};
// Drives both directions: Show copies setting to box, ReadInto copies box to setting, so a new
// plain option needs just one row here. Settings that are inverted, derived from a number or
// dependent on the mode do not belong in the table; Show and ReadInto treat those by hand.
const TBoxSetting kPlainBoxes[] = {
    {"cbIgnore2Secs", "IgnoreSmallTimeDifferences"},
    {"cbIgnore1Hour", "IgnoreExactHourDifferences"},
    {"cbIgnoreTimestamp", "IgnoreTimestamp"},
    {"cbIgnoreSeconds", "IgnoreSeconds"},
    {"cbCheckDestWriteable", "CheckDestWriteable"},
    {"cbDatabase", "DatabaseSafe"},
    {"cbWait", "WaitForAccess"},
    {"cbTolerateDisconnections", "TolerateDisconnections"},
    {"cbRemove12Versioning", "Remove12Versioning"},
    {"cbCleanUpVersions", "CleanUpVersions"},
    {"cbEmptyFolders", "CreateEmptyFolders"},
    {"cbRemoveEmptyFolders", "RemoveEmptyFolders"},
    {"cbUA_OverwriteReadOnly", "UnattendedOverwriteReadOnly"},
    {"cbUA_OverwriteLarger", "UnattendedOverwriteLarger"},
    {"cbUA_OverwriteNewer", "UnattendedOverwriteNewer"},
    {"cbUA_DeleteFiles", "UnattendedDeleteFiles"},
    {"cbRecycleOverwrittenFiles", "RecycleOverwrittenFiles"},
    {"cbRecycleDeletedFiles", "RecycleDeletedFiles"},
    {"cbDeleteOlderVersionsPermanently", "DeleteOlderVersionsPermanently"},
    {"cbHiddenFiles", "HiddenFiles"},
    {"cbHiddenFolders", "HiddenFolders"},
    {"cbUseVersionsFolder", "UseVersioningFolder"},
    {"cbOlderSubfolder", "UseVersioningSubfolder"},
    {"cbVersioningOnlyRight", "VersioningOnlyRight"},
    {"cbOlderTree", "UseVersioningTree"},
    {"cbRetryFileList", "RetryFileList"},
    {"cbRetryProfile", "RetryProfile"},
    {"cbAvoidLockedFilesRerun", "AvoidLockedFilesRerun"},
    {"cbVerifyAfterCopy", "VerifyAfterCopy"},
    {"cbRetryOnFailedVerification", "RetryOnFailedVerification"},
    {"cbRemoteMD5VerificationLeft", "UseRemoteMD5Left"},
    {"cbRemoteMD5VerificationRight", "UseRemoteMD5Right"},
    {"cbSpeedLimit", "ObeySpeedLimit"},
    {"cbFilterSizes", "FilterSizes"},
    {"cbUseZIPPackages", "UseZIPPackages"},
    {"cbUseProfileName", "UseProfileNameForPackage"},
    {"cbReplaceZIPPackages", "ReplaceZIPPackages"},
    {"cbStoreTimeStampsInNameR", "FilenameEncoding"},
    {"cbCompressIndividually", "ZipFilesIndividually"},
    {"cbUnzipAll", "UnzipAll"},
    {"cbZipDirectlyToDest", "ZipDirectlyToDest"},
    {"cbDecryptR2L", "DecryptRightToLeft"},
    {"cbNeedArchiveFlags", "NeedArchiveFlags"},
    {"cbClearArchiveFlags", "ResetArchiveFlags"},
    {"cbCreateNewFolderEachDay", "CreateNewFolderEachDay"},
    {"cbFlatRightSide", "FlatRightSide"},
    {"cbFlatRightCopyLatest", "FlatRightCopyLatest"},
    {"cbLeftRemoteListing", "LeftRemoteListing"},
    {"cbRightRemoteListing", "RightRemoteListing"},
    {"cbAdjustCase", "AdjustCase"},
    {"cbAttributeComparison", "AttributeComparison"},
    {"cbExtendedAttributes", "ExtendedAttributes"},
    {"cbEnforceHardLinks", "EnforceHardLinks"},
    {"cbAdjustFolderTimes", "AdjustFolderTimes"},
    {"cbDontReplaceFiles", "DontReplaceFiles"},
    {"cbDontAddFiles", "DontAddFiles"},
    {"cbDontDeleteFiles", "DontDeleteFiles"},
    {"cbAlwaysCopy", "AlwaysCopy"},
    {"cbRedownloadServerModifiedUploads", "RedownloadServerModifiedUploads"},
    {"cbDontScanDest", "DontScanDest"},
    {"cbVerifyResults", "VerifyStatistics"},
    {"cbCopyBackupFiles", "CopyBackupFiles"},
    {"cbTimeFilterFolders", "TimeFilterFolders"},
    {"cbFollowJunctionPoints", "FollowJunctionPoints"},
    {"cbIncludeTimeInCreatedFolderNames", "IncludeTimeInCreatedFolderNames"},
    {"cbDontMirrorTimestamps", "DontMirrorTimestamps"},
    {"cbAlwaysAppend", "AlwaysAppend"},
    {"cbAutoResume", "AutoResume"},
    {"cbLargerMeansNewer", "LargerMeansNewer"},
    {"cbDoNotDemangleLeft", "DoNotDecodeLeftNames"},
    {"cbDoNotDemangleRight", "DoNotDecodeRightNames"},
    {"cbRemoveParenthesizedVersions", "RemoveParenthesizedVersions"},
    {"cbUTC", "V4EncodedUTC"},
    {"cbWindowsAPI", "WindowsAPICopying"},
    {"cbPartialFileUpdating", "PartialFileUpdating"},
    {"cbUseRemoteMD5Service", "UseRemoteMD5Service"},
    {"cbDontFallBackFromPartial", "DontFallBackFromPartial"},
    {"cbPartialRemoteOneByOne", "PartialRemoteOneByOne"},
    {"cbPartialFastMode", "PartialFastMode"},
    {"cbCheckFreeSpace", "CheckFreeSpace"},
    {"cbWarnDeletingFolder", "WarnDeletingFolder"},
    {"cbUnattendedSpecialWarnings", "UnattendedSpecialWarnings"},
    {"cbCheckExistenceDuringCopying", "CheckExistenceDuringCopying"},
    {"cbCompareAgainDuringCopying", "CompareAgainDuringCopying"},
    {"cbCacheDestination", "CacheDestination"},
    {"cbCacheSource", "CacheSource"},
    {"cbDBReadOnly", "DBReadOnly"},
    {"cbCompleteCopyIf", "CompleteCopyIf"},
    {"cbRemoveOldIncrementals", "RemoveOldIncrementals"},
    {"cbAllAgainstCheckpoint", "BuildAllIncrementalsAgainstCheckpoints"},
    {"cbKeepOnlyXIfAllBlocksChange", "KeepOnlyXIfAllBlocksChange"},
    {"cbLeftToRight", "LeftToRight"},
    {"cbRightToLeft", "RightToLeft"},
    {"cbDetectMoved", "DetectMovedFiles"},
    {"cbRenamedFiles", "DetectRenamedFiles"},
    {"cbTargetDate", "UseTargetDate"},
    {"cbWarnReadOnly", "WarnReadOnly"},
    {"cbWarnNewer", "WarnNewer"},
    {"cbWarnLarger", "WarnLarger"},
    {"cbWarnDeletions", "WarnDeletions"},
    {"cbWarnMoving", "WarnMoving"},
};

// Passes the length along, so the text does not have to end at a null character.
QString Q(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }
// The cast relies on QString storing UTF-16 code units, the same width as char16_t. Size is
// counted in those units, not in visible characters.
WideString W(const QString& Text) { return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size()); }

// The strict number parser behind every numeric field here. Surrounding blanks are ignored;
// anything else that is not wholly a number gives Default. " 15 " yields 15, while "15 min", ""
// and "3000000000" all yield Default.
int32_t IntOr(const WideString& Text, int32_t Default) {
  const std::string S = WideToUtf8(TrimWhiteW(Text));
  // Settles the empty field here, since stoll would throw for it.
  if (S.empty()) return Default;
  size_t Used = 0;
  try {
    const long long V = std::stoll(S, &Used, 10);
    // stoll stops quietly at the first character it cannot use, so the count of consumed
    // characters has to match: "15 min" parses as 15 with Used at 2 of 6 and is rejected. The
    // range test comes before the narrowing cast, which would otherwise change large values.
    if (Used != S.size() || V < INT32_MIN || V > INT32_MAX) return Default;
    return static_cast<int32_t>(V);
  } catch (...) {
    return Default;
  }
}

WideString Num(int64_t V) { return Utf8ToWide(std::to_string(V)); }

template <class T>
T* Named(QWidget* Parent, const char* Name) {
  T* Widget = new T(Parent);
  Widget->setObjectName(QString::fromLatin1(Name));
  return Widget;
}

// Reads or writes one boolean setting by key through the settings table.
bool GetBool(tProfile& P, const char* Key, bool& Value) {
  // A profile without a key index is treated like an unknown key.
  const int32_t I = P.FieldInfosByKey ? P.FieldInfosByKey->IndexOf(Key) : -1;
  if (I < 0) return false;
  const TFieldValue V = P.FieldInfo(I).FieldRef.Get();
  // A setting of another type counts as not found. Value then keeps what the caller put there, and
  // Show leaves the box alone.
  if (!std::holds_alternative<bool>(V)) return false;
  Value = std::get<bool>(V);
  return true;
}
void SetBool(tProfile& P, const char* Key, bool Value) {
  const int32_t I = P.FieldInfosByKey ? P.FieldInfosByKey->IndexOf(Key) : -1;
  if (I < 0) return;
  const tFieldInfoObject& F = P.FieldInfo(I);
  // Looks at the type the field holds now before writing, so a bool is never stored into a setting
  // of another type.
  if (std::holds_alternative<bool>(F.FieldRef.Get())) F.FieldRef.Set(Value);
}

}  // namespace

// Joins the two fields into seconds between 20 and 43200 (12 hours). "2" and "30" give 150.
// Unreadable seconds count as 20 and unreadable minutes as 0, so two empty fields give 20. The sum
// is formed in 64 bits because 60 times a large minute count would not fit in 32.
int32_t MonitoringSecondsFromEditor(const WideString& Mins, const WideString& Secs) {
  // Out of range goes to the nearer bound: a delay of 13 hours is not 20 s.
  const int64_t Total = int64_t{IntOr(Secs, 20)} + 60 * int64_t{IntOr(Mins, 0)};
  return static_cast<int32_t>(std::clamp<int64_t>(Total, 20, 43200));
}

// Packs the number and its check box into one value: the sign says whether the warning is on, the
// magnitude keeps the percentage while it is off. "25" gives 25 when ticked and -25 when not; Show
// then displays 25 through abs and ticks the box for values of 0 and above.
int32_t WarnPercentFromEditor(const WideString& Text, bool Checked, int32_t Default) {
  const int32_t V = IntOr(Text, Default);
  if (Checked) return V;
  // Zero has no negative, so an unticked 0 would read back as ticked. It becomes -Default instead,
  // for example -10 for the deletion warning.
  return V == 0 ? -Default : -std::abs(V);
}

// Text that cannot be read as a number gives 1.0 instead of an error. Only the first 255
// characters are looked at.
double SpeedLimitFromEditor(const WideString& Text) {
  WideString T = Text.substr(0, 255);
  try {
    return StrToFloatAnyDecimalW(TrimWhiteW(T));
  } catch (...) {
    return 1.0;
  }
}

// With Tree the text is taken as typed, so it may be a path with several levels. Without it the
// result has to be a single folder name, so invalid characters and slashes are dropped: "a/b"
// becomes "ab".
WideString VersionsFolderFromEditor(const WideString& Text, bool Tree) {
  WideString F = Text;
  if (!Tree) {
    // The cleaning comes before the test for empty below, so a text of nothing but slashes also
    // ends as "Older".
    F = RemoveInvalidFileNameCharsW(F);
    WideString Out;
    for (char16_t C : F)
      if (C != u'/') Out += C;
    F = Out;
  }
  return F.empty() ? WideString(u"Older") : F;
}

// Without a limit the text is ignored and the 1 TiB marker is returned. With one, sizes under 4096
// bytes are replaced by 5242880 (5 MiB), not raised to 4096: 4095 gives 5242880, and 4096 stays
// 4096.
int64_t MaxPackageSizeFromEditor(const WideString& Text, bool Limited) {
  if (!Limited) return kOneTiB;
  const int64_t V = SizeTextToBytes(WideToUtf8(Text), 5242880);
  return V < 4096 ? 5242880 : V;
}

// The compact size text when it reads back as the same size, else the
// byte count itself.
WideString SizeTextForEditor(int64_t Size) {
  // Compact text may be rounded. Parsing it back and comparing guards against a profile whose size
  // would change merely because it was opened and stored again.
  const std::string Compact = SizeToCompactText(Size, -1);
  return Utf8ToWide(SizeTextToBytes(Compact, -1) == Size ? Compact : std::to_string(Size));
}

// Every size from 1 TiB up is shown as "1T". Show leaves the limit box unticked for these, and
// ReadInto then stores exactly kOneTiB.
WideString MaxPackageSizeText(int64_t Size) {
  return Size >= kOneTiB ? WideString(u"1T") : SizeTextForEditor(Size);
}


// Builds the flag from groups of bits that do not overlap, so adding works like OR: 64 is always
// set, owner adds 1 and 4, permissions adds 16, comparing adds 2, 8 and 32. Show tests one bit of
// each group (1, 16 and 2). Owner plus comparing gives 64 + 5 + 42 = 111, in which bits 1 and 2
// are set and 16 is not.
int32_t SecurityFlagFromEditor(bool CopyOwner, bool CopyPermissions, bool ComparePermissions) {
  return 64 + (CopyOwner ? 5 : 0) + (CopyPermissions ? 16 : 0) + (ComparePermissions ? 42 : 0);
}

// 32 is always set and 64 carries the option, giving 32 or 96. Show tests the 64 bit.
int32_t SecurityFlag2FromEditor(bool CompareACLs) { return 32 + (CompareACLs ? 64 : 0); }

// Turns the position in the method list into the stored level, which runs the other way: item 0 is
// level 6, item 5 is level 1. An index outside the list, such as the -1 of a combo box without a
// selection, gives level 4.
int32_t EncryptionLevelFromMethod(int32_t Item) {
  static const int32_t Levels[] = {6, 5, 4, 3, 2, 1};
  return Item >= 0 && Item < 6 ? Levels[Item] : 4;
}

// The inverse of EncryptionLevelFromMethod: level 4 shows item 2, and Levels[2] is 4 again. Level
// 0, which stands for encryption switched off, and levels above 6 show item 0.
int32_t EncryptionMethodOfLevel(int32_t Level) { return Level >= 1 && Level <= 6 ? 6 - Level : 0; }

// The times are fractions of a day. With From before To the window lies within one day. Otherwise
// it runs over midnight: for 22:00 to 06:00, 23:00 passes the first test and 05:00 the second,
// while noon fails both. Equal bounds take the second branch too and admit every time of day.
bool TimeInWindow(double Time, double From, double To) {
  // 30 / 86400 of a day. The tolerance widens just the start of the window, so a run that begins a
  // few seconds early still counts as inside; the end is exact.
  constexpr double kEarly = 0.00034722222222222224;  // 30 seconds
  if (From < To) return From - kEarly <= Time && Time <= To;
  return Time >= From - kEarly || Time <= To;
}

// Answers by trying it out: the phrase goes through the same steps as storing and reading back,
// and it qualifies only when the result equals the input. A phrase with a blank at either end
// fails, for instance, because the reading side trims.
bool PhraseCanBeStored(const WideString& Phrase) {
  const std::string Text = WideToIniValue(Phrase);
  // The limit applies to the converted text in bytes, not to the characters typed, so a phrase
  // with characters that take several bytes reaches it sooner.
  if (Text.size() > 63) return false;
  const std::string Stored = FixWidth(Text, 63);
  // The scrambled text of width 63 is put into a block of 64, and the reverse step below is told
  // to use 63 of it. The widths have to stay matched or the round trip no longer compares equal.
  const std::string Block = FixWidth(TransposeScramble(Stored, false), 64);
  return IniValueToWide(TrimWhite(TransposeUnscramble(Block, 63))) == Phrase;
}

// ---- controls by name ------------------------------------------------------------

template <class T>
T* TFJob::Find(const std::string& Name) const {
  // An unknown name and a control of another type both give null. Show and ReadInto use most
  // results without a test, so the controls they name must exist with the expected type before
  // either is called; renaming one in the form means changing it here as well.
  const auto It = controls_.find(Name);
  return It != controls_.end() ? qobject_cast<T*>(It->second) : nullptr;
}
QCheckBox* TFJob::Box(const std::string& Name) const { return Find<QCheckBox>(Name); }
QRadioButton* TFJob::Radio(const std::string& Name) const { return Find<QRadioButton>(Name); }
QLineEdit* TFJob::Edit(const std::string& Name) const { return Find<QLineEdit>(Name); }
QComboBox* TFJob::Combo(const std::string& Name) const { return Find<QComboBox>(Name); }
// Looks the control up by itself with dynamic_cast, which does not depend on Qt's meta-object data
// for the picker class as the qobject_cast in Find would.
TDateTimePicker* TFJob::Picker(const std::string& Name) const {
  const auto It = controls_.find(Name);
  return It != controls_.end() ? dynamic_cast<TDateTimePicker*>(It->second) : nullptr;
}
// For callers that need the widget whatever its type, for example to enable or hide it.
QWidget* TFJob::Control(const std::string& Name) const {
  const auto It = controls_.find(Name);
  return It != controls_.end() ? It->second : nullptr;
}
QWidget* TFJob::Page(const std::string& Name) const {
  const int32_t I = PageIndex(Name);
  // pages_ and pageNames_ run in parallel: a name's position is also its page's position, so
  // entries have to be added and removed in both together.
  return I >= 0 ? pages_[static_cast<size_t>(I)] : nullptr;
}
// Gives the first match, or -1 for an unknown name; Page turns that -1 into null.
int32_t TFJob::PageIndex(const std::string& Name) const {
  for (size_t I = 0; I < pageNames_.size(); ++I)
    if (pageNames_[I] == Name) return static_cast<int32_t>(I);
  return -1;
}
int32_t TFJob::CountOf(const char* ClassName) const {
  int32_t N = 0;
  // inherits also accepts derived classes, so a subclass of the named class is counted as well.
  for (const auto& [Name, W] : controls_) N += W->inherits(ClassName) ? 1 : 0;
  return N;
}
// Gives the id of the checked button, or -1 both for an unknown group and for one with nothing
// checked. The ids have to equal the numeric values of the matching enum, because ReadInto casts
// them directly.
int32_t TFJob::ItemIndex(const std::string& Group) const {
  const auto It = groups_.find(Group);
  return It != groups_.end() ? It->second->checkedId() : -1;
}
void TFJob::SetItemIndex(const std::string& Group, int32_t Index) {
  const auto It = groups_.find(Group);
  if (It == groups_.end()) return;
  // An index without a button leaves the present choice as it is.
  if (QAbstractButton* B = It->second->button(Index)) B->setChecked(true);
}

// ---- the transfer ----------------------------------------------------------------

namespace {

// A date field that shows nothing holds no date.
TDateTime PickedDate(const TDateTimePicker* P) {
  // Looks at the visible text and not at the picker's value, because the field can be blank while
  // the picker still holds a date. Separators alone do not count as a date; one digit is enough to
  // go on.
  bool Digits = false;
  for (QChar C : P->Field()->text()) Digits = Digits || C.isDigit();
  if (!Digits) return 0.0;
  try {
    // A text with digits that still makes no valid date ends as 0.0 too, the same as an empty
    // field.
    return P->Date();
  } catch (...) {
    return 0.0;
  }
}
// The part after the whole days: 45000.75 gives 0.75, which is 18:00. With floor the result stays
// in the range from 0 up to 1 for negative values as well.
double TimeOfDay(double T) { return T - std::floor(T); }

// A text's integer, or Default.
int32_t IntOf(const QLineEdit* E, int32_t Default) { return IntOr(W(E->text()), Default); }

}  // namespace

// Fills every control from P, and copies settings that have no control on the main form into
// members that ReadInto later hands back. The order matters at several points: credentials are
// split off before the paths are shown, dialogs are filled before single boxes in them are
// overridden, and the dependency rules run when everything is in place.
void TFJob::Show(tProfile& P) {
  // The earlier value is kept and restored at the end, so a call made while an update is already
  // under way does not end that update's protection.
  const bool Was = EditorUpdating;
  EditorUpdating = true;
  TFieldInfoUse Table(P);
  edProfileName->setText(Q(P.Name));
  {
    WideString Path;
    // The path field shows the address without its login; the login waits in LeftCredentials until
    // ReadInto inserts it again. The shown path is remembered as well, so that ReadInto can tell a
    // newly typed path from an untouched one.
    SplitURLCredentials(P.LeftPath, Path, LeftCredentials);
    edLeftPath->setText(Q(Path));
    ShownLeftPath = Path;
    SplitURLCredentials(P.RightPath, Path, RightCredentials);
    edRightPath->setText(Q(Path));
    ShownRightPath = Path;
  }
  // Held as copies for ReadInto. A setting loaded here but not written there, or the reverse,
  // would carry over from one profile to the next.
  LeftFTPSettings = P.LeftFTPSettings;
  RightFTPSettings = P.RightFTPSettings;
  AdvancedSSHSettings = P.AdvancedSSHSettings;
  HTMLSettings = HTMLSettingsOf(P);
  // A prefix left from the profile shown before would otherwise be joined in front of this
  // profile's right path in ReadInto.
  RightPathPrefix.clear();
  SetDisabled(P.Disabled);
  // A box whose setting is not found keeps its former state, as GetBool then returns false and On
  // is never applied.
  for (const TBoxSetting& B : kPlainBoxes) {
    bool On = false;
    if (QCheckBox* Control = Box(B.Control); Control != nullptr && GetBool(P, B.Key, On)) Control->setChecked(On);
  }
  // Mode, subfolders.
  ExactMirrorDeletes = P.ExactMirrorDeletes;
  ExactMirrorOverwritesNewer = P.ExactMirrorReplacesNewerFiles;
  RemoveNonMatchingFilters = P.DeleteNonMatchingFilters;
  RemoveNonMatchingMasks = P.DeleteNonMatchingMasks;
  RemoveDeselected = P.DeleteDeselected;
  // Only one mode can be shown, so the order decides when several flags are set: moving comes
  // before Exact Mirror, and that before Lodestate. ReadInto writes the Lodestate and mirror flags
  // from the chosen button alone, so flags that lost here are cleared when the profile is stored.
  if (P.MoveFilesMode != tMoveModes::mmCopy) rbMoveFiles->setChecked(true);
  else if (P.IsExactMirror()) rbExactMirror->setChecked(true);
  else if (P.Lodestate) rbLodestate->setChecked(true);
  else rbStandardCopying->setChecked(true);
  if (!P.Subfolders) rbNoSubfolders->setChecked(true);
  else if (P.UseSubfolderSelection) rbSelectedSubfolders->setChecked(true);
  else rbAllSubfolders->setChecked(true);
  SubfolderSelections = P.SubfolderSelections;

  // Schedule.
  Box("cbScheduled")->setChecked(P.ScheduledNormally);
  // The choice is worked out from the numbers, as no setting names it. 1 day with no hours,
  // minutes or seconds is "every day", any other nonzero interval is "every", and all zeros is
  // "only once". An interval typed as 1 day under rbRunEvery therefore comes back as
  // rbRunEveryDay.
  if (P.Monthly) Radio("rbMonthly")->setChecked(true);
  else if (P.Days == 1 && P.Hours == 0 && P.Mins == 0 && P.Secs == 0) Radio("rbRunEveryDay")->setChecked(true);
  else if (P.Days != 0 || P.Hours != 0 || P.Mins != 0 || P.Secs != 0) Radio("rbRunEvery")->setChecked(true);
  else Radio("rbOnlyOnce")->setChecked(true);
  Edit("edDays")->setText(Q(Num(P.Days)));
  Edit("edHours")->setText(Q(Num(P.Hours)));
  Edit("edMinutes")->setText(Q(Num(P.Mins)));
  Edit("edSecs")->setText(Q(Num(P.Secs)));
  {
    // A real-time profile's next run is a marker; the run the user entered
    // stands in for it, date and time together.
    auto Plausible = [](TDateTime T) { return T > 30000.0 && T < 400000.0; };
    // Dates are day counts, and those outside 30000 to 400000 are taken as markers. With a marker
    // in NextDateTime and 45000.5 in NextFullRun, a real-time profile shows day 45000 at 12:00. If
    // neither value is plausible, NextDateTime is shown as it is.
    const TDateTime Shown =
        !Plausible(P.NextDateTime) && P.Realtime && Plausible(P.NextFullRun) ? P.NextFullRun : P.NextDateTime;
    // Whole days go to the date picker and the fraction to the time pickers. Both time pickers get
    // the same value; ReadInto takes the time from pickTime.
    Picker("pickDate")->SetDate(std::floor(Shown));
    Picker("pickTime")->SetTime(TimeOfDay(Shown));
    Picker("pickTime2")->SetTime(TimeOfDay(Shown));
  }
  Box("cbSpecifyNextRun")->setChecked(P.SpecifyNextRun);
  Box("cbIdleIntervals")->setChecked(P.IntervalIsIdleTimeBetweenRuns);
  for (int I = 0; I < 4; ++I) {
    // The pickers are numbered from 1 and the arrays from 0. The time is set even when the entry
    // is off, so an unused time survives opening and storing.
    TDateTimePicker* A = Picker("dtAdditional" + std::to_string(I + 1));
    A->SetTime(P.AdditionalTimes[static_cast<size_t>(I)]);
    A->SetChecked(P.UseAdditionalTimes[static_cast<size_t>(I)]);
  }
  Box("cbRunUponStartup")->setChecked(P.RunUponStartUp);
  Box("cbRunUponShutdown")->setChecked(P.RunUponShutDown);
  Box("cbHandleMissedJobs")->setChecked(P.HandleMissedJobs);
  // A delay of 0 means off, so no separate flag exists; ReadInto stores 0 when the box is clear.
  Box("cbRandomDelay")->setChecked(P.RandomDelay > 0);
  Edit("edRandomDelay")->setText(Q(Num(P.RandomDelay)));
  static const char* const Days[] = {"cbMonday", "cbTuesday", "cbWednesday", "cbThursday", "cbFriday", "cbSaturday", "cbSunday"};
  // An empty set stands for every day. Bit 0 is Monday and bit 6 Sunday, so 31 is Monday to
  // Friday. Clearing all seven boxes makes ReadInto store 0, which shows as all seven ticked the
  // next time.
  const uint32_t Set = P.TimeWindow.Weekdays == 0 ? AllWeekdays : P.TimeWindow.Weekdays;
  for (int I = 0; I < 7; ++I) Box(Days[I])->setChecked((Set >> I & 1U) != 0);
  Box("cbTimeWindow")->setChecked(P.TimeWindow.Enabled);
  Picker("dtMinTime")->SetTime(P.TimeWindow.FromTime);
  Picker("dtMaxTime")->SetTime(P.TimeWindow.ToTime);
  Box("cbIgnoreTimeWindowOnWeekends")->setChecked(P.TimeWindow.IgnoreOnWeekends);
  Box("cbStopRunningProfiles")->setChecked(P.TimeWindow.StopRunningProfiles);
  Box("cbInterruptMiddleOfFile")->setChecked(P.TimeWindow.InterruptMiddleOfFile);
  // The pause first: the monitoring rules that the boxes run look at it.
  Edit("edPauseHours")->setText(Q(Num(P.PauseHours)));
  Edit("edPauseMinutes")->setText(Q(Num(P.PauseMinutes)));
  Box("cbUseMinimumPause")->setChecked(P.UseMinimumPause);
  Box("cbMonitorChanges")->setChecked(P.Realtime);
  Box("cbCheckNetwork")->setChecked(P.RunWhenAvailable);
  // Splits the seconds for the two fields, 150 into 2 and 30; MonitoringSecondsFromEditor joins
  // them again.
  edMins3->setText(Q(Num(P.MonitoringIntervalSeconds / 60)));
  edSecs3->setText(Q(Num(P.MonitoringIntervalSeconds % 60)));

  // Access and retries.
  SetItemIndex("rgVolumeShadowing", static_cast<int32_t>(P.VolumeShadowMode));
  Edit("edWaitMins")->setText(Q(Num(P.WaitMinutes)));
  if (P.InfiniteReruns) Radio("rbInfiniteRetries")->setChecked(true);
  else if (P.MaximumReruns == 1) Radio("rbRetryOnce")->setChecked(true);
  else Radio("rbMaxRetries")->setChecked(true);
  // With a count of 1 the "once" button says it all, and the field keeps its former number instead
  // of a 1 that belongs to the other choice.
  if (P.MaximumReruns != 1) Edit("edMaxRetries")->setText(Q(Num(P.MaximumReruns)));
  Edit("edRetryAfterSeconds")->setText(Q(Num(P.RetryAfterSeconds)));

  // Comparison.
  Edit("edMaxSeconds")->setText(Q(Num(P.MaxSecondsDiff)));
  Edit("edMaxHours")->setText(Q(Num(P.MaxExactHourDiff)));
  SetItemIndex("rgWhenSizeIsDifferentDo", static_cast<int32_t>(P.SizeConflictAction));
  Box("cbBinaryComparison")->setChecked(P.BinaryCompMode != tBinaryCompModes::bcmNone);
  // The bits tested here have to match those that SecurityFlagFromEditor and
  // SecurityFlag2FromEditor set; a change on one side needs the same change on the other.
  Box("cbCopyOwner")->setChecked((P.SecurityFlag & 1) != 0);
  Box("cbCopyPermissions")->setChecked((P.SecurityFlag & 16) != 0);
  Box("cbComparePermissions")->setChecked((P.SecurityFlag & 2) != 0);
  Box("cbCompareACLs")->setChecked((P.SecurityFlag2 & 64) != 0);

  // Files, deletions, folders.
  switch (P.MovedFileAction) {
    // The two controls with a "cb" prefix are radio buttons as well, so they have to be fetched
    // with Radio; Box would give null for them.
    case TMVActions::mvaAdjustOnLeft: Radio("cbAdjustOnLeft")->setChecked(true); break;
    case TMVActions::mvaSmartAdjust: Radio("rbAdjustAuto")->setChecked(true); break;
    // Any other action is shown as adjusting on the right, which is also what ReadInto stores when
    // neither of the other two buttons is checked.
    default: Radio("cbAdjustOnRight")->setChecked(true); break;
  }
  Edit("edMaxParallelCopiers")->setText(Q(Num(P.MaxParallelCopiers)));
  Box("cbMoveDeletedInto")->setChecked(P.MoveDeletedFilesIntoFolder);
  DeletedFilesFolderL = P.DeletedFilesFolderL;
  DeletedFilesFolderR = P.DeletedFilesFolderR;
  ShowExactMirrorSettings(P, *ExactMirrorDialog, P.IsExactMirror());
  // Comes after ShowExactMirrorSettings, as it overrides two of the dialog's boxes. For a profile
  // in another mode both are ticked as a starting point, whereas the members ExactMirrorDeletes
  // and ExactMirrorOverwritesNewer still hold the profile's own values.
  ExactMirrorDialog->cbExactMirrorDeletes->setChecked(ExactMirrorDeletes || !P.IsExactMirror());
  ExactMirrorDialog->cbExactMirrorOverwritesNewerFiles->setChecked(ExactMirrorOverwritesNewer || !P.IsExactMirror());
  // The one mode dialog that is allowed to be absent; ReadInto makes the same test.
  if (LodestateDialog != nullptr) {
    LodestateDialog->edDeletedFilesFolderL->setText(Q(P.DeletedFilesFolderL));
    LodestateDialog->edDeletedFilesFolderR->setText(Q(P.DeletedFilesFolderR));
    // Outside Lodestate the editor's own side stands as it was shown.
    int32_t Choice = LastAdjustSide;
    // Remembered across the call and put back after it, so that showing a profile leaves its own
    // moved-file action unchanged.
    const TMVActions Moved = P.MovedFileAction;
    if (P.Lodestate)
      ShowLodestateSettings(P, *LodestateDialog, Radio("cbAdjustOnLeft"), Radio("cbAdjustOnRight"), Radio("rbAdjustAuto"),
                            Choice);
    else
      ShowLodestateSettings(P, *LodestateDialog, nullptr, nullptr, nullptr, Choice);
    P.MovedFileAction = Moved;
    LastAdjustSide = Choice;
  }
  // Box and setting have opposite meanings, which is why the pair is not in kPlainBoxes. ReadInto
  // inverts it back.
  Box("cbDoubleCheckDeletions")->setChecked(!P.DontDoubleCheckDeletions);
  Box("cbCopyOnly")->setChecked(P.CopyOnly > 0);
  // A profile without a limit shows 100 as a suggestion. It is not stored while the box is clear,
  // because ReadInto then writes 0.
  Edit("edCopyOnly")->setText(Q(Num(P.CopyOnly > 0 ? P.CopyOnly : 100)));
  IntermediateRightPath = P.IntermediateRightPath;
  ContinueAfterInterimIncomplete = P.ContinueAfterInterimIncomplete;
  // The tick merely reflects whether an intermediate path exists. ReadInto stores the member
  // IntermediateRightPath, not this box.
  Box("cbMorePaths")->setChecked(!P.IntermediateRightPath.empty());
  edSpeedLimit->setText(QString::fromStdString(FloatToStrLocal(P.SpeedLimit, 0, 3)));

  // Job.
  Box("cbOverrideEmail")->setChecked(P.NoEmail || P.NoLogFileAttach || P.EmailOnlyWhenError || P.EmailIfNothing ||
                                     P.NoDriveMissingEmail || P.AddRecipients || !P.OverrideRecipients.empty());
  Box("cbNetworkConnections")->setChecked(P.Connection1.Active || P.Connection2.Active);
  Box("cbRunAsUser")->setChecked(P.DoRunAsUser);
  Box("cbExternalCopying")->setChecked(!P.ExternalCopyingTool.empty());
  // Ticked for every profile; no setting is looked at.
  Box("cbUA_WhenScheduled")->setChecked(true);
  Box("cbUnattended")->setChecked(P.AlwaysUnattended);
  Box("cbVolumeLabel")->setChecked(!P.RightVolumeMustBe.empty());
  Box("cbUseCheckboxesInPreview")->setChecked(P.CheckboxesInPreview);

  // Masks and filters.
  findChild<QPlainTextEdit*>(QStringLiteral("cbFileMasks"))->setPlainText(Q(P.FileMasks));
  // Despite the "cb" names these are text editors, so they are found by their type and object name
  // instead of through Box or Combo.
  findChild<QPlainTextEdit*>(QStringLiteral("cbExcludeMasks"))->setPlainText(Q(P.ExcludeFileMasks));
  Box("cbFolderMasks")->setChecked(P.UseFolderMasks);
  Box("cbRestrictions")->setChecked(!P.Restrictions.empty());
  Restrictions = P.Restrictions;
  RestrictLeftToRight = P.RestrictLeftToRight;
  RestrictRightToLeft = P.RestrictRightToLeft;
  FolderMasks = P.FolderMasks;
  ScanWholeTreeForFolderMasks = P.ScanWholeTreeForFolderMasks;
  IncludeAllSubfoldersOfMatchingFolders = P.IncludeAllSubfoldersOfMatchingFolders;
  (P.ExcludeMasksIgnoreTotally ? Radio("rbMasksIgnoreTotally") : Radio("rbMasksDontCopy"))->setChecked(true);
  // Goes through SizeTextForEditor so that a size which is only displayed comes back from ReadInto
  // with the same number of bytes.
  Edit("edMinSize")->setText(Q(SizeTextForEditor(P.MinSize)));
  Edit("edMaxSize")->setText(Q(SizeTextForEditor(P.MaxSize)));
  Box("cbFilterTimestamps")->setChecked(P.FilterTimestamps);
  Picker("dtMinDate")->SetDate(std::floor(P.MinDate));
  Picker("dtMaxDate")->SetDate(std::floor(P.MaxDate));
  Box("cbDateiDatum")->setChecked(P.HoursOld != 0.0);
  // HoursOld holds two things: its sign selects the combo entry (positive is entry 1, negative
  // entry 0) and its magnitude is the age in hours. Zero means that the filter is off.
  Combo("comboDateiDatum")->setCurrentIndex(P.HoursOld > 0 ? 1 : 0);
  {
    // Works in whole minutes, rounded, because most minutes are not exact as fractions of an hour
    // and cutting them off could lose one. -36.5 hours is 2190 minutes, which shows as 1 day, 12
    // hours and 30 minutes.
    const int64_t Minutes = std::llround(std::fabs(P.HoursOld) * 60.0);
    // With the filter off the three fields keep their contents instead of turning into zeros.
    if (P.HoursOld != 0.0) {
      Edit("edDateiTage")->setText(Q(Num(Minutes / 1440)));
      Edit("edDateiStunden")->setText(Q(Num(Minutes / 60 % 24)));
      Edit("edDateiMinuten")->setText(Q(Num(Minutes % 60)));
    }
  }
  (P.FilterByCreation ? Radio("rbCreation") : Radio("rbLastMod"))->setChecked(true);
  Picker("dtTargetDate")->SetDate(std::floor(P.TargetDate));
  Picker("dtTargetTime")->SetTime(TimeOfDay(P.TargetDate));

  // Safety.
  edWarnDeleting->setText(Q(Num(std::abs(P.WarnDeletingPerc))));
  cbWarnDeleting->setChecked(P.WarnDeletingPerc >= 0);
  Edit("edWarnDeletingFolderPerc")->setText(Q(Num(std::abs(P.WarnDeletingFolderPerc))));
  Box("cbWarnDeletingFolderPerc")->setChecked(P.WarnDeletingFolderPerc >= 0);
  Edit("edMaxDelete")->setText(Q(Num(P.UnattendedDeleteMaxPercent)));

  // Special, database.
  Box("cbAlternateDataStreams")->setChecked(P.SplitResourceForks);
  Box("cbDifferentRemoteServiceFolder")->setChecked(P.UseDifferentRemoteServicePaths);
  Edit("edDatabaseName")->setText(Q(P.NameForDatabase));
  Edit("edDBLeftBasePath")->setText(Q(P.DBLeftBasePath));
  Edit("edDBRightBasePath")->setText(Q(P.DBRightBasePath));

  // Versioning, synthetic backups.
  Box("cbMultipleVersions")->setChecked(P.KeepMultipleVersions);
  Edit("edMaxVersions")->setText(Q(Num(P.MaxVersions)));
  edVersionsFolder->setText(Q(P.VersioningFolder));
  Box("cbUseCheckpoints")->setChecked(P.CPStrategy != tCPStrategies::cpNone);
  // The list starts at the enum's value 1, hence the shift here and the + 1 in ReadInto. A value
  // of 0 gives index -1, which is Qt's "nothing selected", and comes back as 0.
  Combo("cbNewCPInterval")->setCurrentIndex(static_cast<int>(P.NewCPInterval) - 1);
  Combo("cbCPStrategy")->setCurrentIndex(static_cast<int>(P.CPStrategy) - 1);
  // This list starts at the enum's value 0, so it is used without a shift.
  Combo("cbRemoveCheckpoints")->setCurrentIndex(static_cast<int>(P.RemoveCheckpoints));
  Edit("edRemoveIncrementalsOlderThanDays")->setText(Q(Num(P.RemoveIncrementalsOlderThanDays)));
  Edit("edCompleteCopyThreshold")->setText(Q(Num(P.CompleteCopyThreshold)));
  Box("cbPartialRemoteOneByOne")->setChecked(P.PartialRemoteOneByOne);

  // Zip and encryption.
  edMaxZipSize->setText(Q(MaxPackageSizeText(P.MaxPackageSize)));
  // The limit counts as set only below the marker value, matching what MaxPackageSizeFromEditor
  // returns for an unticked box.
  cbLimitZipSize->setChecked(P.MaxPackageSize < kOneTiB);
  cbEncryption->setChecked(P.EncryptionLevel > 0);
  cbEncryptionMethod->setCurrentIndex(EncryptionMethodOfLevel(P.EncryptionLevel));
  // An empty password stays empty: it means "use the global phrase", and
  // the phrase itself is never put into a profile's editor.
  edEncryptionPassword->setText(Q(TrimWhiteW(P.EncryptionPassword)));
  // Filled with the same text, so that the two fields agree for a password nobody has touched.
  edConfirm->setText(edEncryptionPassword->text());
  ShowArchiveSettings(P);
  ShowMoveSettings(P, *MoveSettingsDialog);
  ShowRealTimeSettings(P, *RealTimeDialog);
  ShowOptionDialogs(P);
  ShowRunInfo(P);
  Loaded = true;
  NameWhenShown = P.Name;
  ShowDestinationTypes();
  // One letter for the mode now shown: C, S, E, or M for moving, which is what remains when none
  // of the other three buttons is checked.
  LastModeLetter = rbStandardCopying->isChecked() ? "C" : rbLodestate->isChecked() ? "S" : rbExactMirror->isChecked() ? "E" : "M";
  // The rules only bring the enabled states in line: nothing shown changes.
  ModeDependencies();
  UpdateUIDependencies();
  // Cleared after all schedule controls are filled and the rules have run, so that loading a
  // profile does not count as an edit of its schedule.
  ScheduleEdited = false;
  EditorUpdating = Was;
}

// The counterpart of Show. P should come in with the profile's present values: many numeric fields
// fall back to them when the text cannot be read, and settings that nothing here writes stay as
// they are. Some steps use values written into P further up, so the order of the blocks is part of
// the logic.
void TFJob::ReadInto(tProfile& P) const {
  TFieldInfoUse Table(P);
  P.Name = W(edProfileName->text());
  P.Disabled = disabled_;
  const WideString RightNow =
      RightPathPrefix.empty() ? W(edRightPath->text()) : JoinPathW(RightPathPrefix, W(edRightPath->text()), u"/");
  // Puts the login that Show split off back into the path, so the stored path is complete although
  // the field never displayed it.
  P.LeftPath = InsertURLCredentials(W(edLeftPath->text()), LeftCredentials);
  P.RightPath = InsertURLCredentials(RightNow, RightCredentials);
  // Copied before the typed-path rules run, since those are given P's own settings; copying
  // afterwards would overwrite whatever the rules changed there.
  P.LeftFTPSettings = LeftFTPSettings;
  P.RightFTPSettings = RightFTPSettings;
  // A login the rules refuse (one that reads two ways) stays as typed
  // here: the editor has no refusal of its own for it yet.
  if (W(edLeftPath->text()) != ShownLeftPath) (void)ApplyTypedSideUrlRules(P.LeftPath, P.LeftFTPSettings);
  // The comparison uses the path with its prefix, so choosing a prefix counts as a change even
  // when the field's text is the same.
  if (RightNow != ShownRightPath) (void)ApplyTypedSideUrlRules(P.RightPath, P.RightFTPSettings);
  P.AdvancedSSHSettings = AdvancedSSHSettings;
  StoreHTMLSettings(HTMLSettings, P);
  for (const TBoxSetting& B : kPlainBoxes)
    if (QCheckBox* Control = Box(B.Control)) SetBool(P, B.Key, Control->isChecked());
  // Has to follow the loop, which is where FilenameEncoding gets its new value from its check box.
  P.FilenameEncodingCompanion = P.FilenameEncoding;
  // Mode, subfolders.
  P.Lodestate = P.LodestateCompanion1 = P.LodestateCompanion2 = rbLodestate->isChecked();
  P.IntermediateRightPath = IntermediateRightPath;
  P.ContinueAfterInterimIncomplete = ContinueAfterInterimIncomplete;
  // The mirror options are stored only while Exact Mirror is the chosen mode. The members keep the
  // user's choices meanwhile, so switching to another mode and back in the editor does not lose
  // them.
  P.ExactMirrorDeletes = rbExactMirror->isChecked() && ExactMirrorDeletes;
  P.ExactMirrorReplacesNewerFiles = rbExactMirror->isChecked() && ExactMirrorOverwritesNewer;
  P.DeleteNonMatchingFilters = rbExactMirror->isChecked() && RemoveNonMatchingFilters;
  P.DeleteNonMatchingMasks = rbExactMirror->isChecked() && RemoveNonMatchingMasks;
  P.DeleteDeselected = rbExactMirror->isChecked() && RemoveDeselected;
  ReadMoveSettings(P, *MoveSettingsDialog, rbMoveFiles->isChecked());
  // Three buttons map onto two flags: no subfolders clears Subfolders, selected subfolders sets
  // both, and all subfolders sets Subfolders alone.
  P.Subfolders = !rbNoSubfolders->isChecked();
  P.UseSubfolderSelection = rbSelectedSubfolders->isChecked();
  P.SubfolderSelections = SubfolderSelections;

  // Schedule.
  P.ScheduledNormally = Box("cbScheduled")->isChecked();
  P.Monthly = Radio("rbMonthly")->isChecked();
  if (Radio("rbRunEveryDay")->isChecked()) {
    // Stored as an interval of exactly one day, the pattern by which Show recognises this choice.
    P.Days = 1;
    P.Hours = P.Mins = P.Secs = 0;
  } else if (Radio("rbRunEvery")->isChecked() || P.Monthly) {
    // Monthly profiles keep the interval fields too; Show tests Monthly first, so the numbers do
    // not affect which button it checks.
    P.Days = IntOf(Edit("edDays"), P.Days);
    P.Hours = IntOf(Edit("edHours"), P.Hours);
    P.Mins = IntOf(Edit("edMinutes"), P.Mins);
    P.Secs = IntOf(Edit("edSecs"), P.Secs);
  } else {
    // All zeros is the stored form of "only once".
    P.Days = P.Hours = P.Mins = P.Secs = 0;
  }
  // Whole days plus a fraction of a day: 45000 and 18:00 make 45000.75. A blank date adds 0, which
  // leaves only the time.
  P.NextDateTime = PickedDate(Picker("pickDate")) + Picker("pickTime")->Time();
  P.OrigTimeOfDay = P.NextDateTime;
  P.NextFullRun = P.NextDateTime;  // the next run as entered
  P.SpecifyNextRun = Box("cbSpecifyNextRun")->isChecked();
  P.IntervalIsIdleTimeBetweenRuns = Box("cbIdleIntervals")->isChecked();
  for (int I = 0; I < 4; ++I) {
    const TDateTimePicker* A = Picker("dtAdditional" + std::to_string(I + 1));
    P.AdditionalTimes[static_cast<size_t>(I)] = A->Time();
    P.UseAdditionalTimes[static_cast<size_t>(I)] = A->Checked();
  }
  P.RunUponStartUp = Box("cbRunUponStartup")->isChecked();
  P.RunUponShutDown = Box("cbRunUponShutdown")->isChecked();
  P.HandleMissedJobs = Box("cbHandleMissedJobs")->isChecked();
  // Unticked, unreadable and negative entries all end as 0, and that means no delay.
  P.RandomDelay = Box("cbRandomDelay")->isChecked() ? std::max(0, IntOf(Edit("edRandomDelay"), 0)) : 0;
  static const char* const Days[] = {"cbMonday", "cbTuesday", "cbWednesday", "cbThursday", "cbFriday", "cbSaturday", "cbSunday"};
  uint32_t Set = 0;
  // Uses the same bit order as Show, from Monday in bit 0; both lists of names have to stay in the
  // same order.
  for (int I = 0; I < 7; ++I) Set |= Box(Days[I])->isChecked() ? 1U << I : 0U;
  P.TimeWindow.Weekdays = Set;
  P.TimeWindow.Enabled = Box("cbTimeWindow")->isChecked();
  P.TimeWindow.FromTime = Picker("dtMinTime")->Time();
  P.TimeWindow.ToTime = Picker("dtMaxTime")->Time();
  P.TimeWindow.IgnoreOnWeekends = Box("cbIgnoreTimeWindowOnWeekends")->isChecked();
  P.TimeWindow.StopRunningProfiles = Box("cbStopRunningProfiles")->isChecked();
  P.TimeWindow.InterruptMiddleOfFile = Box("cbInterruptMiddleOfFile")->isChecked();
  P.Realtime = Box("cbMonitorChanges")->isChecked();
  ReadRealTimeSettings(P, *RealTimeDialog);
  P.RunWhenAvailable = Box("cbCheckNetwork")->isChecked();
  P.MonitoringIntervalSeconds = MonitoringSecondsFromEditor(W(edMins3->text()), W(edSecs3->text()));
  P.UseMinimumPause = Box("cbUseMinimumPause")->isChecked();
  P.PauseHours = IntOf(Edit("edPauseHours"), P.PauseHours);
  P.PauseMinutes = IntOf(Edit("edPauseMinutes"), P.PauseMinutes);

  // Access and retries.
  if (const int32_t V = ItemIndex("rgVolumeShadowing"); V >= 0) P.VolumeShadowMode = static_cast<tVolumeShadowModes>(V);
  P.WaitMinutes = IntOf(Edit("edWaitMins"), P.WaitMinutes);
  P.InfiniteReruns = Radio("rbInfiniteRetries")->isChecked();
  // With infinite retries neither branch applies and the earlier count is kept.
  if (Radio("rbRetryOnce")->isChecked()) P.MaximumReruns = 1;
  else if (Radio("rbMaxRetries")->isChecked()) P.MaximumReruns = IntOf(Edit("edMaxRetries"), P.MaximumReruns);
  P.RetryAfterSeconds = IntOf(Edit("edRetryAfterSeconds"), P.RetryAfterSeconds);

  // Comparison.
  P.MaxSecondsDiff = IntOf(Edit("edMaxSeconds"), P.MaxSecondsDiff);
  P.MaxExactHourDiff = IntOf(Edit("edMaxHours"), P.MaxExactHourDiff);
  // Without a selection this falls back to the enum's value 0, unlike the volume shadow mode
  // above, which keeps the profile's value.
  P.SizeConflictAction = static_cast<TSizeConflictAction>(std::max(0, ItemIndex("rgWhenSizeIsDifferentDo")));
  P.BinaryCompMode = Box("cbBinaryComparison")->isChecked() ? tBinaryCompModes::bcmStandard : tBinaryCompModes::bcmNone;
  P.SecurityFlag = SecurityFlagFromEditor(Box("cbCopyOwner")->isChecked(), Box("cbCopyPermissions")->isChecked(),
                                          Box("cbComparePermissions")->isChecked());
  P.SecurityFlag2 = SecurityFlag2FromEditor(Box("cbCompareACLs")->isChecked());
  P.SharesFlag = 1;

  // Files, deletions, folders.
  P.MovedFileAction = Radio("cbAdjustOnLeft")->isChecked() ? TMVActions::mvaAdjustOnLeft
                      : Radio("rbAdjustAuto")->isChecked() ? TMVActions::mvaSmartAdjust
                                                           : TMVActions::mvaAdjustOnRight;
  // Here an unreadable field means 1, not the profile's earlier number.
  P.MaxParallelCopiers = IntOf(Edit("edMaxParallelCopiers"), 1);
  P.MoveDeletedFilesIntoFolder = Box("cbMoveDeletedInto")->isChecked();
  P.DeletedFilesFolderL = DeletedFilesFolderL;
  P.DeletedFilesFolderR = DeletedFilesFolderR;
  // The mode dialogs: the delays of Exact Mirror (its main and removal
  // options are the editor's own, above), and the Lodestate settings.
  {
    const bool Mirror = rbExactMirror->isChecked();
    // These five were settled by the mode buttons and members further up. They are saved around
    // the dialog read and written back, so that the dialog's own boxes cannot replace them.
    const bool Deletes = P.ExactMirrorDeletes, Newer = P.ExactMirrorReplacesNewerFiles;
    const bool Filters = P.DeleteNonMatchingFilters, Masks = P.DeleteNonMatchingMasks, Deselected = P.DeleteDeselected;
    ReadExactMirrorSettings(P, *ExactMirrorDialog, Mirror);
    P.ExactMirrorDeletes = Deletes;
    P.ExactMirrorReplacesNewerFiles = Newer;
    P.DeleteNonMatchingFilters = Filters;
    P.DeleteNonMatchingMasks = Masks;
    P.DeleteDeselected = Deselected;
  }
  if (LodestateDialog != nullptr) {
    // Outside Lodestate the side chosen with the editor's radio buttons has to win, so the action
    // is saved and restored unless that mode is active.
    const TMVActions Moved = P.MovedFileAction;
    ReadLodestateSettings(P, *LodestateDialog, Radio("cbAdjustOnLeft"), rbLodestate->isChecked());
    if (!rbLodestate->isChecked()) P.MovedFileAction = Moved;
  }
  P.DontDoubleCheckDeletions = !Box("cbDoubleCheckDeletions")->isChecked();
  // 0 stands for no limit. A ticked box with an empty or negative number also gives 0, so the box
  // comes back unticked.
  P.CopyOnly = Box("cbCopyOnly")->isChecked() ? std::max(0, IntOf(Edit("edCopyOnly"), 0)) : 0;
  P.SpeedLimit = SpeedLimitFromEditor(W(edSpeedLimit->text()));

  // Job: the two settings whose controls the window hides are never stored on.
  P.DoRunAsUser = Box("cbRunAsUser")->isChecked();
  P.AlwaysUnattended = false;
  P.CheckboxesInPreview = false;

  // Masks and filters.
  P.FileMasks = W(findChild<QPlainTextEdit*>(QStringLiteral("cbFileMasks"))->toPlainText());
  P.ExcludeFileMasks = W(findChild<QPlainTextEdit*>(QStringLiteral("cbExcludeMasks"))->toPlainText());
  P.UseFolderMasks = Box("cbFolderMasks")->isChecked();
  P.FolderMasks = FolderMasks;
  P.ScanWholeTreeForFolderMasks = ScanWholeTreeForFolderMasks;
  P.IncludeAllSubfoldersOfMatchingFolders = IncludeAllSubfoldersOfMatchingFolders;
  P.Restrictions = Restrictions;
  P.RestrictLeftToRight = RestrictLeftToRight;
  P.RestrictRightToLeft = RestrictRightToLeft;
  P.ExcludeMasksIgnoreTotally = Radio("rbMasksIgnoreTotally")->isChecked();
  // The present size is handed over as the fallback for text that cannot be read.
  P.MinSize = SizeTextToBytes(Edit("edMinSize")->text().toStdString(), P.MinSize);
  P.MaxSize = SizeTextToBytes(Edit("edMaxSize")->text().toStdString(), P.MaxSize);
  P.FilterTimestamps = Box("cbFilterTimestamps")->isChecked();
  P.MinDate = PickedDate(Picker("dtMinDate"));
  P.MaxDate = PickedDate(Picker("dtMaxDate"));
  if (Box("cbDateiDatum")->isChecked()) {
    // The reverse of the split in Show: 1 day, 12 hours and 30 minutes make 24 + 12 + 0.5 = 36.5,
    // negative for combo entry 0. An unreadable day field counts as 14 days, so three empty fields
    // mean 336 hours.
    const double Hours = IntOf(Edit("edDateiTage"), 14) * 24.0 + IntOf(Edit("edDateiStunden"), 0) +
                         IntOf(Edit("edDateiMinuten"), 0) / 60.0;
    P.HoursOld = Combo("comboDateiDatum")->currentIndex() == 1 ? Hours : -Hours;
  } else {
    P.HoursOld = 0.0;
  }
  P.FilterByCreation = Radio("rbCreation")->isChecked();
  P.TargetDate = PickedDate(Picker("dtTargetDate")) + Picker("dtTargetTime")->Time();

  // Safety.
  P.WarnDeletingPerc = WarnPercentFromEditor(W(edWarnDeleting->text()), cbWarnDeleting->isChecked(), 10);
  // Same sign convention as the warning above, but with 40 as the default for unreadable text and
  // for an unticked 0.
  P.WarnDeletingFolderPerc = WarnPercentFromEditor(W(Edit("edWarnDeletingFolderPerc")->text()),
                                                   Box("cbWarnDeletingFolderPerc")->isChecked(), 40);
  P.UnattendedDeleteMaxPercent = IntOf(Edit("edMaxDelete"), P.UnattendedDeleteMaxPercent);

  // Special, database.
  P.NameForDatabase = W(Edit("edDatabaseName")->text());
  P.DBLeftBasePath = W(Edit("edDBLeftBasePath")->text());
  P.DBRightBasePath = W(Edit("edDBRightBasePath")->text());
  P.PartialRemoteOneByOne = Box("cbPartialRemoteOneByOne")->isChecked();

  // Versioning, synthetic backups.
  P.KeepMultipleVersions = Box("cbMultipleVersions")->isChecked();
  P.MaxVersions = IntOf(Edit("edMaxVersions"), P.MaxVersions);
  // Reads UseVersioningTree from P, which the check box loop near the top has already updated. Run
  // before that loop, it would clean the name by the old choice and could strip the slashes from a
  // tree path.
  P.VersioningFolder = VersionsFolderFromEditor(W(edVersionsFolder->text()), P.UseVersioningTree);
  P.NewCPInterval = static_cast<tDWMQY>(Combo("cbNewCPInterval")->currentIndex() + 1);
  // With checkpoints switched off the strategy itself is stored as none; there is no separate
  // flag, and Show derives the box from it.
  P.CPStrategy = Box("cbUseCheckpoints")->isChecked() ? static_cast<tCPStrategies>(Combo("cbCPStrategy")->currentIndex() + 1)
                                                       : tCPStrategies::cpNone;
  // A combo box without a selection reports -1, which is no valid enum value, so the earlier
  // setting stays.
  if (const int R = Combo("cbRemoveCheckpoints")->currentIndex(); R >= 0) P.RemoveCheckpoints = static_cast<tRemoveCheckpoints>(R);
  P.RemoveIncrementalsOlderThanDays = IntOf(Edit("edRemoveIncrementalsOlderThanDays"), P.RemoveIncrementalsOlderThanDays);
  P.CompleteCopyThreshold = IntOf(Edit("edCompleteCopyThreshold"), P.CompleteCopyThreshold);

  // Zip and encryption.
  P.MaxPackageSize = MaxPackageSizeFromEditor(W(edMaxZipSize->text()), cbLimitZipSize->isChecked());
  // Level 0 is the stored form of "not encrypted", so unticking the box also gives up the chosen
  // method.
  P.EncryptionLevel = cbEncryption->isChecked() ? EncryptionLevelFromMethod(cbEncryptionMethod->currentIndex()) : 0;
  // Trimmed just as in Show, so a field with nothing but blanks is stored as an empty password.
  P.EncryptionPassword = TrimWhiteW(W(edEncryptionPassword->text()));
  ReadArchiveSettings(P);
  ReadOptionDialogs(P);
}

// Fills the captions from P alone. A time of 0 means that the event has not happened, and its
// caption is then left blank instead of showing a meaningless date.
void TFJob::ShowRunInfo(const tProfile& P) {
  auto When = [](TDateTime T) { return T > 0 ? QString::fromStdString(FormatDateTime("c", T)) : QString(); };
  lbLastRun->setText(P.LastRun > 0 ? QStringLiteral("Last Run: ") + When(P.LastRun) : QString());
  lbLastRunResult->setText(Q(P.LastRunResult));
  lbLastSuccess->setText(P.LastSuccessfulRun > 0 ? QStringLiteral("Last Success: ") + When(P.LastSuccessfulRun) : QString());
  // No text is set for this label, so anything left in it from before is removed.
  lbLastSuccessResult->clear();
}

// Empties just the four captions; the run times stored in a profile are not touched, so
// ShowRunInfo can bring them back.
void TFJob::ClearRunInfo() {
  for (QLabel* L : {lbLastRun, lbLastRunResult, lbLastSuccess, lbLastSuccessResult}) L->clear();
}
