// Fixture trees and manifests of whole local runs (see LocalTrees.h); the
// manifest reads items with lstat and l*xattr, never following a link.
#include "tests/host/endtoend/LocalTrees.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/PosixFs.h"
#include "tests/support/TestSupport.h"

namespace localtrees {

namespace {

// Two lowercase digits per byte, high half first, so a byte of 10 becomes "0a" and a zero byte
// survives as "00".
std::string Hex(const unsigned char* P, size_t N) {
  static const char* Digits = "0123456789abcdef";
  std::string Out;
  for (size_t I = 0; I < N; ++I) {
    Out += Digits[P[I] >> 4];
    Out += Digits[P[I] & 15];
  }
  return Out;
}

std::string ReadAll(const std::string& Path) {
  // O_NOFOLLOW makes the open fail on a symbolic link instead of reading its target, and
  // O_NONBLOCK keeps it from waiting for a writer should the path be a FIFO.
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    ADD_FAILURE() << "cannot open " << Path << ": " << std::strerror(errno);
    return {};
  }
  std::string Out;
  char Buf[65536];
  for (;;) {
    const ssize_t N = ::read(Fd, Buf, sizeof Buf);
    // A read interrupted by a signal is tried again; any other error fails the test and returns
    // the bytes read so far.
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) ADD_FAILURE() << "cannot read " << Path << ": " << std::strerror(errno);
    if (N <= 0) break;
    Out.append(Buf, static_cast<size_t>(N));
  }
  ::close(Fd);
  return Out;
}

std::string Attributes(const std::string& Path) {
  char Names[8192];
  const ssize_t N = ::llistxattr(Path.c_str(), Names, sizeof Names);
  if (N <= 0) return {};
  std::vector<std::string> Parts;
  // llistxattr returns the names back to back, each ended by a zero byte, so the step is the
  // name's length plus one.
  for (const char* P = Names; P < Names + N; P += std::strlen(P) + 1) {
    // The program's own record of a copy's creation date (the source keeps
    // it as its birth time) is no attribute of the user's.
    if (std::strcmp(P, kXattrCreationTime) == 0) continue;
    char Value[8192];
    const ssize_t V = ::lgetxattr(Path.c_str(), P, Value, sizeof Value);
    Parts.push_back(std::string(P) + "=" +
                    (V < 0 ? "<unreadable>" : Hex(reinterpret_cast<unsigned char*>(Value), static_cast<size_t>(V))));
  }
  // The system promises no order for attribute names; sorting makes equal sets give equal text.
  std::sort(Parts.begin(), Parts.end());
  std::string Out;
  for (const std::string& S : Parts) Out += S + ";";
  return Out;
}

// Folder and Entry call each other to fill Out and Linked in one pass; Inodes stays empty until
// TakeManifest assigns the link groups. The maps accumulate, so each tree needs a Walk of its own.
struct Walk {
  Manifest Out;
  // The device belongs to the key because inode numbers are unique only within one file system.
  std::map<std::pair<dev_t, ino_t>, std::string> Inodes;
  std::map<std::string, std::pair<dev_t, ino_t>> Linked;

  void Folder(const std::string& Root, const std::string& Rel) {
    const std::string Abs = Rel.empty() ? Root : Root + "/" + Rel;
    DIR* D = ::opendir(Abs.c_str());
    if (D == nullptr) {
      ADD_FAILURE() << "cannot list " << Abs << ": " << std::strerror(errno);
      return;
    }
    // The names are collected and the handle closed before the recursion, so a deep tree does not
    // hold one open directory per level.
    std::vector<std::string> Names;
    while (dirent* E = ::readdir(D))
      if (std::strcmp(E->d_name, ".") != 0 && std::strcmp(E->d_name, "..") != 0) Names.push_back(E->d_name);
    ::closedir(D);
    std::sort(Names.begin(), Names.end());
    for (const std::string& Name : Names) Entry(Root, Rel.empty() ? Name : Rel + "/" + Name);
  }

  void Entry(const std::string& Root, const std::string& Rel) {
    const std::string Abs = Root + "/" + Rel;
    struct stat St {};
    if (::lstat(Abs.c_str(), &St) != 0) {
      ADD_FAILURE() << "cannot stat " << Abs << ": " << std::strerror(errno);
      return;
    }
    Item I;
    // Keeps the permission bits with setuid, setgid and sticky; the file type bits go into Type
    // instead.
    I.Mode = St.st_mode & 07777;
    I.TimeNs = static_cast<int64_t>(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
    // Times other than a file's travel as 100 ns file times; a link's own
    // time is not carried at all (only its text, owner and attributes).
    if (!S_ISREG(St.st_mode)) I.TimeNs -= I.TimeNs % 100;
    if (S_ISLNK(St.st_mode)) I.TimeNs = 0;
    I.Attributes = Attributes(Abs);
    if (S_ISDIR(St.st_mode)) {
      I.Type = 'd';
    } else if (S_ISREG(St.st_mode)) {
      I.Type = 'f';
      I.Size = St.st_size;
      I.Content = Sha256Hex(ReadAll(Abs));
      // Only regular files get here, so a folder's link count never makes a group. The count
      // includes names outside the tree; a file with just one name inside forms a group named
      // after itself.
      if (St.st_nlink > 1) Linked[Rel] = {St.st_dev, St.st_ino};
    } else if (S_ISLNK(St.st_mode)) {
      I.Type = 'l';
      I.Mode = 0;  // always 0777 on Linux
      // For a link, st_size is the length of its target text. readlink adds no terminating zero,
      // so the string is built from the returned length.
      std::vector<char> Target(static_cast<size_t>(St.st_size) + 1);
      const ssize_t N = ::readlink(Abs.c_str(), Target.data(), Target.size());
      I.Size = N;
      I.Content = N < 0 ? "<unreadable>" : std::string(Target.data(), static_cast<size_t>(N));
    } else if (S_ISFIFO(St.st_mode)) {
      I.Type = 'p';
    }
    // Sizes of folders and FIFOs stay 0, as a folder's own size depends on the file system. An
    // item of another kind is still listed, with type '?'.
    Out[Rel] = I;
    // lstat reports a link to a folder as a link, so it is not entered and links cannot lead the
    // walk in circles.
    if (I.Type == 'd') Folder(Root, Rel);
  }
};

}  // namespace

// The SHA-256 digest has 32 bytes, so the result has 64 characters, also for empty input.
std::string Sha256Hex(const std::string& Bytes) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Len = 0;
  EVP_Digest(Bytes.data(), Bytes.size(), Digest, &Len, EVP_sha256(), nullptr);
  return Hex(Digest, Len);
}

Manifest TakeManifest(const std::string& Root) {
  Walk W;
  W.Folder(Root, "");
  // The group of a hard link is the first of its paths in order.
  for (const auto& [Rel, Key] : W.Linked) {
    // Linked is read in path order and emplace keeps an existing entry, so the first path names
    // the group: "hard1" and "sub/hard2" both get "hard1".
    auto [It, New] = W.Inodes.emplace(Key, Rel);
    W.Out[Rel].LinkGroup = It->second;
  }
  return W.Out;
}

std::vector<std::string> ManifestLines(const Manifest& M, const ManifestOptions& Options) {
  std::vector<std::string> Lines;
  for (const auto& [Rel, I] : M) {
    // Without FolderTimes a folder shows "-" in the time field; other types keep their times.
    const bool Time = I.Type != 'd' || Options.FolderTimes;
    char Mode[16];
    std::snprintf(Mode, sizeof Mode, "%04o", I.Mode);
    Lines.push_back(Rel + "|" + I.Type + "|" + std::to_string(I.Size) + "|" + Mode + "|" +
                    (Time ? std::to_string(I.TimeNs) : "-") + "|" + I.Attributes + "|" + I.Content + "|" +
                    I.LinkGroup);
  }
  return Lines;
}

std::string ManifestDigest(const Manifest& M, const ManifestOptions& Options) {
  std::string All;
  for (const std::string& L : ManifestLines(M, Options)) All += L + "\n";
  return Sha256Hex(All);
}

// The vectors keep path order and the sets answer the lookups. A changed item shows up twice, its
// old line among the "-" lines and its new one among the "+" lines that follow them all.
std::string ManifestDiff(const Manifest& A, const Manifest& B, const ManifestOptions& Options) {
  const std::vector<std::string> La = ManifestLines(A, Options), Lb = ManifestLines(B, Options);
  const std::set<std::string> Sa(La.begin(), La.end()), Sb(Lb.begin(), Lb.end());
  std::string Out;
  for (const std::string& L : La)
    if (!Sb.count(L)) Out += "- " + L + "\n";
  for (const std::string& L : Lb)
    if (!Sa.count(L)) Out += "+ " + L + "\n";
  return Out;
}

::testing::AssertionResult SameTrees(const Manifest& A, const Manifest& B, const ManifestOptions& Options) {
  const std::string Diff = ManifestDiff(A, B, Options);
  if (Diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the trees differ (- first, + second):\n" << Diff;
}

// Paths are matched exactly: naming a folder drops its own entry but not those below it. Link
// groups are kept as taken, so a remaining name may still refer to a dropped one.
Manifest Without(const Manifest& M, const std::set<std::string>& Paths) {
  Manifest Out;
  for (const auto& [Rel, I] : M)
    if (!Paths.count(Rel) && !IsWorkingName(Rel)) Out[Rel] = I;
  return Out;
}

bool IsWorkingName(const std::string& RelativePath) {
  auto Ends = [&](const char* Tail) {
    const size_t N = std::strlen(Tail);
    // The size test comes first because the subtraction would wrap around for a path shorter than
    // the tail.
    return RelativePath.size() >= N && RelativePath.compare(RelativePath.size() - N, N, Tail) == 0;
  };
  return Ends(".$$$") || Ends(".incomplete");
}

int64_t FixtureTimeNs(int Index) {
  // 2024-03-01 00:00:00 UTC, then one minute per index, odd nanoseconds.
  return (int64_t{1709251200} + int64_t{60} * Index) * 1000000000 + 123456789 + Index * 1000;
}

// Sets access and modification time alike, on a link itself rather than its target. TimeNs must
// not be negative, since the remainder would then be an invalid nanosecond part.
void SetTimeNs(const std::string& Path, int64_t TimeNs) {
  timespec T[2];
  T[0].tv_sec = T[1].tv_sec = TimeNs / 1000000000;
  T[0].tv_nsec = T[1].tv_nsec = TimeNs % 1000000000;
  if (::utimensat(AT_FDCWD, Path.c_str(), T, AT_SYMLINK_NOFOLLOW) != 0)
    ADD_FAILURE() << "cannot set the time of " << Path << ": " << std::strerror(errno);
}

void MakeFolder(const std::string& Path) {
  std::error_code Ec;
  // A folder that already exists is no error, so callers may ask for the same one repeatedly.
  std::filesystem::create_directories(Path, Ec);
  if (Ec) ADD_FAILURE() << "cannot make " << Path << ": " << Ec.message();
}

// The time is set last because writing the content changes it. The chmod gives the exact mode
// whatever the umask. Creating a file also updates its parent folder's time, so folder times have
// to be set after the files.
void PutFile(const std::string& Path, const std::string& Content, int64_t TimeNs, uint32_t Mode) {
  MakeFolder(std::filesystem::path(Path).parent_path().string());
  testsupport::WriteFile(Path, Content);
  if (::chmod(Path.c_str(), Mode) != 0) ADD_FAILURE() << "cannot chmod " << Path;
  SetTimeNs(Path, TimeNs);
}

std::string Bytes(size_t Size, int Seed) {
  std::string Out(Size, '\0');
  // The xorshift steps below would stay at zero forever from a zero state, so the start must not
  // be zero. The same seed repeats the same letters, and a longer text begins with the shorter
  // one.
  uint32_t X = 2463534242u + static_cast<uint32_t>(Seed) * 7919u;
  for (size_t I = 0; I < Size; ++I) {
    X ^= X << 13;
    X ^= X >> 17;
    X ^= X << 5;
    Out[I] = static_cast<char>('a' + X % 26);
  }
  return Out;
}

// Expects a place without these names, as link, symlink and mkfifo fail on existing ones. Counting
// T up gives each file its own time, and two calls build matching trees; inserting an item shifts
// the times of those after it.
void BuildSourceTree(const std::string& L) {
  int T = 0;
  PutFile(L + "/a.txt", "A", FixtureTimeNs(++T));
  PutFile(L + "/b.bin", Bytes(4097, 2), FixtureTimeNs(++T));
  PutFile(L + "/two words.txt", Bytes(17, 3), FixtureTimeNs(++T));
  PutFile(L + "/ lead and trail .txt", Bytes(18, 4), FixtureTimeNs(++T));
  PutFile(L + "/Ünïcødé файл.txt", Bytes(33, 5), FixtureTimeNs(++T));
  PutFile(L + "/sub/c.dat", Bytes(70001, 6), FixtureTimeNs(++T));
  PutFile(L + "/sub/deeper/d.txt", Bytes(5, 7), FixtureTimeNs(++T));
  PutFile(L + "/sub/deeper/日本 語.txt", Bytes(64, 8), FixtureTimeNs(++T));
  PutFile(L + "/exec.sh", "#!/bin/sh\nexit 0\n", FixtureTimeNs(++T), 0755);
  PutFile(L + "/private.txt", Bytes(21, 9), FixtureTimeNs(++T), 0600);
  // EditBothSides changes, deletes, renames or moves this file and the ones down to rmoveme.txt by
  // name, so the two functions must agree on the names.
  PutFile(L + "/both.txt", "both first", FixtureTimeNs(++T));
  PutFile(L + "/changeL.txt", Bytes(22, 10), FixtureTimeNs(++T));
  PutFile(L + "/changeR.txt", Bytes(23, 11), FixtureTimeNs(++T));
  PutFile(L + "/delme.txt", Bytes(24, 12), FixtureTimeNs(++T));
  PutFile(L + "/rdel.txt", Bytes(25, 13), FixtureTimeNs(++T));
  PutFile(L + "/renameme.txt", Bytes(26, 14), FixtureTimeNs(++T));
  PutFile(L + "/rrename.txt", Bytes(27, 15), FixtureTimeNs(++T));
  PutFile(L + "/moveme.txt", Bytes(28, 16), FixtureTimeNs(++T));
  PutFile(L + "/rmoveme.txt", Bytes(29, 17), FixtureTimeNs(++T));
  // Hard links: one file under two names.
  PutFile(L + "/hard1", Bytes(300, 18), FixtureTimeNs(++T));
  if (::link((L + "/hard1").c_str(), (L + "/sub/hard2").c_str()) != 0) ADD_FAILURE() << "link failed";
  // A symbolic link (relative target) with its own time.
  if (::symlink("a.txt", (L + "/link").c_str()) != 0) ADD_FAILURE() << "symlink failed";
  SetTimeNs(L + "/link", FixtureTimeNs(++T));
  // mkfifo's mode is reduced by the umask; the chmod after it restores 0640.
  if (::mkfifo((L + "/fifo").c_str(), 0640) != 0) ADD_FAILURE() << "mkfifo failed";
  ::chmod((L + "/fifo").c_str(), 0640);
  SetTimeNs(L + "/fifo", FixtureTimeNs(++T));
  PutFile(L + "/xattr.txt", Bytes(40, 19), FixtureTimeNs(++T));
  testsupport::SetXattrValue(L + "/xattr.txt", "user.comment", "kept with the file");
  // The explicit length of 7 keeps the zero byte inside the value; built from the literal alone,
  // the string would end at "bin".
  testsupport::SetXattrValue(L + "/xattr.txt", "user.second", std::string("bin\0ary", 7));
  PutFile(L + "/acl.txt", Bytes(41, 20), FixtureTimeNs(++T));
  // An entry for a named user requires a mask entry. The mask then appears as the group bits of
  // the mode, which becomes 0640.
  acl_t Acl = ::acl_from_text("u::rw-,u:nobody:r--,g::r--,m::r--,o::---");
  if (Acl == nullptr || ::acl_set_file((L + "/acl.txt").c_str(), ACL_TYPE_ACCESS, Acl) != 0)
    ADD_FAILURE() << "cannot set the ACL: " << std::strerror(errno);
  if (Acl != nullptr) ::acl_free(Acl);
  // T is not advanced here, so the file keeps the time it was created with.
  SetTimeNs(L + "/acl.txt", FixtureTimeNs(T));
  MakeFolder(L + "/emptydir");
  // Folder times last, deepest first.
  SetTimeNs(L + "/sub/deeper", FixtureTimeNs(++T));
  // Adding hard2 and the files changed this folder's time, so it can be set only now. The root
  // gets none, as it is not part of a manifest.
  SetTimeNs(L + "/sub", FixtureTimeNs(++T));
  SetTimeNs(L + "/emptydir", FixtureTimeNs(++T));
}

void BuildMirrorExtras(const std::string& R) {
  BuildSourceTree(R);
  // Index 0 is one minute before the source's a.txt at index 1, and the 18 bytes here differ from
  // its single one.
  PutFile(R + "/a.txt", "old A on the right", FixtureTimeNs(0));
  PutFile(R + "/extra.txt", "only on the right", FixtureTimeNs(3));
  PutFile(R + "/extradir/inner/x.txt", "only on the right, deeper", FixtureTimeNs(4));
}

void EditBothSides(const std::string& L, const std::string& R, bool RightMoveAndConflict) {
  namespace fs = std::filesystem;
  // Far above the indexes of BuildSourceTree, so every edited file is newer than all the fixture
  // files.
  int T = 1000;
  // Left: new, changed, deleted, renamed, moved.
  PutFile(L + "/newL.txt", Bytes(1234, 30), FixtureTimeNs(++T));
  PutFile(L + "/changeL.txt", Bytes(2345, 31), FixtureTimeNs(++T));
  fs::remove(L + "/delme.txt");
  // rename throws if the file is missing, so both sides must already hold the converged tree. It
  // keeps content and modification time, leaving only the path different.
  fs::rename(L + "/renameme.txt", L + "/renamed by left.txt");
  fs::rename(L + "/moveme.txt", L + "/sub/moveme.txt");
  // Right: the same kinds.
  PutFile(R + "/sub/newR.txt", Bytes(3456, 32), FixtureTimeNs(++T));
  PutFile(R + "/changeR.txt", Bytes(4567, 33), FixtureTimeNs(++T));
  fs::remove(R + "/rdel.txt");
  fs::rename(R + "/rrename.txt", R + "/rrenamed.txt");
  if (!RightMoveAndConflict) return;
  fs::rename(R + "/rmoveme.txt", R + "/sub/deeper/rmoveme.txt");
  // Changed on both sides, the right one later.
  PutFile(L + "/both.txt", "both changed on the left", FixtureTimeNs(++T));
  // Index 1006 against 1005 on the left makes this one a minute newer; the sizes differ too, 30
  // bytes against 24.
  PutFile(R + "/both.txt", "both changed on the right side", FixtureTimeNs(++T));
}

}  // namespace localtrees
