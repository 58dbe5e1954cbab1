// Two-way profiles made with "ADD" and run with "/RUNX= /S" as a user would,
// through sequences of edits and runs: after every run both sides agree,
// every content written since the last run is on a side or kept (in the
// trash, with the run log naming it), and a last run with no edit does
// nothing. Each sequence runs for several profiles: the command line's
// plain two-way profile, one that carries deletions and renames conflicts,
// and one that takes the newest version of a conflict.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/PosixFs.h"
#include "tests/gui/main/LocalProfileRuns.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// The folder Rel below the open folder Dir, made as needed (one component at
// a time, so that paths longer than the system's limit work too); -1 on failure.
int OpenFolderBelow(int Dir, const std::string& Rel, bool Create) {
  int Fd = ::dup(Dir);
  size_t At = 0;
  while (Fd >= 0 && At < Rel.size()) {
    size_t End = Rel.find('/', At);
    if (End == std::string::npos) End = Rel.size();
    const std::string Part = Rel.substr(At, End - At);
    At = End + 1;
    if (Part.empty()) continue;
    if (Create) (void)::mkdirat(Fd, Part.c_str(), 0755);
    const int Next = ::openat(Fd, Part.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(Fd);
    Fd = Next;
  }
  return Fd;
}

std::string ReadAt(int Dir, const std::string& Name) {
  std::string Out;
  const int Fd = ::openat(Dir, Name.c_str(), O_RDONLY);
  if (Fd < 0) return Out;
  char Buf[4096];
  for (ssize_t N; (N = ::read(Fd, Buf, sizeof Buf)) > 0;) Out.append(Buf, static_cast<size_t>(N));
  ::close(Fd);
  return Out;
}

// Relative path -> "d" for a folder, "f <content>" for a file (read through
// folder descriptors: paths may be longer than the system's limit).
void ContentsAt(int Dir, const std::string& Rel, std::map<std::string, std::string>& Out) {
  const int Own = ::dup(Dir);
  DIR* D = Own >= 0 ? ::fdopendir(Own) : nullptr;
  if (!D) return;
  while (dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    if (Name == "." || Name == "..") continue;
    const std::string R = Rel + "/" + Name;
    struct stat St {};
    if (::fstatat(Dir, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(St.st_mode)) {
      Out[R] = "d";
      const int Sub = ::openat(Dir, Name.c_str(), O_RDONLY | O_DIRECTORY);
      if (Sub >= 0) {
        ContentsAt(Sub, R, Out);
        ::close(Sub);
      }
    } else {
      Out[R] = "f " + ReadAt(Dir, Name);
    }
  }
  ::closedir(D);
}

std::map<std::string, std::string> Contents(const std::string& Root) {
  std::map<std::string, std::string> Out;
  const int Fd = ::open(Root.c_str(), O_RDONLY | O_DIRECTORY);
  if (Fd < 0) return Out;
  ContentsAt(Fd, "", Out);
  ::close(Fd);
  return Out;
}

std::string Listing(const std::map<std::string, std::string>& M) {
  std::string Out;
  for (const auto& [K, V] : M) Out += "  " + K + " " + V.substr(0, 60) + "\n";
  return Out;
}

// The run log's lines that change something.
std::vector<std::string> ActionLines(const std::string& Log) {
  std::vector<std::string> Out;
  size_t At = 0;
  while (At < Log.size()) {
    size_t End = Log.find('\n', At);
    if (End == std::string::npos) End = Log.size();
    const std::string Line = Log.substr(At, End - At);
    for (const char* Word : {"COPY ", "DELETE ", "MOVE ", "RENAME", "Deleting folder", "Removing folder"})
      if (Line.rfind(Word, 0) == 0) Out.push_back(Line);
    At = End + 1;
  }
  return Out;
}

class TwoWayPromisesRunTest : public LocalProfileRunTest {
 public:
  std::string Trash() const { return Temp.Sub("home/.local/share/Trash"); }
  // Starts over: empty sides, no profile, no database, an empty trash.
  void Reset() {
    for (const std::string& F : {L(), R(), Temp.Sub("home"), Temp.Sub("config"), Trash()}) {
      testsupport::RemoveTree(F);
      ::mkdir(F.c_str(), 0755);
    }
    ::unlink(Cfg().c_str());
  }

  // The run log names Path as changed on both sides, or as a conflict.
  bool SaysConflict(const std::string& Path) const {
    return Has(Log, "File changed on both sides since last synchronization: " + Path) ||
           Has(Log, "CONFLICT (Lodestate): " + Path);
  }

  int LastStatus = -1;  // of the last run in a sequence
};

// What a sequence does to the two sides between runs.
class TEdits {
 public:
  TEdits(std::string Left, std::string Right) : l_(std::move(Left)), r_(std::move(Right)) {}
  // Writes Content to Rel on side 'L' or 'R' with the modification time Time.
  // (Nanos: the time's fraction of a second.)
  void Put(char Side, const std::string& Rel, const std::string& Content, time_t Time = 1700000000, long Nanos = 0) {
    const size_t Slash = Rel.rfind('/');
    const std::string Folder = Slash == std::string::npos ? "" : Rel.substr(0, Slash);
    const std::string Name = Rel.substr(Slash == std::string::npos ? 0 : Slash + 1);
    const int Top = ::open(Root(Side).c_str(), O_RDONLY | O_DIRECTORY);
    const int Dir = Top >= 0 ? OpenFolderBelow(Top, Folder, true) : -1;
    if (Top >= 0) ::close(Top);
    ASSERT_GE(Dir, 0) << Rel;
    (void)::unlinkat(Dir, Name.c_str(), 0);
    const int Fd = ::openat(Dir, Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(Fd, 0) << Rel;
    if (Fd >= 0) {
      EXPECT_EQ(::write(Fd, Content.data(), Content.size()), static_cast<ssize_t>(Content.size()));
      const timespec T[2] = {{Time, Nanos}, {Time, Nanos}};
      EXPECT_EQ(::futimens(Fd, T), 0) << Rel;
      ::close(Fd);
    }
    ::close(Dir);
    Written[Content] = Side + std::string(":") + Rel;
  }
  // A symbolic link at Rel to Target, with the modification time Time.
  void Link(char Side, const std::string& Rel, const std::string& Target, time_t Time) {
    const std::string Path = Root(Side) + "/" + Rel;
    (void)::unlink(Path.c_str());
    ASSERT_EQ(::symlink(Target.c_str(), Path.c_str()), 0) << Rel;
    const timespec T[2] = {{Time, 0}, {Time, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, Path.c_str(), T, AT_SYMLINK_NOFOLLOW), 0) << Rel;
  }
  void Remove(char Side, const std::string& Rel) {
    if (Rel.size() > 1000) {  // a deep file: removed through its folder
      const size_t Slash = Rel.rfind('/');
      const int Top = ::open(Root(Side).c_str(), O_RDONLY | O_DIRECTORY);
      const int Dir = OpenFolderBelow(Top, Rel.substr(0, Slash), false);
      ::close(Top);
      EXPECT_EQ(::unlinkat(Dir, Rel.substr(Slash + 1).c_str(), 0), 0) << Rel;
      ::close(Dir);
    } else {
      EXPECT_EQ(std::system(("rm -r '" + Root(Side) + "/" + Rel + "'").c_str()), 0) << Rel;
    }
    Deleted.insert("/" + Rel);
  }
  void Rename(char Side, const std::string& From, const std::string& To) {
    EXPECT_EQ(::rename((Root(Side) + "/" + From).c_str(), (Root(Side) + "/" + To).c_str()), 0) << From;
    Deleted.insert("/" + From);
  }
  std::string Root(char Side) const { return Side == 'L' ? l_ : r_; }

  std::map<std::string, std::string> Written;  // content -> where it was written, since the last run
  std::set<std::string> Deleted;               // paths a user removed or renamed away, ever

 private:
  std::string l_, r_;
};

struct TProfile {
  const char* Name;
  std::vector<std::string> Settings;
  bool CarriesDeletions;  // a deletion on one side deletes on the other
  bool ResolvesConflicts;  // a change on both sides ends with both sides equal
};

struct TScenario {
  const char* Name;
  std::vector<std::function<void(TEdits&)>> Steps;  // each one followed by a run
  std::vector<std::string> MoreSettings;            // added to each profile's
  // Checked after the last step's run, with the edits made.
  std::function<void(TwoWayPromisesRunTest&, const TEdits&, const TProfile&)> Then;
};

constexpr time_t T0 = 1700000000;

// Content written to Rel on both sides, as if synchronized before.
void Both(TEdits& E, const std::string& Rel, const std::string& Content, time_t Time = T0) {
  E.Put('L', Rel, Content, Time);
  E.Put('R', Rel, Content, Time);
}

// A relative path of Bytes bytes: folders of 199 characters and a file.
std::string Deep(size_t Bytes) {
  std::string P;
  while (Bytes - P.size() > 250) P += std::string(199, 'd') + "/";
  return P + std::string(Bytes - P.size() - 4, 'f') + ".txt";
}

// A path too long for the database, deleted on the right: not carried, not
// copied back, and the run says so and is incomplete.
TScenario DeepDeletion(const char* Name, size_t Bytes) {
  return {Name,
          {[Bytes](TEdits& E) {
             E.Put('L', Deep(Bytes), "deep " + std::to_string(Bytes), T0);
             E.Put('L', "keep.txt", "keep", T0);
           },
           [Bytes](TEdits& E) { E.Remove('R', Deep(Bytes)); }},
          {},
          [Bytes](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
            const auto Left = Contents(T.L()), Right = Contents(T.R());
            EXPECT_EQ(Left.count("/" + Deep(Bytes)), 1u) << T.Log;
            EXPECT_EQ(Right.count("/" + Deep(Bytes)), 0u) << "copied back\n" << T.Log;
            // (Named once, with the folders on its way that are too long as well.)
            EXPECT_TRUE(Has(T.Log, Bytes < 1000 ? "not recorded: 1 path longer" : "not recorded: ")) << T.Log;
            EXPECT_TRUE(Has(T.Log, " longer than 600 bytes; deletions and moves of them are not carried")) << T.Log;
            EXPECT_EQ(T.LastStatus, 51) << T.Log;
          }};
}

// A path too long for the database, edited after its first run on the
// right with an older time (Both: and on the left too): a conflict, as
// between two files new on both sides; neither edit is lost.
TScenario DeepEdit(const char* Name, size_t Bytes, bool Both) {
  return {Name,
          {[Bytes](TEdits& E) {
             E.Put('L', Deep(Bytes), "deep, first", T0);
             E.Put('L', "keep.txt", "keep", T0);
           },
           [Bytes, Both](TEdits& E) {
             E.Put('R', Deep(Bytes), "deep, an older edit on the right", T0 - 500);
             if (Both) E.Put('L', Deep(Bytes), "deep, edited on the left", T0 + 300);
           }},
          {},
          [Bytes](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
            EXPECT_TRUE(T.SaysConflict("/" + Deep(Bytes))) << T.Log;
          }};
}

// A folder renamed on the left while a file in it is edited on the right,
// with Copiers copiers: the edit ends on both sides at the new place, and
// no path is copied both ways.
TScenario RenamedFolderEditedInside(const char* Name, const char* Copiers) {
  return {Name,
          {[](TEdits& E) {
             E.Put('L', "proj/sub/f1", "f1", T0);
             E.Put('L', "proj/sub/f2", "f2", T0);
             E.Put('L', "keep.txt", "keep", T0);
           },
           [](TEdits& E) {
             E.Rename('L', "proj", "proj2");
             E.Put('R', "proj/sub/f1", "f1 edited on the right", T0 + 100);
           }},
          {"/DetectMovedFiles=Yes", Copiers},
          [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
            EXPECT_EQ(ReadFile(T.L() + "/proj2/sub/f1"), "f1 edited on the right") << T.Log;
            EXPECT_EQ(ReadFile(T.R() + "/proj2/sub/f1"), "f1 edited on the right") << T.Log;
            EXPECT_FALSE(Has(T.Log, "COPY L->R " + T.L() + "/proj2/sub/f1")) << T.Log;
            EXPECT_FALSE(Exists(T.R() + "/proj")) << T.Log;
          }};
}

// A run, then at once a same-size edit on the left and a longer one on the
// right, Seconds (and Nanos) after the recorded time: both edits are seen,
// whatever the 2-s tolerance between the sides says.
TScenario EditsRightAfterARun(const char* Name, time_t Seconds, long Nanos) {
  return {Name,
          {[](TEdits& E) { E.Put('L', "f.txt", "LEFT edit 1", T0); },
           [Seconds, Nanos](TEdits& E) {
             E.Put('L', "f.txt", "LEFT edit 2", T0 + Seconds, Nanos);
             E.Put('R', "f.txt", "a longer edit on the right", T0 + Seconds, Nanos);
           }},
          {},
          [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
            EXPECT_TRUE(T.SaysConflict("/f.txt")) << T.Log;
          }};
}

// A run, then a same-size edit of one side alone, within the tolerance: it
// is carried.
TScenario OneEditRightAfterARun(const char* Name, time_t Seconds, long Nanos) {
  return {Name,
          {[](TEdits& E) { E.Put('L', "o.txt", "one 1", T0); },
           [Seconds, Nanos](TEdits& E) { E.Put('R', "o.txt", "one 2", T0 + Seconds, Nanos); }},
          {},
          [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
            EXPECT_EQ(ReadFile(T.L() + "/o.txt"), "one 2") << T.Log;
          }};
}

// A regular file on the left against a newer link on the right, both new
// (in the first run, or since the last one): a conflict, the file kept.
TScenario FileAgainstLink(const char* Name, bool FirstRun) {
  std::vector<std::function<void(TEdits&)>> Steps;
  const auto Make = [](TEdits& E) {
    E.Put('L', "keep.txt", "keep", T0);
    E.Put('R', "keep.txt", "keep", T0);
    E.Put('L', "k", "the left file's content", T0 + 100);
    E.Link('R', "k", "keep.txt", T0 + 200);
  };
  if (!FirstRun) Steps.push_back([](TEdits& E) { E.Put('L', "other.txt", "other", T0); });
  Steps.push_back(Make);
  return {Name, Steps, {},
          [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
            EXPECT_TRUE(T.SaysConflict("/k")) << T.Log;
          }};
}

mode_t ModeOf(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0 ? St.st_mode & 07777 : 0;
}

// After a run, Side's copy of Rel (a file, or with Folder its folder) is
// given First; after the next run the other side's is given Second: each
// time the changed side's mode ends on both sides, access added or taken
// away alike.
// With Busy, while one side changes the mode the other adds, removes and
// renames entries of folder m (which moves that folder's status-change time
// there). More: settings added to the profile.
TScenario ModeChanged(const char* Name, char Side, bool Folder, mode_t First, mode_t Second, bool Busy = false,
                      std::vector<std::string> More = {}) {
  const std::string Rel = Folder ? "m" : "m/x.txt";
  const auto Chmod = [Rel, Busy](char S, mode_t Mode, int N) {
    return [Rel, S, Mode, Busy, N](TEdits& E) {
      EXPECT_EQ(::chmod((E.Root(S) + "/" + Rel).c_str(), Mode), 0) << Rel;
      if (!Busy) return;
      const char O = S == 'L' ? 'R' : 'L';
      const std::string Tag = std::to_string(N);
      E.Put(O, "m/added-" + Tag + ".txt", "added with change " + Tag, T0 + 50);
      E.Remove(O, "m/gone-" + Tag + ".txt");
      E.Rename(O, "m/old-" + Tag + ".txt", "m/renamed-" + Tag + ".txt");
    };
  };
  const char Other = Side == 'L' ? 'R' : 'L';
  return {Name,
          {[](TEdits& E) {
             E.Put('L', "m/x.txt", "x", T0);
             for (const char* Extra : {"m/gone-1.txt", "m/gone-2.txt", "m/old-1.txt", "m/old-2.txt"})
               E.Put('L', Extra, Extra, T0);
             E.Put('L', "keep.txt", "keep", T0);
             (void)::chmod((E.Root('L') + "/m").c_str(), 0755);
             (void)::chmod((E.Root('L') + "/m/x.txt").c_str(), 0644);
           },
           Chmod(Side, First, 1),
           [Rel, Side, First](TEdits& E) {
             // The first change reached both sides before the second is made.
             EXPECT_EQ(ModeOf(E.Root('L') + "/" + Rel), First) << Side;
             EXPECT_EQ(ModeOf(E.Root('R') + "/" + Rel), First) << Side;
           },
           Chmod(Other, Second, 2)},
          More,
          [Rel, Second](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
            EXPECT_EQ(ModeOf(T.L() + "/" + Rel), Second) << T.Log;
            EXPECT_EQ(ModeOf(T.R() + "/" + Rel), Second) << T.Log;
            EXPECT_EQ(ReadFile(T.R() + "/m/x.txt"), "x") << T.Log;
          }};
}

uint32_t FlagsOf(const std::string& Path) {
  uint32_t Flags = 0;
  return ReadStoredFlags(Path, false, Flags) == 0 ? Flags : 0;
}

// With attributes compared, a file's flags are set on Side after a run,
// then the other side's are changed after the next (the other side busy in
// its folder each time): each time the changed side's flags end on both.
TScenario FlagsChanged(const char* Name, char Side) {
  const auto SetFlags = [](char S, uint32_t Flags, int N) {
    return [S, Flags, N](TEdits& E) {
      ASSERT_EQ(WriteStoredFlags(E.Root(S) + "/m/x.txt", false, Flags), 0);
      const char O = S == 'L' ? 'R' : 'L';
      E.Put(O, "m/added-" + std::to_string(N) + ".txt", "added with change " + std::to_string(N), T0 + 50);
    };
  };
  const char Other = Side == 'L' ? 'R' : 'L';
  return {Name,
          {[](TEdits& E) {
             E.Put('L', "m/x.txt", "x", T0);
             E.Put('L', "keep.txt", "keep", T0);
           },
           SetFlags(Side, 1, 1),
           [](TEdits& E) {
             EXPECT_EQ(FlagsOf(E.Root('L') + "/m/x.txt"), 1u);
             EXPECT_EQ(FlagsOf(E.Root('R') + "/m/x.txt"), 1u);
           },
           SetFlags(Other, 0x8001, 2)},
          {"/AttributeComparison=Yes"},
          [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
            EXPECT_EQ(FlagsOf(T.L() + "/m/x.txt"), 0x8001u) << T.Log;
            EXPECT_EQ(FlagsOf(T.R() + "/m/x.txt"), 0x8001u) << T.Log;
          }};
}

// The sequences: the first seven are faults mended, the others general cases.
const std::vector<TScenario>& Scenarios() {
  static const std::vector<TScenario> All = {
    {"a restored older version wins over the unchanged side",
     {[](TEdits& E) { E.Put('L', "a.txt", "version 1", T0); },
      [](TEdits& E) { E.Put('L', "a.txt", "version 2, newer", T0 + 100); },
      [](TEdits& E) { E.Put('R', "a.txt", "version 1 put back", T0 - 5000); }},
     {},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
       EXPECT_EQ(ReadFile(T.L() + "/a.txt"), "version 1 put back");
     }},
    {"a rename onto a name the other side has just created",
     {[](TEdits& E) {
        E.Put('L', "x.txt", "x original", T0);
        E.Put('L', "y.txt", "y", T0);
      },
      [](TEdits& E) {
        E.Rename('L', "x.txt", "z.txt");
        E.Put('R', "x.txt", "x edited on the right", T0 + 500);
      },
      [](TEdits& E) {
        E.Remove('L', "z.txt");
        E.Remove('R', "z.txt");
        Both(E, "x.txt", "x original", T0);
      },
      [](TEdits& E) {
        E.Rename('L', "x.txt", "z.txt");
        E.Put('R', "z.txt", "a new z on the right", T0 + 900);
      }},
     {},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) { EXPECT_TRUE(T.SaysConflict("/z.txt")) << T.Log; }},
    {"twin new files of one name in different folders",
     {[](TEdits& E) { E.Put('L', "keep.txt", "keep", T0); },
      [](TEdits& E) {
        E.Put('L', "a/x.bin", "AAAA", T0 + 50);
        E.Put('R', "b/x.bin", "BBBB", T0 + 50);
      }},
     {"/DetectMovedFiles=Yes"},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
       EXPECT_EQ(ReadFile(T.R() + "/a/x.bin"), "AAAA") << T.Log;
       EXPECT_EQ(ReadFile(T.L() + "/b/x.bin"), "BBBB") << T.Log;
     }},
    {"changed on both sides to one size and time, compared by content",
     {[](TEdits& E) { E.Put('L', "c.txt", "first", T0); },
      [](TEdits& E) {
        E.Put('L', "c.txt", "LLLL", T0 + 100);
        E.Put('R', "c.txt", "RRRR", T0 + 100);
      }},
     {"/BinaryCompMode=Yes"},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
       EXPECT_TRUE(T.SaysConflict("/c.txt")) << T.Log;
     }},
    {"changed on both sides",
     {[](TEdits& E) { E.Put('L', "d.txt", "first", T0); },
      [](TEdits& E) {
        E.Put('L', "d.txt", "edited on the left", T0 + 100);
        E.Put('R', "d.txt", "edited on the right, later", T0 + 200);
      }},
     {},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile& P) {
       EXPECT_TRUE(T.SaysConflict("/d.txt")) << T.Log;
       // Resolved or not, it is counted in the run's result; one left to
       // the user leaves the run incomplete.
       EXPECT_TRUE(Has(T.Log, ", 1 conflict")) << T.Log;
       EXPECT_EQ(Has(T.Log, "1 conflict left unresolved"), !P.ResolvesConflicts) << T.Log;
       EXPECT_EQ(T.LastStatus, P.ResolvesConflicts ? 0 : 51) << T.Log;
     }},
    {"edited on both sides to one size, an exact hour apart",
     {[](TEdits& E) { E.Put('L', "h.txt", "hhhh", T0); },
      [](TEdits& E) {
        E.Put('L', "h.txt", "LLLL", T0 + 100);
        E.Put('R', "h.txt", "RRRR", T0 + 100 + 3600);
      }},
     {},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
       EXPECT_TRUE(T.SaysConflict("/h.txt")) << T.Log;
     }},
    {"a folder that gained a new file becomes a file on the other side",
     {[](TEdits& E) {
        E.Put('L', "w/inner.txt", "w inner", T0);
        E.Put('L', "keep.txt", "keep", T0);
      },
      [](TEdits& E) {
        E.Remove('R', "w");
        E.Put('R', "w", "w is a file now", T0 + 100);
        E.Put('L', "w/newdoc", "newdoc, never synchronized", T0 + 200);
      }},
     {},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
       // Both kept where they are, and the run says it is not done.
       EXPECT_EQ(ReadFile(T.L() + "/w/newdoc"), "newdoc, never synchronized") << T.Log;
       EXPECT_EQ(ReadFile(T.R() + "/w"), "w is a file now") << T.Log;
       EXPECT_TRUE(Has(T.Log, "CONFLICT: /w ")) << T.Log;
       EXPECT_EQ(T.LastStatus, 51) << T.Log;
     }},
    {"a file becomes a folder on the right with files and a folder inside",
     {[](TEdits& E) {
        E.Put('L', "v", "v was a file", T0);
        E.Put('L', "keep.txt", "keep", T0);
      },
      [](TEdits& E) {
        E.Remove('R', "v");
        E.Put('R', "v/now.txt", "v is a folder", T0 + 100);
        E.Put('R', "v/sub/deep.txt", "deep in v", T0 + 100);
      }},
     {},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
       // The folder's files come over in the same run, which counts what it did.
       EXPECT_EQ(ReadFile(T.L() + "/v/now.txt"), "v is a folder") << T.Log;
       EXPECT_EQ(ReadFile(T.L() + "/v/sub/deep.txt"), "deep in v") << T.Log;
       EXPECT_TRUE(Has(T.Log, "REPLACED L ")) << T.Log;
       EXPECT_FALSE(Has(T.Log, "Nothing to be done")) << T.Log;
       EXPECT_EQ(T.LastStatus, 0) << T.Log;
     }},
    EditsRightAfterARun("edits on both sides within the second after a run", 0, 400000000),
    EditsRightAfterARun("edits on both sides 1 s after a run", 1, 0),
    EditsRightAfterARun("edits on both sides 3 s after a run", 3, 0),
    OneEditRightAfterARun("a same-size edit within the second after a run", 0, 400000000),
    OneEditRightAfterARun("a same-size edit 1 s after a run", 1, 0),
    FileAgainstLink("a file against a newer link in the first run", true),
    FileAgainstLink("a file against a newer link new since the last run", false),
    {"a kind-change conflict met again by runs with nothing changed",
     {[](TEdits& E) {
        E.Put('L', "d/x1", "x1", T0);
        E.Put('L', "d/x2", "x2", T0);
        E.Put('L', "keep.txt", "keep", T0);
      },
      [](TEdits& E) {
        E.Remove('L', "d");
        E.Put('L', "d", "d is a file on the left", T0 + 100);
        E.Put('R', "d/x1", "x1 edited on the right", T0 + 200);
      },
      [](TEdits&) {},
      [](TEdits&) {}},
     {},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
       EXPECT_EQ(ReadFile(T.L() + "/d"), "d is a file on the left") << T.Log;
       EXPECT_EQ(ReadFile(T.R() + "/d/x1"), "x1 edited on the right") << T.Log;
       EXPECT_EQ(ReadFile(T.R() + "/d/x2"), "x2") << T.Log;
       EXPECT_TRUE(Has(T.Log, "CONFLICT: /d ")) << T.Log;
       EXPECT_EQ(T.LastStatus, 51) << T.Log;
     }},
    {"changed on both sides, the right one 2 s newer",
     {[](TEdits& E) { E.Put('L', "n.txt", "nnnn", T0); },
      [](TEdits& E) {
        E.Put('L', "n.txt", "LLLL", T0 + 100);
        E.Put('R', "n.txt", "RRRR", T0 + 102);
      }},
     {},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile& P) {
       EXPECT_TRUE(T.SaysConflict("/n.txt")) << T.Log;
       if (std::string(P.Name) != "Newest") return;
       // The newer wins; the older is kept, and the log names where.
       EXPECT_EQ(ReadFile(T.L() + "/n.txt"), "RRRR") << T.Log;
       EXPECT_TRUE(Has(T.Log, "the replaced left version is in the trash")) << T.Log;
       EXPECT_EQ(T.LastStatus, 0) << T.Log;
     }},
    RenamedFolderEditedInside("a folder renamed with a file edited inside on the other side", "/MaxParallelCopiers=1"),
    RenamedFolderEditedInside("a folder renamed with a file edited inside, four copiers", "/MaxParallelCopiers=4"),
    DeepEdit("a 700-byte path edited on one side with an older time", 700, false),
    DeepEdit("a 700-byte path edited on both sides", 700, true),
    DeepEdit("a 4,000-byte path edited on one side with an older time", 4000, false),
    DeepEdit("a 4,000-byte path edited on both sides", 4000, true),
    ModeChanged("a file opened on the left, then closed on the right", 'L', false, 0755, 0600),
    ModeChanged("a file opened on the right, then closed on the left", 'R', false, 0755, 0600),
    ModeChanged("a file closed on the left, then opened on the right", 'L', false, 0600, 0755),
    ModeChanged("a file closed on the right, then opened on the left", 'R', false, 0600, 0755),
    ModeChanged("a folder opened on the left, then closed on the right", 'L', true, 0777, 0700),
    ModeChanged("a folder closed on the right, then opened on the left", 'R', true, 0700, 0775),
    ModeChanged("a file opened on the left, then closed on the right, the other side busy in its folder", 'L',
                false, 0755, 0600, true),
    ModeChanged("a file opened on the right, then closed on the left, the other side busy in its folder", 'R',
                false, 0755, 0600, true),
    ModeChanged("a folder opened on the left, then closed on the right, the other side busy in it", 'L', true, 0777,
                0700, true),
    ModeChanged("a folder opened on the right, then closed on the left, the other side busy in it", 'R', true, 0775,
                0700, true),
    ModeChanged("a folder closed on the left, then opened on the right, the other side busy in it", 'L', true, 0700,
                0755, true),
    ModeChanged("a file opened on the right, then closed on the left, attributes compared", 'R', false, 0755, 0600,
                true, {"/AttributeComparison=Yes"}),
    ModeChanged("a folder opened on the left, then closed on the right, attributes compared", 'L', true, 0777, 0700,
                true, {"/AttributeComparison=Yes"}),
    FlagsChanged("a file's flags set on the left, then changed on the right, attributes compared", 'L'),
    FlagsChanged("a file's flags set on the right, then changed on the left, attributes compared", 'R'),
    ModeChanged("a file made read-only on the right, then writable on the left, attributes compared", 'R', false,
                0444, 0644, true, {"/AttributeComparison=Yes"}),
    ModeChanged("a file made read-only on the left, then writable on the right, attributes compared", 'L', false,
                0444, 0664, true, {"/AttributeComparison=Yes"}),
    DeepDeletion("a 700-byte path deleted on one side", 700),
    DeepDeletion("a 5,000-byte path deleted on one side", 5000),
    {"a side refilled after both were emptied",
     {[](TEdits& E) { E.Put('L', "r.txt", "r first", T0); },
      [](TEdits& E) {
        E.Remove('L', "r.txt");
        E.Remove('R', "r.txt");
      },
      [](TEdits& E) { E.Put('L', "r.txt", "r again", T0 + 300); }},
     {},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
       EXPECT_EQ(ReadFile(T.R() + "/r.txt"), "r again") << T.Log;
     }},
    {"a file deleted in a folder of its own",
     {[](TEdits& E) {
        E.Put('L', "subdir/file20.txt", "file 20", T0);
        E.Put('L', "top.txt", "top", T0);
      },
      [](TEdits& E) { E.Remove('L', "subdir/file20.txt"); }},
     {},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile& P) {
       if (std::string(P.Name) != "Carry") return;  // the profile that removes emptied folders
       EXPECT_FALSE(Exists(T.L() + "/subdir")) << T.Log;
       EXPECT_FALSE(Exists(T.R() + "/subdir")) << T.Log;
     }},
    {"edited on one side, deleted on the other",
     {[](TEdits& E) { E.Put('L', "e.txt", "e first", T0); },
      [](TEdits& E) {
        E.Put('L', "e.txt", "e edited on the left", T0 + 100);
        E.Remove('R', "e.txt");
      }},
     {},
     nullptr},
    {"a folder deleted on one side, a file in it edited on the other",
     {[](TEdits& E) {
        E.Put('L', "f/inner.txt", "inner first", T0);
        E.Put('L', "f/other.txt", "other", T0);
        E.Put('L', "keep.txt", "keep", T0);
      },
      [](TEdits& E) {
        E.Remove('L', "f");
        E.Put('R', "f/inner.txt", "inner edited on the right", T0 + 100);
      }},
     {},
     nullptr},
    {"a file becomes a folder",
     {[](TEdits& E) { E.Put('L', "s", "s was a file", T0); },
      [](TEdits& E) {
        E.Remove('L', "s");
        E.Put('L', "s/now.txt", "s is a folder", T0 + 100);
      }},
     {},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
       EXPECT_EQ(ReadFile(T.R() + "/s/now.txt"), "s is a folder") << T.Log;
       EXPECT_TRUE(Has(T.Log, "REPLACED R ")) << T.Log;
       EXPECT_EQ(T.LastStatus, 0) << T.Log;
     }},
    {"a folder becomes a file on the right",
     {[](TEdits& E) {
        E.Put('L', "t/inner.txt", "t inner", T0);
        E.Put('L', "keep.txt", "keep", T0);
      },
      [](TEdits& E) {
        E.Remove('R', "t");
        E.Put('R', "t", "t is a file now", T0 + 100);
      }},
     {},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
       EXPECT_EQ(ReadFile(T.L() + "/t"), "t is a file now") << T.Log;
       EXPECT_TRUE(Has(T.Log, "REPLACED L ")) << T.Log;
       EXPECT_EQ(T.LastStatus, 0) << T.Log;
     }},
    {"a file becomes a folder on one side and is edited on the other",
     {[](TEdits& E) { E.Put('L', "u", "u was a file", T0); },
      [](TEdits& E) {
        E.Remove('L', "u");
        E.Put('L', "u/now.txt", "u is a folder on the left", T0 + 100);
        E.Put('R', "u", "u edited on the right", T0 + 200);
      }},
     {},
     [](TwoWayPromisesRunTest& T, const TEdits&, const TProfile&) {
       // Both kept where they are, and the run says it is not done.
       EXPECT_EQ(ReadFile(T.L() + "/u/now.txt"), "u is a folder on the left");
       EXPECT_EQ(ReadFile(T.R() + "/u"), "u edited on the right");
       EXPECT_TRUE(Has(T.Log, "CONFLICT: /u ")) << T.Log;
       EXPECT_EQ(T.LastStatus, 51) << T.Log;
     }},
    {"a case-only rename",
     {[](TEdits& E) { E.Put('L', "Case.txt", "case", T0); },
      [](TEdits& E) { E.Rename('L', "Case.txt", "case.txt"); }},
     {},
     nullptr},
    {"renamed on both sides to different names",
     {[](TEdits& E) { E.Put('L', "g.txt", "g", T0); },
      [](TEdits& E) {
        E.Rename('L', "g.txt", "g-left.txt");
        E.Rename('R', "g.txt", "g-right.txt");
      }},
     {"DetectRenamedFiles"},
     nullptr},
    {"a chain of renames",
     {[](TEdits& E) {
        E.Put('L', "h1.txt", "h one", T0);
        E.Put('L', "h2.txt", "h two", T0 + 10);
      },
      [](TEdits& E) {
        E.Rename('L', "h2.txt", "h3.txt");
        E.Rename('L', "h1.txt", "h2.txt");
      }},
     {"DetectRenamedFiles"},
     nullptr},
  };
  return All;
}

// One profile (by index) and one sequence (by index), so that each test
// stays well inside its time under load.
class TwoWaySequences : public TwoWayPromisesRunTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

// A run that changes both sides keeps both contents, agrees on both sides
// and needs no second run.
TEST_P(TwoWaySequences, ConvergeAndLoseNoEdit) {
  const std::vector<std::string> TwoWay = {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft"};
  const auto With = [&](std::vector<std::string> More) {
    More.insert(More.begin(), TwoWay.begin(), TwoWay.end());
    return More;
  };
  const std::vector<TProfile> Profiles = {
      // (The command line's profile takes the default conflict setting,
      // "Copy Latest Version": the newer wins, the older is kept.)
      {"CommandLine", TwoWay, false, true},
      {"Carry", With({"UnattendedDeleteFiles", "UnattendedOverwriteNewer", "/UnattendedDeleteMaxPercent=100",
                      "/DeletedFileAction=scaDeletePermanently", "/DateConflictAction=dcaRenameOneSource",
                      "/RemoveEmptyFolders=Yes"}),
       true, true},
      {"Newest", With({"UnattendedDeleteFiles", "UnattendedOverwriteNewer", "/UnattendedDeleteMaxPercent=100",
                       "/DeletedFileAction=scaDeletePermanently", "/DateConflictAction=dcaTakeNewest"}),
       true, true},
  };
  const TProfile& P = Profiles[std::get<0>(GetParam())];
  {
    const TScenario& S = Scenarios()[static_cast<size_t>(std::get<1>(GetParam()))];
    {
      SCOPED_TRACE(std::string(S.Name) + ", profile " + P.Name);
      Reset();
      std::vector<std::string> Settings = P.Settings;
      Settings.insert(Settings.end(), S.MoreSettings.begin(), S.MoreSettings.end());
      Add(P.Name, Settings);
      TEdits E(L(), R());
      int Step = 0;
      for (const auto& Edit : S.Steps) {
        SCOPED_TRACE("run " + std::to_string(++Step));
        E.Written.clear();
        Edit(E);
        const TRun T = RunX(P.Name);
        LastStatus = T.Status;
        EXPECT_TRUE(T.Status == 0 || T.Status == 51) << T.Status << T.Err << Log;
        const auto Left = Contents(L()), Right = Contents(R());
        // Both sides agree, but for a deletion a profile does not carry and
        // a conflict it leaves to its user.
        for (const auto* Side : {&Left, &Right})
          for (const auto& [Rel, What] : *Side) {
            const auto* Other = Side == &Left ? &Right : &Left;
            const auto It = Other->find(Rel);
            if (It != Other->end() && It->second == What) continue;
            // (A path too long to record is named in the result, and its
            // deletion is not carried.)
            const bool Ignored = (!P.CarriesDeletions || (Rel.size() > 600 && Has(Log, "not recorded: "))) &&
                                 It == Other->end();
            // A name whose kind (file or folder) changed on both sides stays
            // as it is on each side, with everything below it, reported as a
            // conflict; nothing of it is lost.
            bool KindConflict = false;
            for (size_t Slash = Rel.find('/', 1); !KindConflict; Slash = Rel.find('/', Slash + 1)) {
              KindConflict = Has(Log, "CONFLICT: " + Rel.substr(0, Slash) + " ");
              if (Slash == std::string::npos) break;
            }
            // (Content alone tells two files of one size and time apart:
            // no profile resolves that by age.)
            // (A conflict the profile resolved is logged with ", resolved:"
            // and must converge like any other change.)
            const bool Conflict = It != Other->end() && (Has(Log, "CONFLICT (Lodestate): " + Rel + "\n") ||
                                                         Has(Log, "CONFLICT (Lodestate): " + Rel + "\r\n"));
            EXPECT_TRUE(Ignored || Conflict || KindConflict) << Rel << " differs\nleft:\n"
                                             << Listing(Left) << "right:\n"
                                             << Listing(Right) << Log;
          }
        // Every content written is on a side, or in the trash and named
        // in the log.
        std::set<std::string> Found;
        for (const auto* Side : {&Left, &Right})
          for (const auto& [Rel, What] : *Side)
            if (What[0] == 'f') Found.insert(What.substr(2));
        std::map<std::string, std::string> InTrash;  // content -> its record
        for (const auto& [Rel, What] : Contents(Trash() + "/files"))
          if (What[0] == 'f') InTrash[What.substr(2)] = ReadFile(Trash() + "/info" + Rel + ".trashinfo");
        for (const auto& [Content, Where] : E.Written) {
          if (Found.count(Content)) continue;
          ASSERT_TRUE(InTrash.count(Content)) << "lost: " << Content << " (" << Where << ")\n" << Log;
          const std::string Rel = Where.substr(2);
          EXPECT_TRUE(Has(InTrash[Content], Rel)) << InTrash[Content];
          EXPECT_TRUE(Has(Log, Rel)) << Content << "\n" << Log;
        }
      }
      if (S.Then) S.Then(*this, E, P);
      // Nothing left to do.
      const auto Before = Contents(L());
      const TRun T = RunX(P.Name);
      EXPECT_TRUE(ActionLines(Log).empty()) << Log;
      EXPECT_EQ(Listing(Contents(L())), Listing(Before));
      (void)T;
    }
  }
}

// A case's words run together for a test name: "a case-only rename" gives
// "ACaseOnlyRename".
std::string RunTogether(const char* Words) {
  std::string Name;
  bool WordStart = true;
  for (const char* C = Words; *C != 0; ++C) {
    if (!std::isalnum(static_cast<unsigned char>(*C))) {
      WordStart = true;
      continue;
    }
    Name += WordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*C))) : *C;
    WordStart = false;
  }
  return Name;
}

// The profile's name and the sequence's words: "CommandLine_ACaseOnlyRename".
std::string SequencesName(const ::testing::TestParamInfo<std::tuple<int, int>>& Info) {
  static const char* const Names[] = {"CommandLine", "Carry", "Newest"};
  return std::string(Names[std::get<0>(Info.param)]) + "_" +
         RunTogether(Scenarios()[static_cast<size_t>(std::get<1>(Info.param))].Name);
}

INSTANTIATE_TEST_SUITE_P(EachProfileAndSequence, TwoWaySequences,
                         ::testing::Combine(::testing::Values(0, 1, 2),
                                            ::testing::Range(0, static_cast<int>(Scenarios().size()))),
                         SequencesName);

// A file that vanished from one place and a file that appeared at another
// are carried out as one moved or renamed item only when their contents are
// the same; otherwise the new file is copied and the old one goes by the
// deletion rules, and no content is lost.
struct TMoveCase {
  const char* Name;
  std::vector<std::string> Settings;
  std::function<void(TEdits&)> First, Then;
  std::map<std::string, std::string> Want;  // both sides afterwards
  const char* LogHas;                       // a line the second run writes ("" none)
  bool Moved;                               // the second run moves or renames
};

// Both sides with the same four files, as after a run.
void Seed(TEdits& E) {
  for (char Side : {'L', 'R'}) {
    E.Put(Side, "a/x.bin", "XXXX", T0);
    E.Put(Side, "a/w.bin", "WWWWWW", T0);
    E.Put(Side, "p.txt", "PPPP", T0);
    E.Put(Side, "keep.txt", "keep", T0);
  }
}

// a/x.bin moved into the new Folder on Side.
std::function<void(TEdits&)> MoveTo(char Side, const char* Folder) {
  return [Side, Folder](TEdits& E) {
    ASSERT_EQ(::mkdir((E.Root(Side) + "/" + Folder).c_str(), 0755), 0);
    E.Rename(Side, "a/x.bin", std::string(Folder) + "/x.bin");
  };
}

const std::vector<TMoveCase>& MoveCases() {
  const std::vector<std::string> Move = {"/DetectMovedFiles=Yes"}, Rename = {"DetectRenamedFiles"};
  // (The same with the default deletion rule, which carries no deletion: the
  // old name of a moved file is no deletion of its content.)
  const std::vector<std::string> MoveKeeping = {"/DetectMovedFiles=Yes", "/DeletedFileAction=scaNothing"},
                                 RenameKeeping = {"DetectRenamedFiles", "/DeletedFileAction=scaNothing"};
  static const std::vector<TMoveCase> All = {
      {"a file moved on the left", Move, Seed, MoveTo('L', "b"),
       {{"/b/x.bin", "f XXXX"}, {"/a/w.bin", "f WWWWWW"}}, "MOVE ", true},
      {"a file moved on the right", Move, Seed, MoveTo('R', "c"),
       {{"/c/x.bin", "f XXXX"}, {"/a/w.bin", "f WWWWWW"}}, "MOVE ", true},
      {"a deletion and an unrelated new file of one name, size and time", Move, Seed,
       [](TEdits& E) {
         E.Remove('L', "a/x.bin");
         E.Put('L', "b/x.bin", "YYYY", T0);
       },
       {{"/b/x.bin", "f YYYY"}, {"/a/w.bin", "f WWWWWW"}},
       "Not a move, the contents differ: /b/x.bin (left) and /a/x.bin (right)", false},
      {"a move on the left while the right edits the file", Move, Seed,
       [](TEdits& E) {
         MoveTo('L', "b")(E);
         E.Put('R', "a/x.bin", "XXXX edited on the right", T0 + 100);
       },
       {{"/b/x.bin", "f XXXX"}, {"/a/x.bin", "f XXXX edited on the right"}}, "", false},
      {"a folder renamed on the left", Move, Seed,
       [](TEdits& E) { E.Rename('L', "a", "d"); },
       {{"/d/x.bin", "f XXXX"}, {"/d/w.bin", "f WWWWWW"}}, "Renamed folder ", true},
      {"a file renamed on the right", Rename, Seed,
       [](TEdits& E) { E.Rename('R', "p.txt", "q.txt"); },
       {{"/q.txt", "f PPPP"}}, "RENAME ", true},
      {"a file renamed on the left, deletions left alone", RenameKeeping, Seed,
       [](TEdits& E) { E.Rename('L', "p.txt", "q.txt"); },
       {{"/q.txt", "f PPPP"}}, "RENAME ", true},
      {"a file moved on the right, deletions left alone", MoveKeeping, Seed, MoveTo('R', "c"),
       {{"/c/x.bin", "f XXXX"}, {"/a/w.bin", "f WWWWWW"}}, "MOVE ", true},
      {"a folder renamed on the left, deletions left alone", MoveKeeping, Seed,
       [](TEdits& E) { E.Rename('L', "a", "d"); },
       {{"/d/x.bin", "f XXXX"}, {"/d/w.bin", "f WWWWWW"}}, "Renamed folder ", true},
      // (A profile made without the rename switch: two-way runs pair renames
      // all the same.)
      {"a file renamed on the left, no rename switch", {}, Seed,
       [](TEdits& E) { E.Rename('L', "p.txt", "q.txt"); },
       {{"/q.txt", "f PPPP"}}, "RENAME ", true},
      {"a file renamed on the right, no rename switch, deletions left alone", {"/DeletedFileAction=scaNothing"}, Seed,
       [](TEdits& E) { E.Rename('R', "p.txt", "q.txt"); },
       {{"/q.txt", "f PPPP"}}, "RENAME ", true},
      {"a file moved on the left, no switches", {}, Seed, MoveTo('L', "b"),
       {{"/b/x.bin", "f XXXX"}, {"/a/w.bin", "f WWWWWW"}}, "MOVE ", true},
      {"a folder renamed on the right, no switches", {}, Seed,
       [](TEdits& E) { E.Rename('R', "a", "d"); },
       {{"/d/x.bin", "f XXXX"}, {"/d/w.bin", "f WWWWWW"}}, "Renamed folder ", true},
      {"a deletion and an unrelated new file of one size and time under another name", Rename, Seed,
       [](TEdits& E) {
         E.Remove('R', "p.txt");
         E.Put('R', "q.txt", "QQQQ", T0);
       },
       {{"/q.txt", "f QQQQ"}}, "Not a move, the contents differ: /p.txt (left) and /q.txt (right)", false},
  };
  return All;
}

// One case per test, named by its words.
class MovePairing : public TwoWayPromisesRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(MovePairing, OnlyWhenTheirContentsAgree) {
  const TMoveCase& C = MoveCases()[static_cast<size_t>(GetParam())];
  {
    SCOPED_TRACE(C.Name);
    Reset();
    std::vector<std::string> Settings = {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft", "UnattendedDeleteFiles",
                                         "UnattendedOverwriteNewer", "/UnattendedDeleteMaxPercent=100",
                                         "/DeletedFileAction=scaDeletePermanently", "/RemoveEmptyFolders=Yes"};
    Settings.insert(Settings.end(), C.Settings.begin(), C.Settings.end());
    Add("Moves", Settings);
    TEdits E(L(), R());
    C.First(E);
    ASSERT_EQ(RunX("Moves").Status, 0) << Log;
    C.Then(E);
    const TRun T = RunX("Moves");
    EXPECT_EQ(T.Status, 0) << T.Err << Log;
    const auto Left = Contents(L()), Right = Contents(R());
    EXPECT_EQ(Listing(Left), Listing(Right)) << Log;
    for (const auto& [Rel, What] : C.Want) {
      const auto It = Left.find(Rel);
      EXPECT_TRUE(It != Left.end() && It->second == What) << Rel << "\n" << Listing(Left) << Log;
    }
    if (*C.LogHas) {
      EXPECT_TRUE(Has(Log, C.LogHas)) << Log;
    }
    bool Moved = false;
    for (const std::string& Line : ActionLines(Log))
      Moved = Moved || Line.rfind("MOVE ", 0) == 0 || Line.rfind("RENAME", 0) == 0;
    Moved = Moved || Has(Log, "Renamed folder ");
    EXPECT_EQ(Moved, C.Moved) << Log;
    // The contents agree with the database afterwards: nothing left to do.
    (void)RunX("Moves");
    EXPECT_TRUE(ActionLines(Log).empty()) << Log;
  }
}

INSTANTIATE_TEST_SUITE_P(EachCase, MovePairing, ::testing::Range(0, static_cast<int>(MoveCases().size())),
                         [](const ::testing::TestParamInfo<int>& Info) {
                           return RunTogether(MoveCases()[static_cast<size_t>(Info.param)].Name);
                         });

// A rename carried into a folder is recorded under the file's new path, so
// a later rename of it on the other side is a rename again, not a new file
// and a deletion (which would bring the old name back).
TEST_F(TwoWayPromisesRunTest, ARenameInAFolderIsRecordedWhereTheFileNowIs) {
  Add("Renames", {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft", "UnattendedDeleteFiles",
                  "/DeletedFileAction=scaDeletePermanently"});
  TEdits E(L(), R());
  E.Put('L', "a/x.log", "XXXX", T0);
  ASSERT_EQ(RunX("Renames").Status, 0) << Log;
  const std::vector<std::pair<char, std::string>> Steps = {{'L', "a/y (1).bin"}, {'R', "a/z.log"}, {'L', "a/w.txt"}};
  std::string Now = "a/x.log";
  for (const auto& [Side, To] : Steps) {
    SCOPED_TRACE(std::string(1, Side) + " " + To);
    E.Rename(Side, Now, To);
    Now = To;
    const TRun T = RunX("Renames");
    EXPECT_EQ(T.Status, 0) << T.Err << Log;
    const std::vector<std::string> Lines = ActionLines(Log);
    ASSERT_EQ(Lines.size(), 1u) << Log;
    EXPECT_EQ(Lines[0].rfind("RENAME", 0), 0u) << Log;
    const auto Left = Contents(L()), Right = Contents(R());
    EXPECT_EQ(Listing(Left), Listing(Right)) << Log;
    EXPECT_EQ(Left.size(), 2u) << Listing(Left);
    EXPECT_TRUE(Left.count("/" + Now) == 1) << Listing(Left);
  }
}

// "Keep both" with many conflicts in one run: the losing side's file is
// renamed out of the way before the other side's copy takes its name, so
// every edit of either side is on both sides afterwards, run after run.
struct TKeepBoth {
  int Files, Runs;
  // Each round's edits made right after the run before: the left one of
  // the same size, both a second after the file's time then.
  bool RightAfter = false;
};

class KeepBothConflicts : public TwoWayPromisesRunTest, public ::testing::WithParamInterface<TKeepBoth> {};

TEST_P(KeepBothConflicts, KeepEveryEditOfBothSides) {
  const int Files = GetParam().Files, Runs = GetParam().Runs;
  Reset();
  Add("Keep", {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft", "/DateConflictAction=dcaRenameOneSource",
               "ConflictsAddNumber"});
  TEdits E(L(), R());
  for (int I = 0; I < Files; ++I) E.Put('L', "c/f" + std::to_string(I) + ".txt", "base " + std::to_string(I), T0);
  ASSERT_EQ(RunX("Keep").Status, 0) << Log;
  for (int Run = 1; Run <= Runs; ++Run) {
    SCOPED_TRACE("run " + std::to_string(Run));
    E.Written.clear();
    for (int I = 0; I < Files; ++I) {
      const std::string Rel = "c/f" + std::to_string(I) + ".txt", Tag = std::to_string(Run) + "/" + std::to_string(I);
      if (GetParam().RightAfter) {
        struct stat St {};
        ASSERT_EQ(::stat((L() + "/" + Rel).c_str(), &St), 0) << Rel;
        std::string Same = ReadFile(L() + "/" + Rel);
        Same[0] = static_cast<char>('A' + Run);
        E.Put('L', Rel, Same, St.st_mtim.tv_sec + 1);
        E.Put('R', Rel, "right side " + Tag, St.st_mtim.tv_sec + 1);
      } else {
        E.Put('L', Rel, "left " + Tag, T0 + Run * 1000);
        E.Put('R', Rel, "right side " + Tag, T0 + Run * 1000 + 10);
      }
    }
    const TRun T = RunX("Keep");
    EXPECT_EQ(T.Status, 0) << T.Err << Log;
    const auto Left = Contents(L()), Right = Contents(R());
    std::set<std::string> OnLeft, OnRight;
    for (const auto& [Rel, What] : Left) OnLeft.insert(What);
    for (const auto& [Rel, What] : Right) OnRight.insert(What);
    int Lost = 0;
    for (const auto& [Content, Where] : E.Written)
      if (!OnLeft.count("f " + Content) || !OnRight.count("f " + Content)) {
        if (++Lost <= 3) ADD_FAILURE() << "not on both sides: " << Content << " (" << Where << ")";
      }
    ASSERT_EQ(Lost, 0) << Log.substr(0, 20000);
  }
}

// 100 conflicts in each of 20 runs; 2,000 in one run (such a run copies
// 4,000 files and renames 2,000: about a minute in the sanitized build), which
// is too long for every test run: scripts/keep-both-soak runs it 20 times.
std::string KeepBothName(const ::testing::TestParamInfo<TKeepBoth>& I) {
  return std::to_string(I.param.Files) + "Conflicts" + std::to_string(I.param.Runs) + "Runs" +
         (I.param.RightAfter ? "RightAfterTheirRuns" : "");
}
INSTANTIATE_TEST_SUITE_P(ManyAtOnce, KeepBothConflicts,
                         ::testing::Values(TKeepBoth{100, 20}, TKeepBoth{100, 2, true}), KeepBothName);
INSTANTIATE_TEST_SUITE_P(DISABLED_ManyAtOnce, KeepBothConflicts, ::testing::Values(TKeepBoth{2000, 1}), KeepBothName);

// A run whose deletions a safety rule held back says so: its result names
// them and is not a success.
TEST_F(TwoWayPromisesRunTest, HeldBackDeletionsMakeTheRunIncomplete) {
  for (int I = 0; I < 4; ++I) testsupport::WriteFile(L() + "/f" + std::to_string(I) + ".txt", "f");
  Add("Two", {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft", "UnattendedDeleteFiles",
              "/DeletedFileAction=scaDeletePermanently", "/UnattendedDeleteMaxPercent=20"});
  ASSERT_EQ(RunX("Two").Status, 0) << Log;
  for (int I = 0; I < 3; ++I) ASSERT_EQ(::unlink((L() + "/f" + std::to_string(I) + ".txt").c_str()), 0);
  const TRun T = RunX("Two");
  EXPECT_EQ(T.Status, 51) << T.Err << Log;
  EXPECT_TRUE(Has(Log, "3 deletions held back")) << Log;
  EXPECT_FALSE(Has(Log, "Nothing to be done")) << Log;
  EXPECT_TRUE(Exists(R() + "/f0.txt"));
}

}  // namespace
