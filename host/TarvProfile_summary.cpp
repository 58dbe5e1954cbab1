// tProfile's configuration summary: the text that shows everything defining
// a profile (names, base folders, direction, folder selections, its changed
// settings as a list, as XML and as one command line), never a secret: the
// export leaves passwords empty and the paths are shown without logins.
#include <algorithm>

#include "engine/profile/SyncProfileInfoClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxGlobal.h"
#include "host/TarvProfile.h"

namespace {

// Builds the text summary of a profile and merges paths that could not be read into its exclusion
// masks. The summary grows top to bottom in one vector: name and folders, the folder selections,
// then three sections that render the changed settings once per format. Separately, a question on
// the main thread can pass the unreadable paths to AddExclusionMasks, whose result is stored in
// the profile before it is saved.
const char16_t kDashes[] = u"--------------------------------";  // 32

// Trailing CR and LF removed.
WideString NoTrailingBreaks(WideString Text) {
  while (!Text.empty() && (Text.back() == u'\r' || Text.back() == u'\n')) Text.pop_back();
  return Text;
}

}  // namespace

std::vector<WideString> tProfile::ConfigurationSummaryLines(const std::string& ProgramName,
                                                            const std::string& WebSite) {
  CheckRightVolumeName(true);
  std::vector<WideString> Out;
  // An entry may itself hold CR LF, as the selection titles do, so the number of entries is not
  // the number of text lines.
  auto Line = [&Out](const WideString& Text) { Out.push_back(Text); };
  const WideString Left = DisplayPath(LeftPath, true), Right = DisplayPath(RightPath, true);
  Line(u"Profile Name      : " + Name);
  Line({});
  Line(u"Left Base Folder  : " + Left);
  Line(u"Right Base Folder : " + Right);
  Line({});
  if (LeftToRight && RightToLeft)
    Line(u"Copying Direction : Bidirectional (Left To Right And Right To Left)");
  else if (LeftToRight)
    Line(u"Copying Direction : Left To Right");
  else
    Line(u"Copying Direction : Right To Left");
  Line({});
  // Selection is tested only after this call; when it is null the whole selection part is left
  // out, and a side without items gets no heading.
  PrepareSelection(false);
  if (Selection) {
    const tSyncSelection& S = *Selection;
    if (!S.LeftItems.empty()) {
      WideString Text;
      tSyncSelection::GetDescription(Text, Left, S.LeftItems, S.LeftRecursive, S.LeftLevel2Marks, S.LeftFileLists);
      Line(u"Folder Selections On Left Side:\r\n-------------------------------");
      Line(NoTrailingBreaks(Text));
    }
    if (!S.RightItems.empty()) {
      WideString Text;
      tSyncSelection::GetDescription(Text, Right, S.RightItems, S.RightRecursive, S.RightLevel2Marks,
                                     S.RightFileLists);
      Line(u"Folder Selections On Right Side:\r\n-------------------------------");
      Line(NoTrailingBreaks(Text));
    }
    if (!S.LeftItems.empty() && !S.RightItems.empty())
      Line(u"Note: folder selections made on one side are also applied to the other side.");
  }
  auto Section = [&](const char16_t* Title, TExportFormats Format, bool TwoBlanks) {
    Line({});
    if (TwoBlanks) Line({});
    Line(kDashes);
    Line(Title);
    Line(kDashes);
    Line({});
    // Only this profile's changed settings: the marks are reset and
    // rendered under one lock.
    TNonDefaultFieldMarksLock Lock;
    // The lock lasts to the end of the lambda, early return included, so each section resets and
    // renders under its own hold.
    ResetNonDefaultFieldMarks();
    TFieldInfoUse Table(*this);
    std::unique_ptr<TElWideStrings> Lines = RenderChangedSettings(Format);
    // The pieces are joined with no separator added: "A\r\n" and "B" give "AB". A null result
    // skips the loop and leaves just the program name and ADD.
    if (Format == nxefCmdLine) {
      WideString One;
      for (int32_t I = 0; Lines && I < Lines->Count(); ++I) One += NoTrailingBreaks(Lines->Get(I));
      Line(Utf8ToWide(ProgramName) + u" ADD " + One);
      return;
    }
    for (int32_t I = 0; Lines && I < Lines->Count(); ++I) Line(NoTrailingBreaks(Lines->Get(I)));
  };
  Section(u"Profile Settings", nxefINIStyle, false);
  Section(u"Profile XML", nxefXML, false);
  Section(u"Profile Command Line", nxefCmdLine, true);
  Line({});
  Line(u"Alternatives to ADD");
  Line(u"   RUN (creates & runs a job without creating a permanent profile)");
  Line(u"   DELETE \"Profile Name\"   (deletes a profile)");
  Line(u"   CHANGE \"Profile Name\"   (changes an existing profile, keeping any existing settings which are not set "
       u"on the command line)");
  Line(u"   RENAME \"Old Profile Name\" \"New Profile Name\"");
  Line({});
  Line(u"   ADD can be used to completely replace an existing profile with new settings.");
  Line({});
  if (!WebSite.empty())
    Line(u"   For additional parameters, such as /M (minimized) and /U (unattended), see " + Utf8ToWide(WebSite) +
         u"/docprofi.htm");
  return Out;
}

// ---- Folders that could not be read ----------------------------------------------

WideString AddExclusionMasks(WideString Masks, const std::vector<WideString>& Paths, std::vector<WideString>* LeftOut) {
  while (!Masks.empty() && (Masks.back() == u'\r' || Masks.back() == u'\n')) Masks.pop_back();
  // Tested after the line breaks are gone, so "(none)\r\n" matches too. Left in place, the
  // placeholder would be joined as a mask, as in "(none);C:\a".
  if (Masks == u"(none)" || Masks == u"(keine)") Masks.clear();
  // The masks as the list reads them: split at ";", CR and LF only.
  std::vector<WideString> Present;
  WideString Item;
  // The added ";" flushes the last mask, which nothing else would end. Empty pieces are dropped,
  // so "*.tmp;;*.bak" gives two masks; blanks stay part of a mask.
  for (char16_t C : Masks + u";") {
    if (C == u';' || C == u'\r' || C == u'\n') {
      if (!Item.empty()) Present.push_back(Item);
      Item.clear();
    } else {
      Item += C;
    }
  }
  for (const WideString& Path : Paths) {
    // A path holding a separator cannot be one mask: it is left out rather
    // than split into masks that would exclude other items.
    if (Path.empty()) continue;
    if (Path.find_first_of(u";\r\n") != WideString::npos) {
      if (LeftOut != nullptr) LeftOut->push_back(Path);
      continue;
    }
    // The comparison is exact, case included. Present grows with each added path, so a path listed
    // twice in Paths is added once.
    if (std::find(Present.begin(), Present.end(), Path) != Present.end()) continue;
    Present.push_back(Path);
    Masks = Masks.empty() ? Path : Masks + u";" + Path;
  }
  return Masks;
}

// Returns true on every route, so the result does not tell what the user chose. Without the main
// thread, an attended run, a host form and a list of texts, no question is asked and the masks
// stay unchanged.
bool tProfile::AskInaccessiblePaths() {
  if (!InMainThread() || Unattended || hostForm_ == nullptr || !InaccessiblePathTexts) return true;
  std::vector<WideString> Lines;
  for (int32_t I = 0; I < InaccessiblePathTexts->Count(); ++I) Lines.push_back(InaccessiblePathTexts->Get(I));
  const int32_t Choice =
      hostForm_->AskTwoChoices(u"Access to these paths was not possible:", Lines, u"Continue", u"Exclude from profile");
  // The texts shown and the paths stored come from two separate lists; with InaccessiblePaths
  // null, choice 2 changes nothing.
  if (Choice == 2 && InaccessiblePaths) {
    std::vector<WideString> Paths;
    for (int32_t I = 0; I < InaccessiblePaths->Count(); ++I) Paths.push_back(InaccessiblePaths->Get(I));
    std::vector<WideString> LeftOut;
    ExcludeFileMasks = AddExclusionMasks(ExcludeFileMasks, Paths, &LeftOut);
    // Must follow the assignment, so that the merged masks are what gets saved.
    SaveToReg();
    if (!LeftOut.empty()) {
      WideString Text = u"These paths hold \";\" or a line break and cannot be stored as exclusion masks; please "
                        u"exclude them with a mask of your own:";
      for (const WideString& Path : LeftOut) Text += u"\r\n" + Path;
      UserMessageW(Text);
    }
  }
  return true;
}
