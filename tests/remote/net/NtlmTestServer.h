// The Python server of ntlm_test_server.py on a free port: it admits a
// request only after an NTLMv2 exchange it checks itself, and serves it from
// its own store or, given an upstream, passes it there.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

namespace ntlmtest {

class NtlmServer {
 public:
  // Upstream: an http:// origin and its Basic login ("user:password"), or
  // empty for the server's own store.
  // Challenge: what the server answers the negotiate message with instead
  // of its own challenge (see ntlm_test_server.py), empty for its own.
  NtlmServer(const std::string& Folder, const std::string& User, const std::string& Domain,
             const std::string& Password, const std::string& Upstream = {}, const std::string& UpstreamLogin = {},
             const std::string& Challenge = {}) {
    log_ = Folder + "/ntlm-server.log";
    std::vector<std::string> Args = {"/usr/bin/python3", CORVELLE_NTLM_TEST_SERVER, User, Domain, Password};
    if (!Upstream.empty()) Args.insert(Args.end(), {Upstream, UpstreamLogin});
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    // The server says its port on its output once it listens.
    int Out[2];
    if (::pipe2(Out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
    posix_spawn_file_actions_addopen(&Actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string Forced = "NTLM_TEST_CHALLENGE=" + Challenge;
    char* NoEnv[] = {Challenge.empty() ? nullptr : Forced.data(), nullptr};
    if (::posix_spawn(&pid_, Argv[0], &Actions, nullptr, Argv.data(), NoEnv) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Out[1]);
    if (pid_ > 0) port_ = testsupport::ReadLineWithin(Out[0], std::chrono::seconds(15));
    ::close(Out[0]);
  }
  ~NtlmServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  NtlmServer(const NtlmServer&) = delete;
  NtlmServer& operator=(const NtlmServer&) = delete;
  std::string Origin() const { return "http://127.0.0.1:" + port_; }
  std::string Url(const std::string& Path) const { return Origin() + Path; }
  // What the server refused and served, one line each.
  std::string Log() const { return testsupport::ReadFile(log_); }
  bool Started() const { return !port_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string port_, log_;
};

}  // namespace ntlmtest
