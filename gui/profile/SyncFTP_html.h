// The HTML settings of a profile whose side is a web site listed through its
// pages: what the "HTML" page of TFSyncFTP edits. The profile editor holds
// the edited profile's copy; the profile stores them among its options.
#pragma once

#include <cstdint>

class tSyncProfileBase;

struct THTMLSettings {
  bool ParseAll = true;
  bool DownloadIndexPages = true;
  int32_t ParseLimit = 1000;  // pages per run, 0 = no limit; 0..50000
  bool HeadRequests = true;
  bool PreciseData = true;
  bool PreferLocalCopy = false;
  bool AssumeLocalFilesExist = true;
  bool AvoidDynamic = true;
  // Positions 0 "Ignore", 1 "Download", 2 "Download & Analyze".
  int32_t AboveBaseFolder = 0;
  int32_t OtherDomains = 0;
};

// The settings as Profile stores them.
THTMLSettings HTMLSettingsOf(const tSyncProfileBase& Profile);
// Stores Settings into Profile; a position outside 0..3 is stored as 0 and
// the limit is kept within 0..50000.
void StoreHTMLSettings(const THTMLSettings& Settings, tSyncProfileBase& Profile);
