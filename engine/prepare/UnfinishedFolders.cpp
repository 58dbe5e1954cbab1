// The note of folders a run made and has not yet finished: one file per
// profile in the user's state folder, the folders' paths separated by NUL
// (a path never holds one), appended to as folders are made.
#include "engine/prepare/UnfinishedFolders.h"

#include <fcntl.h>

#include <cinttypes>
#include <cstdio>

#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/XdgFolders.h"

std::string UnfinishedFoldersNote(const WideString& ProfileName, const WideString& LeftPath,
                                  const WideString& RightPath) {
  const std::string Folder = XdgProgramFolder(TXdgKind::State);
  if (Folder.empty()) return std::string();
  // FNV-1a of the name and both sides: a short, stable file name whatever
  // characters the profile's name holds.
  uint64_t Hash = 14695981039346656037ull;
  for (const std::string& Part : {WideToUtf8(ProfileName), WideToUtf8(LeftPath), WideToUtf8(RightPath)}) {
    for (const char C : Part + '\n') {
      Hash ^= static_cast<unsigned char>(C);
      Hash *= 1099511628211ull;
    }
  }
  char Name[40];
  std::snprintf(Name, sizeof Name, "%016" PRIx64 ".folders", Hash);
  return Folder + "/Unfinished/" + Name;
}

void NoteUnfinishedFolders(const std::string& Note, const std::vector<WideString>& Folders) {
  if (Note.empty() || Folders.empty()) return;
  std::string Text;
  for (const WideString& F : Folders) Text += WideToUtf8(F) + '\0';
  const size_t Slash = Note.rfind('/');
  if (Slash != std::string::npos && MakeFolderPath(Note.substr(0, Slash)) != 0) return;
  PosixFd Fd;
  if (OpenWithoutWaiting(Note, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600, Fd) != 0) return;
  (void)WriteAll(Fd.Get(), Text.data(), Text.size());
}

std::vector<WideString> NotedUnfinishedFolders(const std::string& Note) {
  std::vector<WideString> Out;
  if (Note.empty()) return Out;
  PosixFd Fd;
  std::string Text;
  if (OpenWithoutWaiting(Note, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0, Fd) != 0 || ReadAll(Fd.Get(), Text) != 0)
    return Out;
  // A last path cut short by a kill while it was written has no NUL yet:
  // it is left out.
  for (size_t At = 0, End; (End = Text.find('\0', At)) != std::string::npos; At = End + 1)
    if (End > At) Out.push_back(Utf8ToWide(Text.substr(At, End - At)));
  return Out;
}

void DropUnfinishedFoldersNote(const std::string& Note) {
  if (!Note.empty()) (void)RemoveFile(Note);
}
