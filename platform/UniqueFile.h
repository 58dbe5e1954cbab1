// New files under a unique name in a given folder (mkstemps), and the check
// that an open file is a plain file of the calling user.
#pragma once

#include <string>

#include "platform/PosixFile.h"

// Creates a new file "<Folder>/<Prefix>XXXXXX<Suffix>" (mode 0600, never an
// existing name, never through a link). 0 with Out open and Path set to its
// name, or errno.
int CreateUniqueFile(const std::string& Folder, const std::string& Prefix, const std::string& Suffix,
                     PosixFd& Out, std::string& Path);
// Whether the open file Fd is a regular file of the calling user with no
// second name (false also when it cannot be examined).
bool IsOwnPlainFile(int Fd);
