// A thin RAII wrapper of libzip for the ZIP package module: one archive open
// for reading, its entries' names and comments. Relies on platform/PosixFile
// to open the file without following it into a FIFO or device.
#pragma once

#include <cstdint>
#include <string>

struct zip;

// One archive, opened read-only. Move-only; closed by the destructor. Used by
// one thread at a time.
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
  bool IsOpen() const { return archive_ != nullptr; }
  // Entries in the central directory; 0 when closed.
  int64_t EntryCount() const;
  // The comment of entry Index as stored (UTF-8 when so flagged, else as
  // libzip guesses); "" when it has none or Index is outside the archive.
  std::string EntryComment(int64_t Index) const;
  // The name of entry Index; "" outside the archive.
  std::string EntryName(int64_t Index) const;
  void Close();

 private:
  zip* archive_ = nullptr;
};
