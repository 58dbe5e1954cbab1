// Profile storage: SaveToReg, ReadFromReg, SaveSpecificFields and the deletion
// of a profile's keys in the settings store both programs share. An SQLite
// store takes each save as one transaction, so a reader never sees half of it.
#include "engine/profile/SyncProfileBaseClass_storage.h"

#include <functional>
#include <vector>

#include "engine/profile/SyncProfileBaseClass.h"
#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxScramble.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"
#include "platform/Process.h"

std::atomic<bool> SettingsFileNotWritable{false};
std::atomic<bool> NeverShareDatabase{false};
std::atomic<bool> UnattendedMode{false};

namespace {

std::string Read(const std::string& Key, const std::string& Section) { return ReadSettingsText(Key, Section); }
WideString ReadWide(const std::string& Key, const std::string& Section) { return IniValueToWide(Read(Key, Section)); }
std::string ReadOptionString(const std::string& Key) { return ReadSettingsText("opt_" + Key, "Profiles", false); }

// Writes fail loudly inside a save, so that the transaction is rolled back.
void Write(const std::string& Key, const std::string& Value, const std::string& Section) {
  WriteSettingsText(Key, Value, Section, true, true);
}
void WriteWide(const std::string& Key, const WideString& Value, const std::string& Section) {
  Write(Key, WideToIniValue(Value), Section);
}
std::string XMarked(const WideString& Value) {
  std::string R;
  AddXMarkers(R, WideToIniValue(Value));
  return R;
}
WideString ReadXMarked(const std::string& Key, const std::string& Section) {
  std::string R;
  StripXMarkers(R, Read(Key, Section));
  return IniValueToWide(R);
}
// The run-as values: settings-value form, then the reversible encoder.
std::string Encoded(const WideString& Value) { return ScrambleString(WideToIniValue(Value), true); }
WideString ReadEncoded(const std::string& Key) { return IniValueToWide(UnscrambleString(Read(Key, "RunAsUser"))); }

std::string RawKey(const WideString& Name) { return WideToUtf8(Name); }

std::string DateTimeText(TDateTime D) {
  try {
    return FormatDateTime("c", D);
  } catch (const std::exception&) {
    return std::to_string(D);
  }
}

// Runs Work as one write transaction of an SQLite process store; a failure
// rolls everything back and passes on.
void InOneTransaction(const std::function<void()>& Work) {
  auto* Sql = dynamic_cast<TNxSQLIniFile*>(MainSettingsStore.load());
  if (Sql == nullptr) {
    Work();
    return;
  }
  Sql->BeginWrite();
  try {
    Work();
  } catch (...) {
    Sql->RollbackWrite();
    throw;
  }
  Sql->CommitWrite();
}

// The option string without the run data positions (1-based, from the end).
std::string WithoutRunData(std::string S) {
  const std::pair<size_t, size_t> Cuts[] = {{1757, 10}, {1737, 16}, {1702, 34}, {1249, 5}, {1088, 20}};
  for (const auto& [Pos, Len] : Cuts) {
    if (S.size() >= Pos) S.erase(Pos - 1, Len);
  }
  return S;
}

}  // namespace

void FlushSettingsFile(bool ShowMessage, bool Reraise) {
  auto* Mem = dynamic_cast<TNxMemIniFile*>(MainSettingsStore.load());
  if (Mem == nullptr || SettingsFileNotWritable) return;
  try {
    Mem->UpdateFile();
  } catch (const std::exception&) {
    if (ShowMessage && MainThread().IsMainThread() && !UnattendedMode) {
      (void)UserMessage("Could not write to config file.");
    }
    if (Reraise) throw;
  }
}

void ReloadSettingsFile() {
  auto* Mem = dynamic_cast<TNxMemIniFile*>(ThreadSettingsStore);
  if (Mem == nullptr) return;
  Mem->ClearModified();
  Mem->LoadValues();
}

bool tSyncProfileBase::StoredProfileDiffers(const std::string& NewOptionString, const std::string& K) {
  if (WithoutRunData(ReadOptionString(K)) != WithoutRunData(NewOptionString)) return true;
  struct Check {
    bool When;
    std::function<bool()> Differs;
  };
  const auto Wide = [&K](const char* Prefix, const char* Section, const WideString& Field) {
    return [&K, Prefix, Section, &Field] { return ReadWide(Prefix + K, Section) != Field; };
  };
  const bool RemoteService = UseDifferentRemoteServicePaths;
  const std::vector<Check> Checks = {
      {true, Wide("msk_", "FileMasks", FileMasks)},
      {true, Wide("xcl_", "ExcludeMasks", ExcludeFileMasks)},
      {MoveDeletedFilesIntoFolder, Wide("mvd_", "MoveDeletedFilesInto", DeletedFilesFolderL)},
      {MoveDeletedFilesIntoFolder, Wide("mvr_", "MoveDeletedFilesIntoR", DeletedFilesFolderR)},
      {UseFolderMasks, Wide("fms_", "FolderMasks", FolderMasks)},
      {SpecifyVSSWriters, [&] { return ReadXMarked("vss_" + K, "VSSWriters") != VSSWriters; }},
      {LabelTargetVolume, [&] { return ReadXMarked("tvl_" + K, "TargetVolumeLabels") != TargetVolumeLabel; }},
      {RemoteService, Wide("rfl_", "RemoteServiceOptions", DifferentRemoteServiceFolderL)},
      {RemoteService, Wide("rfr_", "RemoteServiceOptions", DifferentRemoteServiceFolderR)},
      {RemoteService, Wide("lfl_", "RemoteServiceOptions", LocalRemoteServiceFolderL)},
      {RemoteService, Wide("lfr_", "RemoteServiceOptions", LocalRemoteServiceFolderR)},
      {!RunAsUser.empty(), [&] { return ReadEncoded("rau_" + K) != RunAsUser; }},
      {!RunAsUser.empty(), [&] { return ReadEncoded("rad_" + K) != RunAsDomain; }},
      {!RunAsUser.empty(), [&] { return ReadEncoded("rap_" + K) != RunAsPassword; }},
      {RestrictLeftToRight || RestrictRightToLeft, Wide("rst_", "Restrictions", Restrictions)},
      {true, [&] { return Read("bfs_" + K, "BaseFolderItems") != WideToIniValue(u"B:" + SubfolderSelections); }},
  };
  for (const Check& C : Checks) {
    if (C.When && C.Differs()) return true;
  }
  return false;
}

void tSyncProfileBase::SaveToReg() {
  if (SettingsFileNotWritable || DontSave || Name.empty()) return;
  const std::string K = EncodeIniKey(Name);
  DetermineSystemID(false);
  UseDeviatingDatabaseName = !TrimWhiteW(NameForDatabase).empty() && !NeverShareDatabase;
  UseDBBasePaths = !DBLeftBasePath.empty() || !DBRightBasePath.empty();
  DoRunAsUser = !RunAsUser.empty();
  InOneTransaction([&] {
    Write("ProductName", ShortProductName(), "Main");
    Write("MainEXEName", CurrentExecutablePath(), "Main");
    std::string S;
    GetOptionString(S, true);
    if (StoredProfileDiffers(S, K)) {
      ScheduleCalculatedAt = NowLocal();
      GetOptionString(S, true);
    }
    if (TimerLogLevel >= 5) {
      TimerLogW(Utf8ToWide(DateTimeText(NowLocal()) + " Saving Profile ") + Name +
                Utf8ToWide(std::string(", ScheduledNormally=") + (OptStrGetScheduled(S) ? "1" : "0") +
                           ", next=" + DateTimeText(OptStrGetNextRun(S))));
    }
    Write("opt_" + K, S, "Profiles");
    Write("bfs_" + K, WideToIniValue(u"B:" + SubfolderSelections), "BaseFolderItems");
    WriteWide("msk_" + K, FileMasks, "FileMasks");
    WriteWide("xcl_" + K, ExcludeFileMasks, "ExcludeMasks");
    Write("rep_" + K, WideToUtf8(LastRunResult), "Reports");
    if (MoveDeletedFilesIntoFolder && !DeletedFilesFolderL.empty())
      WriteWide("mvd_" + K, DeletedFilesFolderL, "MoveDeletedFilesInto");
    if (MoveDeletedFilesIntoFolder && !DeletedFilesFolderR.empty())
      WriteWide("mvr_" + K, DeletedFilesFolderR, "MoveDeletedFilesIntoR");
    WriteWide("xbf_" + K, ExecuteBefore, "ExecuteBefore");
    WriteWide("xaf_" + K, ExecuteAfter, "ExecuteAfter");
    WriteWide("irp_" + K, IntermediateRightPath, "IntermediateRightPath");
    if (!FolderMasks.empty()) WriteWide("fms_" + K, FolderMasks, "FolderMasks");
    if (!VSSWriters.empty() || SpecifyVSSWriters) Write("vss_" + K, XMarked(VSSWriters), "VSSWriters");
    if (!TargetVolumeLabel.empty() || LabelTargetVolume)
      Write("tvl_" + K, XMarked(TargetVolumeLabel), "TargetVolumeLabels");
    if (!DifferentRemoteServiceFolderL.empty() || !DifferentRemoteServiceFolderR.empty() ||
        UseDifferentRemoteServicePaths) {
      WriteWide("rfl_" + K, DifferentRemoteServiceFolderL, "RemoteServiceOptions");
      WriteWide("rfr_" + K, DifferentRemoteServiceFolderR, "RemoteServiceOptions");
      WriteWide("lfl_" + K, LocalRemoteServiceFolderL, "RemoteServiceOptions");
      WriteWide("lfr_" + K, LocalRemoteServiceFolderR, "RemoteServiceOptions");
    }
    if (!RunAsUser.empty()) {
      Write("rau_" + K, Encoded(RunAsUser), "RunAsUser");
      Write("rad_" + K, Encoded(RunAsDomain), "RunAsUser");
      Write("rap_" + K, Encoded(RunAsPassword), "RunAsUser");
    } else {
      // No stale account (and password) stays behind once the account is off.
      DeleteSettingsValue("rau_" + K, "RunAsUser");
      DeleteSettingsValue("rad_" + K, "RunAsUser");
      DeleteSettingsValue("rap_" + K, "RunAsUser");
    }
    if (!Restrictions.empty()) WriteWide("rst_" + K, Restrictions, "Restrictions");
    if (UseDeviatingDatabaseName) WriteWide("nfb_" + K, NameForDatabase, "DeviatingDatabaseNames");
    if (UseDBBasePaths) {
      WriteWide("dbl_" + K, DBLeftBasePath, "DBLeftBasePaths");
      WriteWide("dbr_" + K, DBRightBasePath, "DBRightBasePaths");
    }
  });
  if (TimerLogLevel >= 5) {
    TimerLogW(Utf8ToWide(DateTimeText(NowLocal()) + " In SaveToReg, wrote ") + Name +
              Utf8ToWide(", NextRun: " + DateTimeText(NextDateTime) + ", NextFull: " + DateTimeText(NextFullRun)));
  }
  FlushSettingsFile(true, false);
}

bool tSyncProfileBase::ReadFromReg(bool ExpandPaths) {
  ReloadSettingsFile();
  std::string K = EncodeIniKey(Name);
  std::string S = ReadOptionString(K);
  if (S.empty()) {
    K = RawKey(Name);
    S = ReadOptionString(K);
  }
  if (S.empty()) return false;
  if (!IsReadableOptionString(S)) {
    // Damaged settings are never read in part, and never silently taken for
    // a missing profile.
    const std::string Text = "The stored settings of profile \"" + WideToUtf8(Name) +
                             "\" are damaged (its option string of " + std::to_string(S.size()) +
                             " characters is no layout the program wrote); the profile was not loaded.";
    TimerLog(Text);
    if (!UnattendedMode) (void)UserMessage(Text);
    return false;
  }
  // Read everything first, so that a store error leaves the object unchanged.
  std::string Bfs = Read("bfs_" + K, "BaseFolderItems");
  const WideString Masks = ReadWide("msk_" + K, "FileMasks");
  const WideString Excludes = ReadWide("xcl_" + K, "ExcludeMasks");
  const WideString Report = Utf8ToWideReplacing(Read("rep_" + K, "Reports"));
  WideString Selections = IniValueToWide(Bfs);
  if (Selections.compare(0, 2, u"B:") == 0) Selections.erase(0, 2);
  SubfolderSelections = Selections;
  FileMasks = Masks;
  ExcludeFileMasks = Excludes;
  LastRunResult = Report;
  const bool Result = SetOptionString(S);
  if (Result && MoveDeletedFilesIntoFolder) {
    DeletedFilesFolderL = ReadWide("mvd_" + K, "MoveDeletedFilesInto");
    DeletedFilesFolderR = ReadWide("mvr_" + K, "MoveDeletedFilesIntoR");
  }
  ExecuteBefore = ReadWide("xbf_" + K, "ExecuteBefore");
  ExecuteAfter = ReadWide("xaf_" + K, "ExecuteAfter");
  IntermediateRightPath = ReadWide("irp_" + K, "IntermediateRightPath");
  if (Result) {
    if (UseFolderMasks) FolderMasks = ReadWide("fms_" + K, "FolderMasks");
    if (SpecifyVSSWriters) VSSWriters = ReadXMarked("vss_" + K, "VSSWriters");
    if (LabelTargetVolume) TargetVolumeLabel = ReadXMarked("tvl_" + K, "TargetVolumeLabels");
    if (UseDifferentRemoteServicePaths) {
      DifferentRemoteServiceFolderL = ReadWide("rfl_" + K, "RemoteServiceOptions");
      DifferentRemoteServiceFolderR = ReadWide("rfr_" + K, "RemoteServiceOptions");
      LocalRemoteServiceFolderL = ReadWide("lfl_" + K, "RemoteServiceOptions");
      LocalRemoteServiceFolderR = ReadWide("lfr_" + K, "RemoteServiceOptions");
    }
    if (DoRunAsUser && RunAsUser.empty()) {
      RunAsUser = ReadEncoded("rau_" + K);
      RunAsDomain = ReadEncoded("rad_" + K);
      RunAsPassword = ReadEncoded("rap_" + K);
    }
    if (RestrictLeftToRight || RestrictRightToLeft) Restrictions = ReadWide("rst_" + K, "Restrictions");
  }
  if (ExpandPaths) {
    ExpandedLeftPath = ExpandVariables(LeftPath, false, 0);
    ExpandedRightPath = ExpandVariables(RightPath, false, 0);
  }
  if (UseDeviatingDatabaseName && !NeverShareDatabase)
    NameForDatabase = ReadWide("nfb_" + K, "DeviatingDatabaseNames");
  if (UseDBBasePaths) {
    DBLeftBasePath = ReadWide("dbl_" + K, "DBLeftBasePaths");
    DBRightBasePath = ReadWide("dbr_" + K, "DBRightBasePaths");
  }
  ReplaceLeft = Utf8ToWideReplacing(Read("replaceleft_" + K, "CustomSettings"));
  ReplaceRight = Utf8ToWideReplacing(Read("replaceright_" + K, "CustomSettings"));
  if (TimerLogLevel >= 5) {
    TimerLogW(Utf8ToWide(DateTimeText(NowLocal()) + " In ReadFromReg, got ") + Name +
              Utf8ToWide(", NextRun: " + DateTimeText(NextDateTime) + ", NextFull: " + DateTimeText(NextFullRun)));
  }
  return Result;
}

bool tSyncProfileBase::SaveSpecificFields(bool KeepWarnings, bool KeepRunState, bool KeepNextRun, bool Reload,
                                          bool Save) {
  if (DontSave || Name.empty()) return false;
  if (Save && SettingsFileNotWritable) Save = false;
  const std::string K = EncodeIniKey(Name);
  ReloadSettingsFile();
  bool Result = false;
  // The write lock is held from the reload to the write, so that a save of
  // another process cannot come in between and be lost.
  InOneTransaction([&] {
    if (Reload) {
      const bool Saved1059Bit6 = Opt1059Bit6;
      const TDateTime SavedNext = NextDateTime, SavedNextFull = NextFullRun, SavedLastRun = LastRun;
      const uint8_t Saved1083 = Opt1083, Saved1084 = Opt1084;
      const TDateTime SavedSuccess = LastSuccessfulRun;
      const int32_t SavedCounter = CacheNotRefreshedCounter;
      const bool Saved1372Bit6 = Opt1372Bit6;
      const bool W1 = WarnReadOnly, W2 = WarnLarger, W3 = WarnNewer, W4 = WarnDeletions, W5 = WarnMoving;
      const TFTPSettings SavedLeft = LeftFTPSettings, SavedRight = RightFTPSettings;
      const std::string S = ReadOptionString(K);
      if (S.empty()) return;
      (void)SetOptionString(S);
      if (KeepRunState) {
        DetermineSystemID(false);
        Opt1059Bit6 = Saved1059Bit6;
        LastRun = SavedLastRun;
        Opt1083 = Saved1083;
        Opt1084 = Saved1084;
        LastSuccessfulRun = SavedSuccess;
        CacheNotRefreshedCounter = SavedCounter;
        Opt1372Bit6 = Saved1372Bit6;
        for (auto [F, Was] : {std::pair{&LeftFTPSettings, &SavedLeft}, std::pair{&RightFTPSettings, &SavedRight}}) {
          F->Flags = Was->Flags;
          F->ListingTimezoneOffset = Was->ListingTimezoneOffset;
          F->SettingTimezoneOffset = Was->SettingTimezoneOffset;
          F->OffsetsCheckedAt = Was->OffsetsCheckedAt;
        }
      }
      if (KeepNextRun) {
        NextDateTime = SavedNext;
        NextFullRun = SavedNextFull;
        if (TimerLogLevel >= 10) {
          TimerLogW(u"SaveSpecificFields for " + Name + Utf8ToWide(": saved NextDateTime=" + DateTimeText(NextDateTime)));
        }
      }
      if (KeepWarnings) {
        WarnReadOnly = W1;
        WarnLarger = W2;
        WarnNewer = W3;
        WarnDeletions = W4;
        WarnMoving = W5;
      }
    }
    if (Save) {
      if (TimerLogLevel >= 10) {
        TimerLogW(u"SaveSpecificFields for " + Name + Utf8ToWide(": saving NextDateTime=" + DateTimeText(NextDateTime)));
      }
      UseDBBasePaths = !DBLeftBasePath.empty() || !DBRightBasePath.empty();
      UseDeviatingDatabaseName = !TrimWhiteW(NameForDatabase).empty() && !NeverShareDatabase;
      std::string S;
      GetOptionString(S, true);
      Write("opt_" + K, S, "Profiles");
      if (KeepRunState) {
        if (UseDeviatingDatabaseName) WriteWide("nfb_" + K, NameForDatabase, "DeviatingDatabaseNames");
        if (UseDBBasePaths) {
          WriteWide("dbl_" + K, DBLeftBasePath, "DBLeftBasePaths");
          WriteWide("dbr_" + K, DBRightBasePath, "DBRightBasePaths");
        }
      }
    }
    Result = true;
  });
  if (Result && Save) FlushSettingsFile(true, false);
  return Result;
}

void DeleteProfileFromReg(const WideString& Name) {
  std::string K = EncodeIniKey(Name);
  if (ReadOptionString(K).empty() && !ReadOptionString(RawKey(Name)).empty()) K = RawKey(Name);
  static const std::pair<const char*, const char*> Keys[] = {
      {"opt_", "Profiles"},
      {"bfs_", "BaseFolderItems"},
      {"msk_", "FileMasks"},
      {"xcl_", "ExcludeMasks"},
      {"rep_", "Reports"},
      {"mvd_", "MoveDeletedFilesInto"},
      {"mvr_", "MoveDeletedFilesIntoR"},
      {"fms_", "FolderMasks"},
      {"vss_", "VSSWriters"},
      {"tvl_", "TargetVolumeLabels"},
      {"lfl_", "RemoteServiceOptions"},
      {"lfr_", "RemoteServiceOptions"},
      {"rfr_", "RemoteServiceOptions"},
      {"rfl_", "RemoteServiceOptions"},
      {"rau_", "RunAsUser"},
      {"rad_", "RunAsUser"},
      {"rap_", "RunAsUser"},
      {"rst_", "Restrictions"},
      {"xbf_", "ExecuteBefore"},
      {"xaf_", "ExecuteAfter"},
      {"irp_", "IntermediateRightPath"},
  };
  InOneTransaction([&] {
    for (const auto& [Prefix, Section] : Keys) DeleteSettingsValue(Prefix + K, Section);
  });
  FlushSettingsFile(true, false);
}
