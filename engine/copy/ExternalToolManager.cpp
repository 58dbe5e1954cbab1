// TExternalToolManager: tool definitions, the built-in rsync templates,
// command templates filled word by word, batch time-outs, the tool's
// output and one run of the tool.
#include "engine/copy/ExternalToolManager.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "engine/database/SyncDatabase.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_listentry.h"
#include "platform/MainThread.h"
#include "foundation/NxThreadCancel.h"
#include "platform/Process.h"
#include "platform/ToolProcess.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"
#include "engine/profile/SyncProfileInfoClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/FileListDatabase.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxUtils_urltext.h"
#include "platform/ToolProcess.h"

namespace {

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

// A decimal field; Default when it is no number or lies outside 32 bits
// (outside 64 bits for a Wide field such as a size).
int64_t ReadInt(const std::string& Text, int64_t Default, bool Wide = false) {
  if (Text.empty()) return Default;
  char* End = nullptr;
  errno = 0;
  const long long V = std::strtoll(Text.c_str(), &End, 10);
  if (errno != 0 || *End != '\0' || (!Wide && (V < INT32_MIN || V > INT32_MAX))) return Default;
  return V;
}

bool IsRemote(const std::string& Path) { return Path.find("://") != std::string::npos; }

std::string PosixPath(const std::string& Path) {
  if (!IsRemote(Path)) return Path;
  std::string P = WideToUtf8(GetURLPathPart(Utf8ToWide(Path)));
  if (P.empty() || P[0] != '/') P.insert(0, "/");
  return P;
}

// The digits after the host of a URL ("scheme://user@host:port/..."), or "".
std::string UrlPort(const std::string& Url) {
  const size_t Start = Url.find("://");
  if (Start == std::string::npos) return {};
  const size_t End = Url.find('/', Start + 3);
  std::string Host = Url.substr(Start + 3, End == std::string::npos ? std::string::npos : End - Start - 3);
  if (const size_t At = Host.rfind('@'); At != std::string::npos) Host.erase(0, At + 1);
  const size_t Colon = Host.rfind(':');
  if (Colon == std::string::npos || Host.find(']', Colon) != std::string::npos) return {};
  const std::string Digits = Host.substr(Colon + 1);
  if (Digits.empty() || Digits.size() > 5 || Digits.find_first_not_of("0123456789") != std::string::npos) return {};
  return Digits;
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
  std::string Password;
  if (Profile && (Name == kRsyncSsh || Name == kRsyncDirect)) {
    Password = Profile->ExternalToolPassword;
    PrivateKeyFile = Profile->ExternalToolKeyFile;
    Port = Profile->ExternalToolPort;
  }
  if (Name == kRsyncSsh)
    MakeRsyncCommandLine(true, Password);
  else if (Name == kRsyncDirect)
    MakeRsyncCommandLine(false, Password);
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
  MinFileSize = ReadInt(F[4], 0, true);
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
  // A bare program name (the settings dialog's default "rsync") is looked
  // up in PATH, so the tool and the check of the rsync side agree.
  if (RsyncPath.find('/') == std::string::npos) {
    const char* Path = std::getenv("PATH");
    std::string Found = "/usr/bin/" + RsyncPath;
    for (std::string Rest = Path ? Path : ""; !Rest.empty();) {
      const size_t Colon = Rest.find(':');
      const std::string Dir = Rest.substr(0, Colon);
      Rest = Colon == std::string::npos ? std::string() : Rest.substr(Colon + 1);
      if (!Dir.empty() && ::access((Dir + "/" + RsyncPath).c_str(), X_OK) == 0) {
        Found = Dir + "/" + RsyncPath;
        break;
      }
    }
    RsyncPath = Found;
  }
  if (const char* Home = std::getenv("HOME"); Home && *Home && KnownHostsFile.empty()) KnownHostsFile = std::string(Home) + "/.ssh/known_hosts";
  // The words are quoted for SplitWords: the program path and the remote
  // shell's command line are one word each, whatever they hold.
  const auto Quoted = [](const std::string& S) { return QuoteWord(S, '"'); };
  std::string Connection;
  // Every wait on the server ends within the profile's time-out: rsync's
  // own I/O time-out (idle: a long listing that moves goes on), and the
  // connection's (the daemon's socket, or ssh's connection and hand-shake,
  // with a server that stops answering noticed as soon).
  const int32_t Wait = ServerWaitSeconds.load();
  const std::string WaitText = std::to_string(Wait);
  if (UseSsh) {
    // rsync splits the remote shell's line itself, at blanks outside
    // quotes, as SplitWords does: each path reaches ssh as one argument.
    const auto Single = [](const std::string& S) { return QuoteWord(S, '\''); };
    std::string Rsh = "ssh -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no -o BatchMode=yes";
    sshOptions_ = {"-o", "PasswordAuthentication=no", "-o", "KbdInteractiveAuthentication=no", "-o", "BatchMode=yes"};
    if (Wait > 0) {
      Rsh += " -o ConnectTimeout=" + WaitText + " -o ServerAliveInterval=" + WaitText + " -o ServerAliveCountMax=1";
      sshOptions_.insert(sshOptions_.end(), {"-o", "ConnectTimeout=" + WaitText, "-o", "ServerAliveInterval=" + WaitText,
                                             "-o", "ServerAliveCountMax=1"});
    }
    if (!KnownHostsFile.empty()) {
      Rsh += " -o UserKnownHostsFile=" + Single(KnownHostsFile);
      sshOptions_.insert(sshOptions_.end(), {"-o", "UserKnownHostsFile=" + KnownHostsFile});
    }
    if (!PrivateKeyFile.empty()) {
      Rsh += " -i " + Single(PrivateKeyFile);
      sshOptions_.insert(sshOptions_.end(), {"-i", PrivateKeyFile});
    }
    // During a run the children log on once: their ssh goes through the
    // run's shared connection ($sshshared), which logged on with these
    // same options.
    Rsh += " -p $port";
    if (Profile) Rsh += "$sshshared";
    Connection = " " + Quoted("--rsh=" + Rsh);
  } else {
    // The daemon's protocol trades many small messages both ways: without
    // TCP_NODELAY each of them may wait for the acknowledgement of the one
    // before (tens of milliseconds a time on any link).
    Connection = " --port=$port --sockopts=TCP_NODELAY";
    if (Wait > 0) Connection += " --contimeout=" + WaitText;
  }
  if (Wait > 0) Connection += " --timeout=" + WaitText;
  const std::string Base = Quoted(RsyncPath) +
                           " -t --no-perms --no-owner --no-group -H --chmod=u+w,a+rX -v -v --stats --progress" +
                           Connection;
  const std::string Remote = Quoted(std::string("$var1@$var2") + (UseSsh ? ":" : "::") + "$toPOSIXfolder");
  const std::string RemoteFrom = Quoted(std::string("$var1@$var2") + (UseSsh ? ":" : "::") + "$fromPOSIXfolder");
  // Options first, then "--" and the paths: no path is read as an option.
  // --mkpath: a target folder that does not exist yet is made with its
  // parents (the remote side cannot make folders otherwise).
  // A batch's files reach rsync as names relative to the batch's two root
  // folders, NUL-separated in a private list file: a name in the list is
  // taken literally (no pattern, no option, any byte but NUL), and the
  // folders between the root and a file are made as needed. One rsync
  // serves files of several folders.
  const std::string RootTo = Quoted(std::string("$var1@$var2") + (UseSsh ? ":" : "::") + "$torootfolder");
  const std::string RootFrom = Quoted(std::string("$var1@$var2") + (UseSsh ? ":" : "::") + "$fromrootfolder");
  const std::string FileList = " --from0 \"--files-from=$filelist\"";
  // Each file rsync sends or receives is named in a line of its own that
  // starts with a word of this manager's that no name can know, with its
  // length: a batch that rsync ends with success is verified from those
  // lines, without listing the remote side again.
  if (reportTag_.empty()) {
    std::random_device Random;
    char Tag[17];
    std::snprintf(Tag, sizeof Tag, "%08x%08x", Random(), Random());
    reportTag_ = Tag;
  }
  const std::string Report = " " + Quoted("--out-format=" + reportTag_ + " %l %n");
  CmdLineL2R = Base + " --mkpath" + FileList + Report + " -- $fromrootfolder " + RootTo;
  CmdLineR2L = Base + " --mkpath" + FileList + Report + " -- " + RootFrom + " $torootfolder";
  // The listing says nothing but its entry lines (and rsync's messages on
  // failure): no verbose or statistics lines to tell apart from names.
  CmdLineList = Quoted(RsyncPath) + " --no-motd" + Connection + " -r --list-only -- " + RemoteFrom;
  CmdLineDelete =
      Base + " -r --delete $fromfilename(--include) --exclude \"*\" -- $fromEmptyCygwinfolder " + Remote;
  // An empty folder sent with --mkpath makes the target folder and its
  // missing parents; nothing else there changes.
  CmdLineMakeFolder = Base + " -d --mkpath -- $fromEmptyCygwinfolder " + Remote;
  DirectMode = !UseSsh;
  if (!UseSsh) sshOptions_.clear();
  builtIn_ = true;
  password_ = UseSsh ? std::string() : Password;
  // The daemon's password goes in the environment: nothing to answer.
  Prompts.clear();
  Replies.clear();
  MinFileSize = 0;
  // A batch of up to 10000 files: one rsync and, for its verification, one
  // listing of each folder it wrote to.
  FilesPerInvoke = 10000;
  // A batch's time-out grows with its files and their sizes as a configured
  // tool's does by default (10 s a file, 6000 s per 100 MiB): a fixed 30 s
  // would stop a batch that is still moving data on any slow link.
  SecondsPerFile = 10;
  SecondsPer100MB = 6000;
  Attempts = 2;
  L2RSubfolderCapable = R2LSubfolderCapable = true;
  Fallback = L2RNamesTarget = false;
  for (std::string& D : VarDesc) D.clear();
}

bool TExternalToolManager::IsUpload(const std::string& Source, bool LeftToRight) const {
  return builtIn_ ? !IsRemote(Source) : LeftToRight;
}

bool TExternalToolManager::DefinitionApplies(bool LeftToRight, int64_t Size) const {
  return Size >= MinFileSize && !(LeftToRight ? CmdLineL2R : CmdLineR2L).empty();
}

std::string TExternalToolManager::QuoteWord(const std::string& Text, char Quote) {
  // Inside one kind of quote the other is an ordinary character, so each
  // quote of Text's own kind stands alone inside a pair of the other kind.
  const char Other = Quote == '"' ? '\'' : '"';
  std::string Out(1, Quote);
  for (const char C : Text) {
    if (C == Quote) {
      Out += Quote;
      Out += Other;
      Out += C;
      Out += Other;
    }
    Out += C == Quote ? Quote : C;
  }
  Out += Quote;
  return Out;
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
                                                                  bool IsDelete, bool IsMakeFolder) const {
  const bool BuiltIn = builtIn_;
  // The built-in rsync's two copy templates are an upload and a download:
  // which one a copy needs is told by its source, whichever side the rsync
  // side is on. A tool of the user's has its templates by direction.
  const bool Upload = IsUpload(Files.empty() ? std::string() : Files[0].Source, LeftToRight);
  const std::string& Template =
      IsMakeFolder ? CmdLineMakeFolder
      : IsDelete   ? CmdLineDelete
      : IsListing  ? CmdLineList
      : Upload     ? CmdLineL2R
                   : CmdLineR2L;
  // The port: the manager's own, else the one in the remote path's URL,
  // else the protocol's.
  std::string PortText = Port > 0 ? std::to_string(Port) : std::string();
  for (const TToolFile& F : Files)
    for (const std::string* P : {&F.Source, &F.DestPath})
      if (PortText.empty() && IsRemote(*P)) PortText = UrlPort(*P);
  if (PortText.empty()) PortText = DirectMode ? "873" : "22";
  connectProgram_.clear();
  // Only where the daemon sends: a session that ends with the daemon's
  // messages (a listing, a download) is where the acknowledgements wait;
  // an upload or a deletion ends with ours and goes straight to the daemon.
  if (BuiltIn && DirectMode && (IsListing || (!Upload && !IsDelete))) {
    static const std::string Relay = HelperProgramPath("corvelle-rsync-relay");
    if (!Relay.empty()) connectProgram_ = RsyncConnectCommand(Relay, Vars[1], PortText);
  }
  std::string FromRoot, ToRoot;
  batchNames_.clear();
  // An upload to a daemon names its files as arguments ("root/./name", cut
  // at the "/./" by -R) instead of in a list file: rsync reads a list file
  // a byte at a time, with a poll for each (two system calls a byte), which
  // costs more than the copy of a tree of small files. A batch whose names
  // would crowd the argument space keeps the list file; so does every other
  // copy (a download's names go to the server, which would expand patterns
  // in arguments; an upload over ssh may start early, before its names are
  // known, and reads them from a FIFO).
  std::vector<std::string> NamedFiles;
  bool NamesAsArguments = false;
  if (BuiltIn && !IsListing && !IsDelete && !IsMakeFolder && Template.find("$filelist") != std::string::npos) {
    // The first file's roots serve the batch; the names are below the
    // source root.
    std::string List, SourceRoot;
    for (const TToolFile& F : Files) {
      if (F.Done) continue;
      std::string From, To, Name;
      RootsOf(F, LeftToRight, From, To, Name);
      if (SourceRoot.empty()) {
        FromRoot = From;
        ToRoot = To;
        SourceRoot = PosixPath(F.Source);
        SourceRoot.erase(SourceRoot.size() - Name.size());
      }
      // A file with the batch's roots is its name below them.
      std::string Listed = Name;
      if (From != FromRoot || To != ToRoot) {
        const std::string Source = PosixPath(F.Source);
        if (Source.rfind(SourceRoot, 0) == 0) Listed = Source.substr(SourceRoot.size());
      }
      List += Listed;
      List += '\0';
      const std::string& Remote = IsRemote(F.Source) ? F.Source : F.DestPath;
      if (IsRemote(Remote)) batchNames_[Listed] = Remote;
    }
    // A daemon that sends from a folder below its module's top does not
    // find the listed files (rsync 3.5: "file has vanished"): it sends from
    // the module's top, and each name starts with the folder and "./",
    // which marks where the part that the target gets begins.
    if (DirectMode && !Files.empty() && IsRemote(Files[0].Source)) {
      const size_t Module = FromRoot.find('/');
      if (Module != std::string::npos && Module + 1 < FromRoot.size()) {
        const std::string Below = FromRoot.substr(Module + 1) + "./";
        FromRoot.erase(Module + 1);
        std::string Marked;
        for (size_t At = 0; At < List.size();) {
          const size_t End = List.find('\0', At);
          Marked += Below + List.substr(At, End - At);
          Marked += '\0';
          At = End + 1;
        }
        List = std::move(Marked);
      }
    }
    RemoveListFile();
    // Names as arguments only while they take at most half the space that
    // the system gives a program's arguments and environment (2 MiB).
    constexpr size_t kMostArgumentBytes = 1024 * 1024;
    size_t Count = 0;
    for (char C : List) Count += C == '\0' ? 1 : 0;
    NamesAsArguments = DirectMode && Upload && FromRoot.size() > 1 && FromRoot[0] == '/' && FromRoot.back() == '/' &&
                       List.size() + Count * (FromRoot.size() + 3 + sizeof(char*)) <= kMostArgumentBytes;
    if (NamesAsArguments) {
      NamedFiles.reserve(Count);
      for (size_t At = 0; At < List.size();) {
        const size_t End = List.find('\0', At);
        NamedFiles.push_back(FromRoot + "./" + List.substr(At, End - At));
        At = End + 1;
      }
    } else {
      listFile_ = WideToUtf8(GetUniqueTempFileName(false, u".list"));
      const int Fd = ::open(listFile_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
      bool Written = Fd >= 0;
      for (size_t At = 0; Written && At < List.size();) {
        const ssize_t N = ::write(Fd, List.data() + At, List.size() - At);
        if (N < 0 && errno == EINTR) continue;
        Written = N > 0;
        if (Written) At += static_cast<size_t>(N);
      }
      const int Error = errno;
      if (Fd >= 0 && ::close(Fd) != 0 && Written) Written = false;
      if (!Written) {
        RemoveListFile();
        throw ERunException(std::string("Cannot write the list of files for rsync: ") + std::strerror(Error));
      }
    }
  }
  const std::string First = Files.empty() ? std::string() : Files[0].Source;
  const std::string FirstDest = Files.empty() ? std::string() : Files[0].DestPath.empty() ? First : Files[0].DestPath;
  std::vector<std::string> Out;
  for (std::string Word : SplitWords(Template)) {
    if (NamesAsArguments) {
      if (Word == "--from0") {
        Out.push_back("-R");
        continue;
      }
      if (Word == "--files-from=$filelist") {
        Out.push_back("-d");
        continue;
      }
      if (Word == "$fromrootfolder") {
        Out.insert(Out.end(), std::make_move_iterator(NamedFiles.begin()), std::make_move_iterator(NamedFiles.end()));
        continue;
      }
    }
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
    // A list placeholder inside a word: the values joined by blanks there
    // (made only for a word that holds one: a batch has many files).
    for (const char* Kind : {"filepath", "filename", "POSIXpath", "Cygwinpath"}) {
      const std::string Name = std::string("$from") + Kind;
      if (Word.find(Name) == std::string::npos) continue;
      std::string Joined;
      for (const TToolFile& F : Files)
        if (!F.Done) Joined += (Joined.empty() ? "" : " ") + PathValue(Kind, F.Source);
      ReplaceAll(Word, Name, Joined);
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
    if (BuiltIn) ReplaceAll(Word, "$port", PortText);
    // Last: no placeholder is looked for inside these paths.
    if (BuiltIn) {
      ReplaceAll(Word, "$fromrootfolder", FromRoot);
      ReplaceAll(Word, "$torootfolder", ToRoot);
      ReplaceAll(Word, "$filelist", listFile_);
    }
    if (BuiltIn && Word.find("$sshshared") != std::string::npos) {
      // Last too: the children's ssh takes the run's shared connection
      // when its socket is there, else logs on itself.
      std::vector<std::string> Argv = {"ssh"};
      Argv.insert(Argv.end(), sshOptions_.begin(), sshOptions_.end());
      Argv.insert(Argv.end(), {"-p", PortText, Vars[0] + "@" + Vars[1]});
      if (!sshMaster_ || sshMasterArgv_ != Argv) {
        sshMaster_ = SharedSshMaster(Profile, Argv);
        sshMasterArgv_ = Argv;
      }
      ReplaceAll(Word, "$sshshared",
                 sshMaster_ ? " -o " + QuoteWord("ControlPath=" + SshControlPath(*sshMaster_), '\'') +
                                  " -o ControlMaster=no"
                            : std::string());
    }
    Out.push_back(Word);
  }
  return Out;
}

void TExternalToolManager::BatchRoots(const TToolFile& F, bool LeftToRight, std::string& From, std::string& To,
                                      std::string& Name) const {
  const auto Remote = [this](std::string P) {
    // A daemon's module path has no leading "/".
    if (DirectMode && !P.empty() && P[0] == '/') P.erase(0, 1);
    return P;
  };
  const std::string& DestPath = F.DestPath.empty() ? F.Source : F.DestPath;
  const std::string Source = PosixPath(F.Source), Dest = PosixPath(DestPath);
  const std::string SourceFolder = FolderOf(Source), DestFolder = FolderOf(Dest);
  const std::string& SourceBase = BaseRoot(LeftToRight ? LeftBase : RightBase);
  const std::string& DestBase = BaseRoot(LeftToRight ? RightBase : LeftBase);
  const bool Below = !SourceBase.empty() && !DestBase.empty() && SourceFolder.rfind(SourceBase, 0) == 0 &&
                     DestFolder.rfind(DestBase, 0) == 0 &&
                     SourceFolder.compare(SourceBase.size(), std::string::npos, DestFolder, DestBase.size(),
                                          std::string::npos) == 0;
  From = Below ? SourceBase : SourceFolder;
  To = Below ? DestBase : DestFolder;
  Name = Source.substr(From.size());
  if (IsRemote(F.Source)) From = Remote(From);
  if (IsRemote(DestPath)) To = Remote(To);
}

const std::string& TExternalToolManager::BaseRoot(const std::string& Base) const {
  const size_t Side = &Base == &LeftBase ? 0 : 1;
  if (!baseKnown_[Side] || baseKey_[Side] != Base) {
    std::string P = Base.empty() ? std::string() : PosixPath(Base);
    if (!P.empty() && P.back() != '/') P += '/';
    baseRoot_[Side] = std::move(P);
    baseKey_[Side] = Base;
    baseKnown_[Side] = true;
  }
  return baseRoot_[Side];
}

void TExternalToolManager::RootsOf(const TToolFile& F, bool LeftToRight, std::string& From, std::string& To,
                                   std::string& Name) const {
  if (!F.RootsKnown) return BatchRoots(F, LeftToRight, From, To, Name);
  From = F.RootFrom;
  To = F.RootTo;
  Name = F.RootName;
}

void TExternalToolManager::RemoveListFile() const {
  if (!listFile_.empty()) (void)::unlink(listFile_.c_str());
  listFile_.clear();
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
      RunLogWriteLn("set " + Line.substr(0, Eq) + " to " + Line.substr(Eq + 1));
    }
  if (!PathAddition.empty()) {
    const char* Path = std::getenv("PATH");
    const std::string Old = Path ? Path : "";
    if (Old.find(PathAddition) == std::string::npos) {
      Env.push_back("PATH=" + PathAddition + (Old.empty() ? "" : ":" + Old));
      RunLogWriteLn("set PATH to " + PathAddition + (Old.empty() ? "" : ":" + Old));
    }
  }
  if (!password_.empty()) Env.push_back("RSYNC_PASSWORD=" + password_);
  // The relay takes the daemon connection, unless the user's environment
  // names a connection of its own (a proxy, or a connect command).
  bool OwnConnection = std::getenv("RSYNC_PROXY") || std::getenv("RSYNC_CONNECT_PROG");
  for (const std::string& Line : EnvVars)
    OwnConnection = OwnConnection || Line.rfind("RSYNC_PROXY=", 0) == 0 || Line.rfind("RSYNC_CONNECT_PROG=", 0) == 0;
  if (builtIn_ && DirectMode && !connectProgram_.empty() && !OwnConnection)
    Env.push_back("RSYNC_CONNECT_PROG=" + connectProgram_);
  return Env;
}

std::string TExternalToolManager::HandleToolOutput(const std::string& TextIn) {
  const bool Listing = ListingRequested || InFileList;
  std::string Text = PendingLine + TextIn;
  const size_t LastEnd = Text.find_last_of("\r\n");
  PendingLine = LastEnd == std::string::npos ? Text : Text.substr(LastEnd + 1);
  Text = LastEnd == std::string::npos ? std::string() : Text.substr(0, LastEnd + 1);
  // The listing goes into the run log in whole lines: a piece of a line
  // waits for its end, so that no other line is written into it.
  if (Listing && RunLogOpen() && !Text.empty()) {
    std::string Shown;
    for (const char C : Text) {
      if (C == '\n') Shown += '\r';
      Shown += C;
    }
    (void)RunLog().Write(Shown);
  }
  if (!PendingLine.empty()) {
    for (size_t I = 0; I < Prompts.size(); ++I) {
      if (Prompts[I].empty()) continue;
      const size_t At = PendingLine.find(Prompts[I]);
      if (At == std::string::npos || At + Prompts[I].size() != PendingLine.size()) continue;
      const std::string Reply = I < Replies.size() ? Replies[I] : std::string();
      RunLogWriteLn(std::string(Reply.empty() ? "Empty reply" : "Reply") + " to \"" + PendingLine + "\" sent.");
      PendingLine.clear();
      return Reply + "\r\n";
    }
  }
  if (Text.empty()) return {};
  // rsync's output is read by its line grammar only: a listing line starts
  // with its mode field, a message of rsync's own starts with "rsync: " or
  // "rsync error: ". No text is searched for inside a line, where a file
  // name could hold it.
  if (ListingRequested) {
    ForEachLine(Text, [this](const std::string& Line) {
      if (IsRsyncMessage(Line)) {
        if (IsMissingFolderMessage(Line, ListedFolder)) FolderNotFound = true;
        return;
      }
      // Entry lines only: the rest is talk ("receiving file list", totals).
      const std::string First = Line.substr(0, Line.find(' '));
      if (IsModeField(First)) ListingLines.push_back(Line);
    });
    return {};
  }
  ForEachLine(Text, [this](const std::string& Line) {
    if (!reportTag_.empty() && Line.size() > reportTag_.size() && Line.compare(0, reportTag_.size(), reportTag_) == 0 &&
        Line[reportTag_.size()] == ' ') {
      // "TAG length name": a file of the batch that rsync has dealt with.
      const std::string Rest = Line.substr(reportTag_.size() + 1);
      const size_t Blank = Rest.find(' ');
      const int64_t Length = Blank == std::string::npos ? -1 : ReadInt(Rest.substr(0, Blank), -1, true);
      const std::string Name = Blank == std::string::npos ? std::string() : DecodeRsyncName(Rest.substr(Blank + 1));
      if (const auto It = batchNames_.find(Name); It != batchNames_.end() && Length >= 0)
        reportedSizes_[It->second] = Length;
      if (RunLogOpen()) (void)RunLog().Write(Rest.substr(Blank == std::string::npos ? 0 : Blank + 1) + "\n");
      return;
    }
    if (Line.find("hiding file") != std::string::npos) return;
    const std::string Name = WideToUtf8(ToolName);
    StatusText = (Name.rfind("rsync_", 0) == 0 ? std::string("rsync") : Name) + ": " + Line;
    // "rsync: [sender] ... failed: No such file or directory (2)"; the
    // built-in rsync names files in its output, so only its own messages
    // count there.
    if (!builtIn_ || IsRsyncMessage(Line))
      if (const size_t At = Line.rfind("failed: "); At != std::string::npos) {
        const size_t Open = Line.rfind('(');
        const size_t Close = Open == std::string::npos || Open < At ? std::string::npos : Line.find(')', Open);
        ToolErrorCode = Close == std::string::npos ? 0 : ReadInt(Line.substr(Open + 1, Close - Open - 1), 0);
        if (ToolErrorCode == 0) ToolErrorCode = 22;
      }
    if (RunLogOpen()) (void)RunLog().Write(Line + "\n");
  });
  return {};
}

void TExternalToolManager::ForEachLine(const std::string& Text, const std::function<void(const std::string&)>& Do) {
  for (size_t Start = 0; Start < Text.size();) {
    const size_t End = Text.find_first_of("\r\n", Start);
    Do(Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
    if (End == std::string::npos) break;
    Start = End + 1;
  }
}

bool TExternalToolManager::IsModeField(const std::string& Word) {
  return Word.size() == 10 && Word.find_first_not_of("-dlpscbrwxXsStT") == std::string::npos;
}

bool TExternalToolManager::IsRsyncMessage(const std::string& Line) {
  return Line.rfind("rsync: ", 0) == 0 || Line.rfind("rsync error: ", 0) == 0 || Line.rfind("@ERROR", 0) == 0;
}

bool TExternalToolManager::IsMissingFolderMessage(const std::string& Line, const std::string& Folder) {
  // rsync: [sender] change_dir "/x" (in mod) failed: No such file or directory (2)
  static const std::string kPrefix = "rsync: ";
  if (Line.rfind(kPrefix, 0) != 0) return false;
  std::string Rest = Line.substr(kPrefix.size());
  if (Rest.rfind("[sender] ", 0) == 0) Rest.erase(0, 9);
  const std::string Head = "change_dir \"";
  if (Rest.rfind(Head, 0) != 0) return false;
  const size_t Failed = Rest.rfind(" failed: No such file or directory");
  if (Failed == std::string::npos) return false;
  const size_t Quote = Rest.rfind('"', Failed);
  if (Quote == std::string::npos || Quote < Head.size()) return false;
  // The folder it names is the listed one (a daemon names it below its
  // module, so the listed path ends with it).
  const auto Bare = [](std::string P) {
    while (!P.empty() && P.back() == '/') P.pop_back();
    while (!P.empty() && P.front() == '/') P.erase(0, 1);
    return P;
  };
  const std::string Named = Bare(Rest.substr(Head.size(), Quote - Head.size()));
  const std::string Listed = Bare(Folder);
  if (Named.empty() || Listed.empty()) return true;
  return Listed == Named ||
         (Listed.size() > Named.size() && Listed.compare(Listed.size() - Named.size(), Named.size(), Named) == 0 &&
          Listed[Listed.size() - Named.size() - 1] == '/');
}

std::atomic<int32_t> TExternalToolManager::ServerWaitSeconds{0};
std::atomic<int64_t> TExternalToolManager::ListingIdleMs{0};

int64_t TExternalToolManager::RunTool(const std::vector<std::string>& Argv, int64_t TimeoutSeconds) {
  TToolProcessOptions O;
  O.Variables = ToolEnvironment();
  O.TimeoutMs = static_cast<int>(std::min<int64_t>(TimeoutSeconds, INT32_MAX / 1000) * 1000);
  // Listing times in UTC, whatever the zone of this process.
  if (ListingRequested) O.Variables.push_back("TZ=UTC0");
  O.UsePty = !Prompts.empty();
  O.KillGraceMs = KillGraceMs;
  // A listing is one wait on the server: it ends once rsync has neither
  // written a line nor read a byte (from the server, or from its ssh) for
  // the idle limit, and once the thread's deadline has passed (the
  // traverser's, over the listing's attempts), put off by what rsync reads.
  // A long listing that moves goes on; a server that says nothing, or
  // trickles, does not hold it.
  const int64_t Idle = ListingRequested ? ListingIdleMs.load() : 0;
  int Pid = 0;
  int64_t LastRead = -1;
  bool Unheard = false;
  const auto Started = std::chrono::steady_clock::now();
  auto LastMoved = Started;
  O.OnStarted = [&Pid](int Started) { Pid = Started; };
  O.OnOutput = [this, &LastMoved](const std::string& Piece) {
    if (!Piece.empty()) LastMoved = std::chrono::steady_clock::now();
    return HandleToolOutput(Piece);
  };
  // rsync writes each line of its output by itself (a file, a step of its
  // progress): the lines reach the log gathered, at least every 50 ms and
  // at the end, not with a system call each while rsync works.
  TTextLogBlock Block(RunLog());
  auto Flushed = std::chrono::steady_clock::now();
  // A batch that the run's own thread runs keeps the windows served (and
  // a cancel seen) while the tool works; elsewhere ProcMsg does nothing.
  O.KeepWaiting = [this, &Flushed, &Unheard, &Pid, &LastRead, &LastMoved, Idle] {
    const auto Now = std::chrono::steady_clock::now();
    if (Now - Flushed >= std::chrono::milliseconds(50)) {
      (void)RunLog().FlushBlock();
      Flushed = Now;
    }
    if (Idle > 0) {
      if (const int64_t Read = Pid > 0 ? ToolBytesRead(Pid) : -1; Read > LastRead) {
        if (LastRead >= 0) TThreadDeadlineScope::Moved(Read - LastRead);
        if (LastRead >= 0 || Read > 0) LastMoved = Now;
        LastRead = Read;
      }
      if (Now - LastMoved > std::chrono::milliseconds(Idle) || TThreadDeadlineScope::Passed()) {
        Unheard = true;
        return false;
      }
    }
    if (!Profile) return true;
    Profile->ProcMsg();
    return !Profile->CheckCanceled();
  };
  ToolStarted = true;
  if (sshMaster_) (void)SshMasterReady(*sshMaster_, O.KeepWaiting);
  const TToolProcessResult R = RunToolProcess(Argv, O);
  RemoveListFile();
  CommitLogToDisk();
  if (Unheard) {
    const auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Started);
    const int64_t Quiet =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - LastMoved).count();
    RunLogWriteLn("Waiting for the server " + Vars[1] + (Port > 0 ? ":" + std::to_string(Port) : std::string()) +
                  " ended after " + std::to_string(Took.count() / 1000) + "." + std::to_string(Took.count() % 1000 / 100) +
                  " s: rsync's listing " +
                  (Quiet > Idle ? "got nothing for " + std::to_string(Quiet / 1000) + " s"
                                : std::string("did not end in time")));
    return ToolErrorCode != 0 ? ToolErrorCode : 30;
  }
  return ToolResult(R, Argv, TimeoutSeconds);
}

int64_t TExternalToolManager::ToolResult(const TToolProcessResult& R, const std::vector<std::string>& Argv,
                                         int64_t TimeoutSeconds) {
  if (R.StartError != 0) {
    RunLogWriteLn("Cannot start " + (Argv.empty() ? std::string() : Argv[0]) + ": " + std::strerror(R.StartError));
    return ToolErrorCode != 0 ? ToolErrorCode : 1;
  }
  if (R.TimedOut && TimeoutSeconds > 0) RunLogWriteLn("The external tool was stopped after " + std::to_string(TimeoutSeconds) + " seconds.");
  // A tool stopped for its time has no exit status of its own.
  int64_t Result = R.TimedOut || R.ExitStatus < 0 ? 1 : R.ExitStatus;
  if (ToolErrorCode != 0) Result = ToolErrorCode;
  return Result;
}

int64_t TExternalToolManager::List(const std::string& Folder, bool OneLevel, int64_t Tries) {
  FolderNotFound = false;
  ListedFolder = PosixPath(Folder);
  int64_t Result = 1;
  ToolErrorCode = 0;
  ListingLines.clear();
  ListingRequested = true;
  InFileList = false;
  struct Clear {
    TExternalToolManager& M;
    ~Clear() { M.ListingRequested = M.InFileList = false; }
  } Clearer{*this};
  const int64_t Runs = Tries > 0 ? Tries : std::max<int64_t>(1, Attempts);
  for (int64_t Attempt = 0; Attempt < Runs; ++Attempt) {
    PendingLine.clear();
    ListingLines.clear();
    std::vector<std::string> Argv = ExpandPlaceholders({{Folder, {}, 0, false}}, true, true, false);
    if (OneLevel && builtIn_) std::replace(Argv.begin(), Argv.end(), std::string("-r"), std::string("-d"));
    // Bound by the idle limit and the side's deadline; without them (a
    // configured tool, a look-up outside the side's attempts) an hour.
    const bool Bound = ListingIdleMs.load() > 0 && TThreadDeadlineScope::RemainingMs() >= 0;
    Result = RunTool(Argv, Bound ? 0 : 3600);
    // A last line without its line break.
    if (!PendingLine.empty()) (void)HandleToolOutput("\n");
    if (Result == 0 || FolderNotFound) break;
  }
  return Result;
}

int64_t TExternalToolManager::DeleteRemoteFile(const std::string& Path) {
  ToolErrorCode = 0;
  PendingLine.clear();
  ++remoteChanges_;
  return RunTool(ExpandPlaceholders({{Path, Path, 0, false}}, true, false, true), std::max<int64_t>(30, SecondsPerFile));
}

int64_t TExternalToolManager::MakeRemoteFolder(const std::string& Path) {
  if (!builtIn_ || CmdLineMakeFolder.empty()) return 1;
  ToolErrorCode = 0;
  PendingLine.clear();
  ++remoteChanges_;
  const std::string Folder = Path.empty() || Path.back() != '/' ? Path + "/" : Path;
  return RunTool(ExpandPlaceholders({{Folder, Folder, 0, false}}, true, false, false, true),
                 std::max<int64_t>(30, SecondsPerFile));
}

// ---- rsync listings

std::string RsyncConnectCommand(const std::string& Relay, const std::string& Host, const std::string& Port) {
  std::string Command;
  for (const std::string* W : {&Relay, &Host, &Port}) Command += (Command.empty() ? "" : " ") + ShellQuoteWord(*W);
  std::string Out;
  for (const char C : Command) Out += C == '%' ? std::string("%%") : std::string(1, C);
  return Out;
}

std::string DecodeRsyncName(const std::string& Name) {
  std::string Out;
  Out.reserve(Name.size());
  const auto Octal = [](char C) { return C >= '0' && C <= '7'; };
  for (size_t I = 0; I < Name.size(); ++I) {
    if (Name[I] == '\\' && I + 4 < Name.size() + 0 && Name[I + 1] == '#' && Octal(Name[I + 2]) &&
        Octal(Name[I + 3]) && Octal(Name[I + 4])) {
      const int V = (Name[I + 2] - '0') * 64 + (Name[I + 3] - '0') * 8 + (Name[I + 4] - '0');
      if (V <= 255) {
        Out += static_cast<char>(V);
        I += 4;
        continue;
      }
    }
    Out += Name[I];
  }
  return Out;
}

bool ParseRsyncListLine(const std::string& Line, TRsyncListEntry& Entry, bool& Unsafe) {
  Unsafe = false;
  // mode, size, date, time, then the name (which may hold blanks).
  size_t Pos = 0;
  std::string Field[4];
  for (std::string& F : Field) {
    while (Pos < Line.size() && Line[Pos] == ' ') ++Pos;
    const size_t End = Line.find(' ', Pos);
    if (End == std::string::npos) return false;
    F = Line.substr(Pos, End - Pos);
    Pos = End + 1;
  }
  if (Pos >= Line.size()) return false;
  const std::string& Mode = Field[0];
  if (!TExternalToolManager::IsModeField(Mode)) return false;
  std::string Digits;
  for (const char C : Field[1]) {
    if (C == ',' || C == '.') continue;
    if (C < '0' || C > '9') return false;
    Digits += C;
  }
  if (Digits.empty() || Digits.size() > 18) return false;
  int Y = 0, Mo = 0, D = 0, H = 0, Mi = 0, Se = 0;
  char Tail = 0;
  if (std::sscanf(Field[2].c_str(), "%4d/%2d/%2d%c", &Y, &Mo, &D, &Tail) != 3 ||
      std::sscanf(Field[3].c_str(), "%2d:%2d:%2d%c", &H, &Mi, &Se, &Tail) != 3)
    return false;
  if (Y < 1601 || Y > 9999 || Mo < 1 || Mo > 12 || D < 1 || D > 31 || H > 23 || Mi > 59 || Se > 60 || H < 0 ||
      Mi < 0 || Se < 0)
    return false;
  std::tm T{};
  T.tm_year = Y - 1900;
  T.tm_mon = Mo - 1;
  T.tm_mday = D;
  T.tm_hour = H;
  T.tm_min = Mi;
  T.tm_sec = Se;
  Entry.ModTime = static_cast<int64_t>(::timegm(&T));
  Entry.Size = std::stoll(Digits);
  Entry.Folder = Mode[0] == 'd';
  std::string Name = Line.substr(Pos);
  // A link is listed as "name -> target".
  if (Mode[0] == 'l')
    if (const size_t Arrow = Name.find(" -> "); Arrow != std::string::npos) Name.erase(Arrow);
  Name = DecodeRsyncName(Name);
  Entry.Name = Name;
  if (Name.find('\0') != std::string::npos || Name.empty() || Name[0] == '/') Unsafe = true;
  for (size_t Start = 0; !Unsafe && Start <= Name.size();) {
    const size_t End = Name.find('/', Start);
    if (Name.compare(Start, (End == std::string::npos ? Name.size() : End) - Start, "..") == 0 &&
        (End == std::string::npos ? Name.size() : End) - Start == 2)
      Unsafe = true;
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  return true;
}

bool TExternalToolManager::ParseListing(std::vector<TRsyncListEntry>& Entries) const {
  Entries.clear();
  bool Ok = true;
  for (const std::string& Line : ListingLines) {
    TRsyncListEntry E;
    bool Unsafe = false;
    if (!ParseRsyncListLine(Line, E, Unsafe)) {
      // A line that begins as an entry (its mode field) but does not read
      // as one makes the listing unreadable; any other line is rsync's or
      // the remote shell's talk ("receiving file list ... done").
      if (IsModeField(Line.substr(0, Line.find(' ')))) Ok = false;
      continue;
    }
    if (Unsafe) {
      RunLogWriteLn("Listed name left out: " + E.Name);
      continue;
    }
    Entries.push_back(std::move(E));
  }
  return Ok;
}

// ---- Batches

TExternalToolManager::~TExternalToolManager() {
  RemoveListFile();
  if (PendingL2R.empty() && PendingR2L.empty()) return;
  try {
    (void)WaitAndFlush();
  } catch (const std::exception& E) {
    RunLogWriteLn(std::string("External copying tool: ") + E.what());
  }
}

int64_t TExternalToolManager::FileSizeOf(const std::string& Path) {
  if (!IsRemote(Path)) {
    struct stat St {};
    if (::stat(Path.c_str(), &St) != 0 || S_ISDIR(St.st_mode)) return -1;
    return St.st_size;
  }
  if (SizeOfRemote) return SizeOfRemote(Path);
  if (CmdLineList.empty() || Path.empty() || Path.back() == '/') return -1;
  if (const auto It = reportedSizes_.find(Path); It != reportedSizes_.end()) return It->second;
  if (cacheSizes_) return CachedRemoteSize(Path);
  // The listing of the file itself: one line (a missing file answers 23).
  const std::vector<std::string> SavedLines = ListingLines;
  const bool SavedNotFound = FolderNotFound;
  int64_t Size = -1;
  if (List(Path) == 0) {
    std::vector<TRsyncListEntry> Entries;
    (void)ParseListing(Entries);
    for (const TRsyncListEntry& E : Entries)
      if (!E.Folder && E.Name == NameOf(Path)) Size = E.Size;
  }
  ListingLines = SavedLines;
  FolderNotFound = SavedNotFound;
  return Size;
}

int64_t TExternalToolManager::CachedRemoteSize(const std::string& Path) {
  const std::string Folder = FolderOf(Path);
  auto It = folderSizes_.find(Folder);
  if (It == folderSizes_.end()) {
    std::map<std::string, int64_t> Sizes;
    const std::vector<std::string> SavedLines = ListingLines;
    const bool SavedNotFound = FolderNotFound;
    // A folder that cannot be listed (or is missing) knows no file: every
    // size in it is unknown, as the listing of a single file would say.
    if (List(Path, true) == 0) {
      std::vector<TRsyncListEntry> Entries;
      (void)ParseListing(Entries);
      for (const TRsyncListEntry& E : Entries)
        if (!E.Folder && E.Name.find('/') == std::string::npos) Sizes[E.Name] = E.Size;
    }
    ListingLines = SavedLines;
    FolderNotFound = SavedNotFound;
    It = folderSizes_.emplace(Folder, std::move(Sizes)).first;
  }
  const auto Found = It->second.find(NameOf(Path));
  return Found == It->second.end() ? -1 : Found->second;
}

void TExternalToolManager::CacheSizesOf(const std::vector<std::string>& Paths) {
  if (CmdLineList.empty() || SizeOfRemote) return;
  std::set<std::string> Folders;
  for (const std::string& P : Paths)
    if (IsRemote(P) && folderSizes_.count(FolderOf(P)) == 0) Folders.insert(FolderOf(P));
  if (Folders.size() < 2) return;
  // The folder all of them lie in: their common start, cut back to a whole
  // folder, and never above the first folder of the remote path.
  std::string Top = *Folders.begin();
  for (const std::string& F : Folders) {
    size_t N = 0;
    while (N < Top.size() && N < F.size() && Top[N] == F[N]) ++N;
    Top.resize(N);
  }
  Top.resize(Top.rfind('/') == std::string::npos ? 0 : Top.rfind('/') + 1);
  // Inside the profile's remote folder only.
  std::string Base = IsRemote(RightBase) ? RightBase : LeftBase;
  if (Base.empty() || !IsRemote(Base)) return;
  if (Base.back() != '/') Base += '/';
  if (Top.compare(0, Base.size(), Base) != 0) return;
  const std::vector<std::string> SavedLines = ListingLines;
  const bool SavedNotFound = FolderNotFound;
  if (List(Top) == 0) {
    std::vector<TRsyncListEntry> Entries;
    (void)ParseListing(Entries);
    std::map<std::string, std::map<std::string, int64_t>> Found;
    Found[Top];
    for (const TRsyncListEntry& E : Entries) {
      if (E.Name.empty() || E.Name == ".") continue;
      if (E.Folder)
        Found[Top + E.Name + "/"];
      else
        Found[Top + FolderOf(E.Name)][NameOf(E.Name)] = E.Size;
    }
    // Only folders of the batch: others may change before they are asked.
    for (const std::string& F : Folders)
      if (const auto It = Found.find(F); It != Found.end()) folderSizes_[F] = It->second;
  }
  ListingLines = SavedLines;
  FolderNotFound = SavedNotFound;
}

int64_t TExternalToolManager::CopyFiles(std::string& Source, const std::string& Dest, bool LeftToRight, bool RunNow,
                                        bool SourceIsTemporary, int64_t Size, TFileListEntry* Entry,
                                        bool& OthersFailed) {
  // 1. The tool writes the source's name unless its template names the
  // target.
  if (NameOf(Source) != NameOf(Dest)) {
    if (!IsUpload(Source, LeftToRight)) {
      PendingRenames.emplace_back(FolderOf(Dest) + NameOf(Source), Dest);
    } else if (!L2RNamesTarget) {
      if (!SourceIsTemporary)
        throw ERunException("Cannot use external tool to upload and change name from " + Shown(Source) + " to " +
                            NameOf(Dest));
      const std::string Renamed = FolderOf(Source) + NameOf(Dest);
      if (RenamePath(Source, Renamed, false) != 0) {
        (void)RemoveFile(Renamed);
        if (const int Err = RenamePath(Source, Renamed, false); Err != 0)
          throw ERunException("Cannot rename file " + Shown(Source) + ": " + ErrnoText(Err));
      }
      Source = Renamed;
    }
  }
  // 2.
  if (SourceIsTemporary) TempSources.push_back(Source);
  // 3. A direction that cannot mix folders runs what it holds first.
  std::vector<TToolFile>& Queue = LeftToRight ? PendingL2R : PendingR2L;
  const bool Mixed = LeftToRight ? L2RSubfolderCapable : R2LSubfolderCapable;
  int64_t Result = 0;
  TToolFile F;
  F.Source = Source;
  F.DestPath = Dest;
  F.SourceSize = Size;
  F.Entry = Entry;
  bool Apart = !Queue.empty() && !Mixed && FolderOf(Queue.front().DestPath) != FolderOf(Dest);
  // The built-in rsync's batch shares its two root folders (each file's
  // are worked out once, here).
  if (builtIn_) {
    BatchRoots(F, LeftToRight, F.RootFrom, F.RootTo, F.RootName);
    F.RootsKnown = true;
    if (!Queue.empty()) {
      std::string From, To, Name;
      RootsOf(Queue.front(), LeftToRight, From, To, Name);
      Apart = From != F.RootFrom || To != F.RootTo;
    }
  }
  if (Apart) Result = RunBatch(Queue, LeftToRight, false, OthersFailed);
  // 4.
  Queue.push_back(std::move(F));
  // 5.
  if (!RunNow && static_cast<int64_t>(Queue.size()) < FilesPerInvoke) return Result;
  return RunBatch(Queue, LeftToRight, true, OthersFailed);
}

int64_t TExternalToolManager::RunBatch(std::vector<TToolFile>& Queue, bool LeftToRight, bool CallerIsLast,
                                       bool& OthersFailed) {
  // 1.
  Busy = true;
  FolderNotFound = false;
  ToolErrorCode = 0;
  int64_t Result = 1;
  bool Verified = false;
  cacheSizes_ = true;
  folderSizes_.clear();
  struct TEndCache {
    TExternalToolManager& M;
    ~TEndCache() {
      M.cacheSizes_ = false;
      M.folderSizes_.clear();
      M.reportedSizes_.clear();
    }
  } EndCache{*this};
  try {
    // 2. Sizes and the time-out. A target that the run's own listing of its
    // folder did not find has no size before: the folder is not listed
    // again for it (a new folder is not listed at all). A destination not
    // listed, or listed from the cache of an earlier run, is asked; the
    // remote ones all from one listing.
    std::vector<char> AskDest(Queue.size(), 0);
    std::vector<std::string> Asked;
    for (size_t I = 0; I < Queue.size(); ++I) {
      const TToolFile& F = Queue[I];
      const bool Absent = F.Entry && Profile && !Profile->DontScanDest && !Profile->CacheDestination &&
                          !F.Entry->NotTraversed() &&
                          !(LeftToRight ? F.Entry->ExistsRight() : F.Entry->ExistsLeft());
      AskDest[I] = !Absent;
      if (F.SourceSize <= 0) Asked.push_back(F.Source);
      if (!Absent) Asked.push_back(F.DestPath);
    }
    CacheSizesOf(Asked);
    std::vector<int64_t> Sizes;
    for (size_t I = 0; I < Queue.size(); ++I) {
      TToolFile& F = Queue[I];
      if (F.SourceSize <= 0) F.SourceSize = FileSizeOf(F.Source);
      F.DestSizeBefore = AskDest[I] ? FileSizeOf(F.DestPath) : -1;
      Sizes.push_back(F.SourceSize);
    }
    LastBatchTimeout = BatchTimeoutSeconds(Sizes);
    // 3.
    for (int64_t Attempt = 0; Attempt < std::max<int64_t>(1, Attempts); ++Attempt) {
      PendingLine.clear();
      ToolErrorCode = 0;
      ++remoteChanges_;
      reportedSizes_.clear();
      Result = RunBatchTool(ExpandPlaceholders(Queue, LeftToRight, false, false), LastBatchTimeout);
      // What rsync reported of a batch it did not finish proves nothing.
      if (Result != 0) reportedSizes_.clear();
      folderSizes_.clear();
      Verified = VerifyBatch(Queue, LeftToRight);
      CommitLogToDisk();
      if (Verified) break;
      if (Profile && Profile->CheckCanceled()) break;
    }
  } catch (...) {
    Busy = false;
    throw;
  }
  // 5. Judging.
  if (VerifyMode == 2) {
    Verified = Result == 0;
    if (Verified)
      for (TToolFile& F : Queue) F.Done = true;
  } else if (CallerIsLast && !Queue.empty()) {
    Result = Queue.back().Done ? 0 : 13;
  } else {
    Result = Verified ? 0 : 13;
  }
  // 6. Copies that did not verify are taken back.
  if (!Verified) {
    for (size_t I = 0; I < Queue.size(); ++I) {
      TToolFile& F = Queue[I];
      if (F.Done) continue;
      ++FailedTransfers;
      const bool Own = CallerIsLast && I + 1 == Queue.size();
      if (!F.Entry || Own) continue;
      OthersFailed = true;
      RunLogWriteLn("Copy by the external tool failed: " + Shown(F.DestPath));
      UndoCopy(*F.Entry, LeftToRight);
    }
  }
  // 7. Temporary sources of verified copies go.
  for (auto It = TempSources.begin(); It != TempSources.end();) {
    const bool Gone = std::any_of(Queue.begin(), Queue.end(),
                                  [&](const TToolFile& F) { return F.Done && F.Source == *It; });
    if (Gone) {
      (void)RemoveFile(*It);
    } else {
      RunLogWriteLn("Temporary source file for failed copy is retained: " + Shown(*It));
    }
    ++It;
  }
  // 8. Downloads that the tool wrote under the source's name.
  for (const auto& [Written, Wanted] : PendingRenames) {
    const std::string& Target = Wanted;
    const auto It = std::find_if(Queue.begin(), Queue.end(), [&Target](const TToolFile& F) { return F.DestPath == Target; });
    if (It == Queue.end() || !It->Done) continue;
    if (const int Err = RenamePath(Written, Wanted, false); Err != 0) {
      Result = Err;
      RunLogWriteLn("Cannot rename downloaded file to " + Shown(Wanted) + ": " + ErrnoText(Err));
    }
  }
  // 9.
  if (Profile && MaxFailures > 0 && FailedTransfers > MaxFailures) Profile->ExternalToolOff = true;
  // 10.
  PendingRenames.clear();
  TempSources.clear();
  Queue.clear();
  CommitLogToDisk();
  Busy = false;
  return Result;
}

void TExternalToolManager::UndoCopy(TFileListEntry& Entry, bool LeftToRight) {
  if (!Profile) return;
  tSyncProfileRun& Run = *Profile;
  {
    std::lock_guard<tSyncResults> Lock(Run.CopyResults);
    if (LeftToRight) {
      Run.CopyResults.CopiedToRight -= 1;
      Run.CopyResults.BytesCopiedToRight -= std::max<int64_t>(0, Entry.LeftSize);
    } else {
      Run.CopyResults.CopiedToLeft -= 1;
      Run.CopyResults.BytesCopiedToLeft -= std::max<int64_t>(0, Entry.RightSize);
    }
  }
  if (LeftToRight)
    Entry.SetExistsRight(false);
  else
    Entry.SetExistsLeft(false);
  Entry.PerformedAction = cmUnsuccessful;
  Entry.Action = cmNot;
  if (tSyncDatabase* Db = Run.ReferenceDatabase()) {
    TFileListDatabase::TScopedLock Guard(*Db, "ETM1");
    WideString Path = NormalizePathW(Entry.GetFolder() + u"/" + Entry.GetFileName(false), u'/');
    const int32_t ID = Db->FindRecord(Path, false);
    if (ID > 0) (void)Db->UpdateFileFlags(Entry, ID, false);
  }
}

bool TExternalToolManager::VerifyBatch(std::vector<TToolFile>& Queue, bool LeftToRight) {
  if (VerifyMode == 2) return true;
  struct TCheck {
    TToolFile* F;
    int64_t Target = -1, SourceNow = -1;
    bool Ok = false, Changed = false;
  };
  std::vector<TCheck> Checks;
  for (TToolFile& F : Queue)
    if (!F.Done) Checks.push_back({&F});
  // Each file is checked up to 10 times, with a pause after a failed check.
  // The files still open are checked together, round by round: a round
  // costs one pause and, during a batch, one listing of their remote
  // folders, however many files fail. The built-in rsync has put every file
  // in its place when it ends, so one round tells.
  const int Rounds = builtIn_ ? 1 : 10;
  for (int Round = 0; Round < Rounds; ++Round) {
    std::vector<TCheck*> Open;
    for (TCheck& C : Checks)
      if (!C.Ok && !C.Changed) Open.push_back(&C);
    if (Open.empty()) break;
    if (Round > 0) {
      if (Profile && Profile->CheckCanceled()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(VerifyPauseMs));
      folderSizes_.clear();
    }
    if (cacheSizes_) {
      std::vector<std::string> Asked;
      for (const TCheck* C : Open)
        for (const std::string* P : {&C->F->DestPath, &C->F->Source})
          if (reportedSizes_.count(*P) == 0) Asked.push_back(*P);
      CacheSizesOf(Asked);
    }
    for (TCheck* C : Open) {
      const TToolFile& F = *C->F;
      try {
        C->Target = FileSizeOf(F.DestPath);
        if (C->Target < 0) continue;
        C->SourceNow = FileSizeOf(F.Source);
        C->Ok = VerifyMode == 0 ? C->Target == C->SourceNow && (F.SourceSize == -1 || C->Target == F.SourceSize)
                                : C->Target > 0;
        C->Changed = C->SourceNow != F.SourceSize;
      } catch (const std::exception& E) {
        RunLogWriteLn(std::string("Exception ") + E.what() + " checking " + Shown(F.DestPath));
      }
    }
  }
  bool Result = true;
  // The batch's lines reach the log in one write (one a file otherwise).
  TTextLogBlock Block(RunLog());
  for (TCheck& C : Checks) {
    TToolFile& F = *C.F;
    const int64_t Target = C.Target, SourceNow = C.SourceNow;
    if (C.Ok) {
      F.Done = true;
      RunLogWriteLn(VerifyMode == 0
                        ? "Destination file size verified (" + std::to_string(Target) + " Bytes): " + Shown(F.DestPath)
                        : "Destination file existence verified (size: " + std::to_string(Target) +
                              " Bytes): " + Shown(F.DestPath));
      continue;
    }
    Result = false;
    const int64_t Listed = F.Entry ? (LeftToRight ? F.Entry->RightSize : F.Entry->LeftSize) : -1;
    RunLogWriteLn((C.Changed ? "Source file size changed during copy: " : "Destination file verification failed for ") +
                  Shown(F.DestPath));
    RunLogWriteLn(
        "Destination file size: " + std::to_string(Target) + ", before copying: " + std::to_string(F.DestSizeBefore) +
        ", in file list: " + std::to_string(Listed) + ". Original source file size: " + std::to_string(F.SourceSize) +
        ", source now: " + std::to_string(SourceNow));
    if (Target != -1 && (Target == F.DestSizeBefore || Target == Listed)) {
      RunLogWriteLn("Destination file still seems to be the original from prior to the copying.");
    } else if (Target != -1) {
      bool Deleted = false;
      // What gathered is written before the run waits on a deletion.
      (void)RunLog().FlushBlock();
      if (IsRemote(F.DestPath))
        Deleted = !CmdLineDelete.empty() && DeleteRemoteFile(F.DestPath) == 0;
      else
        Deleted = RemoveFile(F.DestPath) == 0;
      if (Deleted) RunLogWriteLn("Invalid destination file has been deleted.");
    }
  }
  return Result;
}

int64_t TExternalToolManager::WaitAndFlush() {
  for (int Steps = 1; Busy; ++Steps) {
    if (Profile && MainThread().IsMainThread()) Profile->ProcMsg();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (Steps % (Steps >= 1000 ? 600 : 100) == 0 && RunLogOpen()) {
      RunLogWriteLn(FormatDateTime("ddddd tt", NowLocal()) + ": waiting for external copying tool to finish.");
      CommitLogToDisk();
    }
  }
  if (!Profile || Profile->CheckCanceled()) return 0;
  int64_t Result = 0;
  bool OthersFailed = false;
  if (!PendingL2R.empty()) Result = RunBatch(PendingL2R, true, false, OthersFailed);
  if (!PendingR2L.empty()) Result = RunBatch(PendingR2L, false, false, OthersFailed);
  return Result;
}
