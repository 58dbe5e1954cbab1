// Helpers shared by every test program: a fresh temporary folder per test,
// and running a piece of a test as an unprivileged user.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// For a test program's main: ignores SIGPIPE, makes a fresh folder under
// TMPDIR (or /tmp) with "home" and "tmp" in it, points HOME, TEMP, TMP and
// TMPDIR there and unsets XDG_RUNTIME_DIR. Returns the folder ("" when it
// could not be made); remove it with RemoveTree after the tests.
std::string PrepareTestHome();

// A fresh folder under the test run's temporary folder, removed with its
// contents when the object goes away. InMemory: under /dev/shm when that
// exists, for trees of many small files, which a disk (mounted with online
// discard) makes and removes in tens of seconds.
class ScopedTempDir {
 public:
  ScopedTempDir() : ScopedTempDir(false) {}
  explicit ScopedTempDir(bool InMemory);
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path + "/" + Name.
  std::string Sub(const std::string& Name) const;

 private:
  std::string path_;
};

// A folder on a file system that keeps user extended attributes: Temp itself
// when its file system does, else a fresh folder under /dev/shm that is
// removed when the test program ends. Fails the test (never skips) and
// answers "" when neither does; says once which folder it uses.
std::string XattrFolder(const ScopedTempDir& Temp);

// The value of the extended attribute Name (full name, "user.…") of Path
// itself (a link is not followed), at most 70000 bytes; "<none>" when it
// cannot be read.
std::string GetXattrValue(const std::string& Path, const char* Name);
// Sets it (a link itself is not followed); fails the test on error.
void SetXattrValue(const std::string& Path, const char* Name, const std::string& Value);

// Sets TZ (and tzset) for its lifetime; puts the old value back after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* Zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// Writes Content to Path (created or truncated); fails the test on error.
void WriteFile(const std::string& Path, const std::string& Content);
// Reads the whole of Path; fails the test and returns "" on error.
std::string ReadFile(const std::string& Path);
// The lines of Text without their line feeds; a last line without one is a
// line too, a final line feed starts none.
std::vector<std::string> SplitLines(const std::string& Text);
// The names in the folder Path that do not begin with a dot, sorted; none
// when the folder cannot be read.
std::vector<std::string> FolderNames(const std::string& Path);
// Removes Path and everything below it; ignores what is already gone.
void RemoveTree(const std::string& Path);

// Runs Body in a forked child that has dropped to the user "nobody" (root
// ignores permission bits, so a test of denied access needs another user).
// Returns the child's exit status: Body's result, or 255 when the drop failed
// or Body threw. Paths Body uses must be reachable by that user.
int RunAsNobody(const std::function<int()>& Body);

// True when the tests run as root (then RunAsNobody is the way to test
// denied access).
bool RunningAsRoot();

// Runs Body in a forked child and returns its exit status (255 on a throw).
int RunInChild(const std::function<int()>& Body);

// A forked child that runs Take (true: it holds what the test needs) and then
// waits until it is killed. The constructor returns once Take has answered;
// Held() tells its answer. The destructor kills the child. Without Now the
// child is forked at once but takes only when Go() is called (which
// answers as Held() does): a test forks it before it starts threads and
// lets it take later.
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<bool()>& Take, bool Now = true);
  bool Go();
  ~HoldingChild();
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  bool Held() const { return held_; }
  // Ends the child with SIGKILL and waits for it.
  void Kill();

 private:
  void Close();
  int pid_ = -1;
  int go_ = -1;
  int answer_ = -1;
  bool held_ = false;
};

// Runs a shell command: its exit status (-1 when it did not exit) and its
// output with its errors.
std::pair<int, std::string> Shell(const std::string& Command);

// Size bytes that do not compress, the same for the same Seed.
std::string Noise(size_t Size, uint32_t Seed);

}  // namespace testsupport
