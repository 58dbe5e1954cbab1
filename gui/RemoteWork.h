// Remote work started from the windows: it runs on a worker thread while the
// windows stay alive, and Cancel on the progress form ends its waits on the
// server. Also the recovery of a connection after a cancelled listing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class TFProgressForm;
class tNxFolderTraverse;

// Main thread. Runs Work on a worker thread while this thread keeps the
// windows alive and carries out what the worker hands it (a message, a
// credentials prompt). Cancel on Progress sets *Cancel (when both are
// given), and the worker's waits on the server end with it (its socket
// cancel scope). A failure of Work comes back as its text in Failure. True
// when the work was not cancelled.
bool RunAway(const std::function<void()>& Work, TFProgressForm* Progress, std::atomic<int32_t>* Cancel,
             std::string& Failure);

// The cancel request of the profile that the remote traverser under T's
// wrappers belongs to; nullptr for a local traverser or one without profile.
std::atomic<int32_t>* TraverserCancelFlag(tNxFolderTraverse& T);

// Main thread, after a listing through T was cancelled: the connection may be
// anywhere in a reply. Clears the progress form's and the profile's cancel
// requests, then drops the connection and lets the back-end connect again
// with a time-out of 20 s (away from the windows, a new Cancel ends it),
// and clears both again,
// so that the next listing runs normally. A failing recovery is left to that
// listing to report.
void RecoverAfterCancelledListing(tNxFolderTraverse& T, TFProgressForm* Progress);
