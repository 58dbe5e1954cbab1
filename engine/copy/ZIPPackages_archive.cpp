// The libzip wrapper: opening an archive for reading through a descriptor of a
// regular file, and reading its entries' names and comments.
#include "engine/copy/ZIPPackages_archive.h"

#include <fcntl.h>
#include <zip.h>

#include <utility>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "platform/PosixFile.h"
#include "platform/WinErrors.h"

TZipArchive::TZipArchive(TZipArchive&& Other) noexcept : archive_(std::exchange(Other.archive_, nullptr)) {}

TZipArchive& TZipArchive::operator=(TZipArchive&& Other) noexcept {
  if (this != &Other) {
    Close();
    archive_ = std::exchange(Other.archive_, nullptr);
  }
  return *this;
}

TZipArchive::~TZipArchive() { Close(); }

void TZipArchive::Close() {
  // Nothing was changed: discarding never writes.
  if (archive_) zip_discard(std::exchange(archive_, nullptr));
}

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
    zip_error_t Why;
    zip_error_init_with_code(&Why, Code);
    Error = zip_error_strerror(&Why);
    zip_error_fini(&Why);
    return false;  // Fd still owns the descriptor and closes it
  }
  (void)Fd.Release();  // the archive owns it now
  archive_ = Archive;
  return true;
}

int64_t TZipArchive::EntryCount() const {
  if (!archive_) return 0;
  const zip_int64_t N = zip_get_num_entries(archive_, 0);
  return N < 0 ? 0 : N;
}

std::string TZipArchive::EntryComment(int64_t Index) const {
  if (!archive_ || Index < 0 || Index >= EntryCount()) return {};
  zip_uint32_t Length = 0;
  const char* Text = zip_file_get_comment(archive_, static_cast<zip_uint64_t>(Index), &Length, ZIP_FL_ENC_GUESS);
  return Text ? std::string(Text, Length) : std::string();
}

std::string TZipArchive::EntryName(int64_t Index) const {
  if (!archive_ || Index < 0 || Index >= EntryCount()) return {};
  const char* Name = zip_get_name(archive_, static_cast<zip_uint64_t>(Index), ZIP_FL_ENC_GUESS);
  return Name ? std::string(Name) : std::string();
}
