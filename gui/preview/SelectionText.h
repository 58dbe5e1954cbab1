// The subfolder selection text (setting SubfolderSelections) as the folder
// trees write and read it: "*" for everything, or the left tree's items as
// comma text, "/", the right tree's items; the older form ":k:path..." is
// read only.
#pragma once

#include <vector>

#include "platform/WideString.h"

class TWvCheckFolderWBase;

// The text of the two trees (either may be nullptr: a tree not shown).
WideString GetSelectionText(const TWvCheckFolderWBase* Left, const TWvCheckFolderWBase* Right);
// The comma text of a list of items and back.
WideString ItemsToCommaText(const std::vector<WideString>& Items);
std::vector<WideString> CommaTextToItems(const WideString& Text);
// Splits a text into the two sides' item lists; false for "*", empty or
// another text without "/", which choose nothing in the trees. The older
// form is converted against the base folders (local paths only).
bool SplitSelectionText(const WideString& Text, const WideString& LeftBase, const WideString& RightBase,
                        bool Subfolders, std::vector<WideString>& LeftItems, std::vector<WideString>& RightItems);
// Hands the text's items to the trees (a nullptr tree gets nothing).
void ApplySelectionText(const WideString& Text, TWvCheckFolderWBase* Left, TWvCheckFolderWBase* Right,
                        const WideString& LeftBase, const WideString& RightBase, bool Subfolders);
