// Restoring a file from its ZIP packages (RestoreFromPackages): a file kept
// as a chain of packages (one with the whole file, later ones with only the
// slices that changed) is rebuilt from the newest package backwards until
// every slice is present, then checked against the "MD5.TXT" digest of the
// newest package. Also the unpacking of a file stored zipped once its copy
// from the right side arrived (UnpackStoredZip).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/copy/SyncFileCopy.h"
#include "engine/copy/ZIPPackages.h"
#include "engine/copy/ZIPPackages_split.h"
#include "engine/database/SyncDatabase.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxFileCopy.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxMD5.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"
#include "platform/PosixFile.h"
#include "platform/WinErrors.h"

namespace {

std::string Dec(int64_t V) { return std::to_string(V); }

// The offset of a part entry "<name>_offs_<offset>.part"; 0 for the entry
// holding the whole file (named FileName); -2 for entries of neither kind;
// -1 for an unreadable number.
int64_t EntryOffset(const std::string& Entry, const std::string& FileName) {
  // Example: for the file "a.txt" the entry "a.txt_offs_1048576.part" gives 1048576, while
  // "MD5.TXT" has no "_offs_" and gives -2. Callers skip every negative result.
  if (Entry == FileName) return 0;
  const size_t P1 = Entry.find("_offs_");
  if (P1 == std::string::npos || P1 == 0) return -2;
  const size_t P2 = Entry.find(".part", P1 + 6);
  if (P2 == std::string::npos || P2 <= P1 + 6) return -2;
  const std::string Number = Entry.substr(P1 + 6, P2 - P1 - 6);
  // 18 digits always fit into 64 bits, so stoll cannot overflow and throw here.
  if (Number.empty() || Number.find_first_not_of("0123456789") != std::string::npos || Number.size() > 18) return -1;
  return std::stoll(Number);
}

// A DependsOn name is a bare package name in the package folder: only its
// last path component, and never "." or "..".
std::string BarePackageName(const std::string& Name) {
  // Both kinds of slash separate: "old\a.zip" and "../a.zip" both become "a.zip". An empty result
  // is handled as "depends on nothing".
  const size_t Slash = Name.find_last_of("/\\");
  std::string Bare = Slash == std::string::npos ? Name : Name.substr(Slash + 1);
  if (Bare.empty() || Bare == "." || Bare == ".." || Bare.find('\0') != std::string::npos) return {};
  return Bare;
}

// Only the text is raised to upper case, so the suffix has to be passed in upper case.
bool UpperEndsWith(const WideString& Text, const std::string& Suffix) {
  const std::string U = UpperCaseAscii(WideToUtf8(Text));
  return U.size() >= Suffix.size() && U.compare(U.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}

// Copies Length bytes from position From of Source to position To of Dest;
// the bytes copied.
int64_t CopyRange(int Source, int64_t From, int Dest, int64_t To, int64_t Length) {
  // The buffer is as large as the range but at most 1 MiB, so a large slice is copied in several
  // rounds.
  std::string Buffer(static_cast<size_t>(std::min<int64_t>(Length, 1 << 20)), '\0');
  int64_t Done = 0;
  while (Done < Length) {
    const size_t Want = static_cast<size_t>(std::min<int64_t>(Length - Done, static_cast<int64_t>(Buffer.size())));
    const ssize_t N = ::pread(Source, Buffer.data(), Want, From + Done);
    if (N < 0 && errno == EINTR) continue;
    // The end of the source and a read error both end the copy with a short count, which the
    // caller has to compare with Length. Write errors throw instead.
    if (N <= 0) break;
    if (::lseek(Dest, To + Done, SEEK_SET) < 0 || WriteAll(Dest, Buffer.data(), static_cast<size_t>(N)) != 0)
      throw SoftException("Stream write error");
    Done += N;
  }
  return Done;
}

}  // namespace

// Works from the newest package to older ones and writes only slices not yet present, so the
// newest version of a slice wins. Alternative ignores sequence numbers and dependencies and goes
// straight down the list. Returns 0 or an error code; a failed restore throws, and UnpackStoredZip
// decides by the message whether to try the other way.
int64_t TFileCopyClass::RestoreFromPackages(bool Alternative, const WideString& OpenedPackage) {
  tSyncProfileRun& Run = *Profile;
  TdmZIPPackages& Module = *ZipPackages;
  if (IsRemotePath(FinalDestName)) throw SoftException("Cannot restore via Internet Protocol.");
  const std::string Name = WideToUtf8(FileName);
  const WideString KeptDestPath = DestPath;
  // The size of the file itself (its packages' names carry it), not that of
  // the package copied.
  const int64_t FileSize = Entry && !CopyingLeftToRight ? Entry->RightSize : SourceSize;

  // The package header of the newest package and the file's digest.
  TZipArchive Archive;
  std::string OpenError;
  if (!Archive.OpenForReading(WideToUtf8(OpenedPackage), OpenError)) throw SoftException(OpenError);
  TPackageHeader Target;
  if (Archive.EntryCount() > 0) Target = TdmZIPPackages::ParsePackageHeader(Archive.EntryComment(0), Alternative);
  // The lower limit of 512 also covers a package without a readable header, where a slice size of
  // 0 would lead to divisions by zero.
  int64_t SliceSize = std::max<int64_t>(Target.SliceSize, 512);
  int32_t Need = Target.SeqNum, SeqID = Target.SeqID, DepSeqNum = Target.DepSeqNum;
  std::string DependsOn = BarePackageName(Target.DependsOn);
  std::string MD5;
  // A file that is itself called MD5.TXT cannot be told from the digest entry, so it is restored
  // without a digest.
  if (UpperCaseAscii(Name) != "MD5.TXT") {
    Module.Cancelled = false;
    try {
      const int64_t Index = Archive.FindEntry("MD5.TXT");
      PosixFd Text;
      std::string Read;
      if (Index >= 0) {
        const WideString Scratch = GetUniqueTempFileName(true, u".$$$");
        // The name is removed right after opening; the data lives on through the descriptor and
        // vanishes when it closes, on an exception too.
        const int Opened = OpenRegularFile(WideToUtf8(Scratch), O_RDWR | O_NOFOLLOW, 0, Text);
        (void)::unlink(WideToUtf8(Scratch).c_str());
        if (Opened == 0) {
          if (Module.ExtractEntryToFd(Archive, Index, Text.Get())) {
            // The buffer is longer than a digest so that a longer text is noticed: 34 bytes are
            // read as 34 and rejected, not cut to 32.
            char Buffer[64] = {};
            const ssize_t N = ::pread(Text.Get(), Buffer, sizeof Buffer, 0);
            if (N > 0) Read.assign(Buffer, static_cast<size_t>(N));
          }
        }
      }
      if (Read.size() != 32)
        throw SoftException(Module.Cancelled ? "Password problem" : "MD5 Len=" + Dec(static_cast<int64_t>(Read.size())));
      MD5 = UpperCaseAscii(Read);
    } catch (const std::exception& E) {
      // A cancelled password ends the restore, since the parts could not be unpacked either. Other
      // problems leave MD5 empty, and the check at the end then goes by the number of slices.
      if (Module.Cancelled) throw;
      RunLogWriteLn("MD5 checksum not found in backup for " + Name + ": " + E.what());
    }
  }
  const int64_t SliceCount = CalcMD5SliceCount(std::max<int64_t>(FileSize, 0), SliceSize);
  RunLogDetailLine("Restoring " + Name + ", size:" + Dec(FileSize) + ", slicecount:" + Dec(SliceCount) +
                   ", slicesize:" + Dec(SliceSize) + ", sequence ID:" + Dec(SeqID) + ", MD5: " + MD5);

  // One bit per slice, rounded up to whole bytes: slice 10 is bit 2 of byte 1, and 17 slices take
  // 3 bytes.
  std::vector<uint8_t> Bits(static_cast<size_t>((SliceCount + 7) / 8), 0);
  int64_t Restored = 0;
  const auto IsRestored = [&](int64_t K) { return (Bits[static_cast<size_t>(K / 8)] >> (K % 8)) & 1; };
  // Callers must test the bit first: marking a slice twice would count it twice, and Restored
  // could reach SliceCount with slices still missing. The progress is capped at the file size
  // because the last slice may be shorter.
  const auto MarkRestored = [&](int64_t K) {
    Bits[static_cast<size_t>(K / 8)] |= static_cast<uint8_t>(1u << (K % 8));
    ++Restored;
    RaiseBytesDoneMark(std::min<int64_t>(Restored * SliceSize, std::max<int64_t>(FileSize, 0)));
  };
  TransferKind.store(acUnzipping, std::memory_order_relaxed);
  RestorePackageCounter = 0;
  TElWideStrings* List = Entry ? Entry->GetFileDetails() : nullptr;
  // Names are kept instead of indexes because adding a name to the list can shift the indexes.
  std::set<WideString> Used;  // names of the packages processed
  const WideString PackageFolder = ExtractFilePathW(OrigSourcePath);
  const auto PackagePath = [&](int32_t I) { return NormalizePathW(PackageFolder + u"/" + List->Get(I)); };
  const auto FindInList = [&](const std::string& Package) -> int32_t {
    for (int32_t I = 0; List && I < List->Count(); ++I)
      if (WideToUtf8(List->Get(I)) == Package) return I;
    return -1;
  };

  // The restore stream: FinalDestName + ".$$" (more "$" while taken).
  WideString StreamName = FinalDestName + u".$$";
  while (FileExistsW(StreamName) || DirectoryExistsW(StreamName)) StreamName += u"$";
  const std::string StreamPath = WideToUtf8(StreamName);
  TransferTotal = FileSize;
  PosixFd Stream;
  // O_EXCL makes the creation fail if the name was taken after the test above, so no other file is
  // overwritten.
  if (const int Err = OpenRegularFile(StreamPath, O_RDWR | O_CREAT | O_EXCL, 0600, Stream); Err != 0) {
    const int64_t Code = ErrnoToWinError(Err);
    RunLogWriteLn("Creation error: " + DisplayPathUTF8(DestPath) + " (" + ErrorCodeText("", "", Code, true, false) +
                  ")");
    // Failing to create the stream is returned as a code and counted as a write error; nothing has
    // been written yet that would need cleaning up.
    ResultKindSet = true;
    ++Run.ConsecutiveWriteErrors;
    ErrorKind = 2;
    TransferKind.store(acCopying, std::memory_order_relaxed);
    return Code;
  }
  Module.ProgressRatio = 0.0;
  // Starts one past the end, so a source that is not in the list lets the search begin at the last
  // entry.
  int32_t I = List ? List->Count() : 0;
  for (int32_t K = List ? List->Count() - 1 : -1; K >= 0; --K)
    if (PackagePath(K) == SourcePath) {
      I = K;
      break;
    }

  std::vector<WideString> TempFiles;  // deleted at the end
  WideString Downloaded;              // downloaded copy of the current package
  int64_t Result = 0;
  bool Success = false;
  try {
    // LowIndex is the lowest list index a search visits, FirstMissingIdx the first candidate of a
    // search that did not fit, PrevIdx the index of the package processed last.
    int32_t LowIndex = 0, FirstMissingIdx = -1, PrevIdx = 0, CurSeq = 0;
    bool Done = false;
    bool Ended = false;  // a download failure that stops the run
    const auto CopySlices = [&](int Source, int64_t SourceOffset, int64_t FirstSlice, int64_t N, int64_t Size) {
      TransferKind.store(acCopying, std::memory_order_relaxed);
      for (int64_t J = 0; J < N; ++J) {
        if (IsRestored(FirstSlice + J)) continue;
        // The last slice takes what is left: 1300 bytes in slices of 512 give N = 3 and a last
        // slice of 1300 - 1024 = 276 bytes.
        const int64_t Length = J == N - 1 ? Size - (N - 1) * SliceSize : SliceSize;
        int64_t Copied = 0;
        try {
          Copied = CopyRange(Source, SourceOffset + J * SliceSize, Stream.Get(), (FirstSlice + J) * SliceSize, Length);
        } catch (const std::exception&) {
          if (Run.CheckCanceled(true, true)) throw SoftException(WideToUtf8(txtOperationCanceled()));
          throw;
        }
        // A slice is marked only when complete; otherwise a half-copied one would never be
        // replaced from an older package.
        if (Copied < Length) throw SoftException("Stream read error, copied only " + Dec(Copied) + " of " + Dec(Length));
        MarkRestored(FirstSlice + J);
      }
      TransferKind.store(acUnzipping, std::memory_order_relaxed);
    };
    // The slices an older version kept as a plain file still miss.
    const auto CopyMissingSlicesFromFile = [&](const WideString& Path) {
      PosixFd Plain;
      // A file that cannot be opened adds nothing; the slices it should have filled are noticed by
      // the final check.
      if (OpenRegularFile(WideToUtf8(Path), O_RDONLY, 0, Plain) != 0) return;
      const int64_t Size = GetFileSizeW(Path);
      const int64_t N = std::min<int64_t>(CalcMD5SliceCount(std::max<int64_t>(Size, 0), SliceSize), SliceCount);
      // An older version may be longer than the file now restored; slices and bytes past its last
      // slice are left out.
      if (N > 0) CopySlices(Plain.Get(), 0, 0, N, std::min<int64_t>(Size, SliceCount * SliceSize));
      if (SourceIsRemote) (void)DeleteFileW(Path);
    };
    // Fetches package I: its local path (a download from a remote side),
    // "" when it is not there.
    const auto Fetch = [&](int32_t At) -> WideString {
      const WideString Path = PackagePath(At);
      if (!SourceIsRemote) return Path;
      auto* Side = dynamic_cast<TRemoteTransferSide*>(SourceTraverser);
      if (!Side) return {};
      const WideString Local = GetUniqueTempFileName(true, u".zip");
      RunLogDetailLine("Downloading " + WideToUtf8(List->Get(At)));
      try {
        Side->NxGet(NormalizePathW(ExtractURLFilePathW(SourcePath) + u"/" + List->Get(At)), Local, -1,
                    Run.VerifyAfterCopy, Run.RetryOnFailedVerification, this, false, false, -1, nullptr, nullptr);
      } catch (const std::exception& E) {
        (void)DeleteFileW(Local);
        RunLogWriteLn(std::string("Exception ") + E.what() + ".\r\nFilename: " + DisplayPathUTF8(SourcePath));
        // Only a cancel stops the whole run, with code 217 and no exception. Any other failed
        // download returns an empty path, and the search treats the package as missing.
        if (Run.CheckCanceled(true, true)) {
          Result = 217;
          LastError = Utf8ToWide(E.what());
          Reconnect(SourceTraverser);
          Ended = true;
        }
        return {};
      }
      // Set only after a complete download; from here on the outer code has to delete the file.
      Downloaded = Local;
      return Local;
    };

    WideString Current = OpenedPackage;
    while (!Done && !Ended) {
      // One package: every part entry fills the slices still missing.
      ++RestorePackageCounter;
      PrevIdx = I;
      // Recorded before the search for the next package, so that this one is not picked again.
      if (List && I >= 0 && I < List->Count()) Used.insert(List->Get(I));
      for (int64_t E = 0, Count = Archive.EntryCount(); E < Count; ++E) {
        if ((E + 1) % 10 == 0)
          Run.NotifyOperation(Utf8ToWide(Run.RunModeText) + u" " + FileName + u", File # " + Utf8ToWide(Dec(I)) +
                              u", Sequence # " + Utf8ToWide(Dec(CurSeq)) + u", Part " + Utf8ToWide(Dec(E + 1)) +
                              u" of " + Utf8ToWide(Dec(Count)));
        const int64_t Offset = EntryOffset(Archive.EntryName(E), Name);
        // Skips the digest entry and names that are not parts of this file.
        if (Offset < 0) continue;
        const int64_t Size = Archive.EntrySize(E);
        const int64_t FirstSlice = Offset / SliceSize;
        // Limits the part to slices the file still has: with 10 slices in all, a part of 4 slices
        // from slice 8 on counts as 2, and one from slice 12 on is skipped.
        const int64_t N = std::min<int64_t>(CalcMD5SliceCount(std::max<int64_t>(Size, 0), SliceSize),
                                            SliceCount - FirstSlice);
        // A part that does not start on a slice boundary cannot be assigned to whole slices.
        if (N <= 0 || Offset % SliceSize != 0) continue;
        // The scan stops as soon as it has seen both kinds. A part with no slice restored is
        // unpacked directly, a mixed one through a scratch file, and one whose slices are all
        // present is skipped.
        bool NoneRestored = true, SomeMissing = false;
        for (int64_t K = FirstSlice; K < FirstSlice + N; ++K) {
          if (IsRestored(K)) {
            NoneRestored = false;
            if (SomeMissing) break;
          } else {
            SomeMissing = true;
            if (!NoneRestored) break;
          }
        }
        if (NoneRestored) {
          // Unpacking straight into the stream overwrites the part's whole range, which is allowed
          // only because none of its slices has come from a newer package.
          if (::lseek(Stream.Get(), Offset, SEEK_SET) < 0 || !Module.ExtractEntryToFd(Archive, E, Stream.Get()))
            throw SoftException(Module.Cancelled ? "Password problem" : Module.LastErrorText);
          for (int64_t K = FirstSlice; K < FirstSlice + N; ++K) MarkRestored(K);
        } else if (SomeMissing) {
          // Only the missing slices of this part go in: through a file of
          // its own.
          PosixFd Part;
          const WideString Scratch = GetUniqueTempFileName(true, u".$$$");
          const int Opened = OpenRegularFile(WideToUtf8(Scratch), O_RDWR | O_NOFOLLOW, 0, Part);
          (void)::unlink(WideToUtf8(Scratch).c_str());
          if (Opened != 0) throw SoftException("Cannot create " + WideToUtf8(Scratch));
          if (!Module.ExtractEntryToFd(Archive, E, Part.Get()))
            throw SoftException(Module.Cancelled ? "Password problem" : Module.LastErrorText);
          CopySlices(Part.Get(), 0, FirstSlice, N, std::min<int64_t>(Size, (SliceCount - FirstSlice) * SliceSize));
        }
      }
      // Closed before the download is deleted and before the same object opens the next package.
      Archive.Close();
      if (!Downloaded.empty()) {
        (void)DeleteFileW(Downloaded);
        Downloaded.clear();
      }
      // A package named as a dependency but unknown to the list is added, so that the search below
      // can reach it by index.
      if (Entry && Restored < SliceCount && !DependsOn.empty() && FindInList(DependsOn) < 0) {
        if (!List) {
          Entry->SetFileDetails(std::make_unique<TElWideStrings>());
          List = Entry->GetFileDetails();
        }
        // A sorted list places the name anywhere: the current index moves
        // with its name.
        const WideString At = I >= 0 && I < List->Count() ? List->Get(I) : WideString();
        List->Add(Utf8ToWide(DependsOn));
        if (!At.empty()) I = FindInList(WideToUtf8(At));
        else I = List->Count();
      }
      // Without an entry or a list there is no chain to follow, so this package has to suffice.
      Done = Restored == SliceCount || !Entry || !List;
      RunLogDetailLine("Processed zip#" + Dec(I) + ", seq#" + Dec(Need) + ": " + WideToUtf8(Current) + ", copied " +
                       Dec(Restored) + "/" + Dec(SliceCount) + " slices, done=" + (Done ? "TRUE" : "FALSE") +
                       ", dependsonseqnum=" + Dec(DepSeqNum) + ", dependsonname=" + DependsOn);
      if (Done) break;

      // The next package: the one this one depends on, else the next lower
      // sequence number of the chain.
      if (const int32_t K = DependsOn.empty() ? -1 : FindInList(DependsOn); K >= 0) {
        Need = DepSeqNum;
        Used.erase(List->Get(K));
        I = K + 1;
      } else {
        --Need;
      }
      bool Wrapped = false;
      Current.clear();
      // Goes down the list until a package fits, opening candidates to read their headers. Below
      // LowIndex it starts again from the top, then drops the sequence ID, and after that gives up
      // one sequence number at a time. It leaves with Current set and Archive open, or with
      // Current empty when nothing fits.
      for (;;) {
        --I;
        if (I < LowIndex) {
          // The alternative method makes a single pass downwards and never starts again from the
          // top.
          if (Alternative) {
            Done = true;
            break;
          }
          if (Wrapped && SeqID != 0) {
            RunLogDetailLine("Partial file #" + Dec(Need) + " not found with sequence ID " + Dec(SeqID) +
                             ", now allowing a change of sequence ID.");
            // An ID of 0 accepts any chain; the next readable package then sets both the ID and
            // the number looked for.
            SeqID = 0;
            Wrapped = false;
          }
          if (Wrapped) {
            RunLogDetailLine("Warning: incremental file #" + Dec(Need) + " missing for " + Name);
            // The number is given up as missing and the next lower one is looked for, starting at
            // the first candidate that did not fit. Below 0 the search ends.
            if (--Need < 0) {
              Done = true;
              break;
            }
            I = FirstMissingIdx;
            Wrapped = false;
          } else if (SeqID != 0 || PrevIdx <= 0) {
            I = List->Count() - 1;
            Wrapped = true;
          } else {
            I = PrevIdx - 1;
            PrevIdx = 0;
          }
        }
        if (I >= 0 && I < List->Count() && (Used.count(List->Get(I)) > 0 || PackagePath(I) == SourcePath)) continue;
        if (I < 0) {
          Done = true;
          break;
        }
        const WideString Path = Fetch(I);
        if (Ended) break;
        // A plain file holds a whole older version, so it fills what it can and the chain ends
        // here.
        if (!Path.empty() && !UpperEndsWith(Path, ".ZIP")) {
          // An older version kept as a plain file.
          CurSeq = -1;
          DependsOn.clear();
          DepSeqNum = -1;
          CopyMissingSlicesFromFile(Path);
          Done = true;
          break;
        }
        std::string Error;
        if (Path.empty() || !Archive.OpenForReading(WideToUtf8(Path), Error)) {
          CurSeq = -1;
          DependsOn.clear();
          DepSeqNum = -1;
          RunLogWriteLn("File does not exist: " + WideToUtf8(Path.empty() ? PackagePath(I) : Path));
          if (!Downloaded.empty()) {
            (void)DeleteFileW(Downloaded);
            Downloaded.clear();
          }
          // While a number is still wanted, an unreadable package is passed over and the search
          // goes on; without one it ends.
          if (Need < 0) {
            Done = true;
            break;
          }
          continue;
        }
        Current = Path;
        // Its header.
        Module.Cancelled = false;
        CurSeq = 0;
        int32_t CurSeqID = 0;
        // Saved before this header overwrites it: it tells whether the previous package asked for
        // this one by name.
        const std::string PrevDependsOn = DependsOn;
        const std::string ListName = WideToUtf8(List->Get(I));
        if (Archive.EntryCount() > 0) {
          const TPackageHeader H = TdmZIPPackages::ParsePackageHeader(Archive.EntryComment(0), Alternative);
          CurSeq = H.SeqNum;
          CurSeqID = H.SeqID;
          DependsOn = Alternative ? std::string() : BarePackageName(H.DependsOn);
          DepSeqNum = Alternative ? -1 : H.DepSeqNum;
          // A package asked for by name is accepted even if its number is one too low: with Need =
          // 5 and a header saying 4, it counts as 5.
          if (CurSeq + 1 == Need && PrevDependsOn == ListName) CurSeq = Need;
        } else {
          if (PrevDependsOn == ListName) {
            // A package without entries has no header; if it was asked for by name, it takes on
            // the number and ID expected.
            CurSeq = Need;
            CurSeqID = SeqID;
          }
          DependsOn.clear();
          DepSeqNum = -1;
        }
        Run.NotifyOperation(Utf8ToWide(Run.RunModeText) + u" " + FileName + u", File # " + Utf8ToWide(Dec(I)) +
                            u", Sequence # " + Utf8ToWide(Dec(CurSeq)));
        if (CurSeqID != 0 && SeqID != 0 && CurSeqID != SeqID && !Alternative) {
          RunLogDetailLine("Next zip#" + Dec(I) + ": " + ListName + ", incorrect sequence ID: " + Dec(CurSeqID) +
                           ", sequence #" + Dec(CurSeq) + ", need #" + Dec(Need));
          // -1 keeps a package of another chain from matching a needed number of 0 or above, even
          // if its own number would fit.
          CurSeq = -1;
        }
        if (SeqID == 0) {
          // With no ID to go by, this package defines the chain from here on, so the lower limit
          // of the search is lifted as well.
          Need = CurSeq;
          SeqID = CurSeqID;
          LowIndex = 0;
        }
        // Number 0 starts a chain; entries listed before it are left out of later searches.
        if (CurSeq == 0 && !Alternative) LowIndex = I;
        if (CurSeq == Need || Alternative)
          FirstMissingIdx = -1;
        else if (FirstMissingIdx == -1)
          FirstMissingIdx = I;
        if (CurSeq >= 0)
          RunLogDetailLine("Next zip#" + Dec(I) + ": " + ListName + ", sequence #" + Dec(CurSeq) +
                           (Alternative ? ", expected #" : ", need #") + Dec(Need));
        if (Alternative) Need = CurSeq;
        if (CurSeq == Need || Alternative || Need < 0) break;
        // Not the one needed: its download goes.
        Archive.Close();
        if (!Downloaded.empty()) {
          // Only remembered here; the downloads of rejected packages are deleted on both ways out,
          // normal and by exception.
          TempFiles.push_back(Downloaded);
          Downloaded.clear();
        }
        Current.clear();
      }
      // An empty Current means that no further package was found; the checks below decide whether
      // the slices restored so far are enough.
      if (Ended || Current.empty()) break;
    }
    if (!Ended) {
      // Finish: the digest decides.
      if (MD5.empty() && Restored != SliceCount) {
        const std::string Text = "Restore error, restored slices: " + Dec(Restored) + " of " + Dec(SliceCount) +
                                 " (slice size: " + Dec(SliceSize) + ")";
        RunLogWriteLn(Text);
        throw SoftException(Text);
      }
      struct stat St {};
      // An older, longer part unpacked directly can reach past the end of the file; the surplus
      // would also spoil the digest.
      if (::fstat(Stream.Get(), &St) == 0 && St.st_size > FileSize && FileSize >= 0)
        (void)::ftruncate(Stream.Get(), FileSize);
      if (MD5.size() == 32) {
        const std::string Sum =
            MD5OfFile(StreamName, this, 0, [this](void*, bool& Cancel, int64_t Position) { MD5Progress(Cancel, Position); });
        // An empty digest is taken as a cancelled calculation, not as a mismatch.
        if (Sum.empty()) throw SoftException(WideToUtf8(txtOperationCanceled()));
        if (UpperCaseAscii(Sum) != MD5) {
          RunLogWriteLn("MD5 checksum mismatch after restore: " + Name);
          // UnpackStoredZip searches for "MD5 checksum mismatch" in this message to start the
          // second method, so the wording must stay the same in both places.
          throw SoftException("MD5 checksum mismatch after restore: " + Name);
        }
        RunLogWriteLn("MD5 verified successfully for " + Name);
      }
      // Forces the data to disk before the rename, so that a late write error is noticed while the
      // existing file is still in place.
      if (::fdatasync(Stream.Get()) != 0) throw SoftException("Stream write error");
      (void)Stream.Close();
      // A time whose upper 32 bits are zero counts as not set and is not applied.
      if ((static_cast<uint64_t>(SourceTime) >> 32) != 0) (void)SetFileTimesW(StreamName, SourceTime, 0, SourceTime, false);
      Success = true;
    }
  } catch (const std::exception& E) {
    RunLogWriteLn(std::string("Exception: ") + E.what() + ".\r\n");
    Module.ProgressRatio = 1.0;
    Archive.Close();
    (void)Stream.Close();
    // A failed restore that wrote something is kept under another name for the user instead of
    // being lost; an empty one is deleted. The exception then goes on to the caller.
    if (GetFileSizeW(StreamName) > 0) {
      if (RenameFileW(StreamName, FinalDestName + u".uncertainrestore"))
        RunLogWriteLn("Error - downloaded file saved as " + WideToUtf8(FinalDestName) + ".uncertainrestore\r\n");
    } else {
      (void)DeleteFileW(StreamName);
    }
    for (const WideString& T : TempFiles) (void)DeleteFileW(T);
    if (!Downloaded.empty()) (void)DeleteFileW(Downloaded);
    DestPath = KeptDestPath;
    TransferKind.store(acCopying, std::memory_order_relaxed);
    throw;
  }
  Module.ProgressRatio = 1.0;
  Archive.Close();
  (void)Stream.Close();
  if (Success) {
    // The existing file is dealt with as for any copy; a refusal keeps it.
    DestPath = FinalDestName;
    if (DestFile) DestFile->FileName = DestPath;
    // The earlier check was made for another path, so the destination has to be examined again
    // under its final name.
    DestCheckDone = false;
    std::unique_ptr<tMacintoshFile> Existing;
    Result = HandleDestFile(Existing, true, false);
    if (Result == 0 && !RenameFileW(StreamName, FinalDestName)) {
      Result = GetLastError();
      // The rename has failed, so 0 must not be returned as it would mean success; 0 and 183
      // ("already exists") are both reported as 5, "access denied".
      if (Result == 0 || Result == 183) Result = 5;
      ErrorKind = 2;
      RunLogWriteLn("Could not rename restored file to " + WideToUtf8(FinalDestName) + ": Error " + Dec(Result) + " (" +
                    ErrorCodeText("", "", Result, true, false) + ")\r\n");
    }
    // A refusal or a failed rename drops the restored data; the stream file is not left behind.
    if (Result != 0) (void)DeleteFileW(StreamName);
  } else {
    // Reached when a cancelled download ended the run; what was restored so far is kept in the
    // same way as after an exception.
    if (GetFileSizeW(StreamName) > 0 && RenameFileW(StreamName, FinalDestName + u".uncertainrestore"))
      RunLogWriteLn("Error - downloaded file saved as " + WideToUtf8(FinalDestName) + ".uncertainrestore\r\n");
    else
      (void)DeleteFileW(StreamName);
  }
  DestPath = KeptDestPath;
  TransferKind.store(acCopying, std::memory_order_relaxed);
  for (const WideString& T : TempFiles) (void)DeleteFileW(T);
  return Result;
}

// Turns the copied ZIP at DestPath into the file it holds and returns 0 or an error code;
// exceptions from the steps end here as LastError and a code. The ZIP is deleted whether or not
// the unpacking worked.
int64_t TFileCopyClass::UnpackStoredZip() {
  tSyncProfileRun& Run = *Profile;
  TdmZIPPackages& Module = *ZipPackages;
  const WideString Zip = DestPath;
  // Cuts off the last four characters, so "a.txt.zip" becomes "a.txt"; DestPath has to end in such
  // an extension.
  const WideString Target = Zip.substr(0, Zip.size() - 4);
  const WideString KeptFinal = FinalDestName;
  // RestoreFromPackages writes to FinalDestName, so it has to name the unpacked file beforehand;
  // on failure the old value comes back.
  FinalDestName = Target;
  int64_t Result = 0;
  WideString Archive = Zip, Joined;
  try {
    if (Entry && Entry->SplitZipParts > 0) {
      // A split archive: its numbered parts are fetched beside it and all
      // are read as one.
      PartNumber = Entry->SplitZipParts;
      ZipSourceSize = SourceSize;
      TransferTotal = SourceSize;
      Result = CopyZipParts();
      if (Result == 0) {
        Joined = GetUniqueTempFileName(true, u".zip");
        (void)DeleteFileW(Joined);  // the join creates it anew
        std::string Error;
        if (JoinZipParts(WideToUtf8(Zip), WideToUtf8(Joined), Error) < 0) throw SoftException(Error);
        Archive = Joined;
      }
    }
    // Has to come before any unpacking, as both ways below may meet encrypted entries.
    if (!Run.EncryptionPassword.empty()) TdmZIPPackages::RememberPassPhrase(WideToUtf8(Run.EncryptionPassword));
    if (Result != 0) {
      // A part that did not arrive: LastError is its copy's.
    } else if (TdmZIPPackages::IsPartialPackage(WideToUtf8(Archive))) {
      // A version kept as a chain of packages.
      for (bool Retried = false;;) {
        try {
          // The first round follows the chain by numbers and dependencies, the second goes down
          // the list. Only a digest mismatch leads to the second; other errors, or a second
          // mismatch, go to the outer handler.
          Result = RestoreFromPackages(Retried, Archive);
          break;
        } catch (const std::exception& E) {
          if (Retried || std::string(E.what()).find("MD5 checksum mismatch") == std::string::npos) throw;
          Retried = true;
          (void)DeleteFileW(Target + u".uncertainrestore");
          RunLogWriteLn("\r\n********\r\nRETRYING THE RESTORE WITH DIFFERENT METHOD\r\n********");
        }
      }
    } else {
      // Both flags belong to the shared module and are read after the extraction, so values left
      // from an earlier file would distort the result.
      Module.FailureSeen = false;
      Module.Cancelled = false;
      const std::string Folder = WideToUtf8(ExtractFilePathW(Target));
      const std::string Base = WideToUtf8(ExtractFileNameW(Target));
      // No extracted file counts as a failure too, for instance when the archive holds no entry of
      // the expected name.
      if (Module.ExtractFiles(WideToUtf8(Archive), Folder, Base) == 0 || Module.FailureSeen) {
        LastError = Module.Cancelled ? WideString(u"Password problem with ZIP file") : u"ZIP file extraction error";
        if (Module.Cancelled) RunLogWriteLn("Password problem with ZIP file \"" + DisplayPathUTF8(Zip) + "\"");
        Result = 98;
      } else if ((static_cast<uint64_t>(SourceTime) >> 32) != 0) {
        (void)SetFileTimesW(Target, SourceTime, 0, SourceTime, false);
      }
    }
  } catch (const std::exception& E) {
    LastError = Utf8ToWide(E.what());
    // The text "Stream write error" thrown while writing slices is matched here and becomes 112,
    // the Windows code for a full disk.
    Result = std::string(E.what()) == "Stream write error" ? 112 : 98;
  }
  if (!Joined.empty()) (void)DeleteFileW(Joined);
  // From here on everything temporary goes, after success and failure alike: the joined archive,
  // the parts and the ZIP itself.
  DeleteZipParts(false);
  (void)DeleteFileW(Zip);
  if (Result == 0) {
    DestPath = Target;
    // The size recorded is that of the unpacked file, not that of the ZIP that was transferred.
    RecordedSourceSize = GetFileSizeW(Target);
  } else {
    FinalDestName = KeptFinal;
    ErrorKind = 1;
  }
  return Result;
}
