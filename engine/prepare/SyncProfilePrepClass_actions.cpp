// The action codes' names and the short texts of the preview's action column.
#include <array>

#include "engine/prepare/SyncProfilePrepClass.h"

const char* CopyModeName(TCopyMode Mode) {
  static constexpr std::array<const char*, 24> Names = {
      "cmNot",           "cmLeftToRight",           "cmRightToLeft",            "cmUndetermined",
      "cmConflict",      "cmMove",                  "cmUnsuccessful",           "cmDelete",
      "cmDeleteFromSource", "cmLeftToRightAfterRename", "cmRightToLeftAfterRename", "cmRenameLeftCopyBoth",
      "cmRenameRightCopyBoth", "cmAdjustCase",      "cmAdjustFolderTime",       "cmSkipped",
      "cmOwner",         "cmGroup",                 "cmPermissions",            "cmOwnPerm",
      "cmGrpPerm",       "cmAttributes",            "cmRename",                 "cmDefault"};
  return Mode < Names.size() ? Names[Mode] : "";
}

WideString tSyncProfilePrep::DisplayText(TCopyMode Action, uint32_t FlagWord, uint8_t Marks) const {
  constexpr uint32_t ComparedEqual = 0x800;
  constexpr uint32_t ComparisonFailed = 0x1000;
  // Metadata actions carry no direction: the profile's decides.
  auto Directed = [this](const char* Right, const char* Left) { return LeftToRight ? Right : Left; };
  const char* Text = "";
  switch (Action) {
    case cmLeftToRight: Text = ">>"; break;
    case cmRightToLeft: Text = IntegrityCheckMode > 0 ? "test" : "<<"; break;
    case cmConflict: Text = (FlagWord & ComparisonFailed) != 0 ? "BADCOMP" : "CONFLICT"; break;
    case cmMove: Text = "MOVE"; break;
    case cmDelete:
    case cmDeleteFromSource: Text = (Marks & 1) != 0 ? "Clean OV" : "DELETE"; break;
    case cmLeftToRightAfterRename: Text = "/>>"; break;
    case cmRightToLeftAfterRename: Text = "<<\\"; break;
    case cmRenameLeftCopyBoth: Text = "</>"; break;
    case cmRenameRightCopyBoth: Text = "<\\>"; break;
    case cmAdjustCase: Text = Directed("case->", "<-case"); break;
    case cmAdjustFolderTime: Text = Directed("time->", "<-time"); break;
    case cmOwner: Text = Directed("owner->", "<-owner"); break;
    case cmGroup: Text = Directed("group->", "<-group"); break;
    case cmPermissions: Text = Directed("perm->", "<-perm"); break;
    case cmOwnPerm: Text = Directed("own/prm->", "<-own/prm"); break;
    case cmGrpPerm: Text = Directed("grp/prm->", "<-grp/prm"); break;
    case cmAttributes: Text = Directed("attr->", "<-attr"); break;
    case cmRename: Text = "RENAME"; break;
    default: Text = (FlagWord & ComparedEqual) != 0 ? "comp OK" : ""; break;
  }
  return Utf8ToWide(Text);
}
