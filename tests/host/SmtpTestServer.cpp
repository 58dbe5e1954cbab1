// The aiosmtpd loopback server of the e-mail tests (see SmtpTestServer.h).
#include "tests/host/SmtpTestServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "remote/net/synacode.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace smtptest {

using namespace std::chrono_literals;

namespace {

// The whole file, "" when it does not exist (yet).
std::string Slurp(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

}  // namespace

std::vector<std::string> PasswordForms() {
  return {kPassword, EncodeBase64(kPassword),
          EncodeBase64(std::string(1, '\0') + kUser + std::string(1, '\0') + kPassword)};
}

SmtpServer::SmtpServer(Mode M, const std::string& Folder, const std::string& Cert, const std::string& Key)
    : folder_(Folder) {
  ::mkdir(Folder.c_str(), 0700);
  std::vector<std::string> Args = {"/usr/bin/python3", CORVELLE_SMTP_TEST_SERVER,
                                   M == Mode::Plain ? "plain" : M == Mode::StartTls ? "starttls" : "tls", Folder};
  if (M != Mode::Plain) {
    const nettest::TestCerts& C = nettest::Certs();
    Args.push_back(Cert.empty() ? C.ServerCert : Cert);
    Args.push_back(Key.empty() ? C.ServerKey : Key);
  }
  std::vector<std::string> Env;
  for (char** E = environ; *E; ++E)
    if (std::string(*E).rfind("SMTP_TEST_PASSWORD=", 0) != 0) Env.push_back(*E);
  Env.push_back("SMTP_TEST_PASSWORD=" + kPassword);
  std::vector<char*> ArgP, EnvP;
  for (std::string& S : Args) ArgP.push_back(S.data());
  ArgP.push_back(nullptr);
  for (std::string& S : Env) EnvP.push_back(S.data());
  EnvP.push_back(nullptr);
  const std::string LogFile = Folder + "/server.log";
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  const int Rc = ::posix_spawn(&pid_, Args[0].c_str(), &Actions, nullptr, ArgP.data(), EnvP.data());
  posix_spawn_file_actions_destroy(&Actions);
  if (Rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << Args[0];
    return;
  }
  for (int I = 0; I < 1500 && port_ == 0; ++I) {
    const std::string Text = Slurp(Folder + "/port");
    if (!Text.empty()) port_ = std::atoi(Text.c_str());
    if (port_ == 0) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  if (port_ == 0) ADD_FAILURE() << "the SMTP test server did not start: " << Slurp(LogFile);
}

SmtpServer::~SmtpServer() { Stop(); }

void SmtpServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int I = 0; I < 300; ++I) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::vector<std::string> SmtpServer::Messages() const {
  std::vector<std::string> Names;
  if (DIR* D = ::opendir(folder_.c_str())) {
    while (dirent* E = ::readdir(D)) {
      const std::string N = E->d_name;
      if (N.size() > 4 && N.rfind("msg", 0) == 0 && N.compare(N.size() - 4, 4, ".eml") == 0) Names.push_back(N);
    }
    ::closedir(D);
  }
  std::sort(Names.begin(), Names.end());
  std::vector<std::string> Out;
  for (const std::string& N : Names) Out.push_back(Slurp(folder_ + "/" + N));
  return Out;
}

std::string SmtpServer::Wire() const { return Slurp(folder_ + "/wire"); }

std::vector<std::string> SmtpServer::WaitForMessages(size_t Count, int Ms) const {
  for (int Waited = 0;; Waited += 20) {
    std::vector<std::string> M = Messages();
    if (M.size() >= Count || Waited >= Ms) return M;
    std::this_thread::sleep_for(20ms);
  }
}

std::string Header(const std::string& Message, const std::string& Name) {
  const std::string Head = Message.substr(0, Message.find("\r\n\r\n"));
  size_t P = 0;
  while (P < Head.size()) {
    size_t E = Head.find("\r\n", P);
    if (E == std::string::npos) E = Head.size();
    std::string Line = Head.substr(P, E - P);
    P = E + 2;
    if (Line.size() > Name.size() && Line.compare(0, Name.size() + 1, Name + ":") == 0) {
      std::string Value = Line.substr(Name.size() + 1);
      while (P < Head.size() && (Head[P] == ' ' || Head[P] == '\t')) {
        E = Head.find("\r\n", P);
        if (E == std::string::npos) E = Head.size();
        Value += Head.substr(P, E - P);
        P = E + 2;
      }
      const size_t First = Value.find_first_not_of(' ');
      return First == std::string::npos ? std::string() : Value.substr(First);
    }
  }
  return {};
}

std::string DecodedBody(const std::string& Message) {
  const size_t Qp = Message.find("Content-Transfer-Encoding: quoted-printable\r\n\r\n");
  if (Qp == std::string::npos) return Message;
  size_t Start = Qp + std::string("Content-Transfer-Encoding: quoted-printable\r\n\r\n").size();
  size_t End = Message.find("\r\n--=_Corvelle_", Start);
  const std::string Part = Message.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
  std::string Out;
  for (size_t I = 0; I < Part.size(); ++I) {
    if (Part[I] != '=') {
      Out += Part[I];
    } else if (I + 2 < Part.size() && Part[I + 1] == '\r' && Part[I + 2] == '\n') {
      I += 2;
    } else if (I + 2 < Part.size()) {
      Out += static_cast<char>(std::stoi(Part.substr(I + 1, 2), nullptr, 16));
      I += 2;
    }
  }
  return Out;
}

}  // namespace smtptest
