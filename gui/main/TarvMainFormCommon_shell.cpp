// TSyncMainSession: what the command line asks of stored profiles: the
// expansion of the run list ("/RUN=Backup*") and the shell actions ADD,
// CHANGE, DELETE, RENAME and RUN.
#include <cstdio>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "engine/prepare/SyncRunFolders.h"
#include "engine/prepare/SyncRunMonitor.h"
#include "engine/profile/SideScheme.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/Basics.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/main/TarvMainFormCommon.h"
#include "scheduling/SyncScheduler.h"
#include "filesystem/SysUtilsW.h"
#include "platform/PosixFs.h"

namespace {

// The settings table's entry for Field (its key, else its short key; ASCII
// case ignored), or nullptr when the table has no such setting.
const tFieldInfoObject* TableEntry(const tSyncProfileInfo& Profile, const std::string& Field) {
  if (!Profile.FieldInfosByKey || !Profile.FieldInfosByShortKey) return nullptr;
  if (const int32_t I = Profile.FieldInfosByKey->IndexOf(Field); I >= 0) return Profile.FieldInfosByKey->Entry(I);
  if (const int32_t I = Profile.FieldInfosByShortKey->IndexOf(Field); I >= 0)
    return Profile.FieldInfosByShortKey->Entry(I);
  return nullptr;
}

// A Yes/No setting's value as the table takes it: also 1/0, true/false,
// y/n and on/off in any case; anything else stays as given.
WideString YesOrNo(const WideString& Value) {
  const std::string V = UpperCaseStr(WideToUtf8(Value));
  if (V == "YES" || V == "Y" || V == "1" || V == "TRUE" || V == "ON") return u"Yes";
  if (V == "NO" || V == "N" || V == "0" || V == "FALSE" || V == "OFF") return u"No";
  return Value;
}

// The stored profile names for the run list: from the open store, else from
// the profile key of the registry emulation (the user's INI file).
std::vector<WideString> RunListCandidates(TNxCustomINIFile* Open, const std::string& KeyPath) {
  if (Open != nullptr) return StoredProfileNames(*Open);
  try {
    std::unique_ptr<TNxCustomINIFile> Ini(CreateUserPrefsIni(SettingsBaseName(), TNxIniClass::IniFile));
    return StoredProfileNames(*Ini);
  } catch (const std::exception& E) {
    CheckPoint(std::string("ExpandRunList: ") + E.what());
    UserMessage("Could not open registry key " + KeyPath);
    return {};
  }
}

// What the stored schedule does: "not scheduled", or "runs every 30
// minutes; next run 2026-12-30 19:30".
std::string ScheduleSummary(const tProfile& P) {
  if (!P.ScheduledNormally) return WideToUtf8(P.Name) + " is not scheduled";
  std::string Every;
  const auto Part = [&Every](int64_t N, const char* One, const char* Many) {
    if (N <= 0) return;
    if (!Every.empty()) Every += ", ";
    Every += N == 1 ? std::string(One) : std::to_string(N) + " " + Many;
  };
  if (P.Monthly) {
    Every = "every month";
  } else {
    Part(P.Days, "day", "days");
    Part(P.Hours, "hour", "hours");
    Part(P.Mins, "minute", "minutes");
    Part(P.Secs, "second", "seconds");
    Every = Every.empty() ? std::string("with no interval") : "every " + Every;
  }
  const std::string Next =
      P.NextDateTime > 0 ? "next run " + FormatDateTime("yyyy-mm-dd hh:nn", P.NextDateTime) : "no next run found";
  return WideToUtf8(P.Name) + " runs " + Every + "; " + Next;
}

// Whether two sides name one place: the same text (a final "/" aside), or
// two local folders that are one folder (its device and inode).
bool SameSide(const WideString& Left, const WideString& Right) {
  const auto Trimmed = [](std::string P) {
    while (P.size() > 1 && P.back() == '/') P.pop_back();
    return P;
  };
  const std::string L = Trimmed(WideToUtf8(Left)), R = Trimmed(WideToUtf8(Right));
  if (L.empty() || R.empty()) return false;
  if (L == R) return true;
  if (IsRemotePath(Left) || IsRemotePath(Right)) return false;
  PosixStat A, B;
  return StatPath(L, true, A) == 0 && StatPath(R, true, B) == 0 && A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

}  // namespace

bool TSyncMainSession::CallRun(tProfile& Profile, bool AUnattended, bool Scheduled, bool ShowPreview, bool Single,
                         int32_t RunId) {
  struct TCount {
    TSyncMainSession& W;
    explicit TCount(TSyncMainSession& Window) : W(Window) { ++W.RunsInProgress; }
    ~TCount() {
      if (--W.RunsInProgress == 0 && (W.TerminationPending || W.CloseAfterResults)) W.CloseAppNow = true;
    }
  } Count(*this);
  // A real-time run started with "/RTF=" builds its list from the change
  // list the scheduler handed over; the first real-time run takes it.
  std::unique_ptr<TRunChangeListMonitor> Changes;
  if (!RtfParam.empty() && Profile.Realtime) {
    const std::string File = RtfParam;
    RtfParam.clear();
    Changes = std::make_unique<TRunChangeListMonitor>();
    // A monitor of this process for the profile hears of the run's own changes.
    Changes->ProfileName = Profile.Name;
    try {
      Changes->LoadChangedItems(File);
      Profile.RealtimeMonitor = Changes.get();
    } catch (const std::exception& E) {
      // Without the list the run compares everything, so nothing is missed.
      Changes.reset();
      TimerLog(std::string("Real-time change list not used: ") + E.what());
      ReportOnStderr(std::string("the real-time change list cannot be used (") + E.what() +
                     "), so the whole profile is compared");
    }
  }
  struct TDetach {
    tProfile& P;
    bool Attached;
    ~TDetach() {
      if (Attached) P.RealtimeMonitor = nullptr;
    }
  } Detach{Profile, Changes != nullptr};
  if (RunSeam) return RunSeam(Profile, AUnattended, Scheduled, ShowPreview, Single, RunId);
  return Profile.Run(AUnattended, Scheduled, ShowPreview, Single, RunId);
}

bool TSyncMainSession::TerminateAfterRuns() {
  if (RunsInProgress == 0) return false;
  CheckPoint("TerminateAfterRuns");
  // A finished run waiting on its results window: the window closes and the
  // program ends after it, the run's outcome unchanged.
  if (CloseResultsForTermination()) return true;
  TerminationPending = true;
  // Every run of this process checks it and cancels itself.
  FSyncMainClosing = true;
  return true;
}

void TSyncMainSession::ReportOnStderr(const std::string& Text) {
  std::fprintf(stderr, "%s: %s\n", IsSchedulerProgram() ? "Vespertask" : "CorvelleSynchronizer", Text.c_str());
  std::fflush(stderr);
}

std::string TSyncMainSession::FailedRunText(const tProfile& Profile) {
  std::string Result = WideToUtf8(Profile.LastRunResult);
  if (Result.empty()) Result = "the run failed";
  const std::string Why = WideToUtf8(Profile.RunErrorText);
  if (!Why.empty() && Result.find(Why) == std::string::npos) Result += " (" + Why + ")";
  return Result;
}

int32_t TSyncMainSession::TakeNextRunNumber() {
  const int64_t Restart = IsSchedulerProgram() ? kSchedulerRunNumberStart + 1 : 536870913;
  NextRunNumber = NextRunNumber >= 2147483647 || NextRunNumber < 0 ? Restart : NextRunNumber + 1;
  return static_cast<int32_t>(NextRunNumber);
}

void TSyncMainSession::ShowUnlessSilent(const std::string& Message) {
  if (Silent) return;
  ComeToFront();
  UserMessage(Message);
}

void TSyncMainSession::ShowRunException(const std::exception& E) {
  if (Silent) return;
  ComeToFront();
  if (std::string(E.what()).find("Could not find a volume named") != std::string::npos)
    UserMessage(E.what());
  else
    ShowExceptionMessage(E);
}

void TSyncMainSession::ExpandRunList() {
  std::unique_ptr<TElWideStrings> Old = std::move(RunList);
  RunList.reset();
  AddToRunList(u"");  // creates the empty list, sorted, each name once
  RunList->Clear();
  if (!Old) return;
  std::vector<WideString> Stored;
  bool StoredRead = false;
  for (int32_t I = 0; I < Old->Count(); ++I) {
    const WideString Entry = Old->Get(I);
    if (Entry.empty() || Entry.back() != u'*') {
      AddToRunList(Entry);
      continue;
    }
    if (!StoredRead) {
      StoredRead = true;
      TNxCustomINIFile* Open = Store() != nullptr ? Store() : MainSettingsStore.load();
      Stored = RunListCandidates(Open, SettingsKeyPath + "\\Profiles");
    }
    const WideString Prefix = Entry.substr(0, Entry.size() - 1);
    for (const WideString& Name : Stored)
      if (Name.compare(0, Prefix.size(), Prefix) == 0) AddToRunList(Name);
  }
}

int TSyncMainSession::RunShellAction() {
  const std::vector<std::string> Params = CommandLineParams();
  // The names are the arguments that are no switches, so that "/INI=" and
  // the other switches may stand anywhere ("DELETE Docs /INI=f" deletes Docs).
  std::vector<std::string> Names;
  size_t NameArg = 0;  // the index in Params of the profile name of CHANGE
  for (size_t I = 0; I < Params.size(); ++I)
    if (Params[I].rfind('/', 0) != 0) {
      if (Names.size() == 1) NameArg = I;
      Names.push_back(Params[I]);
    }
  CheckPoint("RunShellAction");
  auto Refuse = [](const std::string& Why) {
    ReportOnStderr(Why);
    return kExitBadCommandLine;
  };
  auto Stored = [this](const WideString& Name) {
    std::unique_ptr<tProfile> P = NewProfileObject();
    P->Name = Name;
    return !Name.empty() && P->ReadFromReg(false);
  };

  if (ShellDelete) {
    if (Names.size() != 2) return Refuse("DELETE needs exactly one profile name; nothing was deleted.");
    if (!Stored(Utf8ToWide(Names[1])))
      return Refuse("There is no profile named \"" + Names[1] + "\"; nothing was deleted.");
    DeleteProfileFromReg(Utf8ToWide(Names[1]));
    return 0;
  }
  if (ShellRename) {
    if (Names.size() != 3) return Refuse("RENAME needs the old and the new profile name; nothing was renamed.");
    const WideString OldName = Utf8ToWide(Names[1]), NewName = Utf8ToWide(Names[2]);
    std::unique_ptr<tProfile> Profile = NewProfileObject();
    Profile->Name = OldName;
    if (!Profile->ReadFromReg(false))
      return Refuse("There is no profile named \"" + Names[1] + "\"; nothing was renamed.");
    // Renaming onto itself would delete the profile just written; renaming
    // onto another stored profile would replace it.
    if (NewName.empty() || NewName == OldName)
      return Refuse("The new name must differ from the old one; nothing was renamed.");
    if (Stored(NewName))
      return Refuse("A profile named \"" + Names[2] + "\" exists already; nothing was renamed.");
    Profile->Name = NewName;
    Profile->SaveToReg();  // the new name first, so a failure loses nothing
    DeleteProfileFromReg(OldName);
    return 0;
  }

  if (ShellChange) ChangeProfileName = Names.size() >= 2 ? Utf8ToWide(Names[1]) : WideString();
  std::unique_ptr<tProfile> Profile = NewProfileObject();
  if (ChangeProfileName.empty()) {
    if (!ShellAdd && !ShellRun) return Refuse("CHANGE needs the name of a stored profile; nothing was changed.");
  } else {
    Profile->Name = ChangeProfileName;
  }
  if (!ShellAdd && !ShellRun && !Profile->ReadFromReg(false))
    return Refuse("There is no profile named \"" + WideToUtf8(ChangeProfileName) + "\"; nothing was changed.");
  const char* const Unchanged = ShellRun ? "nothing was run." : ShellChange ? "nothing was changed." : "nothing was stored.";
  {
    TFieldInfoUse Table(*Profile);
    if (!ShellChange) Profile->SetDefaults();
    bool DirectionGiven = false;
    bool LeftGiven = false, RightGiven = false, LeftSettingsGiven = false, RightSettingsGiven = false;
    std::set<std::string> IntervalGiven;  // the parts of the schedule's interval that were named
    bool NextRunGiven = false;
    // A side once given as ftps:// keeps asking for TLS when only its
    // settings are given anew, whatever the new record says.
    const int32_t LeftAskedTls = Profile->LeftFTPSettings.Flags & kSideAskedForTls;
    const int32_t RightAskedTls = Profile->RightFTPSettings.Flags & kSideAskedForTls;
    const size_t ShellWordAt = CommandLineShellWordIndex(Params);
    for (size_t I = 0; I < Params.size(); ++I) {
      if (I == ShellWordAt || (ShellChange && I == NameArg)) continue;
      const std::string& S = Params[I];
      if (IsProgramSwitch(S)) continue;
      const size_t Eq = S.find('=');
      const std::string Key = UpperCaseStr(Eq == std::string::npos ? S : S.substr(0, Eq));
      const std::string Field = Key.rfind('/', 0) == 0 ? Key.substr(1) : Key;
      const WideString Value = Eq == std::string::npos ? WideString(u"Yes") : Utf8ToWide(S.substr(Eq + 1));
      if (Key == "/NEWNAME" && Eq != std::string::npos) {
        if (TrimWhiteW(Value).empty()) return Refuse("/NEWNAME= needs a profile name; " + std::string(Unchanged));
        Profile->Name = Value;
      } else if (Key == "/MODE" && Eq != std::string::npos) {
        const std::string Mode = UpperCaseStr(S.substr(Eq + 1));
        if (Mode == "EXACTMIRROR") {
          Profile->ExactMirrorDeletes = Profile->ExactMirrorReplacesNewerFiles = true;
          Profile->Lodestate = false;
          Profile->MoveFilesMode = tMoveModes::mmCopy;
        } else if (Mode == "STANDARD") {
          Profile->ExactMirrorDeletes = Profile->ExactMirrorReplacesNewerFiles = false;
          Profile->Lodestate = false;
          Profile->MoveFilesMode = tMoveModes::mmCopy;
        } else if (Mode == "LODESTATE") {
          Profile->Lodestate = true;
        } else if (Mode == "MOVE") {
          Profile->MoveFilesMode = tMoveModes::mmMoveNormal;
        } else {
          return Refuse("Unknown mode \"" + S.substr(Eq + 1) +
                        "\" (STANDARD, EXACTMIRROR, LODESTATE or MOVE); " + Unchanged);
        }
      } else if ((Key == "/LEFT" || Key == "/RIGHT") && Eq != std::string::npos) {
        // An empty side is no side: the store would read it as "Not specified".
        if (TrimWhiteW(Value).empty())
          return Refuse(S.substr(0, Eq + 1) + " needs a folder or a URL; " + Unchanged);
        (Key == "/LEFT" ? Profile->LeftPath : Profile->RightPath) = Value;
        (Key == "/LEFT" ? LeftGiven : RightGiven) = true;
      } else {
        if (Field == "LEFTFTPSETTINGS") LeftSettingsGiven = true;
        if (Field == "RIGHTFTPSETTINGS") RightSettingsGiven = true;
        const tFieldInfoObject* Entry = TableEntry(*Profile, Field);
        WideString Given = Value;
        if (Entry != nullptr && Entry->ValueType == nxtypeBoolean) Given = YesOrNo(Value);
        bool Known = false;
        try {
          Known = Profile->SetFieldByName(Field, Given);
        } catch (const std::exception& E) {
          CheckPoint("RunShellAction " + Key + ": " + E.what());
          return Refuse("The value \"" + WideToUtf8(Value) + "\" does not fit the setting " + Field + " (" +
                        E.what() + "); " + Unchanged);
        }
        if (!Known && Entry != nullptr)
          return Refuse("The value \"" + WideToUtf8(Value) + "\" does not fit the setting " + Field +
                        (Entry->ValueType == nxtypeBoolean ? " (Yes or No); " : "; ") + Unchanged);
        if (!Known) {
          const std::string Given = Eq == std::string::npos ? S : S.substr(0, Eq);
          return Refuse("Unknown setting \"" + (Given.rfind('/', 0) == 0 ? Given.substr(1) : Given) + "\"; " +
                        Unchanged);
        }
        if (Field == "LEFTTORIGHT" || Field == "RIGHTTOLEFT") DirectionGiven = true;
        if (Field == "DAYS" || Field == "HOURS" || Field == "MINS" || Field == "SECS") IntervalGiven.insert(Field);
        if (Field == "NEXTDATETIME" || Field == "NEXT") NextRunGiven = true;
      }
    }
    // What each side's path says it is, settled before anything is stored or
    // run: the URL's scheme chooses the protocol, a relative path means the
    // folder the command was given in.
    std::string Here;
    if (GetCurrentFolder(Here) != 0) Here.clear();
    struct TSide {
      bool Given, SettingsGiven;
      WideString& Path;
      TFTPSettings& Settings;
      int32_t AskedTls;
    };
    for (TSide Side :
         {TSide{LeftGiven, LeftSettingsGiven, Profile->LeftPath, Profile->LeftFTPSettings, LeftAskedTls},
          TSide{RightGiven, RightSettingsGiven, Profile->RightPath, Profile->RightFTPSettings, RightAskedTls}}) {
      if (ShellChange && !Side.Given && !Side.SettingsGiven) continue;
      // A path given anew is read as typed and says itself whether it asks
      // for TLS; a stored one keeps its flags.
      if (Side.Given) {
        Side.Settings.Flags &= ~kSideAskedForTls;
        if (const std::string Why = ApplyTypedSideUrlRules(Side.Path, Side.Settings); !Why.empty())
          return Refuse(Why + "; " + Unchanged);
      } else {
        Side.Settings.Flags |= Side.AskedTls;
      }
      const std::string Why = StoreSidePath(Side.Path, Side.Settings, Side.SettingsGiven, Here);
      if (!Why.empty()) return Refuse(Why + "; " + Unchanged);
    }
    // An interval given on the command line is the whole interval: "/Mins=30"
    // means every 30 minutes, not a day and 30 minutes because Days kept 1.
    if (!IntervalGiven.empty()) {
      if (!IntervalGiven.count("DAYS")) Profile->Days = 0;
      if (!IntervalGiven.count("HOURS")) Profile->Hours = 0;
      if (!IntervalGiven.count("MINS")) Profile->Mins = 0;
      if (!IntervalGiven.count("SECS")) Profile->Secs = 0;
    }
    // A new profile (and one run from the command line) names both sides, and
    // never one folder twice: a run of it would compare a folder with itself.
    if (!ShellChange) {
      if (ShellAdd && TrimWhiteW(Profile->Name).empty())
        return Refuse("ADD needs the new profile's name: /NEWNAME=<name>; " + std::string(Unchanged));
      for (const auto& [Switch, Path] : {std::pair<const char*, const WideString*>{"/LEFT=", &Profile->LeftPath},
                                         std::pair<const char*, const WideString*>{"/RIGHT=", &Profile->RightPath}})
        if (TrimWhiteW(*Path).empty())
          return Refuse(std::string(ShellAdd ? "ADD" : "RUN") + " needs both sides: " + Switch +
                        " is missing; " + Unchanged);
    }
    if (SameSide(Profile->LeftPath, Profile->RightPath))
      return Refuse("The left and the right side are the same place (" +
                    RemoveUrlCredentials(WideToUtf8(Profile->LeftPath)) + "); " + Unchanged);
    // A base inside the other one would be listed, copied into or deleted
    // as part of the other side, unless the other side leaves it out.
    if (const std::string Nested = NestedBasesProblemOf(*Profile, Profile->LeftPath, Profile->RightPath);
        !Nested.empty())
      return Refuse(Nested + " " + Unchanged);
    // Exact Mirror without a direction mirrors the left side to the right.
    if (!DirectionGiven && Profile->IsExactMirror() && !Profile->LeftToRight && !Profile->RightToLeft)
      Profile->LeftToRight = true;
    // A profile that copies in no direction would be refused by every run.
    if (!Profile->LeftToRight && !Profile->RightToLeft)
      return Refuse("The profile copies in no direction: give /LeftToRight, /RightToLeft or both; " +
                    std::string(Unchanged));
    if (!ShellRun) {
      const bool Replaces = ShellAdd && Stored(Profile->Name);
      std::vector<std::string> Notes;
      if (ShellAdd) {
        // A removable disk may be absent now: stored all the same, and said.
        for (const auto& [Word, Path] : {std::pair<const char*, const WideString*>{"left", &Profile->LeftPath},
                                         std::pair<const char*, const WideString*>{"right", &Profile->RightPath}})
          if (SideFormOf(*Path) == TSideForm::sfLocalAbsolute && Path->find(u'%') == WideString::npos &&
              !DirectoryExistsW(*Path))
            Notes.push_back(std::string("the ") + Word + " folder " + WideToUtf8(*Path) + " does not exist now");
      }
      // The next run as the scheduler will take it when it loads the
      // profile: one given on the command line, or a stored one still to
      // come, stands, so a CHANGE of anything else leaves it where it was.
      if ((ShellAdd || ShellChange) && !NextRunGiven) StoreNextRunAsPlanned(*Profile);
      Profile->SaveToReg();
      if (Replaces) Notes.insert(Notes.begin(), "replaced the stored profile " + WideToUtf8(Profile->Name));
      if (ShellAdd || ShellChange) {
        // What the scheduler makes of the stored profile when it loads it:
        // read back as stored (times in the stored precision), planned as it
        // plans, nothing written.
        std::unique_ptr<tProfile> Back = NewProfileObject();
        Back->Name = Profile->Name;
        if (Back->ReadFromReg(false) && Back->ScheduledNormally) {
          TDateTime Next = 0;
          (void)PlanNextRunFromNow(*Back, ScheduleNow(), Next);
          Back->NextDateTime = Next;
        }
        Notes.push_back(ScheduleSummary(Back->Name.empty() ? *Profile : *Back));
      }
      for (const std::string& Note : Notes) std::printf("CorvelleSynchronizer: %s\n", Note.c_str());
      std::fflush(stdout);
    } else {
      if (Profile->Name.empty()) Profile->Name = u"(command line)";
      Profile->DontSave = true;  // a command-line profile is never stored
      const int32_t RunNumber = TakeNextRunNumber();
      bool Ok = false;
      try {
        Ok = CallRun(*Profile, Unattended, false, !Unattended, true, RunNumber);
      } catch (const std::exception& E) {
        Profile->RunStatus = 2;
        Profile->LastRunResult = u"ERROR: " + Utf8ToWide(E.what());
        ShowRunException(E);
      }
      FlushSettingsFile(!Silent, false);
      if (!Ok || Profile->RunHadProblems()) {
        ReportOnStderr(WideToUtf8(Profile->Name) + ": " + FailedRunText(*Profile));
        return kExitRunFailed;
      }
      return 0;
    }
  }
  FlushSettingsFile(!Silent, false);
  return 0;
}
