// Running an external tool to its end: started by fork and exec with an
// argument vector (never a shell) in a process group of its own, its output
// read from a pipe (or from a pseudo-terminal when it may ask questions) and
// handed to a callback that may answer, and the whole group stopped when the
// time runs out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TToolProcessResult {
  int StartError = 0;      // errno of the start; 0 when it started
  bool Ended = false;      // the tool ended by itself
  bool TimedOut = false;   // the time ran out, or KeepWaiting said stop
  int ExitStatus = -1;     // exit status, 128 + signal; -1 when not ended
};

struct TToolProcessOptions {
  // "NAME=value" each, added to the inherited environment (a variable of
  // the same name is replaced). Never set in this process.
  std::vector<std::string> Variables;
  int TimeoutMs = 0;  // 0 or less: no limit
  // A pseudo-terminal instead of a pipe, as the tool's controlling terminal
  // and standard input: answers of OnOutput are typed into it. Without it,
  // standard input is /dev/null.
  bool UsePty = false;
  // A piece of output as it comes; what it returns is typed to the tool.
  std::function<std::string(const std::string&)> OnOutput;
  // Asked between reads; false stops the tool as a time-out does.
  std::function<bool()> KeepWaiting;
  // Between SIGTERM and SIGKILL to the tool's process group.
  int KillGraceMs = 10000;
  int PollMs = 25;
  // Called once the tool has started, with its process id (valid until the
  // call returns), before the first KeepWaiting.
  std::function<void(int)> OnStarted;
};

// The bytes process Pid has read so far from files, pipes and sockets
// (/proc/PID/io's rchar): a tool's input moving. -1 when it cannot be read.
int64_t ToolBytesRead(int Pid);

// Runs Argv (Argv[0] a path, or a name looked up in PATH) and waits for it.
// A tool stopped for its time sees SIGTERM, then SIGKILL after KillGraceMs,
// sent to its whole process group; when the tool ends by itself, what it
// left running in its group is killed too. No process of the group outlives
// the call; the tool itself gets SIGTERM when this process dies (kill -9
// included) while it runs.
TToolProcessResult RunToolProcess(const std::vector<std::string>& Argv, const TToolProcessOptions& Options);
