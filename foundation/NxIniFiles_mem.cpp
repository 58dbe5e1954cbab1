// The in-memory INI file store: parsing and writing the text form, loading
// with fallback to backups, and saving under a lock beside the file through an
// exclusive temporary file that is fsync'ed and renamed over the file, with
// backup rotation and the changes of other writers merged in.
#include <random>
#include <system_error>

#include "foundation/Basics.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/LockFolder.h"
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

// How long a save waits for another writer of the same file.
constexpr int SaveLockWaitMs = 30000;
// Beyond this many changes between saves a store stops recording them and
// its whole content replaces the file.
constexpr size_t MaxRecordedChanges = 100000;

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

// Whether Name is a working file of a save of the file named Base:
// Base + "." + decimal number + ".$$$".
bool IsWorkingFileName(const std::string& Name, const std::string& Base) {
  const std::string Tail = ".$$$";
  if (Name.size() <= Base.size() + 1 + Tail.size() || Name.compare(0, Base.size(), Base) != 0 ||
      Name[Base.size()] != '.' || Name.compare(Name.size() - Tail.size(), Tail.size(), Tail) != 0)
    return false;
  for (size_t I = Base.size() + 1; I < Name.size() - Tail.size(); ++I)
    if (Name[I] < '0' || Name[I] > '9') return false;
  return true;
}

// Removes the working files that killed saves of File left behind; only
// files of ours that no live save holds (see RemoveAbandonedFile). Called
// under the save lock.
void RemoveAbandonedWorkingFiles(const std::string& File) {
  const std::string Folder = FolderOfPath(File);
  const size_t Slash = File.rfind('/');
  const std::string Base = Slash == std::string::npos ? File : File.substr(Slash + 1);
  std::vector<std::string> Found;
  {
    PosixDirReader Dir;
    if (Dir.Open(Folder) != 0) return;
    std::string Name;
    while (Dir.Next(Name) == 0)
      if (IsWorkingFileName(Name, Base)) Found.push_back(Name);
  }
  for (const std::string& Name : Found) {
    const std::string Path = Folder + "/" + Name;
    if (RemoveAbandonedFile(Path) == 0) NoteLine("Removed the working file " + Path + " of an interrupted save");
  }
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
  // The caller fills the list itself: only the whole content can be saved.
  fReplaceWhole = true;
  fChanges.clear();
  return NewSection(Name);
}

TNxSimpleStringList* TNxMemIniFile::NewSection(const std::string& Name) {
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
  fReplaceWhole = true;
  fChanges.clear();
}

void TNxMemIniFile::NoteChange(TChange::TKind Kind, const std::string& Section, const std::string& Ident,
                               const std::string& Value) {
  if (fReplaceWhole) return;
  if (fChanges.size() >= MaxRecordedChanges) {
    fReplaceWhole = true;
    fChanges.clear();
    return;
  }
  fChanges.push_back(TChange{Kind, Section, Ident, Value});
}

TNxMemIniFile::TFileIdentity TNxMemIniFile::IdentityOf(const std::string& File) {
  TFileIdentity Id;
  PosixStat St;
  if (StatPath(File, true, St) != 0) return Id;
  Id.Exists = true;
  Id.Device = St.st_dev;
  Id.Inode = St.st_ino;
  Id.Size = St.st_size;
  Id.ModSec = St.st_mtim.tv_sec;
  Id.ModNsec = St.st_mtim.tv_nsec;
  return Id;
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
  // Recorded also when nothing changes here: the file may say otherwise by
  // the time this store saves, and this write is the later one.
  NoteChange(TChange::Write, Section, Ident, Value);
  TNxSimpleStringList* Lines = FindSection(Section);
  if (!Lines) Lines = NewSection(Section);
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
  NoteChange(TChange::Erase, Section, "", "");
  const int32_t I = Sections.IndexOf(Section);
  if (I < 0) return;
  delete static_cast<TNxSimpleStringList*>(Sections.Objects(I));
  Sections.Delete(I);
  fModified = true;
}

void TNxMemIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  NoteChange(TChange::Delete, Section, Ident, "");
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
      Current = NewSection(TrimStr(S.substr(1, S.size() - 2)));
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
  fReplaceWhole = true;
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
  // The content belongs to the new name now and replaces what is there.
  fReplaceWhole = true;
  fChanges.clear();
  fReadIdentity = TFileIdentity{};
  if (Reload) LoadValues();
}

void TNxMemIniFile::LoadValues() {
  if (fModified) {
    UpdateFile();
    return;
  }
  fLoadNote.clear();
  ReadFromDisk(true);
}

void TNxMemIniFile::ReadFromDisk(bool Note) {
  if (fFileName.empty()) {
    Clear();
    fModified = false;
    fReplaceWhole = false;
    fReadIdentity = TFileIdentity{};
    return;
  }
  const std::string File = WideToUtf8(fFileName);
  // Taken before reading: a file replaced meanwhile then counts as changed.
  const TFileIdentity Identity = IdentityOf(File);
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
  fReplaceWhole = false;
  fChanges.clear();
  fReadIdentity = Identity;
  if (Note && Used && *Used) {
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
  // The main program and the scheduler both write the user's file: reading
  // it again, applying the changes and writing it happen under one lock.
  // Where the lock file cannot be made (a folder we may not write) the save
  // goes on and succeeds or fails as it would have.
  FileLock Lock;
  int64_t LockCode = 0;
  if (!Lock.Acquire(File + ".lock", SaveLockWaitMs, LockCode) && LockCode == WinError::SharingViolation) {
    SetLastError(LockCode);
    throw SoftException("Could not save " + File + ": another program has been saving it for more than " +
                        std::to_string(SaveLockWaitMs / 1000) + " seconds");
  }
  MergeWithFile(File);
  if (Lock.Held()) RemoveAbandonedWorkingFiles(File);
  SaveLocked(File);
}

void TNxMemIniFile::MergeWithFile(const std::string& File) {
  if (fReplaceWhole || IdentityOf(File) == fReadIdentity) return;
  std::vector<TChange> Changes = std::move(fChanges);
  fChanges.clear();
  try {
    ReadFromDisk(false);
  } catch (const SoftException&) {
    // Unreadable now: this store's content replaces it, as without a lock.
    fChanges = std::move(Changes);
    return;
  }
  for (const TChange& C : Changes) {
    switch (C.Kind) {
      case TChange::Write: WriteString(C.Section, C.Ident, C.Value); break;
      case TChange::Delete: DeleteKey(C.Section, C.Ident); break;
      case TChange::Erase: EraseSection(C.Section); break;
    }
  }
  fModified = true;
}

void TNxMemIniFile::SaveLocked(const std::string& File) {
  // The text GetStrings gives, line by line with LF, built in one string.
  std::string Text;
  for (int32_t I = 0; I < Sections.Count(); ++I) {
    Text += "[" + Sections.Strings(I) + "]\n";
    const auto* Lines = static_cast<const TNxSimpleStringList*>(Sections.Objects(I));
    for (int32_t K = 0; K < Lines->Count(); ++K) {
      Text += Lines->Strings(K);
      Text += '\n';
    }
    Text += '\n';
  }

  // A new file is private (settings may hold scrambled passwords); a
  // replaced one keeps the permissions its owner gave it.
  PosixStat Old;
  const bool OldThere = StatPath(File, true, Old) == 0;

  TempBeside Temp;
  for (int Try = 1;; ++Try) {
    const std::string TempName = File + "." + std::to_string(RandomTempNumber()) + ".$$$";
    const int Err = Temp.Create(TempName, 0600);
    if (Err == 0) {
      // Held until the file is closed: a working file in use is never taken
      // for one a killed save left behind.
      (void)LockFdNoWait(Temp.Fd(), true);
      break;
    }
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
  fReplaceWhole = false;
  fChanges.clear();
  fReadIdentity = IdentityOf(File);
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
