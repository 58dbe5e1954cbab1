// Fuzzes the older part-file database on any bytes as its part 0: opened
// read-only, every entry's path, older versions and checksum table are read.
// A damaged file is refused with its message; nothing is written.
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "engine/database/SyncSimpleMemDatabase.h"
#include "tests/fuzz/FuzzHome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Base = fuzz::PrivateHome() + "fuzz.syncdb";
  {
    std::ofstream Out(Base + "part0", std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  }
  try {
    tSyncSimpleMemDatabase Db;
    if (!Db.OpenDB(Base, true)) return 0;
    if (Db.EntryCount() < 0 || Db.EntryCount() > Db.Count()) std::abort();
    for (int32_t K = 1; K <= Db.Count(); ++K) {
      tV4DatabaseRec R;
      if (!Db.ReadRecord(K, R)) std::abort();
      if (R.RecordType() != rtV4Main) continue;
      (void)Db.GetPathName(R);
      (void)Db.GetAlternates(R, 0);
      uint16_t Slice = 0;
      std::array<uint8_t, kV4SequencePrefix> Prefix{};
      auto Table = Db.GetBinaryData(R.ID(), rtV4MD5, Slice, &Prefix);
      if (Table && Table->GetLength() > static_cast<int64_t>(Size)) std::abort();
    }
  } catch (const ESyncDatabaseException&) {
  }
  return 0;
}
