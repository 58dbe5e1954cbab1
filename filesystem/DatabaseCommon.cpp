// The old-format flag conversion and the hex dumps of DatabaseCommon.h.
#include "filesystem/DatabaseCommon.h"

#include <fcntl.h>

#include <cstring>

#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"
#include "platform/PosixFile.h"
#include "platform/WinErrors.h"

uint32_t ConvertV4EntryFlags(uint32_t OldFlags) {
  uint32_t Result = 0;
  if (OldFlags & 0x20) Result |= 0x08;
  return Result | (OldFlags & (0x10 | 0x80 | 0x700));
}

namespace {

[[noreturn]] void DumpFault(const std::string& What, const std::string& Path, int Err) {
  throw EInOutError("Cannot " + What + " dump file " + Path + ": " + std::strerror(Err), ErrnoToWinError(Err));
}

}  // namespace

std::string DumpHexToTempFile(const std::string& Name, int64_t Count, const std::function<uint8_t(int64_t)>& ByteAt) {
  WideString Path = GetTempFolderW(true) + MakeValidFileNameW(Utf8ToWide(FormatDateTime("c", NowLocal())), true) +
                    u" " + MakeValidFileNameW(Utf8ToWide(Name), true);
  Path = NormalizePathW(Path, u' ');
  if (Path.size() > 255) Path.resize(255);
  const std::string File = WideToUtf8(Path);

  PosixFd Fd;
  if (const int Err = OpenFile(File, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, Fd))
    DumpFault("create", File, Err);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string Out, Line;
  const auto EndLine = [&] {
    Out += Line;
    Out += '\n';
    Line.clear();
    if (Out.size() >= 65536) {
      if (const int Err = WriteAll(Fd.Get(), Out.data(), Out.size())) DumpFault("write", File, Err);
      Out.clear();
    }
  };
  for (int64_t I = 0; I < Count; ++I) {
    if (I % 16 == 0 && I % 32 != 0) Line += "   ";
    if (I % 32 == 0) EndLine();
    const uint8_t B = ByteAt(I);
    Line += kHex[B >> 4];
    Line += kHex[B & 15];
  }
  if (!Line.empty()) EndLine();
  if (const int Err = WriteAll(Fd.Get(), Out.data(), Out.size())) DumpFault("write", File, Err);
  if (const int Err = Fd.Close()) DumpFault("write", File, Err);
  return File;
}

std::string DumpByteArrayToTempFile(const std::string& Name, TDBByteArray& Bytes) {
  return DumpHexToTempFile(Name, Bytes.GetLength(), [&](int64_t I) { return *Bytes.AccessData(I, 1); });
}
