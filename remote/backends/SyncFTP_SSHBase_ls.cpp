// TdmSyncFTP_SSHBase::DirectListing: a folder tree listed with "ls" run over
// SSH, its output written to a temporary file on the server and fetched
// over the back-end, then parsed like an FTP listing.
#include <ctime>
#include <mutex>
#include <random>
#include <set>

#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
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

}  // namespace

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
      Output = ExecuteCommand(Command);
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
      TListingOptions Options;
      ParseListingText(Utf8ToWide(Output), Options);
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
