// The note of folders a run made that have not yet taken their source's
// metadata: kept in the user's state folder while the run fills them, so
// that the next run of the profile finishes what a killed run left private.
#pragma once

#include <string>
#include <vector>

#include "platform/WideString.h"

// The note's path for a profile of this name and these two sides (one note
// per profile and pair of sides); "" when no state folder is known.
std::string UnfinishedFoldersNote(const WideString& ProfileName, const WideString& LeftPath,
                                  const WideString& RightPath);
// Appends Folders (full local paths) to the note, made 0600 with its folder
// as needed. Failures are ignored: the run still finishes the folders.
void NoteUnfinishedFolders(const std::string& Note, const std::vector<WideString>& Folders);
// The folders noted by runs that did not get to finish them (none when
// there is no note).
std::vector<WideString> NotedUnfinishedFolders(const std::string& Note);
// Removes the note once its folders are finished.
void DropUnfinishedFoldersNote(const std::string& Note);
