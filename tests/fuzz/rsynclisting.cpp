// Fuzzes the reading of rsync's listing output: the text arrives in pieces
// cut where the input says, through the tool's output handler into listing
// lines, then into entries and through the rsync back-end into the listing
// the traverser reads. Nothing throws or reads out of bounds, and no name
// that is served is empty, absolute, holds a NUL or a ".." step.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/copy/ExternalToolManager.h"
#include "remote/backends/SyncFTP_RSyncDM.h"
#include "tests/fuzz/FuzzHome.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

void CheckName(const std::string& Name) {
  if (Name.empty() || Name[0] == '/' || Name.find('\0') != std::string::npos) std::abort();
  for (size_t Start = 0;;) {
    const size_t End = Name.find('/', Start);
    if (Name.substr(Start, End == std::string::npos ? std::string::npos : End - Start) == "..") std::abort();
    if (End == std::string::npos) break;
    Start = End + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  (void)fuzz::PrivateHome();
  if (Size < 1) return 0;
  const size_t Cut = Data[0];
  const std::string Text = fuzz::Text(Data + 1, Size - 1);
  (void)DecodeRsyncName(Text);
  TdmSyncFTP_RSync BackEnd(false, nullptr);
  TExternalToolManager& M = *BackEnd.ToolManager;
  M.ListingRequested = true;
  // Pieces of Cut + 1 bytes, as a pipe might deliver them.
  for (size_t At = 0; At < Text.size(); At += Cut + 1) (void)M.HandleToolOutput(Text.substr(At, Cut + 1));
  std::vector<TRsyncListEntry> Entries;
  (void)M.ParseListing(Entries);
  for (const TRsyncListEntry& E : Entries) CheckName(E.Name);
  (void)BackEnd.TakeListing(true);
  for (const TIdFTPListItem& Item : BackEnd.Listing->Items) CheckName(Item.FileName);
  return 0;
}
