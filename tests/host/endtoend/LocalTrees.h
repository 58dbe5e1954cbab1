// Fixture trees for whole local runs and their manifests: every item's type,
// size, mode, nanosecond time, extended attributes (ACLs included), hard-link
// group and content digest, so two trees compare line by line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace localtrees {

// One item of a manifest. Times are in nanoseconds; those of folders and
// FIFOs at the 100 ns of the program's file times; a link's time is 0 (the
// program recreates a link's text, owner and attributes, not its time).
// The creation-date attribute the program adds to copies is left out.
// Content is the SHA-256 of a file's bytes or of a
// link's target; LinkGroup names the first path (in order) sharing the inode
// of a file with more than one link, "" otherwise.
struct Item {
  char Type = '?';  // f file, d folder, l symbolic link, p FIFO, ? other
  int64_t Size = 0;
  uint32_t Mode = 0;
  int64_t TimeNs = 0;
  std::string Attributes;  // "name=hex;..." sorted, ACLs included
  std::string Content;
  std::string LinkGroup;
};

struct ManifestOptions {
  // Folder times take part; off where only their contents matter.
  bool FolderTimes = true;
};

// Relative path → item, for everything below Root (Root itself excluded).
// Working names are listed like the rest; see IsWorkingName.
using Manifest = std::map<std::string, Item>;

// Reads Root; fails the test on an unreadable folder.
Manifest TakeManifest(const std::string& Root);
// One line per item: "path|type|size|mode|time|attributes|content|group".
std::vector<std::string> ManifestLines(const Manifest& M, const ManifestOptions& Options = {});
// SHA-256 of the lines, as hex.
std::string ManifestDigest(const Manifest& M, const ManifestOptions& Options = {});
// The lines of A and B that differ ("- " only in A, "+ " only in B), "" when
// equal: the failure text of a comparison.
std::string ManifestDiff(const Manifest& A, const Manifest& B, const ManifestOptions& Options = {});
// Success when A and B have the same lines, else a failure that shows
// ManifestDiff.
::testing::AssertionResult SameTrees(const Manifest& A, const Manifest& B, const ManifestOptions& Options = {});
// A without the named paths and without working names.
Manifest Without(const Manifest& M, const std::set<std::string>& Paths);

// The run's working names (".$$$", ".incomplete"): never final names.
bool IsWorkingName(const std::string& RelativePath);

std::string Sha256Hex(const std::string& Bytes);

// ---- Building trees
// A time with nanoseconds, Index seconds after a fixed day in the past.
int64_t FixtureTimeNs(int Index);
// Writes a file of Content with mode Mode and time TimeNs (folders on the
// way are made); fails the test on error.
void PutFile(const std::string& Path, const std::string& Content, int64_t TimeNs, uint32_t Mode = 0644);
// Content of Size bytes that differs for each Seed.
std::string Bytes(size_t Size, int Seed);
void SetTimeNs(const std::string& Path, int64_t TimeNs);
void MakeFolder(const std::string& Path);

// The left tree of the one-way and mirror runs (about 20 items): distinct
// sizes, UTF-8 and blank names, a symbolic link, two hard links, a FIFO, a
// file with user attributes, one with an ACL, an empty folder, folders with
// set times (set last).
void BuildSourceTree(const std::string& Left);
// A right tree for Exact Mirror: an earlier copy of the source tree with an
// older a.txt, a file the left lacks and folders with a file the left lacks.
void BuildMirrorExtras(const std::string& Right);

// The two-way edits after a first converged run, per side: new, changed,
// deleted, renamed and moved files, and "both.txt" changed on both sides
// (left's content "both changed on the left", right's "both changed on the
// right side"). Paths are those of BuildSourceTree. Without
// RightMoveAndConflict the right side's move and both.txt stay as they are.
void EditBothSides(const std::string& Left, const std::string& Right, bool RightMoveAndConflict = true);

}  // namespace localtrees
