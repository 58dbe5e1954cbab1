// Fuzzes the URL routines that take logins apart and cut them out of what is
// shown or logged. A login marker must never survive into a log text or the
// display form of a remote path (a local path is shown as it is).
#include <cstdint>
#include <cstdlib>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_paths.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text = fuzz::Text(Data, Size);
  const WideString Path = Utf8ToWide(Text);
  if (RemoveUrlCredentials(Text).find("{.:CRED:.}") != std::string::npos) std::abort();
  (void)RedactArgument(Text);
  if (IsRemotePath(Path) && DisplayPath(Path, false).find(u"{.:CRED:.}") != WideString::npos) std::abort();
  WideString Url, Credentials, Scheme, Host, Part, User, Password, Rest;
  SplitURLCredentials(Path, Url, Credentials);
  (void)InsertURLCredentials(Url, Credentials);
  (void)CopyURLCredentials(Path, Path);
  SplitURL(Path, true, Scheme, Host, Part, User, Password);
  SplitSchemeAndPath(Path, Scheme, Rest);
  (void)GetURLUserName(Path);
  (void)GetURLPathPart(Path);
  (void)ExtractURLFileNameW(Path);
  (void)ExtractURLFilePathW(Path);
  return 0;
}
