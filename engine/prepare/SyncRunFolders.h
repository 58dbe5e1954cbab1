// The local folders a run holds by descriptor for its life (a side's base, a
// folder for deleted files): while held, every local call below one stays
// below it and never passes a link (platform/BaseFolders.h).
#pragma once

#include <functional>
#include <string>

#include "platform/WideString.h"

class tSyncProfileBase;

// Holds Folder (an absolute local folder path) for the run Run (the run
// object's address names it). A folder that is itself a link is followed
// once, here, and Note then says so for the run log (else Note is "").
// False when it cannot be held (missing, not a folder, "/"): its items are
// then reached by their paths. Any thread.
bool HoldRunFolder(const void* Run, const std::string& Folder, std::string& Note);
// HoldRunFolder that settles the folder first. A link on the way to Folder
// (Folder itself included) is followed only where neither it nor the
// folder holding it can be changed by a user other than this one and root
// (UntrustedLinkOnTheWay): otherwise nothing is held and Refusal is the
// run's line naming the link and its owner (Refusal is "" otherwise).
// Held is the canonical path of the folder held (platform/BaseFolders.h),
// from which the run builds every path below it and its messages. False
// when refused or when it cannot be held (missing, not a folder, "/").
bool HoldRunFolder(const void* Run, const std::string& Folder, std::string& Note, std::string& Held,
                   std::string& Refusal);
// Lets every folder of Run go (nothing when it holds none).
void ReleaseRunFolders(const void* Run);

// Two local bases where one lies strictly below the other (an Exact Mirror
// would then list, copy into or delete the inner base as items of the
// outer side). The bases are compared as the folders they are (SettledPath:
// links, "..", "//" and trailing slashes lead to one and the same folder),
// and the text names both as written, with the folder each leads to where
// that differs. LeftsOut(Rel, InnerIsRight) tells whether the outer side's
// listing leaves the inner base out entirely (Rel: its path below the outer
// base, beginning with "/"). The refusal's text naming both paths, or ""
// when the bases lie apart or the inner one is left out.
std::string NestedBasesProblem(const std::string& LeftBase, const std::string& RightBase,
                               const std::function<bool(const std::string& Rel, bool InnerIsRight)>& LeftOut);
// NestedBasesProblem for a profile's two local bases, with the profile's
// masks (prepared here when it has none yet) deciding what its listing
// leaves out; a base below a file on the way can be no folder and counts as
// left out. "" for a remote side.
std::string NestedBasesProblemOf(tSyncProfileBase& Profile, const WideString& LeftBase, const WideString& RightBase);
