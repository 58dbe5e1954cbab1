// TdmSyncFTP_SSHBase::DirectListing: a folder tree listed with "ls" run over
// SSH, its output written to a temporary file on the server and fetched
// over the back-end, then parsed like an FTP listing.
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <set>

#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/TnTClasses.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "remote/net/blcksock.h"

namespace {

constexpr const char* kListingPrefix = "__tarv_temp_listing_temp";

void ThreadLog(const std::string& Text) { TBlockSocket::LogText(Text); }

// The temporary listing names this process made and has not removed yet.
std::mutex gMadeMutex;
std::set<std::string> gMadeNames;

std::string NewListingName() {
  char Stamp[32];
  const std::time_t Now = std::time(nullptr);
  std::tm Local{};
  ::localtime_r(&Now, &Local);
  std::strftime(Stamp, sizeof Stamp, "%Y%m%d%H%M%S", &Local);
  static thread_local std::mt19937 Generator{std::random_device{}()};
  std::uniform_int_distribution<int> Random(0, 99999);
  return std::string(kListingPrefix) + Stamp + "." + std::to_string(Random(Generator)) + ".bin";
}

bool IsListingName(const std::string& Name) {
  return Name.rfind(kListingPrefix, 0) == 0 && Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".bin") == 0 &&
         Name.find('.', std::string(kListingPrefix).size()) < Name.size() - 4;
}

// The 64-bit file time of "2026-12-18 04:50:56.126549936 +0000"; 0 when it
// is not such a time.
int64_t FullIsoTime(const std::string& Date, const std::string& Time, const std::string& Zone) {
  std::tm T{};
  int Nanos = 0;
  char Dot = 0;
  if (std::sscanf(Date.c_str(), "%4d-%2d-%2d", &T.tm_year, &T.tm_mon, &T.tm_mday) != 3) return 0;
  if (std::sscanf(Time.c_str(), "%2d:%2d:%2d%c%9d", &T.tm_hour, &T.tm_min, &T.tm_sec, &Dot, &Nanos) < 3) return 0;
  if (Zone.size() != 5 || (Zone[0] != '+' && Zone[0] != '-')) return 0;
  T.tm_year -= 1900;
  T.tm_mon -= 1;
  const int Offset = ((Zone[1] - '0') * 10 + (Zone[2] - '0')) * 60 + (Zone[3] - '0') * 10 + (Zone[4] - '0');
  const int64_t Seconds = static_cast<int64_t>(::timegm(&T)) - (Zone[0] == '-' ? -Offset : Offset) * 60;
  return Seconds * 10000000 + 116444736000000000LL;
}

}  // namespace

bool TdmSyncFTP_SSHBase::ParseFullIsoListing(const std::string& Output) {
  // "ls -l --time-style=full-iso": mode, links, owner, group, size, date,
  // time, zone, name; recursive sections start with "folder:".
  std::vector<TIdFTPListItem> Items;
  std::string Prefix;
  bool SectionSafe = true;  // the section's folder stays inside the listed one
  bool Any = false;
  size_t Start = 0;
  while (Start < Output.size()) {
    size_t End = Output.find('\n', Start);
    if (End == std::string::npos) End = Output.size();
    std::string Line = Output.substr(Start, End - Start);
    Start = End + 1;
    while (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.empty() || Line.rfind("total ", 0) == 0) continue;
    if (Line.back() == ':' && Line[0] == '/') {
      std::string Folder = Line.substr(0, Line.size() - 1);
      const std::string Base = ListedFolder == "/" ? std::string() : ListedFolder;
      SectionSafe = true;
      if (Folder == Base || Folder == ListedFolder) {
        Prefix.clear();
      } else if (Folder.compare(0, Base.size() + 1, Base + "/") == 0) {
        // "/base/../etc:" or "/base//x:" would serve names from elsewhere.
        Prefix = Folder.substr(Base.size() + 1);
        SectionSafe = IsListedPathSafe(Prefix);
        if (!SectionSafe) ReportUnsafeName(Folder);
        Prefix += "/";
      } else {
        return false;
      }
      continue;
    }
    // Nine fields; the name is the rest of the line after the eighth.
    size_t At = 0;
    std::string Fields[8];
    for (std::string& F : Fields) {
      while (At < Line.size() && Line[At] == ' ') ++At;
      const size_t B = At;
      while (At < Line.size() && Line[At] != ' ') ++At;
      F = Line.substr(B, At - B);
    }
    if (At >= Line.size()) return false;
    const std::string Name = Line.substr(At + 1);
    const int64_t Time = FullIsoTime(Fields[5], Fields[6], Fields[7]);
    if (Time == 0 || Fields[0].empty()) return false;
    Any = true;
    const char Type = Fields[0][0];
    if (Type != '-' && Type != 'd') continue;  // links, devices and the like
    if (Name == "." || Name == ".." || !SectionSafe) continue;
    if (!IsListedPathSafe(Name) || Name.find('/') != std::string::npos) {
      ReportUnsafeName(Name);
      continue;
    }
    TIdFTPListItem Item;
    Item.FileName = Prefix + Name;
    Item.Size = ListedSize(Fields[4]);
    Item.ModifiedDate = UTCFileTimeToDateTime(Time);
    Item.ItemType = Type == 'd' ? ditDirectory : ditFile;
    Items.push_back(std::move(Item));
  }
  if (!Any) return false;
  Listing = std::make_unique<TIdFTPListItems>();
  Listing->Items = std::move(Items);
  RecursiveComplete = false;
  return true;
}

bool TdmSyncFTP_SSHBase::DirectListing(const std::string& PathIn, bool ToFile, bool Recursive) {
  bool Result = false;
  const std::string TempName = NewListingName();
  const std::string TempPath = MakeFullPath(TempName);
  if (Owner) {
    Owner->ListingDownloadActive = true;
    Owner->StatusNotice(u"Running ls", true);
  }
  try {
    const std::string Path = PathIn.find('!') != std::string::npos ? std::string() : PathIn;
    const std::string Argument =
        EscapeShellChars(Path.empty() || Path == "*" ? MakeFullPath("") : MakeFullPath(Path));
    const std::string Forms[3] = {Recursive ? "ls -alR --time-style=full-iso " : "ls -al --time-style=full-iso ",
                                  Recursive ? "ls -alRT " : "ls -alT ", Recursive ? "ls -alR " : "ls -al "};
    std::string Output;
    bool MadeFile = false;
    for (const std::string& Form : Forms) {
      std::string Command = Form + Argument;
      if (ToFile) {
        Command += " >" + EscapeShellChars(TempPath);
        if (!MadeFile) {
          std::lock_guard<std::mutex> Lock(gMadeMutex);
          gMadeNames.insert(TempName);
          MadeFile = true;
        }
      }
      ThreadLog(" Running SSH command: " + Command);
      Output = RunListingCommand(Command);
      ThreadLog(" SSH command result: " + Output);
      if (Output.rfind("ls: ", 0) != 0) break;
    }
    if (ToFile) {
      if (!Output.empty()) {
        Output.clear();
      } else {
        ThreadLog(" Downloading SSH listing file: " + TempPath);
        TMemoryStream Stream;
        FTPGetToStream(TempPath, Stream, false);
        Stream.SetPosition(0);
        Output = ReadStreamAsString(Stream);
      }
      try {
        DeleteFile(TempPath);
      } catch (const std::exception&) {
      }
      std::lock_guard<std::mutex> Lock(gMadeMutex);
      gMadeNames.erase(TempName);
    }
    if (Output.empty()) ThreadLog(" SSH Listing returned empty result.");
    if (!Output.empty()) {
      ListedFolder = CurrentFolder;
      RecursiveRequested = true;
      if (!ParseFullIsoListing(Output)) {
        TListingOptions Options;
        ParseListingText(Utf8ToWide(Output), Options);
      }
      if (Listing) {
        auto& Items = Listing->Items;
        for (size_t I = 0; I < Items.size();) {
          const std::string& Name = Items[I].FileName;
          if (Name.find('/') != std::string::npos) break;
          if (Name == TempName) {
            Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(I));
            continue;
          }
          if (IsListingName(Name)) {
            // Only a listing file this process made and lost is removed on
            // the server; another run's file is only left out.
            bool Ours = false;
            {
              std::lock_guard<std::mutex> Lock(gMadeMutex);
              Ours = gMadeNames.erase(Name) > 0;
            }
            if (Ours) {
              try {
                DeleteFile(MakeFullPath(Name));
              } catch (const std::exception&) {
              }
            }
            Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(I));
            continue;
          }
          ++I;
        }
      }
      Result = (Listing && Listing->Count() > 0) || Output.find("No such file") != std::string::npos;
      if (!Result) ThreadLog(" SSH Direct Listing returning false.");
    }
  } catch (const std::exception& E) {
    ThreadLog(std::string(" SSH Direct Listing Exception: ") + E.what());
    Result = false;
  }
  if (Owner) Owner->ListingDownloadActive = false;
  if (!Result) {
    DirectListingFailed = true;
    RecursiveRequested = false;
    ListedFolder.clear();
  }
  ThreadLog(std::string(" SSH Direct Listing Result: ") + (Result ? "TRUE" : "FALSE"));
  return Result;
}
