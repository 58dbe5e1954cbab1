// The freedesktop.org trash: moving a file into the trash of its volume
// (the home trash, or the volume's own "$topdir/.Trash/$uid" or
// "$topdir/.Trash-$uid"), with its ".trashinfo" record. Never copies.
#pragma once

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
