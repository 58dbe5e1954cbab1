// Folder creation level by level over platform/PosixFs, file-name cleaning,
// the wide-string list and the run-log line rule.
#include "foundation/NxUtils_folders.h"

#include <cerrno>
#include <cstdint>

#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFs.h"
#include "platform/Trash.h"
#include "platform/WinErrors.h"

thread_local int64_t LastFolderCreationError = 0;

namespace {

constexpr int64_t kRemotePathError = 55;

bool IsFolder(const WideString& Path) {
  if (Path.empty()) return false;
  if (Path == u"/") return true;
  PosixStat St;
  return StatPath(WideToUtf8(Path), true, St) == 0 && IsFolderMode(St.st_mode);
}

// The folder part of Path without its trailing "/" ("/" stays "/").
WideString FolderPartWithoutDelimiter(const WideString& Path) {
  const size_t Slash = Path.rfind(u'/');
  if (Slash == WideString::npos) return WideString();
  return Slash == 0 ? WideString(u"/") : Path.substr(0, Slash);
}

bool IsVolumesFolder(const WideString& Folder) { return UpperCaseStr(WideToUtf8(Folder)) == "/VOLUMES"; }

}  // namespace

// ---- Run log ------------------------------------------------------------------

void WriteRunLogLine(const std::string& Line) {
  if (!RunLogOpen()) return;
  (void)IOResult();  // a pending error of an earlier write must not count here
  RunLogOpen() = RunLog().WriteLn(Line);
}

// ---- Folder creation ----------------------------------------------------------

bool MakeSurePathExists(const WideString& Path, int32_t& Created, TElWideStrings* List, uint32_t Mode) {
  LastFolderCreationError = 0;
  if (Path.empty()) return true;
  if (IsRemotePath(Path)) {
    SetLastError(kRemotePathError);
    LastFolderCreationError = kRemotePathError;
    WriteRunLogLine("Error - NxUtils.MakeSurePathExists called for a FTP/HTTP path.");
    return false;
  }
  WideString Folder = Path;
  if (Folder.size() > 3 && Folder.back() == u'/') Folder.pop_back();
  if (IsFolder(Folder)) return true;

  // The parent: at least one character goes, then up to the last "/".
  WideString Parent = Folder;
  do {
    Parent.pop_back();
  } while (!Parent.empty() && Parent.back() != u'/');
  if (Parent.size() > 3 && Parent.back() == u'/') Parent.pop_back();
  if (IsVolumesFolder(Parent)) {  // nothing is ever created in the mount folder
    SetLastError(WinError::AccessDenied);
    return false;
  }
  if (!MakeSurePathExists(Parent, Created, List, Mode)) {
    WriteRunLogLine("Cannot create " + WideToUtf8(Folder) + " (Error " + std::to_string(GetLastError()) +
                    (IsRootPathW(Parent) ? " accessing " : " creating ") + WideToUtf8(Parent) + ")");
    return false;
  }
  const bool Result = CreateSingleFolderW(Folder, Mode);
  // Counted and listed only where this call made the folder: one that
  // another thread made first is that thread's.
  const bool Made = Result && GetLastError() == 0;
  LastFolderCreationError = Result ? 0 : GetLastError();
  if (Made) {
    if (List) List->Add(Folder);
    ++Created;
  }
  return Result;
}

bool ForceFolderExists(const WideString& Path) {
  int32_t Created = 0;
  return MakeSurePathExists(Path, Created, nullptr);
}

bool CreateSingleFolderW(const WideString& Path, uint32_t Mode) {
  if (IsVolumesFolder(FolderPartWithoutDelimiter(Path))) {
    SetLastError(WinError::AccessDenied);
    return false;
  }
  const int32_t Code = CreateFolderViaFileManager(Path, Mode);
  SetLastError(Code);
  if (IsFolder(Path)) return true;  // also when another thread made it first
  WriteRunLogLine("Folder creation error " + std::to_string(Code) + ": " + WideToUtf8(Path));
  // A write-protected parent stays protected: the user set it so, and the
  // failure is reported as access denied rather than worked around.
  return false;
}

int32_t CreateFolderViaFileManager(const WideString& Path, uint32_t Mode) {
  const int Err = MakeFolder(WideToUtf8(Path), Mode);
  if (Err == 0) return 0;
  // A missing or non-folder parent is "path not found", as the callers expect.
  if (Err == ENOENT || Err == ENOTDIR) return static_cast<int32_t>(WinError::PathNotFound);
  return static_cast<int32_t>(UnixErrorToWindowsError(Err));
}

bool IsRootPathW(const WideString& Path) { return Path == u"/"; }

bool IsPathDelimiterChar(WideChar Ch) { return Ch == u'/' || Ch == u'\\'; }

bool IsFolderByAttributesW(const WideString& Path) { return IsFolder(Path); }

// ---- File-name cleaning ----------------------------------------------------------

WideString RemoveInvalidFileNameCharsW(const WideString& Text) {
  WideString Result;
  Result.reserve(Text.size());
  for (WideChar C : Text) {
    switch (C) {
      case u':': Result += u'.'; break;
      case u'<': case u'>': case u'*': case u'?': case u'|': break;
      case u'"': Result += u'\''; break;
      default: Result += C;
    }
  }
  return Result;
}

bool MoveFileToTrash(const WideString& Path, std::string* InTrash) {
  const int Err = MoveToTrash(WideToUtf8(Path), InTrash, InTrash == nullptr);
  SetLastError(Err == 0 ? 0 : UnixErrorToWindowsError(Err));
  return Err == 0;
}

WideString EncodeInvalidFileNameCharsW(const WideString& Text) {
  constexpr char16_t kShift = 0x600;
  WideString Result = Text;
  for (WideChar& C : Result) {
    if (C >= 256) continue;
    // The one-byte UTF-8 form; a character that needs two bytes tests as "?".
    const WideChar Test = C < 128 ? C : u'?';
    switch (Test) {
      case u'"': case u'*': case u'/': case u':': case u'<':
      case u'>': case u'?': case u'\\': case u'|':
        C = static_cast<WideChar>(C + kShift);
        break;
      default: break;
    }
  }
  return Result;
}

WideString MakeValidFileNameW(const WideString& Text, bool KeepApostrophes) {
  WideString Result = RemoveInvalidFileNameCharsW(Text);
  for (WideChar& C : Result) {
    if (C == u'\'' && !KeepApostrophes) C = u'!';
    else if (C == u'/') C = u'-';
  }
  while (!Result.empty() && Result.back() == u'.') Result.pop_back();
  return Result;
}
