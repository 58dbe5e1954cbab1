// The check states of a folder in the checkable folder trees and the path
// routines the trees use for selection items. A state code says at once
// what is chosen of a folder's own files and of its subfolders:
//
//   files \ subfolders   none   all   selected
//   none                  1     10      9
//   all                   6      5      8
//   selected (a list)    12     14     13
//
// Code 2 counts as a folder with files chosen. Pure functions.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/WideString.h"

namespace checkstate {

bool Included(int32_t Code);           // 5 6 8 9 10 12 13 14
bool WithSubfolders(int32_t Code);     // 5 8 9 10 13 14
bool WithFiles(int32_t Code);          // 2 5 6 8 12 13 14
bool WithSelectedFiles(int32_t Code);  // 12 13 14
bool AllSubfolders(int32_t Code);      // 5 10 14

int32_t AllSubfoldersCode(bool AllFiles);       // 5 or 14
int32_t NoSubfoldersCode(bool AllFiles);        // 6 or 12
int32_t SelectedSubfoldersCode(bool AllFiles);  // 8 or 13
int32_t ToSelectedFiles(int32_t Code);          // 5→14, 6→12, 8→13
int32_t ToAllFiles(int32_t Code);               // 14→5, 12→6, 13→8

}  // namespace checkstate

// Removes the first "/" of every "//" after the first character (a leading
// "//" stays).
WideString CollapseDoubleSlashes(const WideString& Path);
// The path without its drive or server: "C:folder" → "\folder",
// "\\server\share\dir" → "\dir", "\\server\share" → "\"; other paths stay.
WideString VolumeIndependentPath(const WideString& Path);
// The ancestors of a "\" path and the path itself: "\a\b" gives "\a",
// "\a\b"; "\" gives "\".
void AddPathPrefixes(const WideString& Path, std::vector<WideString>& List);
// The characters the selection text reserves; a name holding one of them
// cannot be stored as an item or a file of an item.
bool HoldsReservedSelectionChar(const WideString& Name);
