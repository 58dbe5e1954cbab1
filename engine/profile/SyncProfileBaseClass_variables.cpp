// tSyncProfileBase: expanding variables in profile texts, turning the mask
// texts into the selection's mask lists and path lists, and preparing the
// subfolder selection. Path variables come from SyncFileStuff_pathvars.
#include <mutex>
#include <set>

#include "engine/profile/SyncProfileBaseClass.h"
#include "filesystem/SyncFileStuff_pathvars.h"
#include "filesystem/SysUtilsW.h"  // PrecomposeWide
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_folders.h"  // WriteRunLogLine
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/TnTClasses.h"

namespace {

std::mutex gMaskTextsMutex;  // guards the three texts below
WideString gMaskOverride;
WideString gExcludeOverride;
WideString gGlobalExcludeMasks;

WideString Guarded(const WideString& Text) {
  std::lock_guard<std::mutex> Lock(gMaskTextsMutex);
  return Text;
}

void SetGuarded(WideString& Text, const WideString& Value) {
  std::lock_guard<std::mutex> Lock(gMaskTextsMutex);
  Text = Value;
}

bool IsMaskWord(const WideString& Item, const char16_t* Word) { return CompareTextW(Item, Word) == 0; }

bool HasWildcards(const WideString& Item) {
  return Item.find(u'*') != WideString::npos || Item.find(u'?') != WideString::npos;
}

// A line to the thread's own log, when it keeps one.
void WriteThreadLogLine(const std::string& Line) {
  if (EnsureThreadLogFile()) ThreadLogContext.ProtocolLog.WriteLn(Line);
}

// The whole of a mask file; throws the stream's error when it cannot be read.
std::string ReadMaskFile(const WideString& Name) {
  TTnTFileStream Stream(Name, fmOpenRead | fmShareDenyWrite);
  std::string Content(static_cast<size_t>(Stream.GetSize()), '\0');
  if (!Content.empty()) Stream.ReadBuffer(Content.data(), static_cast<int64_t>(Content.size()));
  return Content;
}

}  // namespace

WideString MaskOverride() { return Guarded(gMaskOverride); }
void SetMaskOverride(const WideString& Masks) { SetGuarded(gMaskOverride, Masks); }
WideString ExcludeOverride() { return Guarded(gExcludeOverride); }
void SetExcludeOverride(const WideString& Masks) { SetGuarded(gExcludeOverride, Masks); }
WideString GlobalExcludeMasks() { return Guarded(gGlobalExcludeMasks); }
void SetGlobalExcludeMasks(const WideString& Masks) { SetGuarded(gGlobalExcludeMasks, Masks); }

// ---- Variables ----

void tSyncProfileBase::ExpandVariables(WideString& Result, const WideString& Text, bool NoPathVariables,
                                       TDateTime Time) const {
  WideString T = Text;
  if (UseMainUserVariables) {
    ReplaceTextMatchCaseW(T, u"$USERPROFILE", MainUserProfile, true, true);
    ReplaceTextMatchCaseW(T, u"%USERPROFILE%", MainUserProfile, true, true);
    ReplaceTextMatchCaseW(T, u"$APPDATA", MainAppData, true, true);
    ReplaceTextMatchCaseW(T, u"%APPDATA%", MainAppData, true, true);
    ReplaceTextMatchCaseW(T, u"$MAINUSERNAME", MainUserName, true, true);
    ReplaceTextMatchCaseW(T, u"%USERNAME%", MainUserName, true, true);
    ReplaceTextMatchCaseW(T, u"%LOCALAPPDATA%", MainLocalAppData, true, true);
  }
  // The base paths go in as they are.
  if (T.find(u"$LEFTPATH") != WideString::npos) ReplaceTextMatchCaseW(T, u"$LEFTPATH", ExpandedLeftPath, true, true);
  if (T.find(u"$RIGHTPATH") != WideString::npos)
    ReplaceTextMatchCaseW(T, u"$RIGHTPATH", ExpandedRightPath, true, true);
  if (T.find(u"$PROFILENAME") != WideString::npos) ReplaceTextMatchCaseW(T, u"$PROFILENAME", Name, true, true);
  if (NoPathVariables)
    Result = T;
  else
    ExpandPathVariables(Result, T, Time);
}

WideString tSyncProfileBase::ExpandVariables(const WideString& Text, bool NoPathVariables, TDateTime Time) const {
  WideString Result;
  ExpandVariables(Result, Text, NoPathVariables, Time);
  return Result;
}

// ---- Masks ----

void tSyncProfileBase::PrepMasks(bool AddDefaultExclusions) {
  SetCheckPoint(std::string("PrepMasks"));
  if (!Selection) Selection = std::make_unique<tSyncSelection>();
  HasPathMasks = false;
  for (auto* List : {&Selection->IncludePathList, &Selection->IncludePathLookup, &Selection->ExcludePathList})
    if (*List) (*List)->Clear();
  Selection->IncludeMasks.reset();
  Selection->ExcludeMasks.reset();

  const WideString IncludeText = MaskOverride();
  const WideString ExcludeText = ExcludeOverride();
  Selection->IncludeMasks = AddMasks(IncludeText.empty() ? FileMasks : IncludeText, true, nullptr, false);
  std::unique_ptr<TMaskList> Exclude =
      AddMasks(ExcludeText.empty() ? ExcludeFileMasks : ExcludeText, false, nullptr, false);
  Exclude = AddMasks(GlobalExcludeMasks(), false, std::move(Exclude), true);
  if (AddDefaultExclusions) {
    // The built-in masks carry their origin, so that a run can say what
    // they left out; the deleted-files folder masks that AddMasks appends
    // to any exclusion text stay the profile's.
    const size_t Before = Exclude ? Exclude->size() : 0;
    Exclude = AddMasks(DefaultExclusionMasks, false, std::move(Exclude), false);
    std::set<WideString> BuiltIn;
    for (WideString Rest = DefaultExclusionMasks; !Rest.empty();) {
      const size_t Sep = Rest.find(u';');
      BuiltIn.insert(Rest.substr(0, Sep));
      Rest = Sep == WideString::npos ? WideString() : Rest.substr(Sep + 1);
    }
    if (Exclude)
      for (size_t I = Before; I < Exclude->size(); ++I)
        if (BuiltIn.count((*Exclude)[I].Text)) (*Exclude)[I].Mask->OwnerTag = MaskOriginBuiltIn;
  }
  Selection->ExcludeMasks = std::move(Exclude);
  // A folder mask with a path needs the items' paths as much as the others.
  if (IsPathMaskText(FolderMasks)) HasPathMasks = true;
  // Compiled once for the run: each listed name is tested once per list.
  Selection->CompileMasks();
  SetCheckPoint(std::string("PrepMasksX"));
}

std::unique_ptr<TMaskList> tSyncProfileBase::AddMasks(const WideString& TextIn, bool Include,
                                                      std::unique_ptr<TMaskList> List, bool ProgramWide) {
  SetCheckPoint(u"Prep:" + TextIn);
  WideString Text = TextIn;
  if (!Include && MoveDeletedFilesIntoFolder) {
    if (ExcludeLeftDeletedFilesFolder) Text += u"\r\n" + LeftDeletedFilesFolderMask;
    if (ExcludeRightDeletedFilesFolder) Text += u"\r\n" + RightDeletedFilesFolderMask;
  }
  if (TrimWhiteW(Text).empty()) return List;

  std::set<WideString> MaskFilesRead;  // a mask file that names itself is read once
  while (!Text.empty()) {
    const size_t Sep = Text.find_first_of(u";\r\n");
    WideString Item;
    if (Sep == WideString::npos) {
      Item = TrimWhiteW(Text);
      Text.clear();
    } else {
      Item = TrimWhiteW(Text.substr(0, Sep));
      Text.erase(0, Sep + 1);
    }
    if (Item.empty()) continue;

    if (Item[0] == u':') {
      SetCheckPoint(u"MF:" + Item);
      const WideString FileName = Item.substr(1);
      if (!MaskFilesRead.insert(FileName).second) continue;
      try {
        Text += u";" + Utf8ToWide(ReadMaskFile(FileName));
      } catch (const std::exception& E) {
        const std::string Line = "Error processing mask " + WideToUtf8(Item) + " (" + E.what() + ")";
        WriteThreadLogLine(Line);
        WriteRunLogLine(Line);
      }
      SetCheckPoint(std::string("maskD"));
      continue;
    }

    // A path item (a "/" or a backslash in it) is matched against the path
    // of each item from the base folder, in one form: "/" between its
    // parts, one in front, none at the end. One written from the root may
    // name a place below the left base; it then counts from that base.
    bool PlainPath = false;
    if (IsPathMaskText(Item)) {
      const bool FromRoot = Item[0] == u'/' || Item[0] == u'\\';
      Item = PathMaskForm(Item);
      if (FromRoot && !Item.empty() && !ExpandedLeftPath.empty() && IsSameOrSubPathW(Item, ExpandedLeftPath, false))
        Item.erase(0, ExcludeTrailingSlashW(ExpandedLeftPath).size());
      HasPathMasks = true;
      if (Item.empty() || Item == u"/") continue;  // the base folder itself: nothing to pick out
      if (!HasWildcards(Item)) {
        // A path without wildcards also goes to the path lists, which the
        // subfolder selection and a remote listing service consult.
        const WideString Path = SlashesToBackslashesW(ExcludeLeadingSlashW(Item));
        if (Include) {
          if (!Selection->IncludePathList) Selection->IncludePathList = Selection->NewPathList();
          if (!Selection->IncludePathLookup) Selection->IncludePathLookup = Selection->NewPathList();
          Selection->IncludePathList->Add(Path);
          Selection->IncludePathLookup->Add(Selection->CaseSensitive() ? Path : UpperCaseWide(Path));
        } else {
          if (!Selection->ExcludePathList) Selection->ExcludePathList = Selection->NewPathList();
          if (Selection->ExcludePathList->IndexOf(Path) < 0) Selection->ExcludePathList->Add(Path);
        }
        if (LogListing) WriteThreadLogLine((Include ? "Include item: " : "Exclude item: ") + WideToUtf8(Path));
        PlainPath = true;
      }
    }

    if (IsMaskWord(Item, u"(none)") || IsMaskWord(Item, u"(keine)")) continue;
    if (!List) List = std::make_unique<TMaskList>();
    if (IsMaskWord(Item, u"(all)") || IsMaskWord(Item, u"(alle)"))
      Item = u"*";
    else if (Item[0] == u'.' && !HasWildcards(Item))
      Item.insert(Item.begin(), u'*');
    TMaskListItem Entry;
    Entry.Mask = std::make_unique<TMaskObject>(PrecomposeWide(Item));
    Entry.Mask->OwnerTag = ProgramWide ? MaskOriginProgramWide : MaskOriginProfile;
    Entry.PlainPath = PlainPath;
    Entry.Text = std::move(Item);
    List->push_back(std::move(Entry));
  }
  SetCheckPoint(std::string("PrepX"));
  return List;
}

// ---- Selection ----

void tSyncProfileBase::PrepareSelection(bool Flag) {
  if (!Selection) Selection = std::make_unique<tSyncSelection>();
  Selection->Prepare(FolderMasks, SubfolderSelections, SavedLeftPath.empty() ? ExpandedLeftPath : SavedLeftPath,
                     ExpandedRightPath, UseSubfolderSelection, Flag, Opt1400Bit2, Opt1400Bit3);
}
