// An rsync daemon for tests: rsync --daemon --no-detach on 127.0.0.1 at a
// port of its own, module "mod" with one user (by default "u" with the
// password "pw") in a 0600 secrets file, no chroot.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/remote/FtpServers.h"
#include "tests/support/TestSupport.h"

namespace ftptest {

// The module lies in Folder + "/mod". With Unprivileged, the module is
// served as user and group 65534 when the test runs as root, so that a
// folder without permissions is unreadable to it as it is to an ordinary
// user's daemon (the folders above the module must then let that user in).
class RsyncDaemon {
 public:
  explicit RsyncDaemon(const std::string& Folder, bool Unprivileged = false)
      : RsyncDaemon(Folder, "u", "pw", Unprivileged) {}
  // The password may hold any byte but a line break.
  RsyncDaemon(const std::string& Folder, const std::string& User, const std::string& Password,
              bool Unprivileged = false)
      : module_(Folder + "/mod") {
    ::mkdir(module_.c_str(), 0755);
    const std::string Secrets = Folder + "/rsyncd.secrets";
    testsupport::WriteFile(Secrets, User + ":" + Password + "\n");
    ::chmod(Secrets.c_str(), 0600);
    std::string Ids;
    // As root the daemon would become "nobody"; it stays the test's user.
    if (::geteuid() == 0) Ids = "uid = 0\ngid = 0\n";
    // The module's own ids stand after its name.
    const std::string ModuleIds = Unprivileged && ::geteuid() == 0 ? "uid = 65534\ngid = 65534\n" : "";
    testsupport::WriteFile(Folder + "/rsyncd.conf", "pid file = " + Folder + "/rsyncd.pid\nuse chroot = no\n" + Ids +
                                                        "[mod]\npath = " + module_ + "\nread only = no\nauth users = " +
                                                        User + "\n" + ModuleIds + "secrets file = " + Secrets + "\n");
    // A port another process holds makes the daemon end ("unable to bind
    // any inbound sockets").
    port_ = StartOnChosenPort(child_, [&](Child& Server, int Port) {
      // The pid file of a try that failed would make the next one fail.
      ::unlink((Folder + "/rsyncd.pid").c_str());
      return Server.Start({"/usr/bin/rsync", "--daemon", "--no-detach", "--config=" + Folder + "/rsyncd.conf",
                           "--address=127.0.0.1", "--port=" + std::to_string(Port)},
                          Folder + "/rsyncd.log");
    });
    if (port_ == 0)
      ADD_FAILURE() << "cannot start the rsync daemon (Debian package rsync): " << Slurp(Folder + "/rsyncd.log");
  }
  int Port() const { return port_; }
  const std::string& Module() const { return module_; }

 private:
  Child child_;
  std::string module_;
  int port_ = 0;
};

}  // namespace ftptest
