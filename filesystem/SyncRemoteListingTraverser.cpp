// tNxRemoteListingTraverse: reading a downloaded listing file front to back,
// keeping skipped folders in memory, checking every name from the file, and
// forwarding what the listing cannot serve.
#include "filesystem/SyncRemoteListingTraverser.h"

#include <cctype>
#include <charconv>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/TnTClasses.h"

// Answers folder listings from a text file and leaves what it cannot serve to the wrapped
// traverser. FindFirst chooses the source and, for a listed folder, matches the file's current
// folder, picks one kept in memory or skips forward; FindNext then turns pairs of lines into
// entries. currentListingFolder_ names the folder whose lines come next in the file, and
// cacheIndex_ tells ReadLine whether to take lines from memory instead. At a part end the
// nextPart_ callback is asked to move this object on, either inside a folder or at a FindFirst.
// FindFirst must come before FindNext, since it sets the state FindNext reads.
std::atomic<bool> DetailedLoggingOn{false};

namespace {

constexpr int32_t kNoMoreFiles = 18;
constexpr int32_t kPathNotFound = 3;
constexpr int32_t kUnreadableError = 5;

const std::string kVerPrefix = "\"VER\":";
const std::string kSepLine = "\"SEP\":/";
const std::string kDirPrefix = "\"DIR\":";
const std::string kErrPrefix = "\"ERR\":";
const std::string kPartEnd = ":::PARTEND";
const std::string kEnd = ":::END";

bool StartsWith(const std::string& S, const std::string& Prefix) { return S.compare(0, Prefix.size(), Prefix) == 0; }

bool IsFolderLine(const std::string& Line) { return StartsWith(Line, kDirPrefix); }

// The 8 hexadecimal digits at Pos, any case.
bool Hex32(const std::string& Line, size_t Pos, uint32_t& Value) {
  // Nothing here checks the length, so Pos + 8 characters must exist; FindNext tests for 46
  // characters before it calls this. After a false result Value holds just the digits before the
  // bad one.
  Value = 0;
  for (size_t I = Pos; I < Pos + 8; ++I) {
    // The cast matters: isxdigit is undefined for a negative char, and a damaged line may hold
    // bytes above 127.
    const int C = static_cast<unsigned char>(Line[I]);
    if (!std::isxdigit(C)) return false;
    // Each digit moves the earlier ones up by four bits: for "0000001F" the value is 1 after the
    // seventh digit and 1 << 4 | 15 = 31 after the eighth.
    Value = Value << 4 | static_cast<uint32_t>(std::isdigit(C) ? C - '0' : std::tolower(C) - 'a' + 10);
  }
  return true;
}

// A name that may become a path component here: not empty, no "/" or NUL,
// not "." or "..".
bool SafeName(const std::string& Name) {
  return !Name.empty() && Name != "." && Name != ".." && Name.find('/') == std::string::npos &&
         Name.find('\0') == std::string::npos;
}

// Every component of a relative folder ("/a/b/") is a safe name.
bool SafeFolder(const std::string& Folder) {
  if (Folder.find('\0') != std::string::npos) return false;
  size_t Start = 0;
  while (Start <= Folder.size()) {
    size_t End = Folder.find('/', Start);
    if (End == std::string::npos) End = Folder.size();
    const std::string Part = Folder.substr(Start, End - Start);
    // Empty parts pass, because the slashes at both ends produce them: "/a/b/" splits into "",
    // "a", "b" and "". A part such as "..a" passes too, as only the exact names are refused.
    if (Part == "." || Part == "..") return false;
    Start = End + 1;
  }
  return true;
}

// The result of an error line with the code text Code: the far side's code
// when it is an ordinary failure; 5 when it is not a number, or when it is
// a code the caller reads as no failure (0 an entry, 18 and 123 the end of
// the folder, 2 and 3 a folder that is not there or empty).
int32_t ErrorLineResult(const std::string& Code) {
  int32_t V = 0;
  const char* End = Code.data() + Code.size();
  const auto [Stop, Err] = std::from_chars(Code.data(), End, V);
  // Stop != End refuses trailing text and Err catches overflow. So "13" gives 13, while "18",
  // "-36", "13x" and an empty text give 5.
  if (Code.empty() || Err != std::errc() || Stop != End || V <= 0 || V == 2 || V == 3 || V == kNoMoreFiles ||
      V == 123)
    return kUnreadableError;
  return V;
}

void ThreadOwnLogLine(const std::string& Line) {
  // Without a log file for this thread the line is dropped, and a failed write is ignored, so
  // logging does not alter the listing's result.
  if (!EnsureThreadLogFile()) return;
  (void)ThreadLogContext.ProtocolLog.WriteLn(Line);
  (void)IOResult();
}

}  // namespace

// ---------------------------------------------------------------------------
// The file, read line by line (lines end with LF; a CR before it is dropped).

class TListingReader {
 public:
  explicit TListingReader(const WideString& FileName) : stream_(WideToUtf8(FileName), fmOpenRead) {}

  // False at the end; throws the stream's error for a failed read.
  bool ReadLine(std::string& Line) {
    Line.clear();
    for (;;) {
      if (pos_ == buffer_.size() && !Fill()) {
        // Reached when the file has no more bytes. Text gathered so far is a last line without LF
        // and is still delivered; the call after it returns false.
        if (Line.empty() && !partial_) return false;
        partial_ = false;
        return true;
      }
      const size_t Lf = buffer_.find('\n', pos_);
      if (Lf == std::string::npos) {
        // The line runs past the buffer, so its beginning is kept in Line and the loop refills.
        // Lines may therefore be longer than one 65536-byte block.
        Line.append(buffer_, pos_, std::string::npos);
        pos_ = buffer_.size();
        partial_ = true;
        continue;
      }
      Line.append(buffer_, pos_, Lf - pos_);
      pos_ = Lf + 1;
      partial_ = false;
      // Tested on the assembled line, not on the buffer, so a CR that ends one block is still
      // dropped when its LF starts the next.
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      return true;
    }
  }
  // May read the next block, but consumes nothing: the block stays in buffer_ for ReadLine.
  bool AtEnd() { return pos_ == buffer_.size() && !Fill(); }

 private:
  bool Fill() {
    // Replaces the buffer's contents, so it may be called only when pos_ has reached the end. Once
    // a read gives no bytes, eof_ keeps later calls from reading again.
    if (eof_) return false;
    buffer_.resize(65536);
    const int64_t N = stream_.Read(buffer_.data(), static_cast<int64_t>(buffer_.size()));
    buffer_.resize(static_cast<size_t>(N > 0 ? N : 0));
    pos_ = 0;
    if (N <= 0) eof_ = true;
    return N > 0;
  }

  TFileStream stream_;
  std::string buffer_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool partial_ = false;
};

// ---------------------------------------------------------------------------

tNxRemoteListingTraverse::tNxRemoteListingTraverse(const WideString& ListingFileName,
                                                   std::unique_ptr<tNxFolderTraverse> Wrapped,
                                                   const WideString& BaseFolder, TSwitchToNextListingPart NextPart,
                                                   bool IsRight, bool ContinueAcrossParts)
    : tNxWrappingFolderTraverse(std::move(Wrapped)),
      listingFileName_(ListingFileName),
      nextPart_(std::move(NextPart)),
      isRight_(IsRight),
      continueAcrossParts_(ContinueAcrossParts) {
  // The parameter hides the inherited field, hence this->. It is set before the file is opened,
  // though the listing's own folders are relative and need it only in FindFirst.
  this->BaseFolder = BaseFolder;
  (void)OpenAndReadBeginningOfFile();
}

tNxRemoteListingTraverse::~tNxRemoteListingTraverse() {
  // The reader is closed before its file is deleted. ReopenListing replaces listingFileName_, so
  // the file deleted here is the last one opened.
  listing_.reset();
  if (!KeepListingFile && !listingFileName_.empty()) (void)DeleteFileW(listingFileName_);
}

std::unique_ptr<tNxFolderTraverse> tNxRemoteListingTraverse::UnwrapListingTraverser(
    std::unique_ptr<tNxFolderTraverse> T) {
  // A null T also ends up in the next return. For a listing traverser the wrapped object is taken
  // out first; T is then destroyed on return, which runs the destructor and its file deletion.
  auto* Listing = dynamic_cast<tNxRemoteListingTraverse*>(T.get());
  if (Listing == nullptr || Listing->Wrapped() == nullptr) return T;
  return Listing->ReleaseWrapped();
}

bool tNxRemoteListingTraverse::ReopenListing(const WideString& FileName) {
  // partEndReached_ and endReached_ stay as they are; FindFirst clears the part flag itself after
  // a successful switch.
  listing_.reset();
  listingFileName_ = FileName;
  return OpenAndReadBeginningOfFile();
}

bool tNxRemoteListingTraverse::SameFolder(const WideString& A, const WideString& B) {
  // Compares whole strings, so both sides need the form "/a/b/" with a slash at each end.
  // ParseFolderLine adds the last slash, and FindFirst cuts its request to the same shape.
  return SameNameInCaseMode(A, B);
}

void tNxRemoteListingTraverse::DetailLog(const std::string& Text) const {
  // Text is already built by the caller even when logging is off. Callers begin it with a space
  // because the time is put directly in front.
  if (!DetailedLoggingOn.load(std::memory_order_relaxed)) return;
  ThreadOwnLogLine(FormatDateTime("tt", NowLocal()) + Text);
}

bool tNxRemoteListingTraverse::ReadFileLine(std::string& Line, const char* Step) {
  // A line given back by FindNext comes before anything new from the file, otherwise the order of
  // names and data lines would break.
  if (hasPushedBack_) {
    hasPushedBack_ = false;
    Line = std::move(pushedBack_);
    lastLine_ = Line;
    return true;
  }
  if (!listing_) return false;
  bool Got = false;
  try {
    Got = listing_->ReadLine(Line);
  } catch (const std::exception&) {
    WriteRunLogLine("I/O Error " + std::to_string(GetLastError()) + " processing remote listing: " + Step);
    return false;
  }
  if (!Got) {
    FailWhenTruncated();
    return false;
  }
  lastLine_ = Line;
  return true;
}

void tNxRemoteListingTraverse::FailWhenTruncated() {
  // lastLine_ changes only on a successful read, so at the end of the file it still holds the
  // final line.
  if (lastLine_ == kEnd || lastLine_ == kPartEnd) return;
  WriteRunLogLine("Remote listing ends without its end line: " + WideToUtf8(DisplayPath(listingFileName_)));
  throw EPrepException("Remote listing is incomplete");
}

bool tNxRemoteListingTraverse::AtEnd(const char* Step) {
  // A line given back still has to be read, even when the file itself is exhausted.
  if (hasPushedBack_) return false;
  if (!listing_) return true;
  try {
    return listing_->AtEnd();
  } catch (const std::exception&) {
    WriteRunLogLine("I/O Error " + std::to_string(GetLastError()) + " processing remote listing: " + Step);
    // A failed read counts as the end. In SkipDir this leads to FailWhenTruncated, as no end line
    // was seen.
    return true;
  }
}

bool tNxRemoteListingTraverse::OpenAndReadBeginningOfFile() {
  // A line given back from the previous part must not appear in front of the new one.
  hasPushedBack_ = false;
  std::string Line;
  try {
    listing_ = std::make_unique<TListingReader>(listingFileName_);
  } catch (const std::exception&) {
    WriteRunLogLine("I/O Error " + std::to_string(GetLastError()) +
                    " processing remote listing: OpenAndReadBeginningOfFile");
    throw EPrepException("Could not open remote listing " + WideToUtf8(DisplayPath(listingFileName_)));
  }
  bool Ok = ReadFileLine(Line, "Read Line 1");
  if (!StartsWith(Line, kVerPrefix) && !StartsWith(Line, kDirPrefix) && !StartsWith(Line, "\"SEP\":")) {
    WriteRunLogLine("Incorrect first line in remote listing: " + Line);
    throw EPrepException("Incorrect first line in remote listing");
  }
  // Set anew for each part, so a part without a version line does not inherit the escape rule of
  // the one before.
  ListingVersion = 1.2;
  if (StartsWith(Line, kVerPrefix)) {
    try {
      // 6 is the length of the version prefix. A number that cannot be parsed falls back to 1.2,
      // which means names are taken unescaped.
      ListingVersion = StrToFloatAnyDecimal(Line.substr(6, 100));
    } catch (const std::exception&) {
      ListingVersion = 1.2;
    }
    Ok = Ok && ReadFileLine(Line, "Read Line 2");
  }
  // The separator line, when there is one, comes before the first folder.
  backslashSeparator_ = Line != kSepLine;
  // Reads on only if the separator line was there. Otherwise Line already holds the first folder
  // line, and another read would lose it.
  if (Ok && !backslashSeparator_) Ok = ReadFileLine(Line, "Read Line 3");
  ParseFolderLine(Line);
  return Ok;
}

bool tNxRemoteListingTraverse::Unescape(const std::string& In, std::string& Out) const {
  // Before 1.3 the byte FF has no special meaning and must be kept as it is.
  if (ListingVersion < 1.3) {
    Out = In;
    return true;
  }
  Out.clear();
  Out.reserve(In.size());
  for (size_t I = 0; I < In.size(); ++I) {
    const auto B = static_cast<unsigned char>(In[I]);
    // An FF that is the very last byte has nothing to escape and is copied unchanged.
    if (B != 0xFF || I + 1 == In.size()) {
      Out.push_back(static_cast<char>(B));
      continue;
    }
    const auto Next = static_cast<unsigned char>(In[++I]);
    if (Next == 0xFF) {
      Out.push_back(static_cast<char>(0xFF));
    } else if (Next < 32) {
      return false;
    } else {
      // Example: FF 2A gives 0A, a line feed that could not stand in a one-line name. FF 20 gives
      // NUL, which the name checks then refuse.
      Out.push_back(static_cast<char>(Next - 32));
    }
  }
  return true;
}

void tNxRemoteListingTraverse::ParseFolderLine(const std::string& Line) {
  if (!IsFolderLine(Line)) return;
  std::string Folder;
  bool Ok = Unescape(Line.substr(kDirPrefix.size()), Folder);
  if (backslashSeparator_) {
    // Done before SafeFolder, which splits at "/" only: "a\..\b" would otherwise pass as a single
    // harmless-looking name.
    for (char& C : Folder)
      if (C == '\\') C = '/';
  }
  // "/" is the base folder itself.
  if (Folder.empty() || Folder.back() != '/') Folder += '/';
  Ok = Ok && SafeFolder(Folder);
  if (!Ok) {
    // The folder's entries can never be asked for: NUL is in no path.
    WriteRunLogLine("Skipped folder with an invalid name in remote listing: " +
                    WideToUtf8(DisplayPath(Utf8ToWide(Folder))));
    currentListingFolder_ = WideString(1, u'\0');
    return;
  }
  currentListingFolder_ = Utf8ToWide(Folder);
}

bool tNxRemoteListingTraverse::SwitchToNextPart() {
  // False when no callback was given. On success the callback is expected to have used
  // ReopenListing, which changes the file, version and current folder.
  return nextPart_ && nextPart_(*this, wrapped_.get(), isRight_);
}

bool tNxRemoteListingTraverse::ReadLine(std::string& Line) {
  if (cacheIndex_ >= 0) {
    TCachedFolder& Item = folderCache_[static_cast<size_t>(cacheIndex_)];
    if (cachedLineIndex_ < Item.Lines.size()) {
      Line = Item.Lines[cachedLineIndex_++];
      return true;
    }
    // A folder in memory is served once and dropped when its lines run out. Erasing shifts later
    // items down, so the index must be reset with it.
    folderCache_.erase(folderCache_.begin() + cacheIndex_);
    cacheIndex_ = -1;
    return false;
  }
  if (!ReadFileLine(Line, "ReadLine")) return false;
  if (Line == kPartEnd) {
    // A copy is needed, because opening the next part overwrites currentListingFolder_ with that
    // part's first folder.
    const WideString Folder = currentListingFolder_;
    if (continueAcrossParts_ && SwitchToNextPart()) {
      // The next part goes on with this folder when it starts with it;
      // another folder there ends this one.
      if (!SameFolder(currentListingFolder_, Folder)) return false;
      return ReadLine(Line);
    }
    partEndReached_ = true;
    return false;
  }
  if (Line == kEnd) {
    endReached_ = true;
    return false;
  }
  return true;
}

bool tNxRemoteListingTraverse::SkipDir() {
  TCachedFolder Item;
  Item.Folder = currentListingFolder_;
  DetailLog(" Skipping " + WideToUtf8(DisplayPath(currentListingFolder_)));
  bool Result = true;
  bool FolderLine = false;
  std::string Line;
  // A line given back by FindNext is read first here, so a folder left halfway is kept with the
  // lines not yet served, not from its start.
  while (!AtEnd("SkipDirEOF")) {
    if (!ReadFileLine(Line, "SkipDirReadLn")) {
      Result = false;
      break;
    }
    if (IsFolderLine(Line)) {
      FolderLine = true;
      break;
    }
    if (Line == kPartEnd) {
      partEndReached_ = true;
      break;
    }
    if (Line == kEnd) {
      endReached_ = true;
      break;
    }
    Item.Lines.push_back(Line);
  }
  if (!FolderLine && !partEndReached_ && !endReached_ && Result) FailWhenTruncated();
  folderCache_.push_back(std::move(Item));
  if (FolderLine)
    ParseFolderLine(Line);
  else
    currentListingFolder_.clear();
  return Result;
}

// ---------------------------------------------------------------------------
// Listing

int32_t tNxRemoteListingTraverse::FindFirst(const WideString& Path, uint32_t AttrMask, PDirType& Entry, bool Flag1,
                                            bool Flag2, bool Flag3, int32_t Value, int32_t Number) {
  // Entry is output only: a pointer passed in is overwritten, not freed. FindNext, by contrast,
  // reuses the record it is given.
  Entry = nullptr;
  // A folder in memory that was left halfway stays there, and ServeFromCache starts it again at
  // its first line.
  cacheIndex_ = -1;
  // The switch comes before the request is examined, so even one that will be delegated moves the
  // listing on to the next part.
  if (partEndReached_) {
    if (!SwitchToNextPart()) {
      WriteRunLogLine("SwitchToNextRemoteListingPartWithinSameProfilePart failed (1)");
      throw EPrepException("SwitchToNextRemoteListingPartWithinSameProfilePart failed (1)");
    }
    partEndReached_ = false;
  }
  delegating_ = false;
  requestedFolder_ = GetURLPathPart(Path);
  baseFolderPath_ = GetURLPathPart(BaseFolder);

  bool Served = !folderCache_.empty() || (!endReached_ && !AtEnd("FindFirst1"));
  // Only a whole folder ("folder/*") inside the base folder comes from the
  // listing.
  const WideString& R = requestedFolder_;
  if (R.size() < 2 || R.compare(R.size() - 2, 2, u"/*") != 0 || R.find(u'*') != R.size() - 1) Served = false;
  const bool CaseSensitive = CaseSensitiveMode.load(std::memory_order_relaxed);
  const bool InBase = R.size() >= baseFolderPath_.size() &&
                      (CaseSensitive ? R.compare(0, baseFolderPath_.size(), baseFolderPath_) == 0
                                     : WideUpperCase(R.substr(0, baseFolderPath_.size())) ==
                                           WideUpperCase(baseFolderPath_));
  if (!InBase) Served = false;
  if (Served) {
    requestedFolder_.erase(0, baseFolderPath_.size());
    if (!baseFolderPath_.empty() && baseFolderPath_.back() != u'/' && !requestedFolder_.empty() &&
        requestedFolder_.front() != u'/')
      Served = false;  // "/base" does not hold "/basement"
    if (requestedFolder_.empty() || requestedFolder_.front() != u'/') requestedFolder_.insert(0, 1, u'/');
    requestedFolder_.pop_back();  // the "*"
  }
  if (!Served) {
    DetailLog(" Getting from original traverser");
    delegating_ = true;
    return WrappedFindFirst(Path, AttrMask, Entry, Flag1, Flag2, Flag3, Value, Number);
  }

  auto ServeFromCache = [&]() -> bool {
    for (size_t I = 0; I < folderCache_.size(); ++I) {
      if (SameFolder(folderCache_[I].Folder, requestedFolder_)) {
        cacheIndex_ = static_cast<int32_t>(I);
        cachedLineIndex_ = 0;
        return true;
      }
    }
    return false;
  };

  // Memory is searched before the file is read on, because the file only goes forward and looking
  // there for an earlier folder would skip everything left.
  if (!SameFolder(currentListingFolder_, requestedFolder_) && !ServeFromCache()) {
    // Example: at "/a/" with "/b/" wanted, SkipDir stores the lines of "/a/" and makes "/b/"
    // current, which ends the loop. A later request for "/a/" is met from memory.
    while (!SameFolder(currentListingFolder_, requestedFolder_) && !AtEnd("FindFirst2") && SkipDir()) {
      if (!partEndReached_) continue;
      if (!SwitchToNextPart()) {
        WriteRunLogLine("SwitchToNextRemoteListingPartWithinSameProfilePart failed (2)");
        ThreadOwnLogLine("Could not find folder:" + WideToUtf8(DisplayPath(requestedFolder_)) +
                         ", CurrentListingFolder:" + WideToUtf8(DisplayPath(currentListingFolder_)) +
                         "Job needs to be split here");
        throw EPrepException("SwitchToNextRemoteListingPartWithinSameProfilePart failed (2)");
      }
      partEndReached_ = false;
    }
    if (!SameFolder(currentListingFolder_, requestedFolder_)) {
      DetailLog(" Could not find folder:" + WideToUtf8(DisplayPath(requestedFolder_)) +
                ", CurrentListingFolder:" + WideToUtf8(DisplayPath(currentListingFolder_)));
      if (!ServeFromCache()) {
        LastError = kPathNotFound;
        return kPathNotFound;
      }
      DetailLog(" Actually, it's number " + std::to_string(cacheIndex_) + ": " +
                WideToUtf8(DisplayPath(folderCache_[static_cast<size_t>(cacheIndex_)].Folder)));
    }
  }
  return FindNext(Entry);
}

int32_t tNxRemoteListingTraverse::FindNext(PDirType& Entry) {
  // The last FindFirst decided the source for the whole series of calls.
  if (delegating_) return WrappedFindNext(Entry);
  auto Finish = [&](int32_t Code) {
    LastError = Code;
    return Code;
  };
  std::string Line;
  for (;;) {
    if (!ReadLine(Line)) return Finish(kNoMoreFiles);
    if (Line.empty() || IsFolderLine(Line)) {
      ParseFolderLine(Line);
      return Finish(kNoMoreFiles);
    }
    if (StartsWith(Line, kErrPrefix)) {
      const int32_t Code = ErrorLineResult(Line.substr(kErrPrefix.size()));
      LastErrorText = "the remote listing reports error " + Line.substr(kErrPrefix.size(), 20) + " in " +
                      WideToUtf8(requestedFolder_);
      // A folder line after the error starts the next folder; any other
      // line belongs to this folder and is read next time.
      std::string Next;
      // Looking one line ahead lets a folder that holds only an error line hand over at once: the
      // folder line behind it already becomes current.
      if (ReadLine(Next)) {
        if (IsFolderLine(Next)) {
          ParseFolderLine(Next);
        } else if (cacheIndex_ >= 0) {
          // ReadLine has moved past the line in memory, so stepping the index back is enough to
          // give it back.
          --cachedLineIndex_;
        } else {
          pushedBack_ = Next;
          hasPushedBack_ = true;
        }
      }
      return Finish(Code);
    }

    std::string Name;
    // Unescaping comes first because an escape can produce a forbidden byte: FF 4F becomes "/". A
    // bad name is only noted here; its data line must still be read, or it would be taken for the
    // next name.
    const bool NameOk = Unescape(Line, Name) && SafeName(Name);
    std::string Data;
    if (!ReadLine(Data)) {
      WriteRunLogLine("Remote listing: entry without data line skipped: " + Line);
      return Finish(kNoMoreFiles);
    }
    if (StartsWith(Data, kErrPrefix)) {
      // The far side could not read the entry.
      LastErrorText = "the remote listing reports error " + Data.substr(kErrPrefix.size(), 20) + " for " +
                      WideToUtf8(requestedFolder_) + (NameOk ? Name : std::string("an entry with an unsafe name"));
      // Only this entry failed. Both its lines are consumed, so the next call goes on with the
      // following name.
      return Finish(ErrorLineResult(Data.substr(kErrPrefix.size())));
    }
    if (IsFolderLine(Data)) {
      WriteRunLogLine("Remote listing: entry without data line skipped: " + Line);
      ParseFolderLine(Data);
      return Finish(kNoMoreFiles);
    }
    uint32_t Attr = 0, SizeHi = 0, SizeLo = 0, TimeHi = 0, TimeLo = 0;
    // The length test must come first, as the others index up to character 45: "A:" and 8 digits
    // fill 0 to 9, "S:" and 16 digits 10 to 27, "M:" and 16 digits 28 to 45.
    const bool DataOk = Data.size() >= 46 && Data.compare(0, 2, "A:") == 0 && Data.compare(10, 2, "S:") == 0 &&
                        Data.compare(28, 2, "M:") == 0 && Hex32(Data, 2, Attr) && Hex32(Data, 12, SizeHi) &&
                        Hex32(Data, 20, SizeLo) && Hex32(Data, 30, TimeHi) && Hex32(Data, 38, TimeLo);
    if (!NameOk || !DataOk) {
      // From another machine: never a path that leaves its folder.
      WriteRunLogLine(std::string("Remote listing: entry with ") + (NameOk ? "an unreadable data line" : "an unsafe name") +
                      " skipped: " + WideToUtf8(DisplayPath(Utf8ToWide(Line))));
      continue;
    }
    // Reached only for a valid entry, so error and end results leave the caller's record as it
    // was.
    if (Entry == nullptr) Entry = new DirType;
    Entry->Clear();
    Entry->Name = Utf8ToWide(Name);
    // The high half must be widened before the shift: S:0000000100000000 gives 1 << 32, or
    // 4294967296 bytes.
    Entry->Size = static_cast<int64_t>(uint64_t(SizeHi) << 32 | SizeLo);
    Entry->Attributes = Attr;
    Entry->ModificationTime = static_cast<int64_t>(uint64_t(TimeHi) << 32 | TimeLo);
    return Finish(0);
  }
}

