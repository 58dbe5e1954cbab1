// Finding a mounted volume by its name: the mount table comes from
// /proc/self/mountinfo, the names from the file-system labels under
// /dev/disk/by-label, else from the last component of the mount folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WideString.h"

// One mount of the mount table.
struct TMountRecord {
  int64_t Id = 0;          // the mount's id
  std::string MountPoint;  // unescaped
  std::string Source;      // the mounted device, or "tmpfs", "none", ...
  std::string FsType;      // "ext4", "vfat", "tmpfs", "nfs4", "fuse.sshfs", ...
  std::string Options;     // the mount's and the file system's options, comma-separated
};
// The mounts in table order; empty when the table cannot be read.
std::vector<TMountRecord> ReadMountTable();
// The file-system type of the mount that holds Path (the mount id of its
// status, else the deepest mount folder above it); "" when unknown.
std::string FileSystemTypeOf(const std::string& Path);

// The folder where the volume named VolumeName is mounted; "" when none is.
// A volume's name is its file-system label when it has one, else the last
// component of its mount folder (the root mount has no such name); names
// compare ignoring letter case. The first mount in the table's order wins.
// An unreadable mount table or label folder gives "" (or no labels); nothing
// is thrown. Any thread may call it.
WideString FindVolumePathByName(const WideString& VolumeName);
// The same, with the result in Path (the form the file layer calls).
void FindVolumeMountPath(WideString& Path, const WideString& VolumeName);

// Where the lookups read the mount table and the labels; empty texts restore
// "/proc/self/mountinfo" and "/dev/disk/by-label". For tests; any thread.
void SetVolumeTableSources(const std::string& MountInfoFile, const std::string& LabelFolder);

// ---- Volumes that a path needs mounted ----

// The mount folders that /etc/fstab names (the root, swap and "none" left
// out), unescaped, in file order; empty when the file cannot be read.
std::vector<std::string> ReadFstabMountPoints();
// Where ReadFstabMountPoints reads; empty restores "/etc/fstab". For tests.
void SetFstabSource(const std::string& FstabFile);
// The mount folder of the volume Path lies on: the deepest at or above Path
// of "/Volumes/<name>", "/media/<user>/<name>", "/run/media/<user>/<name>"
// and the mount folders of /etc/fstab (never "/"); "" when none applies.
// Text only besides reading fstab.
std::string VolumeRootOf(const std::string& Path);
// VolumeRootOf(Path) when that folder is not in the mount table (the volume
// is not mounted, so its empty mount folder must not stand for it); "" when
// Path needs no volume or its volume is mounted. An unreadable mount table
// counts as "mounted" (nothing is known to be missing).
std::string UnmountedVolumeOf(const std::string& Path);

// ---- Ownership and permissions of a volume ----

// The mount that holds Path: the deepest mount folder at or above it (text
// only; Path is taken as given). false when the table cannot be read.
bool FindMountOf(const std::string& Path, TMountRecord& Mount);
// Whether the volume of Path honours owners and permissions, as a sentence:
// "Permissions on '<mount folder>' are disabled." for vfat, exfat, ntfs and
// mounts with uid= or gid= options, "... are enabled." otherwise (also when
// the mount table cannot be read).
std::string GetVolumePermissionsState(const std::string& Path);
// Never changes a volume (that would need a new mount as root); answers
// what GetVolumePermissionsState answers, with a note when disabled.
std::string EnableVolumePermissions(const std::string& Path);
