// TFSyncMainCommon: what the command line asks of stored profiles: the
// expansion of the run list ("/RUN=Backup*") and the shell actions ADD,
// CHANGE, DELETE, RENAME and RUN.
#include <QApplication>

#include <cstdio>
#include <memory>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/main/TarvMainFormCommon.h"

namespace {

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

}  // namespace

bool TFSyncMainCommon::CallRun(tProfile& Profile, bool AUnattended, bool Scheduled, bool ShowPreview, bool Single,
                         int32_t RunId) {
  if (RunSeam) return RunSeam(Profile, AUnattended, Scheduled, ShowPreview, Single, RunId);
  return Profile.Run(AUnattended, Scheduled, ShowPreview, Single, RunId);
}

int32_t TFSyncMainCommon::TakeNextRunNumber() {
  NextRunNumber = NextRunNumber >= 2147483647 || NextRunNumber < 0 ? 536870913 : NextRunNumber + 1;
  return static_cast<int32_t>(NextRunNumber);
}

void TFSyncMainCommon::ShowUnlessSilent(const std::string& Message) {
  if (Silent) return;
  raise();
  activateWindow();
  UserMessage(Message);
}

void TFSyncMainCommon::ShowRunException(const std::exception& E) {
  if (Silent) return;
  raise();
  activateWindow();
  if (std::string(E.what()).find("Could not find a volume named") != std::string::npos)
    UserMessage(E.what());
  else
    ShowExceptionMessage(E);
}

void TFSyncMainCommon::ExpandRunList() {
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

void TFSyncMainCommon::RunShellAction() {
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

  if (ShellDelete) {
    if (Names.size() == 2) DeleteProfileFromReg(Utf8ToWide(Names[1]));
    return;
  }
  if (ShellRename) {
    if (Names.size() != 3) return;
    const WideString OldName = Utf8ToWide(Names[1]), NewName = Utf8ToWide(Names[2]);
    std::unique_ptr<tProfile> Profile = NewProfileObject();
    Profile->Name = OldName;
    if (!Profile->ReadFromReg(false)) return;
    // Renaming onto itself would delete the profile just written; renaming
    // onto another stored profile would replace it.
    if (NewName.empty() || NewName == OldName) return;
    std::unique_ptr<tProfile> Other = NewProfileObject();
    Other->Name = NewName;
    if (Other->ReadFromReg(false)) {
      std::fprintf(stderr, "A profile named \"%s\" exists already; nothing was renamed.\n", Names[2].c_str());
      return;
    }
    Profile->Name = NewName;
    Profile->SaveToReg();  // the new name first, so a failure loses nothing
    DeleteProfileFromReg(OldName);
    return;
  }

  if (ShellChange) ChangeProfileName = Names.size() >= 2 ? Utf8ToWide(Names[1]) : WideString();
  std::unique_ptr<tProfile> Profile = NewProfileObject();
  if (ChangeProfileName.empty()) {
    if (!ShellAdd && !ShellRun) return;
  } else {
    Profile->Name = ChangeProfileName;
  }
  if (!ShellAdd && !ShellRun && !Profile->ReadFromReg(false)) return;
  {
    TFieldInfoUse Table(*Profile);
    if (!ShellChange) Profile->SetDefaults();
    for (size_t I = 1; I < Params.size(); ++I) {
      if (ShellChange && I == NameArg) continue;
      const std::string& S = Params[I];
      const size_t Eq = S.find('=');
      if (Eq == std::string::npos) {
        (void)Profile->SetFieldByName(S.rfind('/', 0) == 0 ? S.substr(1) : S, u"Yes");
        continue;
      }
      const std::string Key = UpperCaseStr(S.substr(0, Eq));
      const WideString Value = Utf8ToWide(S.substr(Eq + 1));
      if (Key == "/NEWNAME") {
        Profile->Name = Value;
      } else if (Key == "/MODE") {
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
        }
      } else if (Key == "/LEFT") {
        Profile->LeftPath = Value;
      } else if (Key == "/RIGHT") {
        Profile->RightPath = Value;
      } else {
        try {
          (void)Profile->SetFieldByName(Key.rfind('/', 0) == 0 ? Key.substr(1) : Key, Value);
        } catch (const std::exception& E) {
          // A malformed value (a number or date that does not parse) is ignored.
          CheckPoint("RunShellAction " + Key + ": " + E.what());
        }
      }
    }
    if (!ShellRun) {
      Profile->SaveToReg();
    } else {
      if (Profile->Name.empty()) Profile->Name = u"(command line)";
      Profile->DontSave = true;  // a command-line profile is never stored
      const int32_t RunNumber = TakeNextRunNumber();
      try {
        (void)CallRun(*Profile, Unattended, false, !Unattended, true, RunNumber);
      } catch (const std::exception& E) {
        Profile->RunStatus = 2;
        Profile->LastRunResult = u"ERROR: " + Utf8ToWide(E.what());
        ShowRunException(E);
      }
    }
  }
  FlushSettingsFile(!Silent, false);
}
