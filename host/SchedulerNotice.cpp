// The scheduler notice.
#include "host/SchedulerNotice.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "platform/LockFolder.h"

std::string SchedulerSocketPath() {
  const std::string Folder = PrivateLockFolder();
  return Folder.empty() ? std::string() : Folder + "/Vespertask.main";
}

TSchedulerRecord SchedulerConfigRecord(uint8_t Command, const std::string& ConfigPath) {
  TSchedulerRecord R{};
  R[0] = Command;
  const size_t Length = std::min<size_t>(ConfigPath.size(), 255);
  R[kSchedulerConfigPathOffset] = static_cast<uint8_t>(Length);
  std::memcpy(R.data() + kSchedulerConfigPathOffset + 1, ConfigPath.data(), Length);
  return R;
}

bool SendSchedulerRecord(const TSchedulerRecord& Record, bool Wait) {
  const std::string Path = SchedulerSocketPath();
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  if (Path.empty() || Path.size() >= sizeof(Address.sun_path)) return false;
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  const int Fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (Fd < 0) return false;
  bool Sent = false;
  if (::connect(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) != 0) {
    if (TimerLogLevel.load() > 0)
      TimerLog(" No scheduler listening at " + Path + " (" + std::strerror(errno) + "): configuration notice not sent");
  } else {
    // A scheduler that does not take the record within the limit is given up.
    pollfd P{Fd, POLLOUT, 0};
    if (::poll(&P, 1, Wait ? 5000 : 500) == 1 && (P.revents & POLLOUT) != 0)
      Sent = ::send(Fd, Record.data(), Record.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
             static_cast<ssize_t>(Record.size());
  }
  ::close(Fd);
  return Sent;
}

void NotifySchedulerConfigChanged(bool Wait) {
  for (const std::string& Param : CommandLineParams())
    if (UpperCaseAscii(Param) == "/DUTP") return;
  TNxCustomINIFile* Store = ThreadSettingsStore != nullptr ? ThreadSettingsStore : MainSettingsStore.load();
  const std::string Path = Store != nullptr ? WideToUtf8(Store->FileName()) : std::string("**REGISTRY**");
  (void)SendSchedulerRecord(SchedulerConfigRecord(kSchedulerConfigChanged, Path), Wait);
}
