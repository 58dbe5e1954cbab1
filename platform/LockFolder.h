// The private per-user folder (mode 0700) that holds lock files and message
// channel sockets, and the flock-held lock file that stands in for a named
// mutex: it dies with its holder and nobody else can plant or remove it. Also
// removing a working file that nobody holds any more.
#pragma once

#include <cstdint>
#include <string>

// The same folder for every process of the user whatever its session and
// environment: "<home>/.cache/CorvelleSynchronizer/run-<uid>", where <home>
// is the home folder of the password entry of the effective uid. Neither
// HOME, XDG_RUNTIME_DIR, TMPDIR nor /run/user/<uid> chooses it: a cron job,
// an ssh command, a "sudo -E" run and a desktop see those differently, and
// /run/user/<uid> comes and goes with logins. CORVELLE_RUNTIME_DIR naming a
// folder of ours puts it at "$CORVELLE_RUNTIME_DIR/corvelle" instead (test
// runs that must not meet the user's own processes). Created on first use
// with mode 0700, only by its own user. An account whose password entry has
// no home of its own takes the first of "/var/tmp/CorvelleSynchronizer-run-
// <uid>", then that name with ".1" to ".15", that is free or its own: a name
// another user planted moves it to the next one (the refusal of the last
// name says that all are taken and that the administrator may remove them).
// A folder that is a link, belongs to another user or is open to others is
// refused. Returns an empty text on failure and sets ErrorCode (a
// Windows-style code) and Problem: "cannot use the lock folder X: it belongs
// to uid N", "... it is open to other users", "cannot make the lock folder
// X: <reason>".
std::string PrivateLockFolder(int64_t* ErrorCode = nullptr, std::string* Problem = nullptr);
// The folder PrivateLockFolder uses, computed only (nothing is made or
// checked); "" when the user has no password entry with a home folder.
std::string PrivateLockFolderPath();

// A held lock file. Move-only; the destructor releases the lock.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& Other) noexcept;
  FileLock& operator=(FileLock&& Other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Creates or opens Path (never through a symbolic link) and takes an
  // exclusive flock without waiting. A lock file left by a dead holder is
  // taken over. Returns false with a Windows-style code in ErrorCode: 183
  // when another holder has it, else the mapped errno.
  [[nodiscard]] bool TryAcquire(const std::string& Path, int64_t& ErrorCode);
  // TryAcquire, tried again with short pauses while another holder has the
  // lock, for up to TimeoutMs. When the wait runs out: false with 32 (sharing
  // violation); other failures answer at once as TryAcquire does.
  [[nodiscard]] bool Acquire(const std::string& Path, int TimeoutMs, int64_t& ErrorCode);

  // Removes the lock file and lets the lock go. Harmless when not held.
  void Release();

  bool Held() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Removes the working file Path that a killed process left behind: only a
// regular file of the calling user, with no second name, that nobody holds a
// flock on (a live writer locks its working file), and never through a
// symbolic link. 0 when removed; otherwise the reason (EPERM: not ours or not
// a plain file, EWOULDBLOCK: in use) and Path stays.
int RemoveAbandonedFile(const std::string& Path);
