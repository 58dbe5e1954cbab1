// Starting programs through an argument vector (posix_spawn, never a shell),
// the calling thread's system identifier and the heap figure of the process.
// Paths and arguments are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Starts the program Argv[0] with Argv as its argument vector; a name without
// "/" is looked up in PATH. No shell sees the arguments, so blanks, quotes and
// "$" in them reach the program as they stand. The child inherits the
// environment, starts with an empty signal mask and default signal actions
// (SIGPIPE included, which this process ignores), and is reaped by a
// background thread, so it never stays a zombie; its exit status is not kept.
// Returns 0 with *Pid set (when given), or the errno of the start (ENOENT: no
// such program, EACCES: not executable); an empty Argv answers EINVAL.
[[nodiscard]] int SpawnDetached(const std::vector<std::string>& Argv, int* Pid = nullptr);

// True when Path (links followed) is a regular file the caller may execute.
bool IsExecutableFile(const std::string& Path);

// The calling thread's identifier (gettid): unique among the running threads
// of every process, stable for the thread's life.
int32_t CurrentThreadId();

// Bytes the process has allocated from the heap and not freed (malloc's
// in-use count); 0 when the allocator gives no figure.
int64_t HeapBytesInUse();
