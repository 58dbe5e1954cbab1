// Size texts and the size parser, matching names and paths against mask
// lists, the special next-run markers and a few small predicates. Size texts
// use the size units of SyncFileStuff_services (SizeUnitKB ...) and the
// process's number format settings. Reentrant.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/Basics.h"
#include "foundation/WideMasks.h"
#include "platform/WideString.h"

// True for the four special next-run values (500000 waiting for
// availability, 500001 monitoring folders, 500002 waiting for log-on,
// 500003 waiting for log-off).
bool IsSpecialNextRunTime(TDateTime NextRun);
// True for 500000 and 500001.
bool IsAvailabilityOrMonitoringTime(TDateTime NextRun);

// True when Text holds a blank, "#", "<" or ">".
bool NeedsURLEncoding(const std::string& Text);

// The fixed-width column text of a size: number right-aligned in five places
// (thousands grouped) and " GB", " MB", " kB", or " Bytes" (ShowBytes) / five
// blanks. Mode: 3 GB, 2 GB or MB, 1 kB, 0 bytes, negative automatic. A
// negative size (or both halves 0xFFFFFFFF) gives " unknown " (translated).
// Empty when formatting fails.
std::string SizeToTextOrUnknown(int64_t Size, bool ShowBytes, int32_t Mode);
// Size in the largest unit it reaches with one decimal (the locale's
// decimal mark), Separator, and "TB", "GB", "MB" or "kB"; less than a
// kilobyte is the whole number of "Bytes". Negative sizes get "-".
std::string SizeToText(int64_t Size, const std::string& Separator);
// The same without decimals (no sign handling: a negative size gives a
// negative kB number; 0 to 1 kB less a byte are "Bytes").
std::string SizeToTextRounded(int64_t Size, const std::string& Separator);
// A size as the windows write it after a count or in a status line, the
// one form every such label shares: SizeToText (Whole: SizeToTextRounded)
// with a blank before the unit ("900 Bytes", "2.5 MB", "3 kB").
std::string SizeLabelText(int64_t Size, bool Whole = false);
// The column text (ShowBytes off) trimmed, its first "B" deleted: "5 G",
// "1,465 k", "512".
std::string SizeToCompactText(int64_t Size, int32_t Mode);
// The automatic column text trimmed; a plain byte count gets " Bytes".
std::string SizeToTextWithBytes(int64_t Size);
// A size the user typed: a number (the locale's decimal mark, thousands
// separators ignored) with an optional unit letter K, M, G or T anywhere
// after it. Default when no number can be read.
int64_t SizeTextToBytes(const std::string& Text, int64_t Default);

// One prepared item of a mask list: its text and compiled mask. The mask's
// HasSlash marks a path mask; its OwnerTag is the item's value. PlainPath
// marks a path without "*" or "?", which the selection also keeps in its
// path lists.
struct TMaskListItem {
  WideString Text;
  std::unique_ptr<TMaskObject> Mask;
  bool PlainPath = false;
};
using TMaskList = std::vector<TMaskListItem>;

// True when Mask names a path: it holds "/" or "\".
bool IsPathMaskText(const WideString& Mask);
// A path mask in the one form it is matched in: "/" between its parts
// ("\" is read as "/"), one "/" in front (a path mask always starts at the
// base folder) and none at the end ("sub/" names the folder sub and so all
// below it). Empty when the mask names nothing but the base ("/", "\\", "//").
WideString PathMaskForm(const WideString& Mask);

// True when a mask of MaskList (";", CR or LF between masks; DefaultMasks
// when it is blank) matches: "(all)"/"(alle)" match at once, "(none)"/
// "(keine)" end the list with false, a mask holding "/" or "\" is matched
// in its PathMaskForm against Path (a mask that names a folder also
// matches every path below it; Path and mask both count from the base
// folder, with or without their leading "/"), ".ext" means "*.ext", and
// any other mask is matched against FileName. Letter case is ignored, as
// the masks always have.
bool MatchesMaskList(const WideString& FileName, const WideString& Path, const WideString& MaskList,
                     const WideString& DefaultMasks);
// The first item of MaskItems that matches Name (or Path, for a path mask
// with a non-empty Path) sets Value to its OwnerTag and answers true; no
// match: false with Value 0. An empty or missing list answers Default.
bool MatchesMaskItems(const WideString& Name, const WideString& Path, const TMaskList* MaskItems,
                      int32_t& Value, bool Default);

// A mask list compiled once for many names (a run's listing): the answer of
// MatchesMaskItems on the list it was made from, with one look-up for each
// kind of simple mask (whole names, "*suffix", "prefix*", of ASCII text) and
// only the other masks tested one by one. Suffixes are looked up only for a
// name that ends in a last character of one of them, prefixes only for one
// that starts with a first character of one, and another mask of ASCII text
// is tested only on a name that holds each of its literal characters; a
// list that starts with "*" answers without looking at the name. The
// list must outlive the matcher and stay as it was; MadeFrom tells whether
// it is that list. Matches() changes nothing, so one matcher may serve
// several threads.
class TMaskMatcher {
 public:
  explicit TMaskMatcher(const TMaskList& List);
  bool MadeFrom(const TMaskList* List) const { return List == list_ && List != nullptr && List->size() == size_; }
  // As MatchesMaskItems(Name, Path, the list, Value, Default).
  bool Matches(const WideString& Name, const WideString& Path, int32_t& Value, bool Default) const;

 private:
  // A set of ASCII characters, one bit each.
  struct TAsciiSet {
    uint64_t Bits[2] = {0, 0};
    void Add(unsigned char C) { Bits[C >> 6] |= uint64_t{1} << (C & 63); }
    bool Has(unsigned char C) const { return (Bits[C >> 6] >> (C & 63)) & 1; }
    bool Within(const TAsciiSet& Other) const {
      return (Bits[0] & ~Other.Bits[0]) == 0 && (Bits[1] & ~Other.Bits[1]) == 0;
    }
  };
  struct TKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view Key) const noexcept { return std::hash<std::string_view>{}(Key); }
  };
  // The lowest index of the masks of one kind, by their folded text.
  using TIndex = std::unordered_map<std::string, size_t, TKeyHash, std::equal_to<>>;
  void Take(const TIndex& Index, std::string_view Key, const WideString& Name, size_t& Best) const;
  const TMaskList* list_;
  size_t size_;
  TIndex whole_, suffixes_, prefixes_;
  std::vector<size_t> suffixLengths_, prefixLengths_;  // ascending
  TAsciiSet suffixEnds_, prefixStarts_;                // of the keys not empty
  bool firstTakesAll_ = false;                         // the first mask is "*": it decides every name
  struct TOther {
    size_t Index;      // in list order
    bool Filtered;     // ASCII text matched on the name: Needs applies
    TAsciiSet Needs;   // its literal characters, folded
  };
  std::vector<TOther> others_;
};

// DirectoryExistsW.
bool LocalFolderExists(const WideString& Path);
