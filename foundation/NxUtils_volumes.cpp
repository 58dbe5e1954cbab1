// Volumes by name over the mount table and the label links, read through
// platform/PosixFile and PosixFs.
#include "foundation/NxUtils_volumes.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "foundation/NxUtils_winapi.h"  // WideUpperCase
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"

namespace {

// Answers questions about volumes by parsing the mount table, the fstab file and the folder of
// label links: which volume a path belongs to, whether it is mounted, its file system, and where a
// named volume sits. Each query reads its sources again, so answers follow mounts and unmounts and
// nothing has to be refreshed. The shared state is the set of source paths; they are copied out
// under the mutex, which is released before any file is read. An unreadable table comes back as an
// empty list, which the callers treat as "not known".
std::mutex gSourcesMutex;  // guards the two paths below
// An empty text in any of these means the built-in path below is used, so setting an empty path
// restores the default.
std::string gMountInfoFile;
std::string gLabelFolder;
std::string gFstabFile;

constexpr const char* kMountInfoFile = "/proc/self/mountinfo";
constexpr const char* kLabelFolder = "/dev/disk/by-label";
constexpr const char* kFstabFile = "/etc/fstab";

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// "\040" (mountinfo) and "\x20" (label links) back to their characters.
std::string Unescape(const std::string& Field) {
  std::string Out;
  for (size_t I = 0; I < Field.size(); ++I) {
    // Both escapes are four characters long, so three must follow the backslash; a shorter rest is
    // copied as it stands.
    if (Field[I] == '\\' && I + 3 < Field.size()) {
      const char A = Field[I + 1], B = Field[I + 2], C = Field[I + 3];
      // The first digit ends at 3 so that the value fits a byte: "\377" is 255. "\040" gives 0 *
      // 64 + 4 * 8 + 0 = 32, a blank.
      if (A >= '0' && A <= '3' && B >= '0' && B <= '7' && C >= '0' && C <= '7') {
        Out += static_cast<char>((A - '0') * 64 + (B - '0') * 8 + (C - '0'));
        I += 3;
        continue;
      }
      if (A == 'x' && HexDigit(B) >= 0 && HexDigit(C) >= 0) {
        Out += static_cast<char>(HexDigit(B) * 16 + HexDigit(C));
        I += 3;
        continue;
      }
    }
    Out += Field[I];
  }
  return Out;
}

std::vector<std::string> SplitBlanks(const std::string& Line) {
  std::vector<std::string> Fields;
  size_t P = 0;
  while (P < Line.size()) {
    const size_t Blank = Line.find(' ', P);
    const size_t End = Blank == std::string::npos ? Line.size() : Blank;
    // Runs of blanks give no empty fields. Split before calling Unescape, as a blank inside a
    // mount point is still "\040" at this stage and must not cut the field.
    if (End > P) Fields.push_back(Line.substr(P, End - P));
    P = End + 1;
  }
  return Fields;
}

std::vector<TMountRecord> ReadMountTableFrom(const std::string& File) {
  std::vector<TMountRecord> Mounts;
  std::string Table;
  if (ReadWholeFile(File, Table) != 0) return Mounts;
  size_t Start = 0;
  while (Start < Table.size()) {
    size_t End = Table.find('\n', Start);
    if (End == std::string::npos) End = Table.size();
    const std::vector<std::string> F = SplitBlanks(Table.substr(Start, End - Start));
    Start = End + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    if (F.size() < 5) continue;
    TMountRecord M;
    M.Id = std::atoll(F[0].c_str());
    M.MountPoint = Unescape(F[4]);
    // The number of optional fields varies, so the "-" has to be searched for. With "rw shared:5 -
    // vfat /dev/sdb1 rw,uid=1000" from field 5 on, "-" is field 7, the type field 8 and the source
    // field 9. Without a "-" the record is still kept, with its id and mount point only.
    for (size_t I = 5; I + 2 < F.size(); ++I) {
      if (F[I] == "-") {
        M.FsType = F[I + 1];
        M.Source = Unescape(F[I + 2]);
        M.Options = F[5];
        // Mount options and super-options are joined into one list because PermissionsIgnored has
        // to find "uid=" and "gid=" in either.
        if (I + 3 < F.size()) M.Options += "," + F[I + 3];
        break;
      }
    }
    Mounts.push_back(std::move(M));
  }
  return Mounts;
}

// Target describes the device behind the link and not the link, so that LabelOf can compare it
// with a mounted device.
struct TLabel {
  WideString Name;  // upper-cased
  PosixStat Target;
};

// The labels of the label folder with the item each link leads to.
std::vector<TLabel> ReadLabels(const std::string& Folder) {
  std::vector<TLabel> Labels;
  PosixDirReader Reader;
  // Without the label folder the list is empty, and FindVolumePathByName goes by the names of the
  // mount points.
  if (Reader.Open(Folder) != 0) return Labels;
  std::string Name;
  while (Reader.Next(Name) == 0) {
    TLabel L;
    if (StatPath(Folder + "/" + Name, true, L.Target) != 0) continue;
    L.Name = WideUpperCase(Utf8ToWide(Unescape(Name)));
    Labels.push_back(std::move(L));
  }
  return Labels;
}

// Device and inode together identify an item, so two different paths to the same device node match
// where comparing texts would fail.
bool SameItem(const PosixStat& A, const PosixStat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// The label of the device Source when the label folder names it.
const TLabel* LabelOf(const std::string& Source, const std::vector<TLabel>& Labels) {
  // Sources such as "tmpfs" are no paths and have no label. The returned pointer leads into Labels
  // and is valid only while that vector lives unchanged.
  if (Labels.empty() || Source.empty() || Source[0] != '/') return nullptr;
  PosixStat Device;
  if (StatPath(Source, true, Device) != 0) return nullptr;
  for (const TLabel& L : Labels)
    if (SameItem(L.Target, Device)) return &L;
  return nullptr;
}

std::string MountInfoFile() {
  std::lock_guard<std::mutex> Lock(gSourcesMutex);
  // Returns a copy made under the lock, so a later SetVolumeTableSources cannot change the text
  // while the caller uses it.
  return gMountInfoFile.empty() ? kMountInfoFile : gMountInfoFile;
}

std::string LabelFolder() {
  std::lock_guard<std::mutex> Lock(gSourcesMutex);
  return gLabelFolder.empty() ? kLabelFolder : gLabelFolder;
}

std::string FstabFile() {
  std::lock_guard<std::mutex> Lock(gSourcesMutex);
  return gFstabFile.empty() ? kFstabFile : gFstabFile;
}

// "/a/b" lies at or below Folder ("/a").
bool AtOrBelow(const std::string& Path, const std::string& Folder) {
  if (Folder.empty() || Path.compare(0, Folder.size(), Folder) != 0) return false;
  // The character after the prefix decides: "/ab" starts with "/a" but does not lie below it. "/"
  // needs its own test, because the separator is already part of the prefix.
  return Path.size() == Folder.size() || Path[Folder.size()] == '/' || Folder == "/";
}

// Prefix + the next Count components of Path after it ("" when Path has
// fewer or one of them is empty).
std::string TakeComponents(const std::string& Path, const std::string& Prefix, int Count) {
  if (Path.compare(0, Prefix.size(), Prefix) != 0) return std::string();
  size_t P = Prefix.size();
  for (int I = 0; I < Count; ++I) {
    const size_t Slash = Path.find('/', P);
    const size_t End = Slash == std::string::npos ? Path.size() : Slash;
    // An empty component means there is no volume name: "/media/joe/" with Count 2 gives an empty
    // text, while "/media/joe/USB/x" gives "/media/joe/USB".
    if (End == P) return std::string();
    P = End + 1;
    if (Slash == std::string::npos && I + 1 < Count) return std::string();
  }
  return Path.substr(0, std::min(P - 1, Path.size()));
}

}  // namespace

std::vector<std::string> ReadFstabMountPoints() {
  std::vector<std::string> Points;
  std::string Table;
  if (ReadWholeFile(FstabFile(), Table) != 0) return Points;
  size_t Start = 0;
  while (Start < Table.size()) {
    size_t End = Table.find('\n', Start);
    if (End == std::string::npos) End = Table.size();
    std::string Line = Table.substr(Start, End - Start);
    Start = End + 1;
    // SplitBlanks knows only the blank, and fstab fields may be separated by tabs.
    for (char& C : Line)
      if (C == '\t') C = ' ';
    const size_t Hash = Line.find('#');
    if (Hash != std::string::npos) Line.erase(Hash);
    const std::vector<std::string> F = SplitBlanks(Line);
    if (F.size() < 2) continue;
    std::string Point = Unescape(F[1]);
    while (Point.size() > 1 && Point.back() == '/') Point.pop_back();
    // Swap entries name no folder and are skipped. "/" is left out because every absolute path
    // lies below it, which would make each of them a volume path in VolumeRootOf.
    if (Point.empty() || Point[0] != '/' || Point == "/") continue;
    Points.push_back(std::move(Point));
  }
  return Points;
}

void SetFstabSource(const std::string& File) {
  std::lock_guard<std::mutex> Lock(gSourcesMutex);
  gFstabFile = File;
}

// Goes by the text of Path and the fstab file alone, so it gives a root whether or not the volume
// is mounted; UnmountedVolumeOf relies on that.
std::string VolumeRootOf(const std::string& Path) {
  if (Path.empty() || Path[0] != '/') return std::string();
  std::string Root = TakeComponents(Path, "/Volumes/", 1);
  if (Root.empty()) Root = TakeComponents(Path, "/media/", 2);
  if (Root.empty()) Root = TakeComponents(Path, "/run/media/", 2);
  // The longest match wins, so an fstab folder "/media/joe/USB/data" takes precedence over
  // "/media/joe/USB" for paths below it, and a shorter one does not replace a root already found.
  for (const std::string& Point : ReadFstabMountPoints())
    if (AtOrBelow(Path, Point) && Point.size() > Root.size()) Root = Point;
  return Root;
}

std::string UnmountedVolumeOf(const std::string& Path) {
  const std::string Root = VolumeRootOf(Path);
  if (Root.empty()) return Root;
  const std::vector<TMountRecord> Mounts = ReadMountTable();
  // An empty table means it could not be read. Reporting the volume as unmounted would then be a
  // guess, so the answer is empty, as for a mounted one.
  if (Mounts.empty()) return std::string();
  for (const TMountRecord& M : Mounts)
    if (M.MountPoint == Root) return std::string();
  return Root;
}

std::vector<TMountRecord> ReadMountTable() { return ReadMountTableFrom(MountInfoFile()); }

std::string FileSystemTypeOf(const std::string& Path) {
  PosixStat St;
  const bool Known = StatPath(Path, true, St) == 0;
  const TMountRecord* Best = nullptr;
  const std::vector<TMountRecord> Mounts = ReadMountTable();
  for (const TMountRecord& M : Mounts) {
    // The mount id given by the file system is preferred, as it also holds for paths that reach
    // another mount through a link. Comparing path texts is the fallback when the path cannot be
    // examined or has no id.
    if (Known && St.st_mnt_id != 0) {
      if (static_cast<uint64_t>(M.Id) == St.st_mnt_id) Best = &M;
      continue;
    }
    const std::string& P = M.MountPoint;
    const bool Under = P == "/" || (Path.compare(0, P.size(), P) == 0 && (Path.size() == P.size() || Path[P.size()] == '/'));
    // Best points into Mounts, so the vector must outlive it. With ">=" the later of two mounts on
    // the same folder is chosen, the one that is visible.
    if (Under && (Best == nullptr || P.size() >= Best->MountPoint.size())) Best = &M;
  }
  return Best ? Best->FsType : std::string();
}

void SetVolumeTableSources(const std::string& MountInfoFile, const std::string& LabelFolder) {
  std::lock_guard<std::mutex> Lock(gSourcesMutex);
  gMountInfoFile = MountInfoFile;
  gLabelFolder = LabelFolder;
}

WideString FindVolumePathByName(const WideString& VolumeName) {
  if (VolumeName.empty()) return WideString();
  const WideString Wanted = WideUpperCase(VolumeName);
  const std::vector<TLabel> Labels = ReadLabels(LabelFolder());
  for (const TMountRecord& M : ReadMountTable()) {
    WideString Name;
    // A label takes the place of the folder name: a labelled volume is not found under the last
    // part of its mount point. Without a label "/media/joe/USB" is called "USB", and "/" has no
    // name.
    if (const TLabel* L = LabelOf(M.Source, Labels)) {
      Name = L->Name;
    } else if (M.MountPoint != "/") {
      Name = WideUpperCase(Utf8ToWide(M.MountPoint.substr(M.MountPoint.rfind('/') + 1)));
    }
    if (!Name.empty() && Name == Wanted) return Utf8ToWide(M.MountPoint);
  }
  return WideString();
}

// Path is overwritten in any case and becomes empty when no volume has the name.
void FindVolumeMountPath(WideString& Path, const WideString& VolumeName) { Path = FindVolumePathByName(VolumeName); }

bool FindMountOf(const std::string& Path, TMountRecord& Mount) {
  const std::vector<TMountRecord> Mounts = ReadMountTable();
  if (Mounts.empty()) return false;
  bool Found = false;
  for (const TMountRecord& M : Mounts) {
    // A later mount on the same folder hides the earlier one.
    if (!AtOrBelow(Path, M.MountPoint) && M.MountPoint != "/") continue;
    // Found is tested first so that whatever the caller left in Mount is not compared. Mount stays
    // untouched when the result is false.
    if (!Found || M.MountPoint.size() >= Mount.MountPoint.size()) {
      Mount = M;
      Found = true;
    }
  }
  return Found;
}

namespace {

bool PermissionsIgnored(const TMountRecord& M) {
  static const char* const kNoOwners[] = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk"};
  for (const char* Type : kNoOwners)
    if (M.FsType == Type) return true;
  // The added commas let the search match at the start of an option only: "uid=1000" is found even
  // as the first entry, while "fsuid=1000" is not.
  const std::string Options = "," + M.Options + ",";
  return Options.find(",uid=") != std::string::npos || Options.find(",gid=") != std::string::npos;
}

}  // namespace

std::string GetVolumePermissionsState(const std::string& Path) {
  TMountRecord M;
  // When no mount is found the text says "enabled" and names the path asked for instead of a mount
  // point.
  if (!FindMountOf(Path, M)) return "Permissions on '" + Path + "' are enabled.";
  return "Permissions on '" + M.MountPoint + "' are " + (PermissionsIgnored(M) ? "disabled." : "enabled.");
}

std::string EnableVolumePermissions(const std::string& Path) {
  const std::string State = GetVolumePermissionsState(Path);
  // The wording made by GetVolumePermissionsState is the signal here, so "are disabled" must stay
  // the same in both places. The call changes nothing on the volume and only adds an explanation.
  if (State.find("are disabled") == std::string::npos) return State;
  return State + " The volume's file system is mounted without owners; it is left as it is.";
}
