// The freedesktop.org trash: moving a file into the trash of its volume
// (the home trash, or the volume's own "$topdir/.Trash/$uid" or
// "$topdir/.Trash-$uid"), with its ".trashinfo" record. Never copies.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Moves the file Path (a file or link; never a folder) into the trash that
// serves its volume. The home trash ($XDG_DATA_HOME/Trash, else
// $HOME/.local/share/Trash) serves the volume it lies on; a file on another
// volume goes to "$topdir/.Trash/$uid" when "$topdir/.Trash" is a real
// folder with the sticky bit (not a link), else to "$topdir/.Trash-$uid"
// ($topdir: the mount point of the file's volume). Trash folders are made
// with mode 0700 when missing; one that is a link or belongs to another user
// is not used. The record "info/<name>.trashinfo" is created first, with
// O_EXCL (a taken name gets ".2", ".3" … before its extension); the file
// is then renamed to "files/<name>" without replacing anything. A failed
// rename takes the record away again. A file on a volume without a usable
// trash is left in place (EXDEV when the trash lies on another volume).
// Answers 0 or an errno; InTrash receives the file's path in the trash.
// The record's data and the trash folder are synced before the call returns,
// unless Durable is false: then the caller makes the trash's file system
// durable itself (the file's data is never touched by the move).
int MoveToTrash(const std::string& Path, std::string* InTrash = nullptr, bool Durable = true);

// Moves many files into the trash one after another, as MoveToTrash with
// Durable false does, but chooses and checks the trash of a volume once and
// remembers it: a later move on that volume reads the file's status, writes
// its record and renames it, nothing more. A remembered trash whose folders
// went away meanwhile, or one chosen while the home trash was elsewhere
// (another HOME or XDG_DATA_HOME), is chosen and checked afresh. Nothing is synced: the
// caller makes the new names durable (Moved's folders). Any thread may call
// Move(); mutex_ guards chosen_.
class TTrashMover {
 public:
  // What a successful move touched: the file's new path in the trash, the
  // folder it left, the trash's "files" and "info" folders, and the
  // device of all three (a move never leaves its volume).
  struct TMoved {
    std::string InTrash, SourceFolder, FilesFolder, InfoFolder;
    uint64_t Device = 0;
  };
  // 0 or an errno, as MoveToTrash answers; Moved is filled on success.
  int Move(const std::string& Path, TMoved* Moved = nullptr);

 private:
  struct TChosen {
    std::string Home;   // the home trash's path when it was chosen
    std::string Trash;  // the checked trash
  };
  std::mutex mutex_;
  std::map<uint64_t, TChosen> chosen_;  // by device
};
