// The local folders a run holds by descriptor for its life (a side's base, a
// folder for deleted files): while held, every local call below one stays
// below it and never passes a link (platform/BaseFolders.h).
#pragma once

#include <string>

// Holds Folder (an absolute local folder path) for the run Run (the run
// object's address names it). A folder that is itself a link is followed
// once, here, and Note then says so for the run log (else Note is "").
// False when it cannot be held (missing, not a folder, "/"): its items are
// then reached by their paths. Any thread.
bool HoldRunFolder(const void* Run, const std::string& Folder, std::string& Note);
// Lets every folder of Run go (nothing when it holds none).
void ReleaseRunFolders(const void* Run);
