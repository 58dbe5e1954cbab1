// A thin RAII wrapper of libzip for the ZIP package module: one archive open
// for reading, or for writing (additions are written when the archive is
// committed). Relies on platform/PosixFile to open files without following
// them into a FIFO or device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct zip;

// How an entry is encrypted: none, traditional PKWARE, or WinZip AES with a
// key of 128, 192 or 256 bits.
enum class TZipCipher { None, Traditional, Aes128, Aes192, Aes256 };

// One archive. Move-only; closed (changes discarded) by the destructor. Used
// by one thread at a time. Failures keep their reason in Error().
class TZipArchive {
 public:
  TZipArchive() = default;
  TZipArchive(TZipArchive&& Other) noexcept;
  TZipArchive& operator=(TZipArchive&& Other) noexcept;
  TZipArchive(const TZipArchive&) = delete;
  TZipArchive& operator=(const TZipArchive&) = delete;
  ~TZipArchive();

  // Opens the regular file Path (UTF-8) as an archive. False with Error
  // saying why when it is missing, no regular file or no archive.
  [[nodiscard]] bool OpenForReading(const std::string& Path, std::string& Error);
  // Opens Path for adding entries, creating the archive when the file is
  // missing. An existing file that is no archive fails. libzip writes the
  // result beside Path and renames it into place on Commit.
  [[nodiscard]] bool OpenForWriting(const std::string& Path, std::string& Error);
  // Writes the changes and closes. False (Error says why; the file keeps its
  // earlier content) when writing failed; the archive is closed either way.
  [[nodiscard]] bool Commit(std::string& Error);
  // Called while Commit writes, with the share written (0 to 1); false
  // cancels the commit.
  std::function<bool(double Done)> OnCommitProgress;
  // The system's errno of the last failed Commit; 0 when it had none.
  int CommitErrno() const { return commit_errno_; }
  bool IsOpen() const { return archive_ != nullptr; }
  // Entries in the central directory; 0 when closed.
  int64_t EntryCount() const;
  // The comment of entry Index as stored (UTF-8 when so flagged, else as
  // libzip guesses); "" when it has none or Index is outside the archive.
  std::string EntryComment(int64_t Index) const;
  // The name of entry Index; "" outside the archive.
  std::string EntryName(int64_t Index) const;
  // The index of the entry named Name; -1 when there is none.
  int64_t FindEntry(const std::string& Name) const;
  // Uncompressed size of entry Index; -1 outside the archive.
  int64_t EntrySize(int64_t Index) const;
  // Modification time (Unix seconds) of entry Index: the extended-timestamp
  // field's when the entry has one (to the second), else the DOS time (two
  // seconds); 0 outside.
  int64_t EntryTime(int64_t Index) const;
  // The permission bits (07777) stored for entry Index by a Unix writer;
  // false when it stored none (DOS attributes) or Index is outside.
  bool EntryUnixMode(int64_t Index, uint32_t& Mode) const;
  // The numeric owner and group stored for entry Index in the Unix owner
  // field (0x7875, as Info-ZIP writes it); false when it has none, or one
  // whose numbers do not fit 32 bits.
  bool EntryUnixOwner(int64_t Index, uint32_t& Uid, uint32_t& Gid) const;
  // The entry is a folder (name ending "/") or a symbolic link (Unix mode
  // in its external attributes).
  bool EntryIsFolder(int64_t Index) const;
  bool EntryIsLink(int64_t Index) const;
  bool EntryIsEncrypted(int64_t Index) const;

  // Adds Count bytes from Offset of the open descriptor Fd (taken over: it
  // is closed with the archive; -1 for Count: to the end) as entry Name
  // (UTF-8), replacing an entry of that name. Level 0 stores, 1 to 9
  // deflates. DosAttributes 0 keeps the file's Unix mode (Mode). UnixTime
  // goes in as DOS time and, to the second, as an extended-timestamp field.
  // The file is read on Commit. -1 on failure, else the entry's index.
  int64_t AddDescriptor(const std::string& Name, int Fd, int64_t Offset, int64_t Count, int64_t UnixTime,
                        uint32_t Mode, uint32_t DosAttributes, int Level);
  // Stores Uid and Gid for entry Index in the Unix owner field (0x7875),
  // in the local and the central header. False when libzip refuses it.
  [[nodiscard]] bool SetUnixOwner(int64_t Index, uint32_t Uid, uint32_t Gid);
  // Whether AddDescriptor writes the extended-timestamp field (off for
  // packages that are split into parts, whose layout the split keeps as is).
  bool ExtendedTimes = true;
  // Adds Text as entry Name (attributes 0x20); -1 on failure.
  int64_t AddText(const std::string& Name, const std::string& Text, int64_t UnixTime, int Level);
  [[nodiscard]] bool SetComment(int64_t Index, const std::string& Comment);
  // Passphrase empty or Cipher None: stored unencrypted.
  [[nodiscard]] bool SetEncryption(int64_t Index, TZipCipher Cipher, const std::string& Passphrase);
  // Marks every entry deleted (they go on Commit).
  void DeleteAll();
  // Marks entry Index deleted.
  void DeleteEntry(int64_t Index);
  // Writes the data of entry Index, decrypted with Passphrase, to Fd. False
  // with Error (a wrong pass phrase, corrupt data, a write error).
  [[nodiscard]] bool ExtractTo(int64_t Index, const std::string& Passphrase, int Fd, std::string& Error);
  // Reads the data of entry Index and checks its CRC, like ExtractTo
  // without writing.
  [[nodiscard]] bool TestEntry(int64_t Index, const std::string& Passphrase, std::string& Error);
  const std::string& Error() const { return error_; }
  void Close();

 private:
  void NoteError();
  int commit_errno_ = 0;
  zip* archive_ = nullptr;
  std::string error_;
};

// True when the regular file Path (UTF-8) opens as a ZIP archive whose
// central directory agrees with its local headers; false for anything else,
// a missing file among them.
bool CanOpenZipArchive(const std::string& Path);
