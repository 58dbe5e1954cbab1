// File-system event streams over inotify: a stream watches folder trees and
// hands batches of changed folders to a callback on a chosen main loop, after
// a latency that gathers changes. Callers bind these calls at run time
// through LoadFSEventsAPI (foundation/TnTClasses.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/MainThread.h"

struct FsEventStream;
using FSEventStreamRef = FsEventStream*;
using FSEventStreamEventId = uint64_t;
using FSEventStreamEventFlags = uint32_t;

// Only events from the stream's start on are delivered.
inline constexpr FSEventStreamEventId kFSEventStreamEventIdSinceNow = 0xFFFFFFFFFFFFFFFFULL;
// The folder and everything below it must be scanned: events were lost (the
// kernel queue overflowed), the folder appeared with content already in it,
// or it cannot be watched (the watch limit is reached, it may not be read),
// so its changes will not be reported.
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagMustScanSubDirs = 0x00000001;
// Changes were or will be lost below the folder: the kernel queue
// overflowed, or the folder cannot be watched. Comes with MustScanSubDirs.
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagKernelDropped = 0x00000004;
// A watched base folder itself was removed or moved away.
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagRootChanged = 0x00000020;
// With kFSEventStreamCreateFlagFileEvents: what happened to the item named.
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemCreated = 0x00000100;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemRemoved = 0x00000200;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemInodeMetaMod = 0x00000400;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemRenamed = 0x00000800;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemModified = 0x00001000;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemIsFile = 0x00010000;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemIsDir = 0x00020000;

// Creation flag: events name the item that changed (a file, or a folder
// ending in "/", with the Item flags) instead of only its folder.
inline constexpr uint32_t kFSEventStreamCreateFlagFileEvents = 0x00000010;

// Info is handed back to the callback unchanged; nothing is retained or freed.
struct FSEventStreamContext {
  int64_t version = 0;
  void* info = nullptr;
};

// Called on the scheduled main loop with one batch: NumEvents folder paths
// (UTF-8, each ending in "/"), their flags and ids. Each path appears at
// most once per batch (its flags joined). With
// kFSEventStreamCreateFlagFileEvents the paths name the changed items: files
// without, folders with a trailing "/"; a folder to scan whole is still a
// folder path with MustScanSubDirs (and ItemCreated or ItemRenamed when it is
// a folder that has just appeared).
using FSEventStreamCallback = void (*)(FSEventStreamRef Stream, void* ClientInfo, size_t NumEvents,
                                       const char* const* EventPaths,
                                       const FSEventStreamEventFlags* EventFlags,
                                       const FSEventStreamEventId* EventIds);

// Creates a stream over PathsToWatch (folders, watched with all their
// subfolders; symbolic links below them are not followed). SinceWhen must be
// kFSEventStreamEventIdSinceNow (there is no event history). Latency: seconds
// between the first change of a batch and its delivery. Flags: 0 or
// kFSEventStreamCreateFlagFileEvents.
// Returns nullptr when Callback is nullptr, no path is given or SinceWhen is
// another value.
FSEventStreamRef FsEventStreamCreate(FSEventStreamCallback Callback, const FSEventStreamContext* Context,
                                     const std::vector<std::string>& PathsToWatch,
                                     FSEventStreamEventId SinceWhen, double Latency, uint32_t Flags);

// Batches go to RunLoop (not owned; it must outlive the schedule). A stream
// has at most one loop; scheduling again replaces it.
void FsEventStreamScheduleWithRunLoop(FSEventStreamRef Stream, IMainThread& RunLoop);
void FsEventStreamUnscheduleFromRunLoop(FSEventStreamRef Stream, IMainThread& RunLoop);

// Sets up the watches and starts delivering. False when the stream is not
// scheduled, was invalidated, or not one of its folders could be watched.
// Otherwise a folder that cannot be watched is reported in the first batch
// with kFSEventStreamEventFlagMustScanSubDirs (a missing base is left out).
// Starting a started stream returns true.
bool FsEventStreamStart(FSEventStreamRef Stream);
// Stops watching; batches not yet delivered are dropped. May be started again.
void FsEventStreamStop(FSEventStreamRef Stream);
// Unschedules the stream for good: it delivers nothing more and cannot start.
void FsEventStreamInvalidate(FSEventStreamRef Stream);
// Stops and frees the stream. nullptr is ignored.
void FsEventStreamRelease(FSEventStreamRef Stream);

// True when the system offers inotify.
bool FsEventsAvailable();
// Test seam: makes FsEventsAvailable report false (true again with false).
void FsEventsSimulateUnavailable(bool Unavailable);
// True once a folder of the stream could not be watched because the
// user's inotify watches are used up (it was reported for a scan).
bool FsEventStreamWatchLimitReached(FSEventStreamRef Stream);
// Test seam: each stream watches at most MaxWatches folders, as if the
// system's watches ran out there (0: no limit of its own).
void FsEventsSimulateWatchLimit(size_t MaxWatches);
// Test seam: the started stream's reader takes its kernel queue as
// overflowed, as if events had been lost.
void FsEventStreamSimulateOverflow(FSEventStreamRef Stream);
