// The action codes' names and the short texts of the preview's action column.
#include <array>

#include "engine/prepare/QuestionGate.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncProfilePrepClass_rows.h"

// Turns a row's planned action into text: a code's own identifier, or the short sign, word or
// sentence that describes the row. RowDisplayText takes a whole row and settles two special cases
// first, an ignored deletion and a file edited on both sides. What remains goes to DisplayText,
// which picks the text from the action, the row's flags and marks, and the profile's direction.
// Nothing here changes the row or the profile.
const char* CopyModeName(TCopyMode Mode) {
  // Indexed by the action's numeric value, so the order must follow the codes; a code past the end
  // gives an empty string.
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
  // Metadata actions carry no direction: the profile's decides, and for the
  // metadata-only copies (which a two-way profile plans either way) the
  // pairing mark, as the run reads it.
  auto Directed = [this](const char* Right, const char* Left) { return LeftToRight ? Right : Left; };
  // The mark counts only when LeftToRight is set: cmOwner then shows "owner->" without mkPairing
  // and "<-owner" with it. Without LeftToRight the arrow points left either way.
  auto ByMark = [this, Marks](const char* Right, const char* Left) {
    return LeftToRight && (Marks & mkPairing) == 0 ? Right : Left;
  };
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
    case cmOwner: Text = ByMark("owner->", "<-owner"); break;
    case cmGroup: Text = ByMark("group->", "<-group"); break;
    case cmPermissions: Text = ByMark("perm->", "<-perm"); break;
    case cmOwnPerm: Text = ByMark("own/prm->", "<-own/prm"); break;
    case cmGrpPerm: Text = ByMark("grp/prm->", "<-grp/prm"); break;
    case cmAttributes: Text = ByMark("attr->", "<-attr"); break;
    case cmRename: Text = "RENAME"; break;
    // Actions without a case of their own, cmNot among them, land here and stay blank unless the
    // flag word holds 0x800.
    default: Text = (FlagWord & ComparedEqual) != 0 ? "comp OK" : ""; break;
  }
  return Utf8ToWide(Text);
}

bool tSyncProfilePrep::IsIgnoredDeletion(const TFileListEntry& Row) {
  return (Row.NameFlags & preprows::kIgnoredDeletion) != 0 && Row.Action == cmNot;
}

// An answer given for this file outranks the profile's rule. Under any other rule the planned
// direction names the winner, so the caller passes only rows with a plain copy action.
std::string tSyncProfilePrep::ConflictRuleText(const TFileListEntry& Row) const {
  if (FileQuestionAnswered(Row)) return "as chosen";
  switch (DateConflictAction) {
    case TDCActions::dcaCopySource2Dest: return "left wins";
    case TDCActions::dcaCopyDest2Source: return "right wins";
    case TDCActions::dcaTakeNewest: return "newer wins";
    default: return Row.Action == cmLeftToRight ? "left wins" : "right wins";
  }
}

WideString tSyncProfilePrep::RowDisplayText(const TFileListEntry& Row) const {
  // The side that still has the item is the one that kept it, so the deletion happened on the
  // other.
  if (IsIgnoredDeletion(Row))
    return Row.ExistsLeft() ? u"deleted on the right; kept on the left by the profile's rule"
                            : u"deleted on the left; kept on the right by the profile's rule";
  // With dcaTakeNewest, no answer and cmLeftToRight this gives "CONFLICT (newer wins) >>". A row
  // still at cmConflict skips the prefix, as DisplayText has its own word for it.
  if (Row.EditedOnBothSides() && (Row.Action == cmLeftToRight || Row.Action == cmRightToLeft))
    return Utf8ToWide("CONFLICT (" + ConflictRuleText(Row) + ") ") + DisplayText(Row.Action, Row.NameFlags, Row.Marks);
  return DisplayText(Row.Action, Row.NameFlags, Row.Marks);
}
