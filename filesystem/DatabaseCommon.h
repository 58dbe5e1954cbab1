// What the file-list databases share: their two exception classes, a few
// types, the conversion of entry flags of the older database format, and hex
// dumps of byte arrays into the temporary folder (diagnostic aids).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filesystem/NxNiftyClasses_arrays.h"
#include "foundation/NxExceptionReport.h"

// Failures of the file-list databases ("Database might be in use by another
// profile").
class ESyncDatabaseException : public SoftException {
 public:
  using SoftException::SoftException;
};

// The database folder cannot be written ("Cannot create files in the
// database folder"); the preparation handles it apart from other failures.
class ESyncDatabaseFolderException : public ESyncDatabaseException {
 public:
  using ESyncDatabaseException::ESyncDatabaseException;
};

using PQWORD = uint64_t*;
using Int64Array = std::vector<int64_t>;
using PInt64Array = Int64Array*;

// The flag word of the current format for an entry's flags of the older
// format: 0x20 becomes 0x08; 0x10, 0x80 and 0x700 stay; the rest is dropped.
uint32_t ConvertV4EntryFlags(uint32_t OldFlags);

// Writes Count bytes (ByteAt(i) for i = 0 .. Count-1) as hex text into a new
// file of the temporary folder named by the current date and time, a blank
// and Name (both made file-name safe; the path cut to 255 characters): an
// empty first line, then 32 bytes a line as uppercase hex digits with three
// blanks between the 16th and the 17th byte. The file is created with
// O_EXCL, O_NOFOLLOW and mode 0600, so an existing name or a planted link is
// never written through. Returns the path. Throws EInOutError when the file
// cannot be created or written, and what ByteAt throws.
std::string DumpHexToTempFile(const std::string& Name, int64_t Count, const std::function<uint8_t(int64_t)>& ByteAt);

// The dump of a paged array, read one byte at a time through AccessData.
std::string DumpByteArrayToTempFile(const std::string& Name, TDBByteArray& Bytes);
