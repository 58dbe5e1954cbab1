// Stored file names: the tag encoder and the decoders that take the tags off
// a directory entry, outermost first.
#include "filesystem/SyncFileStuff_storednames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"

// Builds stored file names by adding tags for time, package chain, size, encryption and version,
// and takes these tags off a directory entry again, moving their values into its fields and flags.
// EncodeStoredFileName works from the innermost tag outwards, so the decoders have to run in the
// reverse order, each leaving a shorter name for the next. A decoder that answers false has left
// the entry as it was. The thread-local settings that begin here steer the time tag, so each
// thread that encodes or decodes needs its own set first.
thread_local WideString CustomManglingTag;
// Read by the encoder only; the decoder tries both places. With the tag "old", "a.txt" becomes
// "a.txt.old" when this is true and "a.old.txt" when it is false.
thread_local bool CustomManglingTagAfterExt = false;
// Makes DecodeTimeStampTag read a "-t" stamp with the raw conversion that "-u" stamps get in any
// case. The encoder does not look at it.
thread_local bool V4EncodedUTC = false;

// Copies the calling thread's values. A new thread starts with the defaults, so handing the
// settings on takes this call in the old thread and SetNameTagSettings in the new one.
TNameTagSettings GetNameTagSettings() {
  TNameTagSettings S;
  S.CustomManglingTag = CustomManglingTag;
  S.CustomManglingTagAfterExt = CustomManglingTagAfterExt;
  S.V4EncodedUTC = V4EncodedUTC;
  return S;
}

void SetNameTagSettings(const TNameTagSettings& Settings) {
  CustomManglingTag = Settings.CustomManglingTag;
  CustomManglingTagAfterExt = Settings.CustomManglingTagAfterExt;
  V4EncodedUTC = Settings.V4EncodedUTC;
}

namespace {

// 2 characters for ".d", 8 for the date, 2 for the zone and 6 for the time; the fixed offsets in
// DecodeTimeStampTag rest on this layout.
constexpr size_t kTimeTagLength = 18;  // ".dYYYYMMDD-thhmmss"

WideString Decimal(int64_t V) { return Utf8ToWide(std::to_string(V)); }

bool IsDigit(WideChar C) { return C >= u'0' && C <= u'9'; }

// Changes A to Z only, so tag matching does not depend on the locale and other letters stay as
// they are.
WideChar LowerAscii(WideChar C) { return C >= u'A' && C <= u'Z' ? static_cast<WideChar>(C + 32) : C; }

// A decimal number: an optional "-" (when AllowSign) and at least one digit,
// nothing else, within the 64-bit range. A longer number is refused before
// it can wrap ("18446744073709551617" is not 1).
bool ParseDecimal(const WideString& S, int64_t& Value, bool AllowSign) {
  size_t I = 0;
  const bool Negative = AllowSign && !S.empty() && S[0] == u'-';
  if (Negative) I = 1;
  // Refuses the empty text and a lone "-".
  if (I >= S.size()) return false;
  uint64_t V = 0;
  for (; I < S.size(); ++I) {
    if (!IsDigit(S[I])) return false;
    const uint64_t Digit = static_cast<uint64_t>(S[I] - u'0');
    // Tests before multiplying, so V never passes INT64_MAX: with V at 922337203685477580 a next
    // digit 7 is accepted and an 8 is refused.
    if (V > (static_cast<uint64_t>(INT64_MAX) - Digit) / 10) return false;
    V = V * 10 + Digit;
  }
  // V is at most INT64_MAX here, so the negation cannot overflow; the price is that INT64_MIN
  // itself is not readable.
  Value = Negative ? -static_cast<int64_t>(V) : static_cast<int64_t>(V);
  return true;
}

// Split of a name into folder part (without its "/"), base and extension
// (from the last "." of the file name on).
struct TNameParts {
  // Keeps "/a" apart from "a": both have an empty Folder, but only the first gets its "/" back
  // from JoinFolder.
  bool HasFolder = false;
  WideString Folder, Base, Ext;
};

// "d.x/a.b.txt" gives Folder "d.x", Base "a.b" and Ext ".txt". A name such as ".profile" has an
// empty Base and is all Ext.
TNameParts SplitName(const WideString& Name) {
  TNameParts P;
  size_t FileStart = 0;
  const size_t Slash = Name.rfind(u'/');
  if (Slash != WideString::npos) {
    P.HasFolder = true;
    P.Folder = Name.substr(0, Slash);
    FileStart = Slash + 1;
  }
  const size_t Dot = Name.rfind(u'.');
  // A "." in a folder name is no extension: in "v1.2/readme" the dot at 2 lies before FileStart 5,
  // so the whole "readme" is Base.
  if (Dot != WideString::npos && Dot >= FileStart) {
    P.Base = Name.substr(FileStart, Dot - FileStart);
    P.Ext = Name.substr(Dot);
  } else {
    P.Base = Name.substr(FileStart);
  }
  return P;
}

// Where SplitName's extension of Name begins (the last "." of the file
// name), npos without one; nothing is copied.
size_t ExtensionStart(const WideString& Name) {
  const size_t Dot = Name.rfind(u'.');
  if (Dot == WideString::npos) return Dot;
  const size_t Slash = Name.rfind(u'/');
  return Slash == WideString::npos || Dot > Slash ? Dot : WideString::npos;
}

// Whether Name holds "-t" or "-u" in either case, which every time tag does
// (".dYYYYMMDD-thhmmss"): most names are told to hold none before they are
// split.
bool MayHoldTimeTag(const WideString& Name) {
  // A hit such as "my-text" only costs the full test later; what matters is that no name with a
  // time tag is turned away.
  for (size_t I = Name.find(u'-'); I != WideString::npos && I + 1 < Name.size(); I = Name.find(u'-', I + 1)) {
    const WideChar C = LowerAscii(Name[I + 1]);
    if (C == u't' || C == u'u') return true;
  }
  return false;
}

// Undoes SplitName: joining P with P.Base + P.Ext gives the name it was split from.
WideString JoinFolder(const TNameParts& P, const WideString& File) {
  return P.HasFolder ? P.Folder + u"/" + File : File;
}

bool HasTime(int64_t FileTime) { return (static_cast<uint64_t>(FileTime) >> 32) != 0; }

// The ".dYYYYMMDD" + Zone + "hhmmss" text of a date-time; false when the
// calendar cannot hold it.
bool TimeTagText(TDateTime D, const char16_t* Zone, WideString& Tag) {
  // An exception from the date or time formatting becomes false, and Tag keeps its old value
  // because it is assigned only after the whole text is built.
  try {
    Tag = u".d" + DateToYYYYMMDDW(D) + Zone + TimeToHHMMSSW(D);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The chain tags of a package read from the end of Base. Kind last (the
// encoder's order): ".iI.nN[.oO].kK"; kind first: ".kK.iI.nN[.oO]".
struct TChainTags {
  int64_t Id = 0, Sequence = 0, Other = -1, Kind = 0;
};

// The last "." tag of Base when it is Letter (either case) with a value in
// Min..Max; cuts it off on success.
bool TakeTag(WideString& Base, WideChar Letter, int64_t Min, int64_t Max, int64_t& Value) {
  // The shortest tag is ".", the letter and one character. From "a.i5.n2" the letter "n" yields 2
  // and leaves "a.i5"; on failure both Base and Value stay as they were.
  const size_t Dot = Base.rfind(u'.');
  if (Dot == WideString::npos || Base.size() - Dot < 3 || LowerAscii(Base[Dot + 1]) != Letter) return false;
  int64_t V;
  if (!ParseDecimal(Base.substr(Dot + 2), V, true) || V < Min || V > Max) return false;
  Value = V;
  Base.erase(Dot);
  return true;
}

// Tells an absent tag from a malformed one, which TakeTag's false cannot: DecodeChainTags accepts
// a missing ".o" but refuses a bad one.
bool IsTagLetter(const WideString& Base, WideChar Letter) {
  const size_t Dot = Base.rfind(u'.');
  return Dot != WideString::npos && Base.size() - Dot >= 3 && LowerAscii(Base[Dot + 1]) == Letter;
}

bool DecodeChainTags(WideString& Base, bool KindFirst, TChainTags& Tags) {
  // Works on copies, so a chain that fails halfway leaves Base and Tags untouched.
  WideString B = Base;
  TChainTags T;
  const auto TakeOther = [&]() {
    // Absent means -1; present it must be a number of at least -1.
    if (!IsTagLetter(B, u'o')) return true;
    return TakeTag(B, u'o', -1, INT32_MAX, T.Other);
  };
  // Tags come off from the end, so the one written last is read first: "a.i5.n2.o3.k1" gives kind
  // 1, other 3, sequence 2, id 5 and leaves "a". The upper bound 9 and INT8_MIN let the kind fit
  // the int8_t it is stored in later.
  if (!KindFirst && !TakeTag(B, u'k', INT8_MIN, 9, T.Kind)) return false;
  if (!TakeOther()) return false;
  if (!TakeTag(B, u'n', 0, INT32_MAX, T.Sequence) || !TakeTag(B, u'i', 0, INT32_MAX, T.Id)) return false;
  if (KindFirst && !TakeTag(B, u'k', INT8_MIN, 9, T.Kind)) return false;
  Base = B;
  Tags = T;
  return true;
}

// Removes a numbered-temporary group ".$<digits>$" from the end of Base (its
// first "$" at position 3 or later).
void CutNumberedTempGroup(WideString& Base) {
  if (Base.size() < 4 || Base.back() != u'$') return;
  size_t I = Base.size() - 1;
  while (I > 0 && IsDigit(Base[I - 1])) --I;
  if (I == Base.size() - 1 || I < 2) return;  // no digit, or no room for "." and "$"
  // In "a.s5.$12$" the digits start at 6, so this is 5, the "." is at 4 and "a.s5" remains. The
  // lower limit of 2 below keeps at least one character in front of the group.
  const size_t FirstDollar = I - 1;
  if (Base[FirstDollar] != u'$' || FirstDollar < 2 || Base[FirstDollar - 1] != u'.') return;
  Base.erase(FirstDollar - 1);
}

// Where a parenthesised version goes: the last "." of the file name, or the
// front of a file name without one ("(3)notes"). HasDot says which.
size_t VersionInsertPosition(const WideString& Name, WideChar Delimiter, bool* HasDot = nullptr) {
  size_t FileStart = 0;
  // Both "/" and Delimiter end a folder part, so a "." in a folder is not taken for the extension:
  // "d/a.txt" gives 3, "d/notes" gives 2.
  const size_t Cut = Name.find_last_of(WideString(u"/") + Delimiter);
  if (Cut != WideString::npos) FileStart = Cut + 1;
  const size_t Dot = Name.rfind(u'.');
  const bool Found = Dot != WideString::npos && Dot >= FileStart;
  if (HasDot) *HasDot = Found;
  return Found ? Dot : FileStart;
}

// The digits of a "(n)" that starts at Open in Name; Close is then just
// after ")". False when there is no such group.
bool VersionGroupAt(const WideString& Name, size_t Open, size_t& Close) {
  if (Open >= Name.size() || Name[Open] != u'(') return false;
  size_t I = Open + 1;
  while (I < Name.size() && IsDigit(Name[I])) ++I;
  if (I == Open + 1 || I >= Name.size() || Name[I] != u')') return false;
  Close = I + 1;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoding

void AddTimeStampTag(WideString& Name, WideChar Delimiter, bool UTC, TDateTime DateTime) {
  // Written as a negated comparison so that a NaN date is turned away too; the name then stays
  // without a tag.
  if (!(DateTime >= 18250.0)) return;
  const size_t Cut = Name.rfind(Delimiter);
  const WideString Folder = Cut == WideString::npos ? WideString() : Name.substr(0, Cut + 1);
  const WideString File = Cut == WideString::npos ? Name : Name.substr(Cut + 1);
  const size_t Dot = File.rfind(u'.');
  WideString Base = Dot == WideString::npos ? File : File.substr(0, Dot);
  WideString Ext = Dot == WideString::npos ? WideString() : File.substr(Dot);
  // For ".profile" everything is Ext. Moving it to Base puts the tag behind the name
  // (".profile.d20240102-t030405") instead of in front of it.
  if (Base.empty()) {
    Base = Ext;
    Ext.clear();
  }
  WideString Result;
  // A custom tag replaces the time text altogether; the date has then only decided whether the
  // name is tagged at all.
  if (!CustomManglingTag.empty()) {
    Result = CustomManglingTagAfterExt ? Folder + Base + Ext + u"." + CustomManglingTag
                                       : Folder + Base + u"." + CustomManglingTag + Ext;
  } else {
    WideString Tag;
    if (!TimeTagText(DateTime, UTC ? u"-u" : u"-t", Tag)) return;
    Result = Folder + Base + Tag + Ext;
  }
  Name = NormalizePathW(Result);
}

void AddFileTimeStampToName(WideString& Name, const int64_t& Time, WideChar Delimiter, bool UTC) {
  if (!HasTime(Time)) return;
  // The conversion has to match the one DecodeTimeStampTag picks from the zone letter, or the time
  // read back differs from the one written; change the two together.
  const TDateTime D = UTC ? FileTimeToDateTimeRaw(Time) : UTCFileTimeToDateTime(Time);
  AddTimeStampTag(Name, Delimiter, UTC, D);
}

namespace {

// Counted in UTF-8 bytes of the last path step, not in characters and not over the whole path.
constexpr size_t kMaxNameBytes = 255;

// 64-bit FNV-1a of the UTF-8 bytes: the same on every build and machine.
uint64_t StableNameHash(const std::string& Bytes) {
  uint64_t H = 14695981039346656037ULL;
  for (const char C : Bytes) {
    // Plain char may be signed; without the cast a byte above 127 would be sign-extended and the
    // hash would differ between platforms.
    H ^= static_cast<unsigned char>(C);
    H *= 1099511628211ULL;
  }
  return H;
}

// Folder + Step + Suffix, with Step shortened (as the header says) when the
// last step would be too long.
WideString WithinNameLimit(const WideString& Name, const WideString& Suffix) {
  const size_t Slash = Name.rfind(u'/');
  const WideString Folder = Slash == WideString::npos ? WideString() : Name.substr(0, Slash + 1);
  const std::string Step = WideToUtf8(Slash == WideString::npos ? Name : Name.substr(Slash + 1));
  const std::string Tail = WideToUtf8(Suffix);
  if (Step.size() + Tail.size() <= kMaxNameBytes) return Name + Suffix;
  // Holds "~", 16 hex digits and the ending null. The hash covers the whole step, so long names
  // that differ only in the part cut off still get different results, barring a hash collision.
  char Hash[20];
  std::snprintf(Hash, sizeof Hash, "~%016llx", static_cast<unsigned long long>(StableNameHash(Step)));
  // The inner min keeps the unsigned subtraction from wrapping when the tail is very long. With
  // ".s5.incomplete" (14 bytes) and the 17-byte hash, 224 bytes remain for the step.
  const size_t Room = kMaxNameBytes - std::min(kMaxNameBytes, Tail.size() + std::strlen(Hash));
  // Cut may equal Step.size(); Step[Cut] then reads the string's ending null, which is no UTF-8
  // continuation byte, so the loop below stops at once.
  size_t Cut = std::min(Room, Step.size());
  while (Cut > 0 && (static_cast<unsigned char>(Step[Cut]) & 0xC0) == 0x80) --Cut;  // whole characters only
  return Folder + Utf8ToWide(Step.substr(0, Cut) + Hash) + Suffix;
}

}  // namespace

// "a.txt" with a time and size 100 becomes "a.txt.d20240102-u030405.s100.incomplete". The time is
// written in the "-u" form whatever the entry's own zone flag says.
WideString MakeIncompleteFileName(const WideString& Name, const int64_t& Time, int64_t Size) {
  WideString Result;
  // A file without a time gets no time part: a tag of 1601 could never be
  // read back, and the partial file would not be recognised.
  WideString T;
  if (HasTime(Time) && TimeTagText(FileTimeToDateTimeRaw(Time), u"-u", T) &&
      Name.find(T + u".") == WideString::npos)
    Result += T;
  const WideString S = u".s" + Decimal(Size);
  if (Name.find(S + u".") == WideString::npos) Result += S;
  return WithinNameLimit(Name, Result + u".incomplete");
}

WideString EncodeIncompleteNameIfPartial(const WideString& Name, uint32_t NameFlags2, const int64_t& Time,
                                         int64_t Size) {
  // This is the flag DecodePartialOrPackageName sets when DecodeAll is off, so a name decoded that
  // way gets its partial form back.
  return (NameFlags2 & kNameFlag2PartialPlain) != 0 ? MakeIncompleteFileName(Name, Time, Size) : Name;
}

// The order of the steps is the name format. A package of "a.txt" with chain 5, sequence 2, other
// 1, kind 1, size 100, part 0 and method 3 becomes "a.txt.i5.n2.o1.k1.s100.zip.3crypt".
WideString EncodeStoredFileName(const WideString& Name, uint32_t NameFlags, uint32_t NameFlags2,
                                const int64_t& Time, WideChar Delimiter, int64_t PartialTransferSize,
                                int64_t PlainSize, int32_t ChainId, int32_t ChainSequence,
                                int32_t ChainOther, int32_t ChainKind, int32_t PartNumber) {
  WideString Result = Name;
  const bool Partial = (NameFlags2 & kNameFlag2Partial) != 0;
  const bool TimeTag = (NameFlags & kNameFlagTimeTag) != 0;
  const bool TimeOutermost = (NameFlags2 & kNameFlag2TimeTagOutermost) != 0;
  const bool UTC = (NameFlags & kNameFlagUTC) != 0;
  if (Partial) {
    // A partial file takes its time and size from here, so the time and package tags are skipped;
    // encryption and version tags still follow.
    Result = MakeIncompleteFileName(Result, Time, PartialTransferSize);
  } else {
    if (TimeTag && !TimeOutermost) AddFileTimeStampToName(Result, Time, Delimiter, UTC);
    if ((NameFlags & kNameFlagPackage) != 0) {
      if (ChainId != 0) {
        Result += u".i" + Decimal(ChainId) + u".n" + Decimal(ChainSequence);
        // Left out only when ChainOther is negative and the sequence is 0. Otherwise even ".o-1"
        // is written, which the decoder accepts as its lowest value.
        if (ChainOther >= 0 || ChainSequence != 0) Result += u".o" + Decimal(ChainOther);
        Result += u".k" + Decimal(ChainKind);
      }
      Result += u".s" + Decimal(PlainSize);
      if (PartNumber == 0) {
        Result += u".zip";
      } else {
        const WideString Digits = Decimal(PartNumber);
        // Pads to two digits: part 3 gives ".z03", part 12 ".z12" and part 123 ".z123". The
        // decoder refuses a one-digit ".z3".
        Result += u".z" + (Digits.size() < 2 ? WideString(2 - Digits.size(), u'0') : WideString()) + Digits;
      }
    }
  }
  // Three bits hold the method, and 0 means not encrypted, so only 1 to 7 ever appear before
  // "crypt".
  const uint32_t Method = (NameFlags >> kNameFlagEncryptionShift) & 7;
  if (Method > 0) {
    if ((NameFlags & kNameFlagEncryptedSize) != 0) Result += u".s" + Decimal(PlainSize);
    Result += u"." + Decimal(Method) + u"crypt";
  }
  // Comes after the encryption tag, so the stamp lands before that extension:
  // "a.txt.d20240102-t030405.3crypt" rather than "a.d20240102-t030405.txt.3crypt".
  if (!Partial && TimeTag && TimeOutermost) AddFileTimeStampToName(Result, Time, Delimiter, UTC);
  const uint32_t Version = (NameFlags2 & kNameFlag2VersionMask) >> kNameFlag2VersionShift;
  if (Version > 0) {
    // Version 3 of "a.txt" becomes "a(3).txt", with the blank flag "a (3).txt", and without the
    // parenthesis flag "a.txt;3".
    if ((NameFlags2 & kNameFlag2VersionParen) != 0) {
      WideString Insert = u"(" + Decimal(Version) + u")";
      if ((NameFlags2 & kNameFlag2VersionBlank) != 0) Insert.insert(0, u" ");
      Result.insert(VersionInsertPosition(Result, Delimiter), Insert);
    } else {
      Result += u";" + Decimal(Version);
    }
  }
  return Result;
}

// ---------------------------------------------------------------------------
// Decoding

bool SplitSameSecondVersionNumber(const WideString& Name, WideString& Plain, int32_t& Number) {
  const TNameParts P = SplitName(Name);
  const size_t Dash = P.Base.rfind(u'-');
  if (Dash == WideString::npos || Dash == 0) return false;
  const WideString Digits = P.Base.substr(Dash + 1);
  int64_t N = 0;
  // Accepts 2 to 9999 without a leading zero: "a-2.txt" gives "a.txt" and 2, while "a-1.txt" and
  // "a-02.txt" are not numbered versions. Plain and Number are written only on success.
  if (Digits.empty() || Digits.size() > 4 || Digits[0] == u'0' || !ParseDecimal(Digits, N, false) || N < 2)
    return false;
  Plain = JoinFolder(P, P.Base.substr(0, Dash) + P.Ext);
  Number = static_cast<int32_t>(N);
  return true;
}

bool DecodeTimeStampTag(DirType& Entry, bool DecodeAll, bool WholeName) {
  // The quick test holds only for time text; a custom tag need not contain "-t" or "-u", so it
  // must skip this exit.
  if (CustomManglingTag.empty() && !MayHoldTimeTag(Entry.Name)) return false;
  TNameParts P = SplitName(Entry.Name);
  // Treats the extension as part of the base, for names that end in the tag itself.
  if (WholeName) {
    P.Base += P.Ext;
    P.Ext.clear();
  }
  const uint32_t TagFlag = DecodeAll ? kNameFlagTimeTag : kNameFlagTimeTagPlain;
  if (!CustomManglingTag.empty()) {
    const WideString Tag = u"." + CustomManglingTag;
    const WideString& Name = Entry.Name;
    if (CustomManglingTag.size() < Name.size() && Name.size() >= Tag.size() &&
        Name.compare(Name.size() - Tag.size(), Tag.size(), Tag) == 0) {
      Entry.Name.erase(Name.size() - Tag.size());
    } else if (P.Base.size() >= Tag.size() &&
               P.Base.compare(P.Base.size() - Tag.size(), Tag.size(), Tag) == 0) {
      Entry.Name = JoinFolder(P, P.Base.substr(0, P.Base.size() - Tag.size()) + P.Ext);
    } else {
      return false;
    }
    // A custom tag carries no time, so the entry keeps its ModificationTime and only the flag
    // records that a tag was there.
    Entry.NameFlags |= TagFlag;
    return true;
  }
  // "notes.d20240102-t030405" splits with the tag as its extension, so the base alone shows none.
  // The second pass looks at the whole file name, and !WholeName stops it from calling itself
  // again.
  const auto RetryWhole = [&]() {
    return !WholeName && P.Ext.size() == kTimeTagLength && DecodeTimeStampTag(Entry, DecodeAll, true);
  };
  if (P.Base.size() < kTimeTagLength) return RetryWhole();
  WideString Tag = P.Base.substr(P.Base.size() - kTimeTagLength);
  // Folds only this copy, so the rest of the name keeps its letter case.
  for (WideChar& C : Tag) C = LowerAscii(C);
  if (Tag[0] != u'.' || Tag[1] != u'd' || Tag[10] != u'-' || (Tag[11] != u't' && Tag[11] != u'u'))
    return RetryWhole();
  int64_t Date = -1, Time = -1;
  if (!ParseDecimal(Tag.substr(2, 8), Date, false)) Date = -1;
  if (!ParseDecimal(Tag.substr(12, 6), Time, false)) Time = -1;
  // A date or time that did not parse is -1 and ends here as well; a time of 0 is midnight and
  // valid.
  if (Date < 18000000 || Time < 0) return RetryWhole();
  // 20240102 splits into 2024, 1 and 2; the time "030405" is read as 30405 and splits into 3, 4
  // and 5.
  const int32_t Year = static_cast<int32_t>(Date / 10000), Month = static_cast<int32_t>(Date / 100 % 100),
                Day = static_cast<int32_t>(Date % 100);
  const int32_t Hour = static_cast<int32_t>(Time / 10000), Minute = static_cast<int32_t>(Time / 100 % 100),
                Second = static_cast<int32_t>(Time % 100);
  if (Month < 1 || Month > 12 || Day < 1 || Day > 31 || Hour > 23 || Minute > 59 || Second > 59) return false;
  // A day the month does not have (February 30) is no time stamp either.
  TDateTime DatePart, TimePart;
  if (!TryEncodeDate(Year, Month, Day, DatePart) || !TryEncodeTime(Hour, Minute, Second, 0, TimePart))
    return false;
  const bool IsUTC = Tag[11] == u'u';
  const TDateTime D = DatePart + TimePart;
  const int64_t FileTime = IsUTC || V4EncodedUTC ? DateTimeToFileTimeRaw(D) : DateTimeToUTCFileTime(D);
  // Keeps the time the entry came with before it is overwritten, but only if none is recorded yet,
  // so an earlier value survives a second decoding.
  if (!HasTime(Entry.ListedTime)) Entry.ListedTime = Entry.ModificationTime;
  Entry.ModificationTime = FileTime;
  Entry.Name = JoinFolder(P, P.Base.substr(0, P.Base.size() - kTimeTagLength) + P.Ext);
  // The tag holds whole seconds, so the mark for a time without seconds no longer applies.
  Entry.NameFlags = (Entry.NameFlags | TagFlag) & ~kNameFlagNoSeconds;
  if (IsUTC) Entry.NameFlags |= DecodeAll ? kNameFlagUTC : kNameFlagUTCPlain;
  return true;
}

bool DecodePartialOrPackageName(DirType& Entry, bool& TooSmallPart, bool DecodeAll, bool DetectSmallParts) {
  // Only ".incomplete", ".zip" and ".zN" extensions longer than three
  // characters are decoded: any other name is told before it is split.
  if (const size_t At = ExtensionStart(Entry.Name); At == WideString::npos || Entry.Name.size() - At <= 3 ||
                                                     (LowerAscii(Entry.Name[At + 1]) != u'i' &&
                                                      LowerAscii(Entry.Name[At + 1]) != u'z'))
    return false;
  TNameParts P = SplitName(Entry.Name);
  if (P.Base.size() <= 3 || P.Ext.size() <= 3) return false;
  WideString Ext = P.Ext;
  for (WideChar& C : Ext) C = LowerAscii(C);
  int64_t PartNo = 0;
  if (Ext != u".incomplete" && Ext != u".zip") {
    // Two to four digits pass, so the part number is 1 to 9999 and fits the uint16_t it is stored
    // in.
    if (Ext[1] != u'z' || Ext.size() < 4 || Ext.size() > 6 || !ParseDecimal(Ext.substr(2), PartNo, false) ||
        PartNo < 1)
      return false;
  }
  const bool IsPackage = Ext[1] == u'z' && DecodeAll;
  // Takes off one package layer only; an entry already marked as a package keeps the rest of its
  // name.
  if (IsPackage && (Entry.NameFlags & kNameFlagPackage) != 0) return false;
  WideString Base = P.Base;
  TChainTags Chain;
  bool HaveChain = false;
  if (IsPackage) {
    CutNumberedTempGroup(Base);
    // Chain tags with the kind first stand behind the size ("a.s100.k1.i5.n2.zip"), so they must
    // go before the ".s" tag can be found at the end.
    HaveChain = DecodeChainTags(Base, true, Chain);
  }
  const size_t Dot = Base.rfind(u'.');
  if (Dot == WideString::npos || Base.size() - Dot < 3 || LowerAscii(Base[Dot + 1]) != u's') return false;
  // True here does not mean decoded: the entry still has its tagged name and its size, so the
  // caller has to look at TooSmallPart first.
  if (IsPackage && DetectSmallParts && Entry.Size <= 32) {
    TooSmallPart = true;
    return true;
  }
  int64_t S;
  if (!ParseDecimal(Base.substr(Dot + 2), S, false)) return false;
  Base.erase(Dot);
  // The encoder writes its chain tags in front of the size, so they reach the end of Base only now
  // that ".s" is cut. A chain already read with a sequence other than 0 is kept.
  if (IsPackage && (HaveChain ? Chain.Sequence : Entry.ChainSequence) == 0) {
    TChainTags Later;
    if (DecodeChainTags(Base, false, Later)) {
      Chain = Later;
      HaveChain = true;
    }
  }
  if (HaveChain) {
    Entry.ChainId = static_cast<int32_t>(Chain.Id);
    Entry.ChainSequence = static_cast<int32_t>(Chain.Sequence);
    Entry.ChainOther = static_cast<int32_t>(Chain.Other);
    Entry.ChainKind = static_cast<int8_t>(Chain.Kind);
  }
  Entry.Name = JoinFolder(P, Base);
  Entry.PartNumber = static_cast<uint16_t>(PartNo);
  // A negative ListedSize means none is recorded yet; one saved when an outer size tag came off
  // must not be replaced.
  if (Entry.ListedSize < 0) Entry.ListedSize = Entry.Size;
  // For a partial file the number goes to PartialSize and Size stays as it was; for a package it
  // replaces Size.
  if (!IsPackage || (Entry.NameFlags2 & (kNameFlag2PartialPlain | kNameFlag2Partial)) != 0) {
    Entry.NameFlags2 |= DecodeAll ? kNameFlag2Partial : kNameFlag2PartialPlain;
    Entry.PartialSize = S;
  } else {
    Entry.Size = S;
    Entry.NameFlags |= kNameFlagPackage;
  }
  return true;
}

bool DecodeEncryptedSizeTag(DirType& Entry) {
  const size_t Dot = Entry.Name.rfind(u'.');
  if (Dot == WideString::npos || Entry.Name.size() - Dot < 3 || LowerAscii(Entry.Name[Dot + 1]) != u's')
    return false;
  int64_t S;
  // The last "." may belong to a folder, but the "/" after it then makes the parse fail, so no
  // folder name is cut.
  if (!ParseDecimal(Entry.Name.substr(Dot + 2), S, false)) return false;
  if (Entry.ListedSize < 0) Entry.ListedSize = Entry.Size;
  Entry.Size = S;
  Entry.Name.erase(Dot);
  Entry.NameFlags |= kNameFlagEncryptedSize;
  return true;
}

bool DecodeEncryptionTag(DirType& Entry) {
  if (const size_t At = ExtensionStart(Entry.Name); At == WideString::npos || Entry.Name.size() - At != 7)
    return false;
  const TNameParts P = SplitName(Entry.Name);
  if (P.Ext.size() != 7) return false;
  WideString Crypt = P.Ext.substr(2);
  for (WideChar& C : Crypt) C = LowerAscii(C);
  // Only methods 1-7 fit the three flag bits; ".0crypt", ".8crypt" and
  // ".9crypt" are ordinary extensions.
  if (Crypt != u"crypt" || P.Ext[1] < u'1' || P.Ext[1] > u'7') return false;
  Entry.Name = JoinFolder(P, P.Base);
  // Clears any earlier method before setting the new one; without that, the bits of the two would
  // mix.
  Entry.NameFlags = (Entry.NameFlags & ~kNameFlagEncryptionMask) |
                    (static_cast<uint32_t>(P.Ext[1] - u'0') << kNameFlagEncryptionShift);
  // The size tag is optional, so its absence does not change the result; it can be seen only now
  // that ".3crypt" no longer covers it.
  DecodeEncryptedSizeTag(Entry);
  return true;
}

// Mode 1 reads "(n)", mode 0 reads ";n", and other modes find nothing. Version 0 is refused in
// both forms, since the encoder writes none for it.
bool DecodeVersionNumber(DirType& Entry, int32_t Mode) {
  WideString& Name = Entry.Name;
  if (Mode == 1) {
    bool HasDot = false;
    const size_t Insert = VersionInsertPosition(Name, u'/', &HasDot);
    size_t Open = 0, Close = 0;
    if (HasDot) {
      // "(n)" right before the last ".".
      Close = Insert;
      if (Close < 2 || Name[Close - 1] != u')') return false;
      Open = Close - 1;
      while (Open > 0 && IsDigit(Name[Open - 1])) --Open;
      if (Open == 0 || Open == Close - 1 || Name[Open - 1] != u'(') return false;
      --Open;  // at "("
    } else {
      // A name without ".": "(n)" or " (n)" at its front, with a name after it.
      Open = Insert;
      const bool Blank = Open < Name.size() && Name[Open] == u' ';
      // Refuses a name that is nothing but the group, such as "(3)", because no file name would be
      // left.
      if (!VersionGroupAt(Name, Open + (Blank ? 1 : 0), Close) || Close >= Name.size()) return false;
      if (Blank) ++Open;
    }
    int64_t N;
    // Close is just after ")", so Close - 2 - Open counts the digits alone: in "a(3).txt" Open is
    // 1 and Close 4, which leaves one digit.
    if (!ParseDecimal(Name.substr(Open + 1, Close - 2 - Open), N, false) || N < 1 || N > 2047) return false;
    uint32_t Flags = static_cast<uint32_t>(N) << kNameFlag2VersionShift | kNameFlag2VersionParen;
    // Serves both forms: Open is at "(" by now, so the blank of "a (3).txt" and that of "
    // (3)notes" are each just before it and go too.
    if (Open > 0 && Name[Open - 1] == u' ') {
      --Open;
      Flags |= kNameFlag2VersionBlank;
    }
    Name.erase(Open, Close - Open);
    Entry.NameFlags2 |= Flags;
    return true;
  }
  if (Mode == 0) {
    const size_t Semi = Name.rfind(u';');
    if (Semi == WideString::npos || Name.size() - (Semi + 1) > 5) return false;
    int64_t N;
    if (!ParseDecimal(Name.substr(Semi + 1), N, false) || N < 1 || N > 2047) return false;
    Name.erase(Semi);
    Entry.NameFlags2 |= static_cast<uint32_t>(N) << kNameFlag2VersionShift;
    return true;
  }
  return false;
}

// Wider than mode 0 of DecodeVersionNumber: up to five digits count whatever their value, so ";0"
// and ";99999" are suffixes here, while a bare ";" is not.
bool HasVmsVersionSuffix(const WideString& Name) {
  const size_t Semi = Name.rfind(u';');
  int64_t N;
  return Semi != WideString::npos && Name.size() - (Semi + 1) <= 5 && ParseDecimal(Name.substr(Semi + 1), N, false);
}

WideString StripVmsVersionSuffix(const WideString& Name) {
  return HasVmsVersionSuffix(Name) ? Name.substr(0, Name.rfind(u';')) : Name;
}
