// Fuzzes the decoders of stored file names (time stamps, package and partial
// transfer tags, encryption, sizes, versions) on names from a listing.
#include <cstdint>

#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t Mode = Data[0];
  const WideString Name = Utf8ToWide(fuzz::Text(Data + 1, Size - 1));
  SetNameTagSettings(TNameTagSettings{(Mode & 1) ? WideString(u"bak") : WideString(), (Mode & 2) != 0,
                                      (Mode & 4) != 0});
  DirType E;
  E.Name = Name;
  E.StoredName = Name;
  E.Size = 1000;
  bool TooSmall = false;
  (void)DecodePartialOrPackageName(E, TooSmall, (Mode & 8) != 0, (Mode & 16) != 0);
  (void)DecodeEncryptionTag(E);
  (void)DecodeEncryptedSizeTag(E);
  (void)DecodeTimeStampTag(E, (Mode & 32) != 0, (Mode & 64) != 0);
  (void)DecodeVersionNumber(E, 0);
  (void)DecodeVersionNumber(E, 1);
  if (HasVmsVersionSuffix(Name)) (void)StripVmsVersionSuffix(Name);
  // The decoded entry written back as a stored name.
  (void)EncodeStoredFileName(E.Name, E.NameFlags, E.NameFlags2, E.ModificationTime, u'/', E.PartialSize,
                             E.Size, E.ChainId, E.ChainSequence, E.ChainOther, E.ChainKind, E.PartNumber);
  return 0;
}
