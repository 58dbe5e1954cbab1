// TFSyncFTP's online configuration: with a configuration server set, the
// user's package "<user>.zip" comes over HTTPS (certificate verified), is
// opened with the user's password in a private temporary folder, and only
// "<user>.ini" of it is read; everything is removed afterwards.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/copy/ZIPPackages_archive.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/TnTClasses.h"
#include "foundation/UserIO.h"
#include "gui/ElControls.h"
#include "gui/profile/SyncFTP.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/net/httpsend.h"

namespace {

// RFC 3986 unreserved characters stay; every other byte becomes %XX.
std::string PercentEncoded(const std::string& Text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string Out;
  for (unsigned char c : Text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      Out += static_cast<char>(c);
    } else {
      Out += '%';
      Out += kHex[c >> 4];
      Out += kHex[c & 15];
    }
  }
  return Out;
}

// A private folder (mode 0700) that removes itself and the files made in it.
class TPrivateFolder {
 public:
  TPrivateFolder() {
    const char* Tmp = ::getenv("TMPDIR");
    std::string Template = std::string(Tmp && *Tmp ? Tmp : "/tmp") + "/corvelle-config-XXXXXX";
    if (::mkdtemp(Template.data())) path_ = Template;
  }
  ~TPrivateFolder() {
    for (const std::string& F : files_) ::unlink(F.c_str());
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  bool Ok() const { return !path_.empty(); }
  // Creates Name (O_EXCL, 0600) in the folder; -1 on failure.
  int Create(const std::string& Name) {
    const std::string F = path_ + "/" + Name;
    const int Fd = ::open(F.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd >= 0) files_.push_back(F);
    return Fd;
  }
  std::string File(const std::string& Name) const { return path_ + "/" + Name; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

bool WriteAllTo(int Fd, const std::string& Data) {
  size_t Done = 0;
  while (Done < Data.size()) {
    const ssize_t N = ::write(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

}  // namespace

bool TFSyncFTP::RetrieveOnlineConfiguration() {
  const std::string User = edUser->text().trimmed().toStdString();
  const std::string Password = edPassword->text().toStdString();
  // The user name names the package and its entry: it never walks out of
  // the folder it is looked for in.
  if (User.empty() || User.find('/') != std::string::npos || User.find('\\') != std::string::npos ||
      User.find("..") != std::string::npos || User.find('\0') != std::string::npos) {
    UserMessage("Could not retrieve the online configuration.\nThe user name \"" + User + "\" cannot name a package.");
    return false;
  }
  TPrivateFolder Folder;
  if (!Folder.Ok()) {
    UserMessage("Could not retrieve the online configuration.\nNo private temporary folder can be made.");
    return false;
  }
  const std::string ZipName = User + ".zip", IniName = User + ".ini";
  std::string Server = OnlineConfigServer;
  for (const char* Scheme : {"https://", "http://"})
    if (Server.rfind(Scheme, 0) == 0) Server.erase(0, std::string(Scheme).size());
  const std::string URL = "https://" + Server + PercentEncoded(User) + ".zip";
  {
    THTTPSend Http;
    Http.KeepAlive = false;
    Http.Timeout = FTPTimeout.load() * 1000;
    Http.MaxBodySize = 16LL << 20;
    Http.Sock().SSL().VerifyCert = true;
    TMemoryStream Body;
    Http.RcvDocument = &Body;
    const bool Sent = Http.HttpRequest("GET", URL);
    if (!Sent || Http.ResultCode != 200) {
      std::string Why = Sent ? std::to_string(Http.ResultCode) + " " + Http.ResultString : Http.ResultString;
      if (!Http.Sock().SSL().GetVerifyCertText().empty()) Why += " " + Http.Sock().SSL().GetVerifyCertText();
      UserMessage("Could not retrieve the online configuration.\n" + Why);
      return false;
    }
    const int Fd = Folder.Create(ZipName);
    const bool Written = Fd >= 0 && WriteAllTo(Fd, Body.DataString());
    if (Fd >= 0 && ::close(Fd) != 0) {
      UserMessage("Could not retrieve the online configuration. (ZIP Error)");
      return false;
    }
    if (!Written) {
      UserMessage("Could not retrieve the online configuration. (ZIP Error)");
      return false;
    }
  }
  std::vector<std::string> Lines;
  {
    TZipArchive Zip;
    std::string Error;
    int64_t Entry = -1;
    bool Extracted = false;
    if (Zip.OpenForReading(Folder.File(ZipName), Error) && (Entry = Zip.FindEntry(IniName)) >= 0) {
      const int Fd = Folder.Create(IniName);
      Extracted = Fd >= 0 && Zip.ExtractTo(Entry, Password, Fd, Error);
      if (Fd >= 0 && ::close(Fd) != 0) Extracted = false;
    }
    if (!Extracted) {
      UserMessage("Could not retrieve the online configuration. (ZIP Error)");
      return false;
    }
    std::FILE* F = std::fopen(Folder.File(IniName).c_str(), "rb");
    if (!F) {
      UserMessage("Could not retrieve the online configuration. (ZIP Error)");
      return false;
    }
    std::string Text;
    char Buffer[4096];
    for (size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, F)) > 0;) Text.append(Buffer, N);
    std::fclose(F);
    size_t Start = 0;
    while (Start <= Text.size()) {
      size_t End = Text.find('\n', Start);
      if (End == std::string::npos) End = Text.size();
      std::string Line = Text.substr(Start, End - Start);
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      if (!(End == Text.size() && Line.empty())) Lines.push_back(Line);
      Start = End + 1;
    }
  }
  if (Lines.size() <= 1) {
    UserMessage("Could not retrieve the online configuration. (ZIP Error)");
    return false;
  }
  int Recognised = 0;
  for (const std::string& Line : Lines) {
    const size_t Eq = Line.find('=');
    if (Eq == std::string::npos) continue;
    const std::string Name = Line.substr(0, Eq), Value = Line.substr(Eq + 1);
    if (Name == "USERNAME") OnlineUser = Value;
    else if (Name == "PASSWORD") OnlinePassword = Value;
    else if (Name == "BUCKETNAME") OnlineBucket = Value;
    else if (Name == "FOLDERPREFIX") OnlineFolderPrefix = Value;
    else if (Name == "METHOD") {
      try {
        size_t Used = 0;
        OnlineMethod = std::stoi(Value, &Used);
        if (Used != Value.size()) OnlineMethod = 0;
      } catch (const std::exception&) {
        OnlineMethod = 0;
      }
    } else {
      continue;
    }
    ++Recognised;
  }
  UserMessage(Recognised > 2 ? "Configuration successful" : "Configuration incomplete!", true);
  return true;
}
