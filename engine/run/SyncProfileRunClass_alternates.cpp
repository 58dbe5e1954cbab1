// Cleaning up the older alternates of a right-side file
// (tSyncProfileRun::KeepOnlyAlternateFilesR): the newest are kept, the others
// moved into the version folder or deleted, and the entry's list follows.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"

namespace {

// A plain alternate: its name carries no package chain number, which the
// older-version handling owns.
bool IsPlainAlternateName(const WideString& Name) {
  // The name is parsed as a stored name, and its chain number decides: 0 means a plain alternate,
  // any other value a package member that the clean-up below leaves in place unless the file
  // itself was deleted.
  DirType Probe;
  bool TooSmallPart = false;
  (void)Probe.InitForPath(Name, TooSmallPart, false, true, false);
  return Probe.ChainId == 0;
}

}  // namespace

// Puts List into the order in which KeepOnlyAlternateFilesR removes versions, oldest first. Each
// name is parsed once into a key, the keys are sorted and the list is refilled from them.
// Afterwards the list is in unsorted mode, and the caller has to turn sorting on again.
void SortOlderVersionsByTime(TElWideStrings& List, const WideString& FileName, bool ParenVersions) {
  // Key: the time in the name, then the same-second number (1 for the
  // file's own name), then the name; names without a time go first, in
  // name order.
  struct Keyed {
    bool HasTime;
    uint64_t Time;
    int32_t Number;
    WideString Name;
  };
  const auto FilePart = [](const WideString& Name) {
    const size_t Slash = Name.rfind(u'/');
    return Slash == WideString::npos ? Name : Name.substr(Slash + 1);
  };
  // The file's name as parsed names show it, without a folder, so that it can be compared with the
  // logical names taken from the list.
  const WideString Own = FilePart(DirType::GetFileNameAfterRefresh(FileName, false, true, ParenVersions));
  std::vector<Keyed> Items;
  bool AnyTime = false;
  for (int32_t I = 0; I < List.Count(); ++I) {
    const WideString Name = List.Get(I);
    DirType Probe;
    bool TooSmallPart = false;
    (void)Probe.InitForPath(Name, TooSmallPart, false, true, ParenVersions);
    // A time counts as present only when the upper 32 bits of the 64-bit value are set; a value
    // such as 5 is treated as no time. Number starts at 1, the rank of the version that bears the
    // file's own name.
    Keyed K{(static_cast<uint64_t>(Probe.ModificationTime) >> 32) != 0,
            static_cast<uint64_t>(Probe.ModificationTime), 1, Name};
    if (K.HasTime) {
      AnyTime = true;
      const WideString Logical = FilePart(Probe.Name);
      WideString Plain;
      int32_t Number = 0;
      // A number is taken over only if the name without it is the file's own name. A file whose
      // real name merely looks numbered therefore keeps 1.
      if (!SameListingName(Logical, Own) && SplitSameSecondVersionNumber(Logical, Plain, Number) &&
          SameListingName(Plain, Own))
        K.Number = Number;
    }
    Items.push_back(std::move(K));
  }
  // Without a single time there is nothing better than the present order, so the list and its
  // sorted mode stay untouched.
  if (!AnyTime) return;
  // Example: keys (time 100, number 2), (time 90, number 1), (time 100, number 1) and one without
  // a time come out as no time, 90, 100 with 1, 100 with 2.
  std::stable_sort(Items.begin(), Items.end(), [](const Keyed& A, const Keyed& B) {
    if (A.HasTime != B.HasTime) return !A.HasTime;
    if (A.HasTime && A.Time != B.Time) return A.Time < B.Time;
    if (A.Number != B.Number) return A.Number < B.Number;
    return A.Name < B.Name;
  });
  // Sorted mode goes off before the refill, as name order would otherwise replace the order by
  // time.
  List.SetSorted(false);
  List.Clear();
  for (const Keyed& K : Items) List.Add(K.Name);
}

// Renames one alternate into the version folder under its unchanged name. False means that the
// folder could not be made or the rename failed; the callers then keep the name where it was
// listed.
bool tSyncProfileRun::MoveAlternateToVersionFolder(const TFileListEntry& Entry, const WideString& Folder,
                                                   const WideString& Name) {
  const WideString Versions = VersioningFolderPath();
  const bool Absolute = IsAbsolutePathW(Versions);
  WideString Target;
  // With base /b, entry folder docs and version folder old, the tree gives /b/old/docs and the
  // subfolder variant /b/docs/old. An absolute version folder /v gives /v/docs in the tree and /v
  // itself in the last case.
  if (UseVersioningTree)
    Target = Absolute ? Versions + u"/" + Entry.GetFolder()
                      : Entry.GetOtherBaseFolder() + u"/" + Versions + u"/" + Entry.GetFolder();
  else if (UseVersioningSubfolder)
    Target = Entry.GetOtherBaseFolder() + u"/" + Entry.GetFolder() + u"/" + Versions;
  else
    Target = Absolute ? Versions : Folder + u"/" + Versions;
  Target = NormalizePathW(Target);
  int32_t Created = 0;
  if (!MakeSurePathExists(Target, Created)) return false;
  if (!WideRenameFile(NormalizePathW(Folder + u"/" + Name), NormalizePathW(Target + u"/" + Name))) return false;
  // The resource fork file follows its data file. Its result is ignored, since not every file need
  // have one.
  if (SplitResourceForks)
    (void)WideRenameFile(NormalizePathW(Folder + u"/" + ResourceForkPrefix + Name),
                         NormalizePathW(Target + u"/" + ResourceForkPrefix + Name));
  return true;
}

// Trims the right-side alternates of FileName to the newest KeepCount. A KeepCount of -1 moves
// them into VersionFolder without removing those already there, and 0 keeps none. With an empty
// VersionFolder, surplus versions are deleted.
void tSyncProfileRun::KeepOnlyAlternateFilesR(int32_t KeepCount, bool ForDeletedFile, TFileListEntry& Entry,
                                              const WideString& Folder, WideString FileName,
                                              const WideString& VersionFolder, bool& Done) {
  SetCheckPoint("KOAFR1");
  if (FileName.empty() || RunModeText == "Testing" || !Entry.RightDataPresent()) return;
  if (!DecodedNamesFound && !ZipFilesIndividually && !FilenameEncoding && EncryptionLevel <= 0) return;
  // Entries with packaged alternates are left alone, except when the file was deleted and no
  // version is to be kept.
  if (Entry.HasPackagedAlternates() && !(KeepCount <= 0 && ForDeletedFile)) return;
  if (RunLogOpen() && TimingInfoLog)
    WriteRunLogLine(NowStrWithMs() + " KeepOnlyAlternateFilesR for " + DisplayPathUTF8(FileName));

  const WideChar Delimiter = RightTraverser ? RightTraverser->PathDelimiter() : u'/';
  const WideString Delim(1, Delimiter);
  bool MovedToVersionFolder = false;
  int32_t Counter1 = 0, Counter2 = 0, Counter3 = 0;
  int64_t Time = Entry.RightTime;

  // Moves Name into VersionFolder; true when done.
  auto MoveToVersionFolder = [&](const WideString& Name, WideString& Target) {
    // On a remote side the moved name gets a time stamp from Time, so Target may differ from Name
    // and the caller must list Target.
    Target = Name;
    if (RightIsRemote) AddFileTimeStampToName(Target, Time, u'/', true);
    const int32_t R = MoveOrRenameFile("R", Name, JoinPathW(Folder, Name, Delim), JoinPathW(VersionFolder, Target, Delim),
                                       Folder, VersionFolder, Name, Target, Results->FoldersCreatedOnRight,
                                       RightTraverser.get(), Time, true, Entry.SplitZipParts, false, false);
    LastErrorMessage.clear();
    return R == 0;
  };
  auto DeleteAlternate = [&](const WideString& Name, bool UseTrash, bool IgnoreFolder) {
    bool Deleted = false;
    return DeleteFileOnSide(NormalizePathW(Folder + u"/" + Name), Entry.GetOtherBaseFolder(), Counter1, Counter2,
                            Counter3, false, true, UseTrash, IgnoreFolder, Time, true, false, false,
                            Entry.SplitZipParts, Deleted, RightTraverser.get());
  };

  // Turns sorting on again at every exit, including cancellation and exceptions. The list is
  // fetched anew because it may be created during this call.
  struct Resort {
    TFileListEntry& Entry;
    ~Resort() {
      if (TElWideStrings* L = Entry.GetFileDetails()) L->SetSorted(true);
    }
  } ResortAtEnd{Entry};

  SetCheckPoint("KOAFR2");
  const size_t Slash = FileName.rfind(u'/');
  if (Slash != WideString::npos) FileName = FileName.substr(Slash + 1);
  SetCheckPoint("KOAFR3");
  SetCheckPoint("KOAFR:" + Entry.GetFileNameAnsi(false));

  TElWideStrings* List = Entry.GetFileDetails();
  // Without a list the entry knows at most one alternate, its stored name. If that equals the file
  // just written, there is no older version.
  if (!List) {
    const WideString Name = Entry.GetStoredName();
    if (Name == FileName || !IsPlainAlternateName(Name)) return;
    // With AutoResume on, a partial file is kept so that it can be resumed.
    if (AutoResume && WideUpperCase(ExtractFileExtW(Name)) == u".INCOMPLETE") return;
    if (KeepCount > 0) {
      if (UseVersioningFolder && !RightIsRemote) {
        MovedToVersionFolder = MoveAlternateToVersionFolder(Entry, Folder, Name) || MovedToVersionFolder;
      } else if (CacheDestination) {
        Entry.SetFileDetails(std::make_unique<TElWideStrings>());
        Entry.GetFileDetails()->Add(Name);
      }
    } else {
      WideString Target;
      if (VersionFolder.empty() || !MoveToVersionFolder(Name, Target))
        (void)DeleteAlternate(Name, (ForDeletedFile ? RecycleDeletedFiles : RecycleOverwrittenFiles) &&
                                        !DeleteOlderVersionsPermanently,
                              DeleteOlderVersionsPermanently || !ForDeletedFile);
    }
  } else {
    bool Listed = false;
    for (int32_t I = 0; I < List->Count() && !Listed; ++I) Listed = List->Get(I) == FileName;
    // The file itself must be in the list, because the counts below subtract one for it.
    if (!Listed) List->Add(FileName);
    // Example: five names including the file, with KeepCount 3, give 5 - 3 - 1 = 1 to remove.
    // KeepCount -1 gives 5, more than the four others, so the loop runs to the end of the list.
    int32_t ToRemove = List->Count() - KeepCount - 1;
    int32_t Index = 0;
    int32_t DeletedCount = 0;
    // The list holds the file itself besides its older versions.
    const int32_t Older = List->Count() - 1;
    if (ToRemove <= 0 && Older > 0 && RunLogOpen() && !AbbreviatedLog)
      WriteRunLogLine("   (" + std::to_string(Older) + (Older == 1 ? " older version" : " older versions") +
                      " present for " + Entry.GetFileNameAnsi(false) + ")");
    if (ToRemove > 0) {
      // Time-stamped versions go oldest first, on every kind of side; a
      // version made within the same second as the one before it carries a
      // number that its name sorts before.
      SortOlderVersionsByTime(*List, FileName, RemoveParenthesizedVersions);
      while (Index < List->Count() && ToRemove >= 1) {
        if (CheckCanceled(true, false)) {
          SetCheckPoint("\nKOAFL DONE");
          return;
        }
        const WideString Name = List->Get(Index);
        bool Delete = false;
        bool Unlist = true;
        if (Name == FileName) {
          Unlist = false;
        } else if (!ForDeletedFile && !IsPlainAlternateName(Name)) {
          // A package member stays, yet uses up one of the removals, so no newer plain version is
          // removed in its place.
          Unlist = false;
          --ToRemove;
        } else {
          // Done belongs to the caller: the clean-up is announced once, and only when there is a
          // version to handle.
          if (!Done) {
            WriteRunLogLine("Cleaning up older versions for " + DisplayPathUTF8(NormalizePathW(Folder + u"/" + FileName)));
            ShowStatusLine(u"Cleaning up older versions for " + Entry.GetFileName(false), WideString());
            Done = true;
          }
          if (!VersionFolder.empty()) {
            if (Name.find(Delimiter) != WideString::npos) {
              // A name with a delimiter already lies in the version folder. The pass with -1
              // leaves it there; a pass with a real limit deletes it.
              Delete = Unlist = KeepCount >= 0;
            } else {
              WideString Target;
              if (MoveToVersionFolder(Name, Target)) {
                Unlist = false;
                // The new text begins with the version folder and may not fit its sorted position,
                // so sorting must be off before the entry is replaced in place.
                List->SetSorted(false);
                List->Put(Index, JoinPathW(VersioningFolderPath(), Target, Delim));
              } else {
                Delete = true;
              }
            }
          } else {
            Delete = true;
          }
          if (Delete) {
            if (DeleteAlternate(Name, RecycleOverwrittenFiles && !DeleteOlderVersionsPermanently,
                                DeleteOlderVersionsPermanently) == 0) {
              std::lock_guard<tSyncResults> Guard(*Results);
              ++Results->OlderVersionsRemoved;
              ++DeletedCount;
            }
          }
          if (Unlist) {
            List->Delete(Index);
            // Offsets the increment below, so the name that moved up into this position is not
            // skipped.
            --Index;
          }
          --ToRemove;
        }
        ++Index;
      }
    }
    // Deleted names have left the list, so they are added back for the total: three names left
    // after two deletions give 3 - 1 + 2 = 4 older versions.
    if (DeletedCount >= 1 && RunLogOpen() && !AbbreviatedLog)
      WriteRunLogLine("   (deleted " + std::to_string(DeletedCount) + " of " +
                      std::to_string(List->Count() - 1 + DeletedCount) + " older versions for " +
                      Entry.GetFileNameAnsi(false) + ")");
    if (KeepMultipleVersions && UseVersioningFolder && !RightIsRemote) {
      // Goes on from where the removal loop stopped, so these are the versions to keep. Names with
      // a slash are already in a version folder. After a move Index stays, as the next name has
      // taken its place.
      while (Index < List->Count()) {
        const WideString Name = List->Get(Index);
        if (Name != FileName && Name.find(u'/') == WideString::npos && (ForDeletedFile || IsPlainAlternateName(Name)) &&
            MoveAlternateToVersionFolder(Entry, Folder, Name)) {
          MovedToVersionFolder = true;
          List->Delete(Index);
        } else {
          ++Index;
        }
      }
    }
  }
  if (MovedToVersionFolder)
    WriteRunLogLine("Older alternates of " + WideToUtf8(FileName) + " moved into the version folder (MaxVersions " +
                    std::to_string(MaxVersions) + ")");
  SetCheckPoint("\nKOAFL DONE");
}
