// Login items as XDG autostart entries: listing, removal by name and the
// atomic write of one entry.
#include "platform/LoginItems.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/PosixFile.h"

namespace {

// Reads at most 64 KiB of a regular file, never through a link or a FIFO.
bool ReadSmallFile(const std::string& Path, std::string& Out) {
  PosixFd Fd(::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!Fd.IsOpen()) return false;
  struct stat St;
  if (::fstat(Fd.Get(), &St) != 0 || !S_ISREG(St.st_mode)) return false;
  Out.clear();
  char Buf[4096];
  while (Out.size() < 65536) {
    const ssize_t N = ::read(Fd.Get(), Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return false;
    if (N == 0) break;
    Out.append(Buf, static_cast<size_t>(N));
  }
  return true;
}

// The value of the first "Name=" line of the [Desktop Entry] group.
std::string DesktopEntryName(const std::string& Text) {
  size_t Pos = 0;
  bool InEntry = false;
  while (Pos < Text.size()) {
    size_t End = Text.find('\n', Pos);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Pos, End - Pos);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (!Line.empty() && Line[0] == '[') InEntry = Line == "[Desktop Entry]";
    else if (InEntry && Line.rfind("Name=", 0) == 0) return Line.substr(5);
    Pos = End + 1;
  }
  return {};
}

}  // namespace

std::string AutostartFolder() {
  if (const char* Config = std::getenv("XDG_CONFIG_HOME"); Config && *Config == '/')
    return std::string(Config) + "/autostart";
  if (const char* Home = std::getenv("HOME"); Home && *Home) return std::string(Home) + "/.config/autostart";
  return {};
}

std::string QuoteDesktopExec(const std::string& Path) {
  std::string Out = "\"";
  for (char C : Path) {
    if (C == '"' || C == '`' || C == '$' || C == '\\') Out += '\\';
    if (C == '%') Out += '%';
    Out += C;
  }
  return Out + "\"";
}

bool SetLoginItem(const std::string& AppPath, const std::string& Name, bool Add, const std::vector<std::string>& Args) {
  const std::string Folder = AutostartFolder();
  if (Folder.empty()) return false;
  bool Ok = true;
  if (std::unique_ptr<DIR, int (*)(DIR*)> Dir(::opendir(Folder.c_str()), ::closedir); Dir) {
    std::vector<std::string> Doomed;
    while (dirent* E = ::readdir(Dir.get())) {
      const std::string File = E->d_name;
      if (File.size() < 9 || File.compare(File.size() - 8, 8, ".desktop") != 0) continue;
      std::string Text;
      if (ReadSmallFile(Folder + "/" + File, Text) && DesktopEntryName(Text) == Name) Doomed.push_back(File);
    }
    for (const std::string& File : Doomed)
      if (::unlink((Folder + "/" + File).c_str()) != 0 && errno != ENOENT) Ok = false;
  } else if (errno != ENOENT) {
    Ok = false;
  }
  if (!Add) return Ok;

  // Create the folder (and ~/.config) when missing.
  const size_t Slash = Folder.rfind('/');
  if (Slash != std::string::npos && Slash > 0) ::mkdir(Folder.substr(0, Slash).c_str(), 0700);
  if (::mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const std::string Target = Folder + "/" + Name + ".desktop";
  TempBeside Tmp;
  if (Tmp.CreateBeside(Target, 0644) != 0) return false;
  std::string Exec = QuoteDesktopExec(AppPath);
  for (const std::string& Arg : Args) Exec += " " + QuoteDesktopExec(Arg);
  const std::string Entry = "[Desktop Entry]\nType=Application\nName=" + Name + "\nExec=" + Exec +
                            "\nX-GNOME-Autostart-enabled=true\n";
  if (Tmp.Write(Entry) != 0 || Tmp.SyncAndClose() != 0 || Tmp.KeepAs(Target) != 0) return false;
  return Ok;
}
