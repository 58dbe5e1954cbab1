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
};
// The mounts in table order; empty when the table cannot be read.
std::vector<TMountRecord> ReadMountTable();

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
