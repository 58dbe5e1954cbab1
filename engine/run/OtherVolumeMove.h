// The move of a local file to another volume, shared by the folder for
// deleted files and the folder for older versions.
#pragma once

#include "platform/WideString.h"

// Moves the local file Source to Target on another volume: copied there
// (written beside Target and renamed into place), then Source is deleted.
// A Target that exists is never replaced (183). False with the thread's
// last error set; Source stays unless the copy is complete.
bool MoveToOtherVolume(const WideString& Source, const WideString& Target);
