// Stored file names: the tags a destination name may carry (time stamp or
// custom tag, chain, size, ZIP package and part, encryption, version, partial
// transfer), the encoder that writes them and the decoders that take them off
// a DirType entry. Reentrant; reads only the calling thread's name-tag
// settings below.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Basics.h"
#include "platform/WideString.h"

struct DirType;

// ---------------------------------------------------------------------------
// The calling thread's name-tag settings. The preparation sets them when it
// starts and hands a copy (TNameTagSettings) to every thread it starts; the
// coders only read them.

// Not empty: this tag replaces the time-stamp tag in both directions.
extern thread_local WideString CustomManglingTag;
// The custom tag goes after the extension ("data.txt.bak").
extern thread_local bool CustomManglingTagAfterExt;
// Local-time tags ("-t") are read as UTC.
extern thread_local bool V4EncodedUTC;

struct TNameTagSettings {
  WideString CustomManglingTag;
  bool CustomManglingTagAfterExt = false;
  bool V4EncodedUTC = false;
};
// The calling thread's values, to hand to a thread it starts.
TNameTagSettings GetNameTagSettings();
// Makes Settings the calling thread's values.
void SetNameTagSettings(const TNameTagSettings& Settings);

// ---------------------------------------------------------------------------
// Encoding.

// The stored name of one item (flag words as in DirType; Time a file time;
// Delimiter the side's path delimiter). In this order: a partial transfer
// (NameFlags2 512) gets only its ".incomplete" form and an encryption tag;
// otherwise the time tag (NameFlags 8, UTC with 131072), the package tags
// (NameFlags 16: chain ".i.n[.o].k", ".s" PlainSize, ".zip" or ".zNN"), the
// encryption tags (method in NameFlags bits 8-10; ".s" PlainSize first with
// 128), the time tag here instead when NameFlags2 32768 says it is outermost,
// and the version (NameFlags2 bits 16-26: ";n", or "(n)" / " (n)" before the
// last "." of the file name, at its front when it has none, with bits 30 /
// 27: "(3)notes").
WideString EncodeStoredFileName(const WideString& Name, uint32_t NameFlags, uint32_t NameFlags2,
                                const int64_t& Time, WideChar Delimiter, int64_t PartialTransferSize,
                                int64_t PlainSize, int32_t ChainId, int32_t ChainSequence,
                                int32_t ChainOther, int32_t ChainKind, int32_t PartNumber);

// Name + ".dYYYYMMDD-uhhmmss" (Time as raw UTC) + ".s" Size + ".incomplete";
// the time and size parts are left out when Name already holds them followed
// by ".". When the last step of that name would pass 255 UTF-8 bytes (the
// longest name Linux and the servers take), the name part is cut to a
// prefix + "~" + 16 hex digits of a hash of the whole name, so the working
// name stays the same for the same transfer and a resume finds it again.
WideString MakeIncompleteFileName(const WideString& Name, const int64_t& Time, int64_t Size);
// MakeIncompleteFileName when NameFlags2 has 256, else Name.
WideString EncodeIncompleteNameIfPartial(const WideString& Name, uint32_t NameFlags2, const int64_t& Time,
                                         int64_t Size);

// Adds the time-stamp (or custom) tag when Time's upper half is not zero:
// of Time's raw UTC date-time with UTC, else of its local date-time.
void AddFileTimeStampToName(WideString& Name, const int64_t& Time, WideChar Delimiter, bool UTC);
// Writes the tag of DateTime into the file-name part of Name (after its last
// Delimiter): Base + ".dYYYYMMDD-thhmmss" ("-u" with UTC) + Ext, or the
// custom tag. A date before 18250.0 (1949-12-18) adds nothing. The result is
// cleaned with NormalizePathW.
void AddTimeStampTag(WideString& Name, WideChar Delimiter, bool UTC, TDateTime DateTime);

// The number of an older version made in the same second as others of its
// file: its logical name (time tag taken off) is "B-N.E" with N from 2 to
// 9999 written without a leading zero, the name a version takes when the
// numbers below N with its time tag are taken. Gives "B.E" in Plain and N;
// false for any other name (also for an empty B). Whether the name is such a
// version or a file of its own is the caller's to decide from the names
// around it.
bool SplitSameSecondVersionNumber(const WideString& Name, WideString& Plain, int32_t& Number);

// ---------------------------------------------------------------------------
// Decoding. Each works on Entry.Name, answers true when it found its form and
// then moves the tag's value into the entry; otherwise it changes nothing. A
// folder part in front of the name stays in front, joined with "/". The tag
// letters may be of either case.

// The time-stamp tag ".dYYYYMMDD-thhmmss" / "-u" at the end of the base name
// (or of the whole name with WholeName, or when the extension is the tag), or
// the custom tag when one is set (the time then stays as listed). Sets
// ModificationTime (ListedTime keeps the listed one) and NameFlags 8 / 32
// (DecodeAll on / off), for "-u" also 131072 / 64. A tag naming an impossible
// date is not a tag.
bool DecodeTimeStampTag(DirType& Entry, bool DecodeAll, bool WholeName);
// "name.sSIZE.incomplete", "name.sSIZE.zip" and "name.sSIZE.zNN": with
// DecodeAll a ".zip"/".zNN" name is a ZIP package (Size, PartNumber, chain
// tags, NameFlags 16); otherwise, and for ".incomplete", a partial transfer
// (PartialSize, NameFlags2 512 / 256). TooSmallPart (with DetectSmallParts):
// a package whose listed Size is at most 32 bytes; answers true and changes
// nothing else.
bool DecodePartialOrPackageName(DirType& Entry, bool& TooSmallPart, bool DecodeAll, bool DetectSmallParts);
// ".Ncrypt": the method N goes to NameFlags bits 8-10; then a ".sSIZE" tag
// before it (DecodeEncryptedSizeTag).
bool DecodeEncryptionTag(DirType& Entry);
// ".sSIZE" at the end of Name: Size (ListedSize keeps the listed one) and
// NameFlags 128.
bool DecodeEncryptedSizeTag(DirType& Entry);
// Mode 0: ";n" at the end; Mode 1: "(n)" or " (n)" before the last "." of
// the file name, or at the front of one without "." ("(3)notes"); any other
// Mode finds nothing. n from 1 to 2047 goes to NameFlags2. Numbers in tags
// beyond the 64-bit range are no numbers (the tag is not decoded).
bool DecodeVersionNumber(DirType& Entry, int32_t Mode);

// A ";n" suffix (n a number, at most 5 characters from the end) as some
// servers append to names.
bool HasVmsVersionSuffix(const WideString& Name);
WideString StripVmsVersionSuffix(const WideString& Name);
