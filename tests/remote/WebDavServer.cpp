// Apache as a child process; ready once its own process listens on its port.
#include "tests/remote/WebDavServer.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/remote/LoopbackPorts.h"
#include "tests/support/TestSupport.h"

namespace ftptest {

namespace {

// Both programs are named by absolute path, so PATH plays no part; the constructor checks that
// they can be executed before it does anything else.
constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kHtpasswd = "/usr/bin/htpasswd";

// Runs Argv to its end; true on exit status 0.
bool RunToEnd(const std::vector<std::string>& Argv, const std::string& Log) {
  Child C;
  if (!C.Start(Argv, Log)) return false;
  for (int I = 0; I < 3000 && C.Running(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return true;
}

// Ownership matters only when the tests run as root, because only then is Apache told to run as
// nobody. For an ordinary user, server and test share one account and nothing is changed.
void GiveToNobody(const std::string& Path) {
  if (::geteuid() != 0) return;
  const passwd* P = ::getpwnam("nobody");
  if (!P) return;
  const std::string Command = "chown -R nobody '" + Path + "'";
  if (std::system(Command.c_str()) != 0) ADD_FAILURE() << "cannot give " << Path << " to nobody";
}

}  // namespace

// Problems are reported as test failures and the constructor then returns early, so a test has to
// check Ok() before it uses the server. A certificate in the options is what turns on https.
ApacheDav::ApacheDav(const std::string& Folder, const DavOptions& O)
    : LoopbackFtpServer(Folder + "/root"), folder_(Folder), tls_(!O.Cert.empty()) {
  if (::access(kApache, X_OK) != 0 || ::access(kHtpasswd, X_OK) != 0) {
    ADD_FAILURE() << "Apache is missing: run scripts/setup (Debian packages apache2, apache2-utils)";
    return;
  }
  ::mkdir(root_.c_str(), 0777);
  ::mkdir((Folder + "/lock").c_str(), 0777);
  const std::string Passwords = Folder + "/htpasswd";
  ::unlink(Passwords.c_str());
  // The outcome is judged by the file itself: any older one was removed just before, so a readable
  // file must come from this run.
  RunToEnd({kHtpasswd, "-b", "-c", Passwords, O.User, O.Password}, Folder + "/htpasswd.log");
  if (::access(Passwords.c_str(), R_OK) != 0) {
    ADD_FAILURE() << "htpasswd failed: " << Slurp(Folder + "/htpasswd.log");
    return;
  }
  ::chmod(Passwords.c_str(), 0644);
  // Besides the served files, the lock folder must be writable for the server's user, because
  // mod_dav_lock keeps its database there.
  GiveToNobody(root_);
  GiveToNobody(Folder + "/lock");
  const std::string Log = Folder + "/apache.log";
  // A port another process holds makes Apache end ("could not bind to
  // address 127.0.0.1:…").
  port_ = StartOnChosenPort(child_, [&](Child& Server, int Port) {
    // The configuration is built inside the callback because it contains the port, which is known
    // only when the callback is called.
    std::string Config =
        "ServerRoot /usr/lib/apache2\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(Port) +
        "\nPidFile " + Folder + "/httpd.pid\nDefaultRuntimeDir " + Folder + "\nMutex file:" + Folder +
        " default\nErrorLog " + Folder + "/error.log\nLogLevel warn\nCustomLog " + Folder +
        "/access.log \"%m %U %>s\"\n"
        "LoadModule mpm_event_module modules/mod_mpm_event.so\n"
        "LoadModule authn_core_module modules/mod_authn_core.so\n"
        "LoadModule authn_file_module modules/mod_authn_file.so\n"
        "LoadModule auth_basic_module modules/mod_auth_basic.so\n"
        "LoadModule authz_core_module modules/mod_authz_core.so\n"
        "LoadModule authz_user_module modules/mod_authz_user.so\n"
        "LoadModule dav_module modules/mod_dav.so\n"
        "LoadModule dav_fs_module modules/mod_dav_fs.so\n"
        "LoadModule dav_lock_module modules/mod_dav_lock.so\n"
        "DAVLockDB " + Folder + "/lock/DAVLock\n"
        "DocumentRoot " + root_ + "\n";
    // Only a server started by root can change its user, so these lines are left out for an
    // ordinary user.
    if (::geteuid() == 0) Config += "User nobody\nGroup nogroup\n";
    if (tls_)
      Config += "LoadModule ssl_module modules/mod_ssl.so\nSSLEngine on\nSSLCertificateFile " + O.Cert +
                "\nSSLCertificateKeyFile " + O.Key + "\n";
    Config += "<Directory " + root_ + ">\n  Dav On\n  AuthType Basic\n  AuthName \"dav\"\n  AuthUserFile " +
              Passwords + "\n";
    // A refused PUT: every other method for the user, PUT for nobody.
    Config += O.RefusePut ? "  <LimitExcept PUT>\n    Require valid-user\n  </LimitExcept>\n"
                            "  <Limit PUT>\n    Require all denied\n  </Limit>\n"
                          : "  Require valid-user\n";
    // A limit of 0 writes no line at all and leaves Apache's own default in force.
    if (O.BodyLimit > 0) Config += "  LimitRequestBody " + std::to_string(O.BodyLimit) + "\n";
    // The text is the tests' own (letters, digits and dashes).
    if (!O.RefuseMoveOf.empty())
      Config += "  <If \"%{REQUEST_METHOD} == 'MOVE' && %{REQUEST_URI} =~ /" + O.RefuseMoveOf +
                "/\">\n    Require all denied\n  </If>\n";
    Config += "</Directory>\n";
    // The file must be complete before the start below, since Apache reads it while starting up.
    testsupport::WriteFile(Folder + "/httpd.conf", Config);
    // With -DFOREGROUND Apache does not detach, so the child started here stays the server process
    // and can be watched and ended through its handle.
    return Server.Start({kApache, "-DFOREGROUND", "-f", Folder + "/httpd.conf"}, Log);
  });
  // A port above 0 means that the server is up. Otherwise both logs go into the failure text,
  // because early errors may appear before Apache has opened its error log.
  if (port_ > 0) return;
  ADD_FAILURE() << "cannot start Apache (Debian package apache2): " << Slurp(Log) << ErrorLog();
}

// Only the served tree needs this again; the lock folder was given away in the constructor and
// tests put no files there.
void ApacheDav::HandOver() const { GiveToNobody(root_); }

std::string ApacheDav::ErrorLog() const { return Slurp(folder_ + "/error.log"); }
std::string ApacheDav::AccessLog() const { return Slurp(folder_ + "/access.log"); }

std::string ApacheDav::Origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace ftptest
