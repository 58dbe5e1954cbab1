// The joined notification text inline or through a private file.
#include "scheduling/UserNotificationTransport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "platform/PosixFile.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "platform/LockFolder.h"
#include "scheduling/MultiCom.h"

namespace {

constexpr size_t kNameField = 255;
// 506 - 255 leaves 251 bytes for the text field.
constexpr size_t kTextField = kInlineNotificationBytes - kNameField;
constexpr const char* kSuffix = ".$$$";

// The path of a new file holding Joined; "" when it could not be made.
std::string WriteNotificationFile(const std::string& Joined) {
  const std::string Folder = PrivateLockFolder();
  if (Folder.empty()) return {};
  // mkstemps needs the six X directly before the suffix, and its second argument must be the
  // suffix's length, 4 for ".$$$".
  std::string Path = Folder + "/notification" + "XXXXXX" + kSuffix;
  const int Fd = ::mkstemps(Path.data(), 4);
  if (Fd < 0) return {};
  const bool Ok = WriteAll(Fd, Joined.data(), Joined.size()) == 0;
  // A write error may surface only at close, so both results count. A file that may be incomplete
  // is deleted; a good one is left for the receiver to remove.
  if (::close(Fd) != 0 || !Ok) {
    ::unlink(Path.c_str());
    return {};
  }
  return Path;
}

// The length test comes first because the subtraction would wrap around for an S shorter than
// Tail.
bool EndsWith(const std::string& S, const std::string& Tail) {
  return S.size() >= Tail.size() && S.compare(S.size() - Tail.size(), Tail.size(), Tail) == 0;
}

}  // namespace

// The two CRs are present even when all three parts are empty, and the receiver relies on them to
// recognise inline text.
std::string JoinUserNotification(const WideString& ProfileName, const WideString& Title, const WideString& Text) {
  return WideToUtf8(ProfileName) + "\r" + WideToUtf8(Title) + "\r" + WideToUtf8(Text);
}

TMultiComMessage UserNotificationMessage(const std::string& Joined) {
  TMultiComMessage M;
  M.Command = mcUserNotification;
  // The name field is cut at a character's start; the rest must fit the
  // text field whole.
  const std::string Head = CutUtf8(Joined, kNameField);
  // The limit can fall below 506: if a three-byte character straddles the cut and Head ends at 253
  // bytes, only 253 + 251 = 504 fit, and a text of 505 goes through a file.
  if (Joined.size() - Head.size() <= kTextField) {
    M.ProfileName = Head;
    M.Text = Joined.substr(Head.size());
    return M;
  }
  const std::string Path = WriteNotificationFile(Joined);
  if (Path.empty()) TimerLog("User notification: the text file could not be written, the notification goes empty");
  // The path is split like a text. An empty path gives two empty fields, which the receiver
  // refuses because they contain no slash.
  M.ProfileName = CutUtf8(Path, kNameField);
  M.Text = Path.substr(M.ProfileName.size());
  return M;
}

void SendUserNotification(TdmMultiCom& Channel, const WideString& ProfileName, const WideString& Title,
                          const WideString& Text) {
  Channel.DoSendCommand(UserNotificationMessage(JoinUserNotification(ProfileName, Title, Text)), false,
                        TargetEveryone);
}

std::optional<std::string> ReceivedUserNotification(const TMultiComMessage& Message) {
  // Plain concatenation undoes the sender's split wherever the cut fell.
  const std::string S = Message.ProfileName + Message.Text;
  if (S.find('\r') != std::string::npos) return S;
  // A path: only a file this program made for this user.
  const std::string Folder = PrivateLockFolder();
  const size_t Slash = S.rfind('/');
  // The part before the last slash must equal the folder exactly, so subfolders and paths with
  // ".." after the folder are refused, as is a file named just ".$$$".
  if (Folder.empty() || Slash == std::string::npos || S.substr(0, Slash) != Folder || !EndsWith(S, kSuffix) ||
      S.compare(Slash + 1, std::string::npos, kSuffix) == 0) {
    TimerLog("User notification: refused the file \"" + S + "\" (not a notification file of this program)");
    return std::nullopt;
  }
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from waiting for a
  // writer when the name is a FIFO.
  const int Fd = ::open(S.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) {
    TimerLog("User notification: cannot open \"" + S + "\"");
    return std::nullopt;
  }
  struct stat St {};
  std::string Bytes;
  // Checked on the open descriptor, so the answer concerns the very file that is read. A link
  // count of 1 rules out a second hard link.
  bool Ok = ::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && St.st_uid == ::geteuid() && St.st_nlink == 1;
  if (!Ok) TimerLog("User notification: refused the file \"" + S + "\" (not a plain file of this user)");
  char Buffer[4096];
  // Reading may run past the limit by up to one buffer, so that an oversized file is noticed and
  // refused below instead of being returned truncated.
  while (Ok && Bytes.size() <= kMaxPipeMessage) {
    const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
    // A read interrupted by a signal is repeated; any other error drops the whole text, while 0 is
    // the normal end.
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) Ok = false;
    if (N <= 0) break;
    Bytes.append(Buffer, static_cast<size_t>(N));
  }
  ::close(Fd);
  if (!Ok || Bytes.empty() || Bytes.size() > kMaxPipeMessage) return std::nullopt;
  ::unlink(S.c_str());
  return Bytes;
}
