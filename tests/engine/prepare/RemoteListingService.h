// The test remote listing service (remote_listing_service.py) as a child
// process answering listing requests in one folder until the object goes.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace listingservice {

class Service {
 public:
  Service(const std::string& Folder, const std::vector<std::string>& Extra) {
    // The system's interpreter itself: a wrapper script would outlive the
    // signal that stops the service.
    std::vector<std::string> Args = {"/usr/bin/python3", CORVELLE_REMOTE_LISTING_SERVICE, "--folder", Folder};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, "/usr/bin/python3", nullptr, nullptr, Argv.data(), environ), 0);
  }
  ~Service() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int Status = 0;
      ::waitpid(pid_, &Status, 0);
    }
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace listingservice
