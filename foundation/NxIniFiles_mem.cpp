// The in-memory INI file store: parsing and writing the text form, loading
// with fallback to backups, and saving through an exclusive temporary file
// that is fsync'ed and renamed over the file, with backup rotation.
#include <random>
#include <system_error>

#include "foundation/Basics.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

std::string ErrorDetail(int Err) { return std::system_category().message(Err); }

// The failure also becomes the thread's last error, so a caller that retries
// can tell access denied (5) from a passing condition.
SoftException SaveError(const std::string& What, const std::string& Path, int Err) {
  SetLastError(ErrnoToWinError(Err));
  return SoftException("Could not " + What + " " + Path + ": " + ErrorDetail(Err));
}

int32_t RandomTempNumber() {
  thread_local std::mt19937 Gen{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(0, 2147483646)(Gen);
}

bool EntryExists(const std::string& Path) { return GetFileSizeW(Utf8ToWide(Path)) != -1; }

// Writes a line that tells about the load or save to the trace and to the
// calling thread's run log when one is open.
void NoteLine(const std::string& Line) {
  CheckPoint(Line);
  WriteRunLogLine(Line);
}

// The current file becomes ".bak"; the older ".bak" becomes ".bak2" unless
// ".bak2" is more than 1000 bytes larger (then that larger, likely more
// complete, backup is kept and the old ".bak" dropped). The file itself stays
// in place (a second name is linked), so readers always find it.
void RotateBackups(const std::string& File) {
  if (!EntryExists(File)) return;
  const std::string Bak = File + ".bak", Bak2 = File + ".bak2";
  const int64_t SizeBak = GetFileSizeW(Utf8ToWide(Bak));
  bool StepDone = true;
  if (SizeBak != -1) {
    const int64_t SizeBak2 = GetFileSizeW(Utf8ToWide(Bak2));
    if (SizeBak2 != -1 && SizeBak2 > SizeBak + 1000)
      StepDone = RemovePath(Bak) == 0;
    else
      StepDone = RenamePath(Bak, Bak2, false) == 0;  // replaces ".bak2"
  }
  if (!StepDone) return;
  // Where the file system has no hard links the file moves to ".bak" and the
  // new version follows it into place moments later.
  if (LinkPath(File, Bak) != 0) (void)RenamePath(File, Bak, false);
}

// After a failed replacement: a file left missing or empty gets its ".bak"
// back. Errors are ignored; the caller reports the first one.
void RepairFromBackup(const std::string& File) {
  const std::string Bak = File + ".bak";
  const int64_t Size = GetFileSizeW(Utf8ToWide(File));
  if (!EntryExists(Bak) || (Size != -1 && Size != 0)) return;
  if (Size == 0) (void)RemovePath(File);
  (void)RenamePath(Bak, File, true);
}

}  // namespace

TNxMemIniFile::TNxMemIniFile(const WideString& FileName) : TNxCustomINIFile(FileName) {
  try {
    LoadValues();
  } catch (...) {
    FreeSections();
    throw;
  }
}

TNxMemIniFile::~TNxMemIniFile() { FreeSections(); }

void TNxMemIniFile::FreeSections() {
  for (int32_t I = 0; I < Sections.Count(); ++I)
    delete static_cast<TNxSimpleStringList*>(Sections.Objects(I));
  Sections.Clear();
}

TNxSimpleStringList* TNxMemIniFile::FindSection(const std::string& Section) const {
  const int32_t I = Sections.IndexOf(Section);
  return I < 0 ? nullptr : static_cast<TNxSimpleStringList*>(Sections.Objects(I));
}

TNxSimpleStringList* TNxMemIniFile::AddSection(const std::string& Name) {
  auto Lines = std::make_unique<TNxSimpleStringList>();
  Lines->SetCaseSensitive(Sections.CaseSensitive());
  Sections.AddObject(Name, Lines.get());
  return Lines.release();
}

void TNxMemIniFile::SetCaseSensitive(bool Value) {
  if (Value == Sections.CaseSensitive()) return;
  Sections.SetCaseSensitive(Value);
  for (int32_t I = 0; I < Sections.Count(); ++I)
    static_cast<TNxSimpleStringList*>(Sections.Objects(I))->SetCaseSensitive(Value);
}

void TNxMemIniFile::Clear() {
  const bool HadSections = Sections.Count() > 0;
  FreeSections();
  if (HadSections) fModified = true;
}

std::string TNxMemIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                      const std::string& Default) {
  const TNxSimpleStringList* Lines = FindSection(Section);
  if (!Lines) return Default;
  const int32_t I = Lines->IndexOfName(Ident);
  if (I < 0) return Default;
  return Lines->Strings(I).substr(Ident.size() + 1);
}

void TNxMemIniFile::WriteString(const std::string& Section, const std::string& Ident,
                                const std::string& Value) {
  TNxSimpleStringList* Lines = FindSection(Section);
  if (!Lines) Lines = AddSection(Section);
  const std::string Line = Ident + "=" + Value;
  const int32_t I = Lines->IndexOfName(Ident);
  if (I < 0) {
    Lines->Add(Line);
    fModified = true;
  } else if (Lines->Strings(I) != Line) {
    Lines->Put(I, Line);
    fModified = true;
  }
}

void TNxMemIniFile::ReadSection(const std::string& Section, TStringList& Strings) {
  Strings.Clear();
  if (const TNxSimpleStringList* Lines = FindSection(Section))
    for (int32_t I = 0; I < Lines->Count(); ++I) Strings.Add(Lines->Names(I));
}

void TNxMemIniFile::ReadSections(TStringList& Strings) { Strings.Assign(Sections); }

void TNxMemIniFile::ReadSectionValues(const std::string& Section, TStringList& Strings) {
  Strings.Clear();
  if (const TNxSimpleStringList* Lines = FindSection(Section)) Strings.Assign(*Lines);
}

void TNxMemIniFile::EraseSection(const std::string& Section) {
  const int32_t I = Sections.IndexOf(Section);
  if (I < 0) return;
  delete static_cast<TNxSimpleStringList*>(Sections.Objects(I));
  Sections.Delete(I);
  fModified = true;
}

void TNxMemIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  TNxSimpleStringList* Lines = FindSection(Section);
  if (!Lines) return;
  const int32_t I = Lines->IndexOfName(Ident);
  if (I < 0) return;
  Lines->Delete(I);
  fModified = true;
}

void TNxMemIniFile::SetStrings(const TStringList& List) {
  Clear();
  TNxSimpleStringList* Current = nullptr;
  for (int32_t I = 0; I < List.Count(); ++I) {
    const std::string S = TrimStr(List.Strings(I));
    if (S.empty() || S[0] == ';') continue;
    if (S.size() >= 2 && S.front() == '[' && S.back() == ']') {
      Current = AddSection(TrimStr(S.substr(1, S.size() - 2)));
      continue;
    }
    if (!Current) continue;  // lines above the first section are dropped
    const size_t Eq = S.find('=');
    if (Eq != std::string::npos)
      Current->Add(TrimStr(S.substr(0, Eq)) + "=" + S.substr(Eq + 1));
    else
      Current->Add(S);
  }
  fModified = true;
}

void TNxMemIniFile::GetStrings(TStringList& List) const {
  List.Clear();
  for (int32_t I = 0; I < Sections.Count(); ++I) {
    List.Add("[" + Sections.Strings(I) + "]");
    const auto* Lines = static_cast<const TNxSimpleStringList*>(Sections.Objects(I));
    for (int32_t K = 0; K < Lines->Count(); ++K) List.Add(Lines->Strings(K));
    List.Add("");
  }
}

void TNxMemIniFile::Rename(const std::string& FileName, bool Reload) {
  fFileName = Utf8ToWide(FileName);
  if (Reload) LoadValues();
}

void TNxMemIniFile::LoadValues() {
  if (fModified) {
    UpdateFile();
    return;
  }
  fLoadNote.clear();
  if (fFileName.empty()) {
    Clear();
    fModified = false;
    return;
  }
  const std::string File = WideToUtf8(fFileName);
  static const char* const kSuffixes[] = {"", ".bak", ".bak2", ".bak3", ".bak4"};
  std::string Content, MainState, FirstErrorPath;
  int FirstError = 0;
  const char* Used = nullptr;
  for (const char* Suffix : kSuffixes) {
    const std::string Path = File + Suffix;
    const bool Main = *Suffix == '\0';
    const int Err = ReadWholeFile(Path, Content);
    if (Err == ENOENT || Err == ENOTDIR) {
      if (Main) MainState = "is missing";
    } else if (Err != 0) {
      if (FirstError == 0) {
        FirstError = Err;
        FirstErrorPath = Path;
      }
      if (Main) MainState = "cannot be read (" + ErrorDetail(Err) + ")";
    } else if (Content.empty()) {
      if (Main) MainState = "is empty";
    } else {
      Used = Suffix;
      break;
    }
  }
  if (!Used) {
    // Unreadable is not empty: with nothing good to load, a read error fails
    // the load rather than handing out an empty store.
    if (FirstError != 0) {
      SetLastError(ErrnoToWinError(FirstError));
      throw SoftException("Could not read the settings file " + FirstErrorPath + ": " +
                          ErrorDetail(FirstError));
    }
    Content.clear();
  }
  TStringList Lines;
  Lines.SetText(Content);
  SetStrings(Lines);
  fModified = false;
  if (Used && *Used) {
    fLoadNote = "Settings file " + File + " " + MainState + "; loaded its backup " + File + Used;
    NoteLine(fLoadNote);
  }
}

void TNxMemIniFile::UpdateFile() {
  if (!fModified) return;
  CheckPoint("UpdateFile: writing INI to disk");
  if (fFileName.empty()) {
    SetLastError(WinError::InvalidParameter);
    throw SoftException("Could not save settings: the store has no file name");
  }
  const std::string File = WideToUtf8(fFileName);
  TStringList Lines;
  GetStrings(Lines);
  const std::string Text = Lines.Text();

  // A new file is private (settings may hold scrambled passwords); a
  // replaced one keeps the permissions its owner gave it.
  PosixStat Old;
  const bool OldThere = StatPath(File, true, Old) == 0;

  TempBeside Temp;
  for (int Try = 1;; ++Try) {
    const std::string TempName = File + "." + std::to_string(RandomTempNumber()) + ".$$$";
    const int Err = Temp.Create(TempName, 0600);
    if (Err == 0) break;
    if (Try >= 20 || (Err != EEXIST && !IsTransientError(Err)))
      throw SaveError("create a temporary file for", File, Err);
    if (Err != EEXIST) SleepMs(250);
  }
  if (OldThere) (void)ChangeModeOfFd(Temp.Fd(), Old.st_mode & 0777);
  int Err = Temp.Write(Text);
  if (Err == 0) Err = Temp.SyncAndClose();
  if (Err != 0) throw SaveError("write the new settings to", Temp.Path(), Err);

  RotateBackups(File);
  for (int Try = 1;; ++Try) {
    Err = Temp.KeepAs(File);
    if (Err == 0) break;
    if (Try >= 20) break;
    // Something that is in the way (a folder, an entry we may not replace)
    // moves aside to ".bak4"; otherwise only a passing condition is worth
    // waiting for.
    bool Moved = false;
    if (EntryExists(File)) {
      (void)RemovePath(File + ".bak4");
      Moved = RenamePath(File, File + ".bak4", false) == 0;
    }
    if (!Moved && !IsTransientError(Err)) break;
    if (!Moved) SleepMs(250);
  }
  if (Err != 0) {
    // The new settings are kept as ".bak3" where possible, and the file is
    // given back its last version when it went missing.
    const std::string Bak3 = File + ".bak3";
    const bool Kept = Temp.KeepAs(Bak3) == 0;
    RepairFromBackup(File);
    SetLastError(ErrnoToWinError(Err));
    throw SoftException("Could not replace " + File + " by its new version: " + ErrorDetail(Err) +
                        (Kept ? "; the new settings were kept in " + Bak3 : std::string()));
  }
  fModified = false;
}

TNxIniFile::~TNxIniFile() {
  if (!fModified) return;
  try {
    UpdateFile();
  } catch (const std::exception& E) {
    // A destructor cannot throw: the failure goes to the exceptions log and
    // to wherever the calling thread reports caught exceptions.
    const std::string Where = "TNxIniFile: saving " + WideToUtf8(FileName());
    WriteExceptionReport(E, Where, nullptr);
    try {
      HandleCaughtException(E, Where);
    } catch (...) {
    }
  }
}
