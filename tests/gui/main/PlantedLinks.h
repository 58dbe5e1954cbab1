// What another local user plants in a local download folder before a run:
// a link at a download's working name (its text padded to the listed size,
// its own time the listed time, so that it looks like a finished working
// file) and a link at the final name of an empty file, both leading to a
// file outside of the base that must stay as it is.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "filesystem/SyncFileStuff_storednames.h"
#include "foundation/NxUtils_filetimes.h"
#include "platform/WideString.h"
#include "tests/support/TestSupport.h"

namespace programtest {

class TPlantedLinks {
 public:
  // Outside: a folder of its own (made here). Name: a file the server lists
  // with Size bytes and time When; Empty: an empty file the server lists.
  TPlantedLinks(const std::string& Outside, const std::string& Local, const std::string& Name, int64_t Size,
                time_t When, const std::string& Empty)
      : outside_(Outside) {
    ::mkdir(Outside.c_str(), 0755);
    for (const char* Victim : {"/victim1", "/victim2"}) {
      testsupport::WriteFile(Outside + Victim, "root's own secret");
      ::chmod((Outside + Victim).c_str(), 0600);
      const timespec Old[2] = {{1500000000, 0}, {1500000000, 0}};
      ::utimensat(AT_FDCWD, (Outside + Victim).c_str(), Old, 0);
    }
    before_ = Status(Outside + "/victim1") + Status(Outside + "/victim2");
    const timespec Listed{When, 0};
    const std::string Working =
        WideToUtf8(MakeIncompleteFileName(Utf8ToWide(Local + "/" + Name), FileTimeFromTimespec(Listed), Size));
    const std::string Target = Outside + "/victim1";
    const std::string Text = std::string(static_cast<size_t>(Size) - Target.size(), '/') + Target;
    ::symlink(Text.c_str(), Working.c_str());
    const timespec Times[2] = {Listed, Listed};
    ::utimensat(AT_FDCWD, Working.c_str(), Times, AT_SYMLINK_NOFOLLOW);
    // Older than the server's file, so that the run replaces what it finds.
    ::symlink((Outside + "/victim2").c_str(), (Local + "/" + Empty).c_str());
    const timespec Older[2] = {{When - 86400, 0}, {When - 86400, 0}};
    ::utimensat(AT_FDCWD, (Local + "/" + Empty).c_str(), Older, AT_SYMLINK_NOFOLLOW);
  }
  // The targets' content, mode and times as they were planted ("" when so).
  std::string Changes() const {
    const std::string Now = Status(outside_ + "/victim1") + Status(outside_ + "/victim2");
    return Now == before_ ? std::string() : "before:\n" + before_ + "after:\n" + Now;
  }

 private:
  static std::string Status(const std::string& Path) {
    struct stat St {};
    ::lstat(Path.c_str(), &St);
    return Path + " " + std::to_string(St.st_mode) + " " + std::to_string(St.st_mtim.tv_sec) + "." +
           std::to_string(St.st_mtim.tv_nsec) + " " + testsupport::ReadFile(Path) + "\n";
  }
  std::string outside_;
  std::string before_;
};

// Whether Path is a regular file (not a link) holding Content.
inline bool RegularFileWith(const std::string& Path, const std::string& Content) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode) && testsupport::ReadFile(Path) == Content;
}

}  // namespace programtest
