// The libzip wrapper: opening an archive for reading through a descriptor of a
// regular file or for writing by its path, adding entries from descriptors and
// texts, and reading entries' names, comments and data.
#include "engine/copy/ZIPPackages_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "platform/PosixFile.h"
#include "platform/WinErrors.h"

namespace {

// The extra field of Unix times ("UT"), which other tools read before the
// entry's two-second DOS time.
constexpr zip_uint16_t kExtendedTimestamp = 0x5455;
// The Unix owner field ("ux"): version 1, then the owner's and the group's
// number, each as a size byte and that many little-endian bytes.
constexpr zip_uint16_t kUnixOwner = 0x7875;

// Opening calls report failure as a bare number, since no archive handle exists yet to ask for
// text. The message belongs to the temporary error object, so it is copied into Text before
// zip_error_fini releases it.
std::string CodeText(int Code) {
  zip_error_t Why;
  zip_error_init_with_code(&Why, Code);
  std::string Text = zip_error_strerror(&Why);
  zip_error_fini(&Why);
  return Text;
}

// A cipher without a case of its own ends at ZIP_EM_NONE, meaning no encryption.
zip_uint16_t MethodOf(TZipCipher Cipher) {
  switch (Cipher) {
    case TZipCipher::Traditional: return ZIP_EM_TRAD_PKWARE;
    case TZipCipher::Aes128: return ZIP_EM_AES_128;
    case TZipCipher::Aes192: return ZIP_EM_AES_192;
    case TZipCipher::Aes256: return ZIP_EM_AES_256;
    case TZipCipher::None: break;
  }
  return ZIP_EM_NONE;
}

// Reads all of an entry, handing each block to Sink; false with Error.
template <typename F>
bool ReadEntry(zip* Archive, int64_t Index, const std::string& Passphrase, std::string& Error, F Sink) {
  // An empty pass phrase is passed as nullptr, so an encrypted entry fails to open here instead of
  // being tried with an empty text.
  zip_file_t* File = zip_fopen_index_encrypted(Archive, static_cast<zip_uint64_t>(Index), 0,
                                               Passphrase.empty() ? nullptr : Passphrase.c_str());
  if (!File) {
    Error = zip_strerror(Archive);
    return false;
  }
  std::vector<char> Buffer(1 << 16);
  bool Ok = true;
  for (;;) {
    const zip_int64_t N = zip_fread(File, Buffer.data(), Buffer.size());
    if (N < 0) {
      Error = zip_file_strerror(File);
      Ok = false;
      break;
    }
    if (N == 0) break;
    // A Sink that returns false ends the reading and must have set Error itself, as the one in
    // ExtractTo does.
    if (!Sink(Buffer.data(), static_cast<size_t>(N))) {
      Ok = false;
      break;
    }
  }
  // A close error counts only when all reads went well; otherwise it would replace the more exact
  // message already in Error.
  if (zip_fclose(File) != 0 && Ok) {
    Error = "CRC error or damaged data";
    Ok = false;
  }
  return Ok;
}

}  // namespace

// The exchange leaves Other without a handle, so its destructor cannot discard the archive this
// object now owns.
TZipArchive::TZipArchive(TZipArchive&& Other) noexcept
    : archive_(std::exchange(Other.archive_, nullptr)), error_(std::move(Other.error_)) {}

TZipArchive& TZipArchive::operator=(TZipArchive&& Other) noexcept {
  // Without this check, assigning an object to itself would discard the very handle it is about to
  // take.
  if (this != &Other) {
    Close();
    archive_ = std::exchange(Other.archive_, nullptr);
    error_ = std::move(Other.error_);
  }
  return *this;
}

TZipArchive::~TZipArchive() { Close(); }

void TZipArchive::Close() {
  // Discarding never writes: changes not committed are dropped.
  if (archive_) zip_discard(std::exchange(archive_, nullptr));
}

// Call this before Close: the text is read from the open handle, and without one error_ becomes
// empty.
void TZipArchive::NoteError() { error_ = archive_ ? zip_strerror(archive_) : std::string(); }

// An archive already open is closed first, dropping its uncommitted changes, even if the new one
// then fails to open. Working through the descriptor ties libzip to the file that was opened, even
// if the path is renamed meanwhile.
bool TZipArchive::OpenForReading(const std::string& Path, std::string& Error) {
  Close();
  PosixFd Fd;
  if (const int Err = OpenRegularFile(Path, O_RDONLY, 0, Fd); Err != 0) {
    Error = ErrorCodeToText(ErrnoToWinError(Err), true);
    return false;
  }
  int Code = 0;
  zip* Archive = zip_fdopen(Fd.Get(), ZIP_RDONLY, &Code);
  if (!Archive) {
    Error = CodeText(Code);
    return false;  // Fd still owns the descriptor and closes it
  }
  (void)Fd.Release();  // the archive owns it now
  archive_ = Archive;
  return true;
}

// ZIP_CHECKCONS makes this stricter than OpenForReading: libzip also compares the entries' local
// headers with the central directory and refuses an archive where they disagree. No entry data is
// unpacked; TestEntry does that.
bool CanOpenZipArchive(const std::string& Path) {
  PosixFd Fd;
  if (OpenRegularFile(Path, O_RDONLY, 0, Fd) != 0) return false;
  int Code = 0;
  zip* Archive = zip_fdopen(Fd.Get(), ZIP_RDONLY | ZIP_CHECKCONS, &Code);
  if (!Archive) return false;
  (void)Fd.Release();  // the archive owns it now
  zip_discard(Archive);
  return true;
}

bool TZipArchive::OpenForWriting(const std::string& Path, std::string& Error) {
  Close();
  struct stat St {};
  // lstat does not follow links, so a symbolic link is refused just like a folder. A missing path
  // makes lstat fail and passes on to zip_open, which may create the archive.
  if (::lstat(Path.c_str(), &St) == 0 && !S_ISREG(St.st_mode)) {
    Error = "Not a regular file";
    return false;
  }
  int Code = 0;
  // Nothing is written to Path yet. Additions, deletions and attribute changes are only noted in
  // the handle until Commit.
  zip* Archive = zip_open(Path.c_str(), ZIP_CREATE, &Code);
  if (!Archive) {
    Error = CodeText(Code);
    return false;
  }
  archive_ = Archive;
  return true;
}

// Ends the use of the archive either way: after success or failure the object is closed and must
// be opened again for more work. With no archive open there is nothing to write, which counts as
// success.
bool TZipArchive::Commit(std::string& Error) {
  commit_errno_ = 0;
  if (!archive_) return true;
  // One callback serves two purposes. Progress calls pass the finished fraction from 0 to 1, in
  // steps of about 0.01, and ignore the answer; cancel calls pass -1.0, and an answer of false
  // becomes 1, which makes libzip stop. libzip holds a pointer to the member, so OnCommitProgress
  // must not be replaced while zip_close runs.
  if (OnCommitProgress) {
    (void)zip_register_progress_callback_with_state(
        archive_, 0.01,
        [](zip_t*, double Done, void* Ud) { (void)(*static_cast<std::function<bool(double)>*>(Ud))(Done); }, nullptr,
        &OnCommitProgress);
    (void)zip_register_cancel_callback_with_state(
        archive_, [](zip_t*, void* Ud) { return (*static_cast<std::function<bool(double)>*>(Ud))(-1.0) ? 0 : 1; },
        nullptr, &OnCommitProgress);
  }
  // zip_close frees the handle only when it succeeds, so here it is just forgotten. After a
  // failure it is still valid, which allows the error to be read and makes the discard in Close
  // necessary.
  if (zip_close(archive_) == 0) {
    archive_ = nullptr;
    return true;
  }
  // Only a system error carries an errno, such as ENOSPC for a full disk; for other failures
  // commit_errno_ stays 0. It has to be read before Close destroys the handle.
  if (zip_error_system_type(zip_get_error(archive_)) == ZIP_ET_SYS) commit_errno_ = zip_error_code_system(zip_get_error(archive_));
  Error = zip_strerror(archive_);
  error_ = Error;
  Close();
  return false;
}

int64_t TZipArchive::EntryCount() const {
  if (!archive_) return 0;
  // With flags 0 the count includes entries added but not yet committed, and deleted ones keep
  // their place until Commit.
  const zip_int64_t N = zip_get_num_entries(archive_, 0);
  return N < 0 ? 0 : N;
}

std::string TZipArchive::EntryComment(int64_t Index) const {
  if (!archive_ || Index < 0 || Index >= EntryCount()) return {};
  zip_uint32_t Length = 0;
  // The length is taken along because a comment is not bound to end at a NUL. The text belongs to
  // the archive, so a copy is returned.
  const char* Text = zip_file_get_comment(archive_, static_cast<zip_uint64_t>(Index), &Length, ZIP_FL_ENC_GUESS);
  return Text ? std::string(Text, Length) : std::string();
}

std::string TZipArchive::EntryName(int64_t Index) const {
  if (!archive_ || Index < 0 || Index >= EntryCount()) return {};
  const char* Name = zip_get_name(archive_, static_cast<zip_uint64_t>(Index), ZIP_FL_ENC_GUESS);
  return Name ? std::string(Name) : std::string();
}

// Upper and lower case count, and the whole stored path must match. The index found stays valid
// until the archive is committed or closed.
int64_t TZipArchive::FindEntry(const std::string& Name) const {
  if (!archive_) return -1;
  const zip_int64_t I = zip_name_locate(archive_, Name.c_str(), ZIP_FL_ENC_GUESS);
  return I < 0 ? -1 : I;
}

// The uncompressed size. -1 means unknown or no such entry, which keeps it apart from 0, an empty
// entry.
int64_t TZipArchive::EntrySize(int64_t Index) const {
  zip_stat_t St;
  if (!archive_ || Index < 0 || zip_stat_index(archive_, static_cast<zip_uint64_t>(Index), 0, &St) != 0) return -1;
  return (St.valid & ZIP_STAT_SIZE) ? static_cast<int64_t>(St.size) : -1;
}

int64_t TZipArchive::EntryTime(int64_t Index) const {
  zip_stat_t St;
  if (!archive_ || Index < 0 || zip_stat_index(archive_, static_cast<zip_uint64_t>(Index), 0, &St) != 0) return 0;
  // The extended timestamp: a flags byte, then (bit 0) the modification
  // time as 32-bit little-endian Unix seconds.
  for (const zip_flags_t Where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
    // The central directory's copy of the field is tried first, then the one in the local header;
    // if neither is usable, the time libzip reports is returned.
    zip_uint16_t Length = 0;
    const zip_uint8_t* Field = zip_file_extra_field_get_by_id(archive_, static_cast<zip_uint64_t>(Index),
                                                              kExtendedTimestamp, 0, &Length, Where);
    // Five bytes are one of flags and four of time. The bytes 01 80 51 01 00 give 0x00015180, or
    // 86400 seconds. The cast through int32_t keeps times before 1970 negative.
    if (Field != nullptr && Length >= 5 && (Field[0] & 1) != 0)
      return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(Field[1]) | (Field[2] << 8) |
                                                       (Field[3] << 16) | (static_cast<uint32_t>(Field[4]) << 24)));
  }
  return (St.valid & ZIP_STAT_MTIME) ? static_cast<int64_t>(St.mtime) : 0;
}

bool TZipArchive::EntryUnixMode(int64_t Index, uint32_t& Mode) const {
  zip_uint8_t System = 0;
  zip_uint32_t Attributes = 0;
  if (!archive_ || Index < 0 ||
      zip_file_get_external_attributes(archive_, static_cast<zip_uint64_t>(Index), 0, &System, &Attributes) != 0 ||
      System != ZIP_OPSYS_UNIX || (Attributes >> 16) == 0)
    return false;
  // For Unix entries the upper 16 bits hold the st_mode value. 0100644 becomes 0644 here, as the
  // mask drops the file type. Mode is left untouched when the function returns false.
  Mode = (Attributes >> 16) & 07777;
  return true;
}

bool TZipArchive::EntryUnixOwner(int64_t Index, uint32_t& Uid, uint32_t& Gid) const {
  if (!archive_ || Index < 0) return false;
  for (const zip_flags_t Where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
    zip_uint16_t Length = 0;
    const zip_uint8_t* Field =
        zip_file_extra_field_get_by_id(archive_, static_cast<zip_uint64_t>(Index), kUnixOwner, 0, &Length, Where);
    // A field of 01 04 E8 03 00 00 04 64 00 00 00 reads as version 1, owner 1000 and group 100.
    // Another version or an empty field is skipped and the next location is tried.
    if (Field == nullptr || Length < 1 || Field[0] != 1) continue;
    // One number: its size byte, then its bytes; false unless it fits.
    size_t At = 1;
    const auto Number = [&](uint32_t& Out) {
      if (At >= Length) return false;
      const size_t Size = Field[At++];
      // The size byte comes from the file, so it is checked against the field's length before any
      // of the bytes it announces are read.
      if (Size == 0 || At + Size > Length) return false;
      uint64_t V = 0;
      for (size_t K = 0; K < Size; ++K) {
        // Numbers wider than four bytes are accepted as long as the extra high bytes are zero, so
        // 1000 stored in eight bytes still fits.
        if (K >= 4 && Field[At + K] != 0) return false;
        if (K < 4) V |= static_cast<uint64_t>(Field[At + K]) << (8 * K);
      }
      At += Size;
      Out = static_cast<uint32_t>(V);
      return true;
    };
    uint32_t U = 0, G = 0;
    // The order matters: each call moves At past its number, and the owner comes before the group.
    // Uid and Gid are set only when both were read.
    if (Number(U) && Number(G)) {
      Uid = U;
      Gid = G;
      return true;
    }
  }
  return false;
}

// Writes the layout EntryUnixOwner reads, with both numbers always four bytes wide. Call it once
// per entry: ZIP_EXTRA_FIELD_NEW appends a field, while the reader takes the first.
bool TZipArchive::SetUnixOwner(int64_t Index, uint32_t Uid, uint32_t Gid) {
  if (!archive_ || Index < 0) return false;
  const zip_uint8_t Field[11] = {1,
                                 4,
                                 static_cast<zip_uint8_t>(Uid),
                                 static_cast<zip_uint8_t>(Uid >> 8),
                                 static_cast<zip_uint8_t>(Uid >> 16),
                                 static_cast<zip_uint8_t>(Uid >> 24),
                                 4,
                                 static_cast<zip_uint8_t>(Gid),
                                 static_cast<zip_uint8_t>(Gid >> 8),
                                 static_cast<zip_uint8_t>(Gid >> 16),
                                 static_cast<zip_uint8_t>(Gid >> 24)};
  if (zip_file_extra_field_set(archive_, static_cast<zip_uint64_t>(Index), kUnixOwner, ZIP_EXTRA_FIELD_NEW, Field,
                               sizeof Field, ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0) {
    NoteError();
    return false;
  }
  return true;
}

// ZIP marks a folder only by the trailing slash of its name. An invalid index gives an empty name
// and so false.
bool TZipArchive::EntryIsFolder(int64_t Index) const {
  const std::string Name = EntryName(Index);
  return !Name.empty() && Name.back() == '/';
}

bool TZipArchive::EntryIsLink(int64_t Index) const {
  zip_uint8_t System = 0;
  zip_uint32_t Attributes = 0;
  if (!archive_ || Index < 0 ||
      zip_file_get_external_attributes(archive_, static_cast<zip_uint64_t>(Index), 0, &System, &Attributes) != 0)
    return false;
  // The link type sits in the same upper 16 bits that EntryUnixMode reads, and has that meaning
  // only for entries made on Unix.
  return System == ZIP_OPSYS_UNIX && S_ISLNK(static_cast<mode_t>(Attributes >> 16));
}

bool TZipArchive::EntryIsEncrypted(int64_t Index) const {
  zip_stat_t St;
  if (!archive_ || Index < 0 || zip_stat_index(archive_, static_cast<zip_uint64_t>(Index), 0, &St) != 0) return false;
  return (St.valid & ZIP_STAT_ENCRYPTION_METHOD) && St.encryption_method != ZIP_EM_NONE;
}

// Takes over Fd whatever the outcome, so the caller must not close it. Count 0 makes an empty
// entry, a negative Count reads from Offset to the end, and a positive one reads that many bytes.
// The data is read only during Commit, so the file must stay unchanged until then.
int64_t TZipArchive::AddDescriptor(const std::string& Name, int Fd, int64_t Offset, int64_t Count, int64_t UnixTime,
                                   uint32_t Mode, uint32_t DosAttributes, int Level) {
  // Wrapped before the first return, so that each early exit closes the descriptor.
  PosixFd Owned(Fd);
  if (!archive_) return -1;
  zip_source_t* Source = nullptr;
  // Zero needs its own source because zip_source_filep takes a length of 0 as "up to the end of
  // the file".
  if (Count == 0) {
    Source = zip_source_buffer(archive_, nullptr, 0, 0);
  } else {
    FILE* Stream = ::fdopen(Owned.Get(), "rb");
    if (!Stream) {
      error_ = std::strerror(errno);
      return -1;
    }
    (void)Owned.Release();  // the stream owns it
    Source = zip_source_filep(archive_, Stream, static_cast<zip_uint64_t>(Offset), Count < 0 ? -1 : Count);
    if (!Source) {
      NoteError();
      // Without a source nobody else owns the stream; once one exists, freeing the source closes
      // it.
      std::fclose(Stream);
      return -1;
    }
  }
  if (!Source) {
    NoteError();
    return -1;
  }
  // An entry of the same name is replaced and keeps its index; without ZIP_FL_OVERWRITE the
  // addition would fail. The archive takes the source over only on success, hence the
  // zip_source_free below.
  const zip_int64_t Index = zip_file_add(archive_, Name.c_str(), Source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (Index < 0) {
    NoteError();
    zip_source_free(Source);
    return -1;
  }
  const zip_uint64_t I = static_cast<zip_uint64_t>(Index);
  (void)zip_file_set_mtime(archive_, I, static_cast<time_t>(UnixTime), 0);
  // The field holds a signed 32-bit time, so values up to 2147483647 fit. Times outside the range
  // keep only the DOS time set above.
  if (ExtendedTimes && UnixTime > 0 && UnixTime <= INT32_MAX) {
    const uint32_t T = static_cast<uint32_t>(UnixTime);
    const zip_uint8_t Field[5] = {1, static_cast<zip_uint8_t>(T), static_cast<zip_uint8_t>(T >> 8),
                                  static_cast<zip_uint8_t>(T >> 16), static_cast<zip_uint8_t>(T >> 24)};
    (void)zip_file_extra_field_set(archive_, I, kExtendedTimestamp, ZIP_EXTRA_FIELD_NEW, Field, sizeof Field,
                                   ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
  }
  // Nonzero DOS attributes win and Mode is then ignored. Otherwise a Mode of 0644 is stored as
  // 0x81A40000, from which EntryUnixMode gets 0644 back.
  if (DosAttributes != 0)
    (void)zip_file_set_external_attributes(archive_, I, 0, ZIP_OPSYS_DOS, DosAttributes);
  else
    (void)zip_file_set_external_attributes(archive_, I, 0, ZIP_OPSYS_UNIX, (S_IFREG | (Mode & 07777)) << 16);
  (void)zip_set_file_compression(archive_, I, Level <= 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(Level <= 0 ? 0 : Level > 9 ? 9 : Level));
  return Index;
}

int64_t TZipArchive::AddText(const std::string& Name, const std::string& Text, int64_t UnixTime, int Level) {
  if (!archive_) return -1;
  // libzip copies nothing: the buffer must live until Commit, so it is
  // handed over (freed by libzip).
  void* Copy = std::malloc(Text.size() ? Text.size() : 1);
  if (!Copy) return -1;
  std::memcpy(Copy, Text.data(), Text.size());
  // The final 1 hands Copy to the source. From here on freeing the source frees the buffer too, so
  // only the failure just below calls std::free.
  zip_source_t* Source = zip_source_buffer(archive_, Copy, Text.size(), 1);
  if (!Source) {
    std::free(Copy);
    NoteError();
    return -1;
  }
  const zip_int64_t Index = zip_file_add(archive_, Name.c_str(), Source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (Index < 0) {
    NoteError();
    zip_source_free(Source);
    return -1;
  }
  const zip_uint64_t I = static_cast<zip_uint64_t>(Index);
  (void)zip_file_set_mtime(archive_, I, static_cast<time_t>(UnixTime), 0);
  (void)zip_file_set_external_attributes(archive_, I, 0, ZIP_OPSYS_DOS, 0x20);
  (void)zip_set_file_compression(archive_, I, Level <= 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(Level <= 0 ? 0 : Level > 9 ? 9 : Level));
  return Index;
}

// The length is passed as 16 bits, the width ZIP gives a comment, so Comment must not exceed 65535
// bytes.
bool TZipArchive::SetComment(int64_t Index, const std::string& Comment) {
  if (!archive_ || Index < 0) return false;
  if (zip_file_set_comment(archive_, static_cast<zip_uint64_t>(Index), Comment.data(),
                           static_cast<zip_uint16_t>(Comment.size()), ZIP_FL_ENC_UTF_8) != 0) {
    NoteError();
    return false;
  }
  return true;
}

bool TZipArchive::SetEncryption(int64_t Index, TZipCipher Cipher, const std::string& Passphrase) {
  if (!archive_ || Index < 0) return false;
  // A cipher without a pass phrase, or the reverse, stores the entry unencrypted and still returns
  // true.
  const bool Plain = Cipher == TZipCipher::None || Passphrase.empty();
  if (zip_file_set_encryption(archive_, static_cast<zip_uint64_t>(Index), Plain ? ZIP_EM_NONE : MethodOf(Cipher),
                              Plain ? nullptr : Passphrase.c_str()) != 0) {
    NoteError();
    return false;
  }
  return true;
}

void TZipArchive::DeleteAll() {
  // Deleting does not shift the other indexes before Commit, so the count taken at the start
  // holds. With no archive open it is 0 and the loop never runs.
  for (int64_t I = 0, N = EntryCount(); I < N; ++I) (void)zip_delete(archive_, static_cast<zip_uint64_t>(I));
}

void TZipArchive::DeleteEntry(int64_t Index) {
  if (archive_ && Index >= 0) (void)zip_delete(archive_, static_cast<zip_uint64_t>(Index));
}

// Blocks are written as they are unpacked, before the checksum at the end is known, so after false
// Fd may already hold part of the data. Fd stays open and belongs to the caller.
bool TZipArchive::ExtractTo(int64_t Index, const std::string& Passphrase, int Fd, std::string& Error) {
  if (!archive_ || Index < 0) return false;
  return ReadEntry(archive_, Index, Passphrase, Error, [&](const char* Data, size_t Size) {
    if (const int Err = WriteAll(Fd, Data, Size); Err != 0) {
      Error = ErrorCodeToText(ErrnoToWinError(Err), true);
      return false;
    }
    return true;
  });
}

// Unpacks the whole entry and drops the data, because the checksum is compared only once the end
// is reached.
bool TZipArchive::TestEntry(int64_t Index, const std::string& Passphrase, std::string& Error) {
  if (!archive_ || Index < 0) return false;
  return ReadEntry(archive_, Index, Passphrase, Error, [](const char*, size_t) { return true; });
}
