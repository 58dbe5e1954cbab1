// TdmZIPPackages: the ZIP package module of one copier. Builds, reads, tests
// and extracts ZIP packages on libzip (ZIPPackages_archive): whole-file
// entries with the package header comment, AES or traditional encryption,
// split parts (ZIPPackages_split), safe extraction and the process-wide list
// of pass phrases learned in this run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/copy/ZIPPackages_archive.h"

class TFileCopyClass;
class tSyncProfileRun;
struct TPartialUpdateLogic;
struct evp_md_ctx_st;

// The fields of a package header, the comment of a package's first entry:
// "SliceSize: n, SeqID: n, SeqNum: n[, DepSeqNum: n][, DependsOn: name]".
struct TPackageHeader {
  int64_t SliceSize = 512;
  int32_t SeqNum = 0;
  int32_t SeqID = 0;
  int32_t DepSeqNum = -1;  // -1: the header names none
  std::string DependsOn;   // "" when the header names none
};

// The package header text as the writer writes it; DepSeqNum below 0 and an
// empty DependsOn are left out.
std::string BuildPackageHeader(int64_t SliceSize, int32_t SeqID, int32_t SeqNum, int32_t DepSeqNum,
                               const std::string& DependsOn);

// The cipher of the encryption method numbers a profile maps its levels to:
// 0 traditional PKWARE, 1 AES-128, 2 AES-192, 3 AES-256.
TZipCipher CipherOfMethod(int32_t Method);

// Used by the thread that runs its copier's jobs (one package open at a
// time). The pass-phrase list is shared by all modules under its own mutex;
// no lock is held while anything waits for the main thread.
class TdmZIPPackages {
 public:
  explicit TdmZIPPackages(TFileCopyClass* ACopier) : FileCopy(ACopier) {}
  TFileCopyClass* FileCopy = nullptr;  // the owning copier; nullptr for a module of its own
  tSyncProfileRun* Profile = nullptr;  // the run, set by OpenPackage
  // Bytes of the files in the open package before compression.
  int64_t TotalUncompressed = 0;

  // The open package and what the last operation left.
  std::string PackageFileName;
  std::string LastErrorText;
  int64_t LastOSError = 0;   // Windows-style code of the last failure
  int32_t LastZipErrorCode = 0;
  bool FailureSeen = false;  // a file failed
  bool PartMissing = false;  // a part was missing or the disk was full
  bool Cancelled = false;    // cancelled, or no pass phrase fitted
  int32_t LockedFailures = 0, MissingFailures = 0, FailedFiles = 0;
  // One item per failed file: its name and its Windows-style error code.
  // Kept until the run takes it over (TakeOverPackageErrors).
  std::vector<std::pair<std::string, int64_t>> FailedFileList;
  // Files accepted into the open package that a failed write lost again:
  // they are not counted as done when the package is completed.
  int32_t NotDoneFiles = 0;
  // The source files written into the open package so far.
  std::vector<std::string> PackageFiles;
  // Comment of the next stored entry (the package header); StoreName: the
  // name of the next whole file stored with paths.
  std::string EntryComment;
  std::string StoreName;
  // Compression level of the copier's choice: 0 none, 1 fastest, 2 normal,
  // 3 maximum.
  int32_t CompressionLevel = 2;
  // Bytes per part of a split archive; 0: the archive is not split.
  int64_t SplitPartSize = 0;
  // Numbered parts (".z01" …) of the last finished split archive.
  int32_t LastPartNumber = 0;
  int64_t QueuedBytes = 0, MaxPackageSize = 0;
  // The package is written in the destination's folder (no transfer).
  bool AtDestination = false;
  // Size control of a package filled slice by slice: the uncompressed
  // amount that would fill it at the compression seen so far (0: no estimate
  // yet) and the queued amount at which the size is measured next.
  int64_t NextCheckAt = 0, EstimatedCapacity = 0;
  // Where a file that did not fit continues in the next package, and how
  // many more packages it is expected to need.
  int64_t ContinuePosition = 0;
  int64_t RemainingPackages = 0;
  int64_t CurrentPartSize = 0, ProgressBase = 0;
  double ProgressRatio = 1.0;
  bool SliceZipping = false;
  // Called with the position reached before every slice is read.
  std::function<void(int64_t Position)> OnSliceProgress;
  // Extraction target (ExtractFiles): empty folder keeps stored paths.
  std::string ExtractFolder, ExtractName;

  // Opens FileName (UTF-8) for adding, creating it when missing; the pass
  // phrase (may be empty) and cipher encrypt every non-empty file added. False
  // with LastErrorText when it cannot be opened.
  bool OpenPackage(const std::string& FileName, const std::string& PassPhrase, TZipCipher Cipher,
                   tSyncProfileRun* AProfile);
  bool IsOpen() const { return Archive.IsOpen(); }
  // Adds the regular file SourcePath as one entry: under StoreName built
  // from NameInArchive with StorePaths ("\" becomes "/", a drive colon
  // U+00F7), else its bare name. SkipOlder keeps an entry of that name that is
  // not older. An empty file is stored unencrypted. Without an update batch
  // the entry is written at once. False (the failure recorded, the package
  // still usable) when the file cannot be read or written.
  bool AddFile(const std::string& SourcePath, const std::string& NameInArchive, bool SkipOlder, bool StorePaths,
               int64_t SourceTime, int64_t MaxSize);
  // Stores SourcePath (FileSize bytes when the copier measured it) as part
  // entries "<name>_offs_<offset>.part" holding only the runs of slices that
  // Partial finds changed against the base (DestSize bytes); the first slice
  // always, the package header on the file's first part, "MD5.TXT" with the
  // whole file's digest once the file is complete. A file stored whole
  // becomes an initial full version (kind 6). When the package fills up,
  // ContinuesInNextPackage is set and the file goes on from ContinuePosition
  // (passed as FromPosition) in the next package of this module. A file that
  // changes while it is read is stored again, at most five more times.
  bool AddFileSlices(const std::string& SourcePath, const std::string& NameInArchive, TPartialUpdateLogic& Partial,
                     int64_t SourceTime, int64_t DestSize, int64_t MaxSize, bool& ContinuesInNextPackage,
                     int64_t FromPosition);
  // Additions between BeginUpdate and EndUpdate are written together.
  void BeginUpdate() { InBatch = true; }
  // Writes what is queued; false (recorded as a failure) when that fails.
  bool EndUpdate();
  bool InUpdate() const { return InBatch; }
  // Closes the package (writing what is queued), splits it when
  // SplitPartSize asks for it, then throws SoftException when a part was
  // missing, when cancelled with RaiseOnCancel or when a file failed with
  // RaiseOnFileFailure: "Zipping Error: " + LastErrorText (or the cancel
  // text).
  void FinishPackage(bool RaiseOnFileFailure, bool RaiseOnCancel);
  // Closes without writing queued additions (after a failure).
  void AbandonPackage();
  // Entries in the open package (queued ones included); its size on disk.
  int64_t EntryCount() const { return Archive.EntryCount(); }
  int64_t ArchiveSize() const;

  // Extracts every file entry of the package PackagePath into TargetFolder
  // (UTF-8), as TargetName when given, else under its own file name. Entries
  // that are links, folders or have names with "..", NUL or an absolute
  // path are skipped with a log line. Returns the number of files written;
  // failures are recorded as for AddFile.
  int32_t ExtractFiles(const std::string& PackagePath, const std::string& TargetFolder,
                       const std::string& TargetName);
  // Extracts every entry under BaseFolder keeping the stored relative paths
  // (a stored "C:\" prefix dropped, U+00F7 a ":" again); nothing is written
  // outside BaseFolder. Returns the number of files written.
  int32_t ExtractAll(const std::string& PackagePath, const std::string& BaseFolder);
  // Writes the data of entry Index of From, decrypted with the first pass
  // phrase that fits, to Fd at its current position. False with
  // LastErrorText; Cancelled when no known pass phrase fits.
  bool ExtractEntryToFd(TZipArchive& From, int64_t Index, int Fd);
  // Reads every entry and checks its CRC; false on the first failure.
  bool TestPackage(const std::string& PackagePath);
  // The first entry, or the second when the first is not one, is a part
  // entry ("_offs_" and ".part" in its name).
  static bool IsPartialPackage(const std::string& PackagePath);

  // Adds a non-empty pass phrase to the process-wide list; the next
  // extraction starts at its first entry.
  static void RememberPassPhrase(const std::string& PassPhrase);
  static std::vector<std::string> KnownPassPhrases();
  static void ForgetPassPhrases();

  // Reads a header as the writer writes it. DepSeqNum becomes -1 and
  // DependsOn empty first; a comment not beginning "SliceSize: " changes
  // nothing else. An unreadable number keeps its default (SliceSize 512,
  // the others 0); BasicOnly leaves DepSeqNum and DependsOn alone. A
  // DependsOn beginning with "/" is cut to its file-name part (the caller
  // checks the name before it becomes a path). SliceSize is at least 512.
  static void ParsePackageHeader(const std::string& Comment, int64_t& SliceSize, int32_t& SeqNum, bool BasicOnly,
                                 std::string& DependsOn, int32_t& SeqID, int32_t& DepSeqNum);
  static TPackageHeader ParsePackageHeader(const std::string& Comment, bool BasicOnly = false);

 private:
  void ResetFailures();
  void RecordFailure(const std::string& File, int64_t Code, const std::string& Text);
  // Writes the queued entries and closes the archive; false (each queued
  // file recorded as failed) when the write failed.
  bool CommitQueued(std::string& Error);
  // Writes the queued entries and opens the archive again.
  bool CommitAndReopen();
  // Writes one entry to Target (created beside and renamed into place).
  bool ExtractEntry(TZipArchive& From, int64_t Index, const std::string& Target);
  bool OpenForExtract(const std::string& PackagePath, TZipArchive& Out);
  // The pass phrase that opens entry Index; false when none does.
  bool FindPassPhrase(TZipArchive& From, int64_t Index, std::string& Phrase);

  // One pass of the slice zipping; throws on failure.
  void ZipSlices(const std::string& SourcePath, const std::string& NameInArchive, TPartialUpdateLogic& Partial,
                 int64_t SourceTime, int64_t DestSize, int64_t& FromPosition, bool& Continues,
                 std::vector<std::string>& Added);
  // Takes the named entries out of the open package.
  void DeleteEntries(const std::vector<std::string>& Names);
  bool ShouldStoreRun(int64_t Count);
  bool PackageIsFull();

  TZipArchive Archive;
  std::string PassPhrase;
  // Digest of the file being stored slice by slice; it carries a file that
  // continues into the next package.
  std::shared_ptr<evp_md_ctx_st> FileMD5;
  TZipCipher Cipher = TZipCipher::None;
  bool InBatch = false;
  int32_t Queued = 0;  // entries added since the last write
  // The source files of the entries added since the last write: a write
  // that fails loses them all, and each is recorded as failed.
  std::vector<std::pair<std::string, int64_t>> QueuedFiles;
};

// Unpacks the single file of the package ZipFile (UTF-8) to TargetPath,
// with the pass phrases learned in this run. False when it cannot.
bool ExtractFromZIPPackage(const std::string& ZipFile, const std::string& TargetPath);

// The name of the package a version package depends on, from the header of
// its first entry, as a bare file name: only the last path component counts,
// and a name holding "..", NUL or nothing gives "". "" also when the file is
// no readable package (Error then says why) or has no entries.
std::string ReadPackageDependsOn(const std::string& PackagePath, std::string& Error);
