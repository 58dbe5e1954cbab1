// Cutting a finished ZIP archive into the parts of a split archive: ".z01",
// ".z02", … and the last part under the ".zip" name, with the split signature
// and the disk numbers and offsets of the central directory as the ZIP
// format's split archives have them. Relies on platform/PosixFile.
#pragma once

#include <cstdint>
#include <string>

// Splits the archive Path into parts of at most PartSize bytes (a part ends
// early only where the end records of the archive would be cut). The
// numbered parts are written beside Path, named after Path with its
// extension made ".zip" (".z01" …); the last part replaces Path.
// Result: the number of numbered parts; 0 when the archive fits in one part
// (it stays as it is); -1 with Error when the archive cannot be read or a part
// cannot be written (parts written so far are removed, Path is unchanged).
int32_t SplitZipArchive(const std::string& Path, int64_t PartSize, std::string& Error);

// Joins the split archive whose last part is ZipPath (".zip"; the numbered
// parts ".z01" … beside it) into the new file OutPath, one archive as an
// unsplit writer would have written it. An archive without numbered parts
// is copied. Result: the number of numbered parts; -1 with Error (OutPath
// removed) when a part is missing or the records are damaged.
int32_t JoinZipParts(const std::string& ZipPath, const std::string& OutPath, std::string& Error);
