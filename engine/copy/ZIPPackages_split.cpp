// The split-archive writer: the archive's end records and central directory
// are read and rewritten for the parts, the data is copied through in blocks.
#include "engine/copy/ZIPPackages_split.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/SysUtilsW.h"
#include "platform/PosixFile.h"

namespace {

// Turns one ZIP archive into numbered parts plus a last part, and such parts back into one file.
// Both directions find the end record by scanning backwards, follow it to the central directory
// and patch disk numbers and offsets in memory, while entry data is streamed in blocks. Splitting
// counts in logical positions, which are archive offsets plus the 4 signature bytes: part starts
// are settled first, the records are patched from them, and only then is a part written. Joining
// writes first and patches its output afterwards, because a part's start is known only once the
// earlier parts are copied.
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kSplitSig = 0x08074b50;
constexpr int64_t kSigSize = 4;  // the split signature before the first entry

// Numbers are little-endian, so the loop runs from the highest byte down: bytes 02 01 give 1 * 256
// + 2 = 258. At + Bytes must not pass the end of B; there is no check here.
uint64_t Get(const std::vector<uint8_t>& B, size_t At, int Bytes) {
  uint64_t V = 0;
  for (int I = Bytes - 1; I >= 0; --I) V = (V << 8) | B[At + static_cast<size_t>(I)];
  return V;
}

// The inverse of Get. Bits of V above 8 * Bytes are dropped silently, so a value has to fit its
// field before it comes here.
void Put(std::vector<uint8_t>& B, size_t At, int Bytes, uint64_t V) {
  for (int I = 0; I < Bytes; ++I) B[At + static_cast<size_t>(I)] = static_cast<uint8_t>(V >> (8 * I));
}

// Returns 0 or an errno value. pread may deliver less than asked, hence the loop; it also leaves
// the descriptor's position alone, so reads can jump between records and entry data.
int ReadAt(int Fd, void* Data, size_t Size, int64_t Offset) {
  size_t Done = 0;
  while (Done < Size) {
    const ssize_t N = ::pread(Fd, static_cast<char*>(Data) + Done, Size - Done, Offset + static_cast<int64_t>(Done));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return errno;
    if (N == 0) return EIO;  // the file is shorter than its records say
    Done += static_cast<size_t>(N);
  }
  return 0;
}

// Where a logical position (split signature included) lies: its part and
// its offset in that part.
struct TPlace {
  uint64_t Disk;
  uint64_t Offset;
};

// Starts is ascending and begins with 0, so a Logical of 0 or more has a start at or before it.
// With Starts {0, 390, 790}, position 800 gives part 2, offset 10, and position 390 gives part 1,
// offset 0.
TPlace PlaceOf(const std::vector<int64_t>& Starts, int64_t Logical) {
  const auto It = std::upper_bound(Starts.begin(), Starts.end(), Logical);
  const size_t Disk = static_cast<size_t>(It - Starts.begin()) - 1;
  return {Disk, static_cast<uint64_t>(Logical - Starts[Disk])};
}

}  // namespace

int32_t SplitZipArchive(const std::string& Path, int64_t PartSize, std::string& Error) {
  PosixFd In;
  if (const int Err = OpenRegularFile(Path, O_RDONLY, 0, In); Err != 0) {
    Error = "Cannot open the archive: " + std::string(std::strerror(Err));
    return -1;
  }
  FdStatus St{};
  if (StatFd(In.Get(), St) != 0) {
    Error = "Cannot read the archive's size";
    return -1;
  }
  const int64_t Size = static_cast<int64_t>(St.Size);
  // The signature counts towards the size: with PartSize 1000 an archive of 996 bytes stays whole,
  // while one of 997 bytes goes on to be split.
  if (PartSize <= 0 || Size + kSigSize <= PartSize) return 0;

  // The end record: the last signature in the final 64 KiB + 22 bytes.
  const int64_t TailFrom = std::max<int64_t>(0, Size - 65557);
  std::vector<uint8_t> Tail(static_cast<size_t>(Size - TailFrom));
  if (ReadAt(In.Get(), Tail.data(), Tail.size(), TailFrom) != 0) {
    Error = "Cannot read the archive";
    return -1;
  }
  int64_t End = -1;
  // The scan starts 22 bytes before the end, so a match has all its fixed fields inside Tail. The
  // index is signed because a file shorter than 22 bytes starts below 0 and must skip the loop.
  for (int64_t I = static_cast<int64_t>(Tail.size()) - 22; I >= 0; --I)
    if (Get(Tail, static_cast<size_t>(I), 4) == kEndSig) {
      End = TailFrom + I;
      break;
    }
  if (End < 0) {
    Error = "No end of central directory record";
    return -1;
  }
  // Everything from the central directory to the end is rewritten; it is read
  // into memory (the data before it is copied through).
  const auto EndAt = static_cast<size_t>(End - TailFrom);
  uint64_t CdSize = Get(Tail, EndAt + 12, 4), CdOffset = Get(Tail, EndAt + 16, 4);
  int64_t End64 = -1, Locator = -1;
  // A ZIP64 locator is 20 bytes long and sits directly before the end record. The range tests come
  // first so that EndAt - 20 cannot wrap below the start of Tail.
  if (End >= 20 && End - 20 >= TailFrom && Get(Tail, EndAt - 20, 4) == kLocator64Sig) {
    Locator = End - 20;
    End64 = static_cast<int64_t>(Get(Tail, EndAt - 20 + 8, 8));
  }
  if (End64 >= 0) {
    std::vector<uint8_t> R(56);
    if (End64 + 56 > Size || ReadAt(In.Get(), R.data(), R.size(), End64) != 0 || Get(R, 0, 4) != kEnd64Sig) {
      Error = "Damaged ZIP64 end record";
      return -1;
    }
    // The 64-bit values replace those of the end record, whose 32-bit fields may hold only the
    // marker 0xFFFFFFFF.
    CdSize = Get(R, 40, 8);
    CdOffset = Get(R, 48, 8);
  }
  // The records that must stay together begin at the ZIP64 record when there is one, else at the
  // end record.
  const int64_t RecordsFrom = End64 >= 0 ? End64 : End;
  if (static_cast<int64_t>(CdOffset + CdSize) > RecordsFrom) {
    Error = "Damaged central directory";
    return -1;
  }
  // Rest begins at CdOffset, so an index into it is an archive offset less CdOffset. It runs to
  // the end of the file and thus holds the end records too, which are patched in the same buffer.
  std::vector<uint8_t> Rest(static_cast<size_t>(Size - static_cast<int64_t>(CdOffset)));
  if (ReadAt(In.Get(), Rest.data(), Rest.size(), static_cast<int64_t>(CdOffset)) != 0) {
    Error = "Cannot read the central directory";
    return -1;
  }

  // The parts: every PartSize bytes, except that the end records (the ZIP64
  // record, its locator and the end record) stay together in the last part.
  const int64_t Logical = Size + kSigSize;
  const int64_t RecordsStart = RecordsFrom + kSigSize;
  if (Logical - RecordsStart > PartSize) {
    Error = "The part size is too small for the archive's end records";
    return -1;
  }
  // The central directory's entries and the local headers they point to.
  // No header is cut between two parts (readers take a header from one
  // part): a part ends early where a header would straddle its end.
  struct TEntry {
    size_t At;         // the central entry in Rest
    size_t Length;     // its bytes
    uint64_t Local;    // the local header's offset in the archive
    // 0 can stand for none because a real position lies behind the 46 fixed bytes of an entry.
    size_t Extra64;    // position of the offset in the entry's ZIP64 field, 0 for none
  };
  std::vector<TEntry> Entries;
  std::vector<std::pair<int64_t, int64_t>> Headers;  // logical [from, to) of every header
  for (size_t At = 0; At + 46 <= static_cast<size_t>(CdSize);) {
    if (Get(Rest, At, 4) != kCentralSig) {
      Error = "Damaged central directory entry";
      return -1;
    }
    const size_t NameLen = Get(Rest, At + 28, 2), ExtraLen = Get(Rest, At + 30, 2), CommentLen = Get(Rest, At + 32, 2);
    TEntry Entry{At, 46 + NameLen + ExtraLen + CommentLen, Get(Rest, At + 42, 4), 0};
    for (size_t E = At + 46 + NameLen; E + 4 <= At + 46 + NameLen + ExtraLen;) {
      const uint64_t Id = Get(Rest, E, 2), Len = Get(Rest, E + 2, 2);
      if (Id == 1) {
        // The ZIP64 field holds just the values whose 32-bit fields are 0xFFFFFFFF, in the order
        // uncompressed size, compressed size, offset. With both sizes marked, the offset lies 16
        // bytes into the field's data and Len must be at least 24.
        size_t P = E + 4;
        if (Get(Rest, At + 24, 4) == 0xFFFFFFFF) P += 8;
        if (Get(Rest, At + 20, 4) == 0xFFFFFFFF) P += 8;
        if (Entry.Local == 0xFFFFFFFF && P + 8 <= E + 4 + Len) {
          Entry.Local = Get(Rest, P, 8);
          Entry.Extra64 = P;
        }
      }
      E += 4 + Len;
    }
    // The local header is read for its own name and extra lengths; its extra field may differ in
    // length from the one in the central entry.
    std::vector<uint8_t> LocalHeader(30);
    if (static_cast<int64_t>(Entry.Local) + 30 > static_cast<int64_t>(CdOffset) ||
        ReadAt(In.Get(), LocalHeader.data(), LocalHeader.size(), static_cast<int64_t>(Entry.Local)) != 0) {
      Error = "Damaged local header";
      return -1;
    }
    const int64_t LocalFrom = static_cast<int64_t>(Entry.Local) + kSigSize;
    Headers.emplace_back(LocalFrom, LocalFrom + 30 + static_cast<int64_t>(Get(LocalHeader, 26, 2) +
                                                                          Get(LocalHeader, 28, 2)));
    const int64_t CentralFrom = static_cast<int64_t>(CdOffset + At) + kSigSize;
    Headers.emplace_back(CentralFrom, CentralFrom + static_cast<int64_t>(Entry.Length));
    Entries.push_back(Entry);
    At += Entry.Length;
  }
  // Local and central headers were added in turn, and the binary search below needs them ordered
  // by their start.
  std::sort(Headers.begin(), Headers.end());
  std::vector<int64_t> Starts{0};
  for (;;) {
    int64_t Next = Starts.back() + PartSize;
    if (Next >= Logical) break;
    // The cut is held back to the start of the end records. They fit in one part, as tested above,
    // so the round after such a cut reaches Logical and ends the loop.
    if (Next > RecordsStart) Next = RecordsStart;
    // The header Next would cut starts the next part.
    auto It = std::upper_bound(Headers.begin(), Headers.end(), std::make_pair(Next, INT64_MAX));
    // The last header starting at or before Next is the one that could be cut. With PartSize 400
    // and a header at [390, 450), the cut moves from 400 to 390, and the next part may then reach
    // 790.
    if (It != Headers.begin() && std::prev(It)->second > Next) Next = std::prev(It)->first;
    // A header longer than a part pulls the cut back to the current start, and the loop would
    // never advance. No part has been written yet, so returning is enough.
    if (Next <= Starts.back()) {
      Error = "The part size is too small for the archive's headers";
      return -1;
    }
    Starts.push_back(Next);
  }
  const uint64_t LastDisk = Starts.size() - 1;
  // Disk numbers go into 16-bit fields, where 0xFFFF is the marker for a ZIP64 value.
  if (LastDisk > 0xFFFE) {
    Error = "Too many parts";
    return -1;
  }

  // Each entry names the part of its local header and the offset there.
  uint64_t OnLastDisk = 0;
  const uint64_t Count = Entries.size();
  for (const TEntry& Entry : Entries) {
    const TPlace Header = PlaceOf(Starts, static_cast<int64_t>(Entry.Local) + kSigSize);
    // An entry with a ZIP64 offset keeps its 32-bit marker and gets the new offset in the 8-byte
    // value, so its length stays the same and the part starts computed above still hold.
    if (Entry.Extra64 != 0)
      Put(Rest, Entry.Extra64, 8, Header.Offset);
    else if (Header.Offset < 0xFFFFFFFF)
      Put(Rest, Entry.At + 42, 4, Header.Offset);
    else {
      Error = "A part is too large for the archive's records";
      return -1;
    }
    Put(Rest, Entry.At + 34, 2, Header.Disk);
    // An entry counts for the part its central header starts in; the end record states how many
    // lie in the last part.
    if (PlaceOf(Starts, static_cast<int64_t>(CdOffset + Entry.At) + kSigSize).Disk == LastDisk) ++OnLastDisk;
  }
  const TPlace Cd = PlaceOf(Starts, static_cast<int64_t>(CdOffset) + kSigSize);
  const auto Shift = [&](int64_t Pos) { return static_cast<size_t>(Pos - static_cast<int64_t>(CdOffset)); };
  const size_t E = Shift(End);
  Put(Rest, E + 4, 2, LastDisk);
  Put(Rest, E + 6, 2, std::min<uint64_t>(Cd.Disk, 0xFFFF));
  // Fields holding the ZIP64 marker are left alone, since readers then take the value from the
  // ZIP64 record. The total count and the directory size do not change by splitting.
  if (Get(Rest, E + 8, 2) != 0xFFFF) Put(Rest, E + 8, 2, std::min<uint64_t>(OnLastDisk, 0xFFFE));
  if (Get(Rest, E + 16, 4) != 0xFFFFFFFF) Put(Rest, E + 16, 4, Cd.Offset);
  if (End64 >= 0) {
    const size_t R = Shift(End64), L = Shift(Locator);
    Put(Rest, R + 16, 4, LastDisk);
    Put(Rest, R + 20, 4, Cd.Disk);
    Put(Rest, R + 24, 8, OnLastDisk);
    Put(Rest, R + 32, 8, Count);
    Put(Rest, R + 48, 8, Cd.Offset);
    Put(Rest, L + 4, 4, LastDisk);
    // The ZIP64 record lies in the last part, because no part starts after RecordsStart. Its
    // offset is therefore counted from that part's start.
    Put(Rest, L + 8, 8, PlaceOf(Starts, End64 + kSigSize).Offset);
    Put(Rest, L + 16, 4, LastDisk + 1);
  }

  // The parts. A numbered part is written under its own name, the last one
  // beside the archive and renamed over it at the end.
  std::vector<std::string> Written;
  // Removes the files opened so far. A name enters Written only after its open succeeded, so a
  // file that could not be opened is not deleted.
  const auto Fail = [&](const std::string& Why) {
    for (const std::string& W : Written) ::unlink(W.c_str());
    Error = Why;
    return -1;
  };
  // The parts are named after the archive's ".zip" name, whatever name it
  // was built under.
  std::string ZipName = Path;
  // The dot must belong to the file name, not to a folder: "/a.b/data" keeps its whole name and
  // becomes "/a.b/data.zip".
  if (const size_t Dot = ZipName.rfind('.'); Dot != std::string::npos && ZipName.find('/', Dot) == std::string::npos)
    ZipName.erase(Dot);
  ZipName += ".zip";
  std::vector<uint8_t> Block(1 << 20);
  std::string LastTemp;
  for (size_t Part = 0; Part < Starts.size(); ++Part) {
    const bool Last = Part + 1 == Starts.size();
    const int64_t From = Starts[Part], To = Last ? Logical : Starts[Part + 1];
    const std::string Name =
        Last ? Path + ".split$" : WideToUtf8(ZipPartFileName(Utf8ToWide(ZipName), static_cast<int32_t>(Part + 1)));
    PosixFd Out;
    if (const int Err = OpenFile(Name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644, Out); Err != 0)
      return Fail("Cannot create " + Name + ": " + std::strerror(Err));
    Written.push_back(Name);
    // Each round fills Block from one source only: the signature, the untouched data in the
    // archive, or the patched records in Rest. N is cut where the source changes.
    for (int64_t Pos = From; Pos < To;) {
      size_t N = static_cast<size_t>(std::min<int64_t>(To - Pos, static_cast<int64_t>(Block.size())));
      if (Pos < kSigSize) {
        N = static_cast<size_t>(std::min<int64_t>(N, kSigSize - Pos));
        std::vector<uint8_t> Sig(4);
        Put(Sig, 0, 4, kSplitSig);
        std::memcpy(Block.data(), Sig.data() + Pos, N);
      } else {
        const int64_t Orig = Pos - kSigSize;
        if (Orig >= static_cast<int64_t>(CdOffset)) {
          std::memcpy(Block.data(), Rest.data() + (Orig - static_cast<int64_t>(CdOffset)), N);
        } else {
          // Reading past CdOffset here would copy the old directory with its unpatched disk
          // numbers; the next round continues from Rest.
          N = static_cast<size_t>(std::min<int64_t>(N, static_cast<int64_t>(CdOffset) - Orig));
          if (ReadAt(In.Get(), Block.data(), N, Orig) != 0) return Fail("Cannot read the archive");
        }
      }
      if (const int Err = WriteAll(Out.Get(), Block.data(), N); Err != 0)
        return Fail("Cannot write " + Name + ": " + std::strerror(Err));
      Pos += static_cast<int64_t>(N);
    }
    // Closing is checked too, because a write error may be reported only then. This comes before
    // the rename, so the archive is not replaced by a part that failed to be written.
    if (SyncFd(Out.Get()) != 0 || Out.Close() != 0) return Fail("Cannot write " + Name);
    if (Last) LastTemp = Name;
  }
  // Until this rename Path still holds the unsplit archive, which is also the source being read.
  if (::rename(LastTemp.c_str(), Path.c_str()) != 0) return Fail("Cannot replace " + Path + ": " + std::strerror(errno));
  return static_cast<int32_t>(LastDisk);
}

int32_t JoinZipParts(const std::string& ZipPath, const std::string& OutPath, std::string& Error) {
  // The parts in order: ".z01" … while they exist, the ".zip" part last.
  std::vector<std::string> Parts;
  // The first absent name ends the search. If ".z02" is absent from an archive of four parts, only
  // ".z01" is taken, and the disk number check below reports the missing parts.
  for (int32_t N = 1; N < 100; ++N) {
    const std::string Name = WideToUtf8(ZipPartFileName(Utf8ToWide(ZipPath), N));
    struct stat St {};
    if (::stat(Name.c_str(), &St) != 0) break;
    Parts.push_back(Name);
  }
  const int32_t Numbered = static_cast<int32_t>(Parts.size());
  Parts.push_back(ZipPath);
  PosixFd Out;
  // O_EXCL refuses an existing OutPath, and this exit does not go through Fail, which would delete
  // that file. Reading is allowed as well because the records are read back from the output.
  if (const int Err = OpenFile(OutPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, Out); Err != 0) {
    Error = "Cannot create " + OutPath + ": " + std::strerror(Err);
    return -1;
  }
  const auto Fail = [&](const std::string& Why) {
    (void)Out.Close();
    ::unlink(OutPath.c_str());
    Error = Why;
    return -1;
  };
  // Starts: where each part begins in the joined file (the split signature
  // of the first part left out).
  std::vector<int64_t> Starts;
  int64_t Written = 0, Skip = 0;
  std::vector<uint8_t> Block(1 << 20);
  for (size_t P = 0; P < Parts.size(); ++P) {
    PosixFd In;
    if (const int Err = OpenRegularFile(Parts[P], O_RDONLY, 0, In); Err != 0)
      return Fail("Missing part " + Parts[P] + ": " + std::strerror(Err));
    if (P == 0 && Numbered > 0) {
      std::vector<uint8_t> Sig(4);
      if (ReadAt(In.Get(), Sig.data(), 4, 0) == 0 && Get(Sig, 0, 4) == kSplitSig) Skip = kSigSize;
    }
    // Offsets recorded for the first part count its signature, which is not copied, so its start
    // is -4 and a recorded offset of 4 becomes 0. If that part has 390 bytes, the second starts at
    // 386.
    Starts.push_back(Written - (P == 0 ? Skip : 0));
    for (int64_t Pos = P == 0 ? Skip : 0;;) {
      const ssize_t N = ::pread(In.Get(), Block.data(), Block.size(), Pos);
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) return Fail("Cannot read " + Parts[P]);
      if (N == 0) break;
      if (const int Err = WriteAll(Out.Get(), Block.data(), static_cast<size_t>(N)); Err != 0)
        return Fail("Cannot write " + OutPath + ": " + std::strerror(Err));
      Pos += N;
      Written += N;
    }
  }
  if (Numbered == 0) return Out.Close() == 0 ? 0 : Fail("Cannot write " + OutPath);
  // The end record of the last part names the parts and the directory.
  const int64_t Size = Written;
  const int64_t TailFrom = std::max<int64_t>(0, Size - 65557);
  std::vector<uint8_t> Tail(static_cast<size_t>(Size - TailFrom));
  if (ReadAt(Out.Get(), Tail.data(), Tail.size(), TailFrom) != 0) return Fail("Cannot read the joined archive");
  int64_t End = -1;
  for (int64_t I = static_cast<int64_t>(Tail.size()) - 22; I >= 0; --I)
    if (Get(Tail, static_cast<size_t>(I), 4) == kEndSig) {
      End = TailFrom + I;
      break;
    }
  if (End < 0) return Fail("No end of central directory record");
  const auto EndAt = static_cast<size_t>(End - TailFrom);
  // Disk numbers start at 0, so the last part's number equals the count of numbered parts.
  const uint64_t LastDisk = Get(Tail, EndAt + 4, 2);
  if (LastDisk != static_cast<uint64_t>(Numbered)) return Fail("Parts are missing: the archive has " +
                                                               std::to_string(LastDisk + 1) + " parts");
  if (EndAt >= 20 && Get(Tail, EndAt - 20, 4) == kLocator64Sig) return Fail("Split ZIP64 archives are not joined");
  // Turns a part number and an offset there into a position in the joined file; -1 for a part
  // number that does not exist, which the callers report as damage.
  const auto Logical = [&](uint64_t Disk, uint64_t Offset) -> int64_t {
    return Disk < Starts.size() ? Starts[Disk] + static_cast<int64_t>(Offset) : -1;
  };
  const uint64_t CdSize = Get(Tail, EndAt + 12, 4);
  const int64_t CdAt = Logical(Get(Tail, EndAt + 6, 2), Get(Tail, EndAt + 16, 4));
  if (CdAt < 0 || CdAt + static_cast<int64_t>(CdSize) > End) return Fail("Damaged central directory");
  std::vector<uint8_t> Cd(static_cast<size_t>(CdSize));
  if (ReadAt(Out.Get(), Cd.data(), Cd.size(), CdAt) != 0) return Fail("Cannot read the central directory");
  uint64_t Count = 0;
  for (size_t At = 0; At + 46 <= Cd.size();) {
    if (Get(Cd, At, 4) != kCentralSig) return Fail("Damaged central directory entry");
    const size_t NameLen = Get(Cd, At + 28, 2), ExtraLen = Get(Cd, At + 30, 2), CommentLen = Get(Cd, At + 32, 2);
    const int64_t Local = Logical(Get(Cd, At + 34, 2), Get(Cd, At + 42, 4));
    // Local headers lie before the central directory, so a position at or behind CdAt cannot be
    // one.
    if (Local < 0 || Local >= CdAt) return Fail("Damaged central directory entry");
    Put(Cd, At + 34, 2, 0);
    Put(Cd, At + 42, 4, static_cast<uint64_t>(Local));
    ++Count;
    At += 46 + NameLen + ExtraLen + CommentLen;
  }
  // Only the 22 fixed bytes are taken; an archive comment behind them is already in the output and
  // stays.
  std::vector<uint8_t> Record(Tail.begin() + static_cast<std::ptrdiff_t>(EndAt),
                              Tail.begin() + static_cast<std::ptrdiff_t>(EndAt) + 22);
  Put(Record, 4, 2, 0);
  Put(Record, 6, 2, 0);
  Put(Record, 8, 2, Count);
  Put(Record, 10, 2, Count);
  Put(Record, 16, 4, static_cast<uint64_t>(CdAt));
  // Both blocks have the length they were read with, so they are overwritten in place and nothing
  // moves. A short write counts as a failure.
  if (::pwrite(Out.Get(), Cd.data(), Cd.size(), CdAt) != static_cast<ssize_t>(Cd.size()) ||
      ::pwrite(Out.Get(), Record.data(), Record.size(), End) != static_cast<ssize_t>(Record.size()) ||
      Out.Close() != 0)
    return Fail("Cannot write " + OutPath);
  return Numbered;
}
