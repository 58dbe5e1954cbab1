// TExternalToolManager: tool definitions, the built-in rsync templates,
// command templates filled word by word, batch time-outs, the tool's
// output and one run of the tool.
#include "engine/copy/ExternalToolManager.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxUtils_urltext.h"
#include "platform/ToolProcess.h"

namespace {

void LogLine(const std::string& Text) {
  if (RunLogOpen()) (void)RunLog().WriteLn(Text);
}

// Fields of a definition value: separated by "ß" (U+00DF), or by its single
// byte 0xDF in a value written byte-wise.
std::vector<std::string> DefinitionFields(std::string Value) {
  for (size_t At; (At = Value.find("\xC3\x9F")) != std::string::npos;) Value.replace(At, 2, "\xDF");
  std::vector<std::string> Fields;
  const auto Trim = [](std::string S) {
    size_t B = 0;
    while (B < S.size() && (S[B] == ' ' || S[B] == '\0' || S[B] == '\r' || S[B] == '\n' || S[B] == '\t')) ++B;
    size_t E = S.size();
    while (E > B && (S[E - 1] == ' ' || S[E - 1] == '\0')) --E;
    return S.substr(B, E - B);
  };
  std::string Rest = Trim(Value);
  while (!Rest.empty()) {
    size_t Sep = 0;
    while (Sep < Rest.size()) {
      const unsigned char Next = Sep + 1 < Rest.size() ? static_cast<unsigned char>(Rest[Sep + 1]) : 0;
      if (static_cast<unsigned char>(Rest[Sep]) == 0xDF && !(Next >= 0x80 && Next <= 0xBF)) break;
      ++Sep;
    }
    Fields.push_back(Trim(Rest.substr(0, Sep)));
    Rest = Sep < Rest.size() ? Trim(Rest.substr(Sep + 1)) : std::string();
  }
  return Fields;
}

int64_t ReadInt(const std::string& Text, int64_t Default) {
  if (Text.empty()) return Default;
  char* End = nullptr;
  errno = 0;
  const long long V = std::strtoll(Text.c_str(), &End, 10);
  if (errno != 0 || *End != '\0' || V < INT32_MIN || V > INT32_MAX) return Default;
  return V;
}

bool IsRemote(const std::string& Path) { return Path.find("://") != std::string::npos; }

std::string PosixPath(const std::string& Path) {
  if (!IsRemote(Path)) return Path;
  std::string P = WideToUtf8(GetURLPathPart(Utf8ToWide(Path)));
  if (P.empty() || P[0] != '/') P.insert(0, "/");
  return P;
}

std::string FolderOf(const std::string& Path) { return Path.substr(0, Path.rfind('/') + 1); }
std::string NameOf(const std::string& Path) { return Path.substr(Path.rfind('/') + 1); }
std::string Shown(const std::string& Path) { return WideToUtf8(DisplayPath(Utf8ToWide(Path))); }

// The value of a single-path placeholder Kind ("filepath", "folder",
// "filename", "POSIXpath", "POSIXfolder", "Cygwinpath", "Cygwinfolder").
std::string PathValue(const std::string& Kind, const std::string& Path) {
  if (Kind == "filepath") return Shown(Path);
  if (Kind == "folder") return Shown(FolderOf(Path));
  if (Kind == "filename") return NameOf(Path);
  if (Kind == "POSIXpath" || Kind == "Cygwinpath") return PosixPath(Path);
  return FolderOf(PosixPath(Path));
}

void ReplaceAll(std::string& Word, const std::string& What, const std::string& By) {
  for (size_t At = 0; (At = Word.find(What, At)) != std::string::npos; At += By.size()) Word.replace(At, What.size(), By);
}

// A file name as an rsync filter pattern that matches only itself.
std::string RsyncLiteral(const std::string& Name) {
  std::string Out;
  for (const char C : Name) {
    if (C == '*' || C == '?' || C == '[' || C == '\\') Out += '\\';
    Out += C;
  }
  return Out;
}

}  // namespace

TExternalToolManager::TExternalToolManager(const WideString& AToolName, tSyncProfileRun* AProfile,
                                           int32_t AToolValue)
    : ToolName(AToolName), Profile(AProfile), ToolValue(AToolValue) {
  if (Profile) {
    const WideString* V[] = {&Profile->ExternalToolVar1, &Profile->ExternalToolVar2, &Profile->ExternalToolVar3,
                             &Profile->ExternalToolVar4, &Profile->ExternalToolVar5, &Profile->ExternalToolVar6};
    for (size_t I = 0; I < 6; ++I) Vars[I] = WideToUtf8(*V[I]);
    LeftBase = WideToUtf8(Profile->ExpandedLeftPath);
    RightBase = WideToUtf8(Profile->ExpandedRightPath);
  }
  const std::string Name = WideToUtf8(AToolName);
  if (Name == kRsyncSsh)
    MakeRsyncCommandLine(true, {});
  else if (Name == kRsyncDirect)
    MakeRsyncCommandLine(false, {});
  else if (!Name.empty())
    LoadToolDefinition(Name);
}

bool TExternalToolManager::LoadToolDefinition(const std::string& Name) {
  std::vector<std::string> F = DefinitionFields(ReadSettingsText(Name, "ExternalCopyingTools"));
  F.resize(23);
  CmdLineL2R = F[0];
  CmdLineR2L = F[1];
  Prompts = SplitCommaText(F[2]);
  Replies = SplitCommaText(F[3], true);
  MinFileSize = ReadInt(F[4], 0);
  FilesPerInvoke = ReadInt(F[5], 1);
  Attempts = ReadInt(F[6], 1);
  Fallback = StrIsYes(F[7]);
  for (size_t I = 0; I < 6; ++I) VarDesc[I] = F[8 + I];
  ShowWindow = StrIsYes(F[14]);
  PathAddition = F[15];
  EnvVars = SplitCommaText(F[16]);
  L2RSubfolderCapable = StrIsYes(F[17]);
  R2LSubfolderCapable = StrIsYes(F[18]);
  SecondsPer100MB = ReadInt(F[19], 6000);
  SecondsPerFile = ReadInt(F[20], 10);
  MaxFailures = static_cast<int32_t>(ReadInt(F[21], 5));
  VerifyMode = static_cast<int32_t>(ReadInt(F[22], 0));
  if (SecondsPer100MB <= 0) SecondsPer100MB = 1;
  if (SecondsPerFile <= 0) SecondsPerFile = 1;
  if (MaxFailures <= 0) MaxFailures = 1;
  if (VerifyMode < 0 || VerifyMode > 2) VerifyMode = 0;
  if (FilesPerInvoke < 1) FilesPerInvoke = 1;
  if (Attempts < 1) Attempts = 1;
  L2RNamesTarget = false;
  for (const char* P : {"$tofilepath", "$tofilename", "$toPOSIXpath", "$toCygwinpath"})
    if (CmdLineL2R.find(P) != std::string::npos) L2RNamesTarget = true;
  DirectMode = false;
  return true;
}

void TExternalToolManager::MakeRsyncCommandLine(bool UseSsh, const std::string& Password) {
  RsyncPath = ReadSettingsString("RsyncPath", "Main");
  if (RsyncPath.empty()) RsyncPath = "/usr/bin/rsync";
  if (const char* Home = std::getenv("HOME"); Home && *Home && KnownHostsFile.empty()) KnownHostsFile = std::string(Home) + "/.ssh/known_hosts";
  // The words are quoted for SplitWords: the program path and the remote
  // shell's command line are one word each.
  const auto Quoted = [](const std::string& S) {
    if (S.find('"') != std::string::npos) throw SoftException("A path with a double quote cannot be used for rsync: " + S);
    return "\"" + S + "\"";
  };
  std::string Base = Quoted(RsyncPath) + " -t --no-perms --no-owner --no-group -H --chmod=u+w,a+rX -v -v --stats --progress";
  if (UseSsh) {
    // rsync splits the remote shell's line itself, honouring single quotes.
    const auto Single = [](const std::string& S) {
      if (S.find('\'') != std::string::npos) throw SoftException("A path with an apostrophe cannot be used for ssh: " + S);
      return "'" + S + "'";
    };
    std::string Rsh = "ssh -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no -o BatchMode=yes";
    if (!KnownHostsFile.empty()) Rsh += " -o UserKnownHostsFile=" + Single(KnownHostsFile);
    if (!PrivateKeyFile.empty()) Rsh += " -i " + Single(PrivateKeyFile);
    Rsh += " -p " + std::to_string(Port > 0 ? Port : 22);
    Base += " " + Quoted("--rsh=" + Rsh);
  } else if (Port > 0) {
    Base += " --port=" + std::to_string(Port);
  }
  const std::string Remote = Quoted(std::string("$var1@$var2") + (UseSsh ? ":" : "::") + "$toPOSIXfolder");
  const std::string RemoteFrom = Quoted(std::string("$var1@$var2") + (UseSsh ? ":" : "::") + "$fromPOSIXfolder");
  // Options first, then "--" and the paths: no path is read as an option.
  CmdLineL2R = Base + " -r $fromfilename(--include) --exclude \"*\" -- $fromCygwinfolder " + Remote;
  CmdLineR2L = Base + " -r $fromfilename(--include) --exclude \"*\" -- " + RemoteFrom + " $toCygwinfolder";
  CmdLineList = Base + " -r --list-only -- " + RemoteFrom;
  CmdLineDelete =
      Base + " -r --delete $fromfilename(--include) --exclude \"*\" -- $fromEmptyCygwinfolder " + Remote;
  DirectMode = !UseSsh;
  password_ = UseSsh ? std::string() : Password;
  // The daemon's password goes in the environment: nothing to answer.
  Prompts.clear();
  Replies.clear();
  MinFileSize = 0;
  FilesPerInvoke = 100;
  Attempts = 2;
  Fallback = L2RNamesTarget = false;
  for (std::string& D : VarDesc) D.clear();
}

bool TExternalToolManager::DefinitionApplies(bool LeftToRight, int64_t Size) const {
  return Size >= MinFileSize && !(LeftToRight ? CmdLineL2R : CmdLineR2L).empty();
}

std::vector<std::string> TExternalToolManager::SplitWords(const std::string& Text) {
  std::vector<std::string> Words;
  std::string Word;
  bool InWord = false;
  char Quote = 0;
  for (const char C : Text) {
    if (Quote) {
      if (C == Quote)
        Quote = 0;
      else
        Word += C;
    } else if (C == '"' || C == '\'') {
      Quote = C;
      InWord = true;
    } else if (C == ' ' || C == '\t') {
      if (InWord) Words.push_back(Word);
      Word.clear();
      InWord = false;
    } else {
      Word += C;
      InWord = true;
    }
  }
  if (InWord) Words.push_back(Word);
  return Words;
}

std::vector<std::string> TExternalToolManager::ExpandPlaceholders(const std::vector<TToolFile>& Files,
                                                                  bool LeftToRight, bool IsListing,
                                                                  bool IsDelete) const {
  const std::string& Template =
      IsDelete ? CmdLineDelete : IsListing ? CmdLineList : LeftToRight ? CmdLineL2R : CmdLineR2L;
  const bool BuiltIn = WideToUtf8(ToolName).rfind("rsync_", 0) == 0 || !RsyncPath.empty();
  const std::string First = Files.empty() ? std::string() : Files[0].Source;
  const std::string FirstDest = Files.empty() ? std::string() : Files[0].DestPath.empty() ? First : Files[0].DestPath;
  std::vector<std::string> Out;
  for (std::string Word : SplitWords(Template)) {
    // A list placeholder as the whole word: one word per file not yet done.
    bool Listed = false;
    for (const char* Kind : {"filepath", "filename", "POSIXpath", "Cygwinpath"}) {
      const std::string Name = std::string("$from") + Kind;
      if (Word.compare(0, Name.size(), Name) != 0) continue;
      std::string Option;
      const std::string Tail = Word.substr(Name.size());
      if (!Tail.empty()) {
        if (Tail[0] != '(' || Tail.back() != ')') continue;
        Option = Tail.substr(1, Tail.size() - 2);
      }
      for (const TToolFile& F : Files) {
        if (F.Done) continue;
        if (!Option.empty()) Out.push_back(Option);
        std::string Value = PathValue(Kind, F.Source);
        if (BuiltIn && !Option.empty()) Value = RsyncLiteral(Value);
        Out.push_back(Value);
      }
      Listed = true;
      break;
    }
    if (Listed) continue;
    // A list placeholder inside a word: the values joined by blanks there.
    for (const char* Kind : {"filepath", "filename", "POSIXpath", "Cygwinpath"}) {
      std::string Joined;
      for (const TToolFile& F : Files)
        if (!F.Done) Joined += (Joined.empty() ? "" : " ") + PathValue(Kind, F.Source);
      ReplaceAll(Word, std::string("$from") + Kind, Joined);
    }
    for (const char* Kind : {"folder", "POSIXfolder", "Cygwinfolder"}) {
      std::string Value = PathValue(Kind, First);
      if (DirectMode && std::string(Kind) == "POSIXfolder" && !Value.empty() && Value[0] == '/') Value.erase(0, 1);
      ReplaceAll(Word, std::string("$from") + Kind, Value);
    }
    const std::string& FromBase = LeftToRight ? LeftBase : RightBase;
    const std::string& ToBase = LeftToRight ? RightBase : LeftBase;
    ReplaceAll(Word, "$frombasefolder", Shown(FromBase));
    ReplaceAll(Word, "$fromPOSIXbasefolder", PosixPath(FromBase));
    ReplaceAll(Word, "$fromCygwinbasefolder", PosixPath(FromBase));
    ReplaceAll(Word, "$tobasefolder", Shown(ToBase));
    ReplaceAll(Word, "$toPOSIXbasefolder", PosixPath(ToBase));
    ReplaceAll(Word, "$toCygwinbasefolder", PosixPath(ToBase));
    if (Word.find("$fromEmptyCygwinfolder") != std::string::npos) {
      std::string Empty = WideToUtf8(GetEmptyTempFolderW());
      if (!Empty.empty() && Empty.back() != '/') Empty += '/';
      ReplaceAll(Word, "$fromEmptyCygwinfolder", Empty);
    }
    for (const char* Kind : {"filepath", "folder", "filename", "POSIXpath", "POSIXfolder", "Cygwinpath", "Cygwinfolder"}) {
      std::string Value = PathValue(Kind, FirstDest);
      if (DirectMode && std::string(Kind) == "POSIXfolder" && !Value.empty() && Value[0] == '/') Value.erase(0, 1);
      ReplaceAll(Word, std::string("$to") + Kind, Value);
    }
    for (int I = 0; I < 6; ++I) ReplaceAll(Word, "$var" + std::to_string(I + 1), Vars[static_cast<size_t>(I)]);
    Out.push_back(Word);
  }
  return Out;
}

int64_t TExternalToolManager::BatchTimeoutSeconds(const std::vector<int64_t>& Sizes) const {
  double Seconds = 30;
  for (const int64_t Size : Sizes) {
    Seconds += static_cast<double>(SecondsPerFile);
    if (Size > 0) Seconds += static_cast<double>(Size) / 104857600.0 * static_cast<double>(SecondsPer100MB);
  }
  const int64_t Whole = static_cast<int64_t>(Seconds);
  return Whole > INT32_MAX ? INT32_MAX : Whole;
}

std::vector<std::string> TExternalToolManager::ToolEnvironment() const {
  std::vector<std::string> Env;
  for (const std::string& Line : EnvVars)
    if (const size_t Eq = Line.find('='); Eq != std::string::npos && Eq > 0) {
      Env.push_back(Line);
      LogLine("set " + Line.substr(0, Eq) + " to " + Line.substr(Eq + 1));
    }
  if (!PathAddition.empty()) {
    const char* Path = std::getenv("PATH");
    const std::string Old = Path ? Path : "";
    if (Old.find(PathAddition) == std::string::npos) {
      Env.push_back("PATH=" + PathAddition + (Old.empty() ? "" : ":" + Old));
      LogLine("set PATH to " + PathAddition + (Old.empty() ? "" : ":" + Old));
    }
  }
  if (!password_.empty()) Env.push_back("RSYNC_PASSWORD=" + password_);
  return Env;
}

std::string TExternalToolManager::HandleToolOutput(const std::string& TextIn) {
  const bool Listing = ListingRequested || InFileList;
  if (Listing && RunLogOpen()) {
    std::string Shown;
    for (const char C : TextIn) {
      if (C == '\n') Shown += '\r';
      Shown += C;
    }
    (void)RunLog().Write(Shown);
  }
  std::string Text = PendingLine + TextIn;
  const size_t LastEnd = Text.find_last_of("\r\n");
  PendingLine = LastEnd == std::string::npos ? Text : Text.substr(LastEnd + 1);
  Text = LastEnd == std::string::npos ? std::string() : Text.substr(0, LastEnd + 1);
  if (!PendingLine.empty()) {
    for (size_t I = 0; I < Prompts.size(); ++I) {
      if (Prompts[I].empty()) continue;
      const size_t At = PendingLine.find(Prompts[I]);
      if (At == std::string::npos || At + Prompts[I].size() != PendingLine.size()) continue;
      const std::string Reply = I < Replies.size() ? Replies[I] : std::string();
      LogLine(std::string(Reply.empty() ? "Empty reply" : "Reply") + " to \"" + PendingLine + "\" sent.");
      PendingLine.clear();
      return Reply + "\r\n";
    }
  }
  if (Text.empty()) return {};
  if (ListingRequested) {
    if (const size_t At = Text.find("file list"); At != std::string::npos) {
      Text.erase(0, At + 9);
      InFileList = true;
      ListingRequested = false;
    }
  }
  // "rsync: [sender] change_dir "/x" (in mod) failed: No such file ..."
  if ((ListingRequested || InFileList) && Text.find("rsync: ") != std::string::npos &&
      Text.find("change_dir") != std::string::npos &&
      Text.find("failed: No such") != std::string::npos) {
    FolderNotFound = true;
    ListingRequested = InFileList = false;
  }
  if (InFileList) {
    if (const size_t At = Text.find("delta-transmission enabled"); At != std::string::npos) Text.erase(0, At + 26);
    if (const size_t At = Text.find("total: matches="); At != std::string::npos) {
      Text.erase(At);
      InFileList = false;
    }
    if (Text.find(") heap statistics:") != std::string::npos && Text.find("rsync[") != std::string::npos) {
      Text.erase(Text.find("rsync["));
      InFileList = false;
    }
    size_t Start = 0;
    while (Start <= Text.size()) {
      const size_t End = Text.find_first_of("\r\n", Start);
      const std::string Line = Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
      if (!Line.empty()) ListingLines.push_back(Line);
      if (End == std::string::npos) break;
      Start = End + 1;
    }
    return {};
  }
  if (Text.find("hiding file") == std::string::npos) {
    const std::string Name = WideToUtf8(ToolName);
    StatusText = (Name.rfind("rsync_", 0) == 0 ? std::string("rsync") : Name) + ": " + Text;
    if (const size_t At = Text.find("failed: "); At != std::string::npos) {
      const size_t Open = Text.find('(', At);
      const size_t Close = Open == std::string::npos ? Open : Text.find(')', Open);
      ToolErrorCode = Close == std::string::npos ? 0 : ReadInt(Text.substr(Open + 1, Close - Open - 1), 0);
      if (ToolErrorCode == 0) ToolErrorCode = 22;
    }
    if (RunLogOpen()) (void)RunLog().Write(Text);
  }
  return {};
}

int64_t TExternalToolManager::RunTool(const std::vector<std::string>& Argv, int64_t TimeoutSeconds) {
  TToolProcessOptions O;
  O.Variables = ToolEnvironment();
  O.TimeoutMs = static_cast<int>(std::min<int64_t>(TimeoutSeconds, INT32_MAX / 1000) * 1000);
  O.UsePty = !Prompts.empty();
  O.KillGraceMs = KillGraceMs;
  O.OnOutput = [this](const std::string& Piece) { return HandleToolOutput(Piece); };
  if (Profile) O.KeepWaiting = [this] { return !Profile->CheckCanceled(); };
  ToolStarted = true;
  const TToolProcessResult R = RunToolProcess(Argv, O);
  CommitLogToDisk();
  if (R.StartError != 0) {
    LogLine("Cannot start " + (Argv.empty() ? std::string() : Argv[0]) + ": " + std::strerror(R.StartError));
    return ToolErrorCode != 0 ? ToolErrorCode : 1;
  }
  if (R.TimedOut) LogLine("The external tool was stopped after " + std::to_string(TimeoutSeconds) + " seconds.");
  // A tool stopped for its time has no exit status of its own.
  int64_t Result = R.TimedOut || R.ExitStatus < 0 ? 1 : R.ExitStatus;
  if (ToolErrorCode != 0) Result = ToolErrorCode;
  return Result;
}

int64_t TExternalToolManager::List(const std::string& Folder) {
  FolderNotFound = false;
  int64_t Result = 1;
  ToolErrorCode = 0;
  ListingLines.clear();
  ListingRequested = true;
  InFileList = false;
  struct Clear {
    TExternalToolManager& M;
    ~Clear() { M.ListingRequested = M.InFileList = false; }
  } Clearer{*this};
  for (int64_t Attempt = 0; Attempt < std::max<int64_t>(1, Attempts); ++Attempt) {
    PendingLine.clear();
    ListingLines.clear();
    Result = RunTool(ExpandPlaceholders({{Folder, {}, 0, false}}, true, true, false), 3600);
    if (Result == 0 || FolderNotFound) break;
  }
  return Result;
}

int64_t TExternalToolManager::DeleteRemoteFile(const std::string& Path) {
  ToolErrorCode = 0;
  PendingLine.clear();
  return RunTool(ExpandPlaceholders({{Path, Path, 0, false}}, true, false, true), std::max<int64_t>(30, SecondsPerFile));
}
