// The records and enumerations of a profile's settings: remote connection
// settings, SSH tuning, network connections, the time window, and the one-byte
// enumerations of the settings. Plain values with no behaviour of their own.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Basics.h"  // TDateTime
#include "platform/WideString.h"

// ---------------------------------------------------------------------------
// Enumerations. Those that settings use are stored in one byte each; the
// numeric values (from 0, in the order given) are part of the stored forms.

enum class TSizeConflictAction : uint8_t { scaAsk, scaCopyLeftToRight, scaCopyRightToLeft, scaCopyLargerFile };
enum class TDCActions : uint8_t {
  dcaNothing,
  dcaCopySource2Dest,
  dcaCopyDest2Source,
  dcaRenameOneSource,
  dcaUnused,
  dcaTakeNewest,
  dcaPrompt
};
enum class TSCActions : uint8_t { scaNothing, scaDelete, scaOldDelete, scaCopyAsUsual, scaDeletePermanently };
enum class TMVActions : uint8_t { mvaAdjustOnRight, mvaAdjustOnLeft, mvaSmartAdjust, mvaSyncInPlacesUnused, mvaNot };
enum class tMoveModes : uint8_t { mmCopy, mmMoveNormal, mmOverwriteDest, mmRenameSource, mmDeleteIdenticalSource };
enum class tVolumeShadowModes : uint8_t { vsNone, vsLocked, vsAll, vsEarly };
enum class tBinaryCompModes : uint8_t { bcmNone, bcmStandard };
enum class tCPStrategies : uint8_t {
  cpNone,
  cpRelativeToInitial,
  cpRelativeToPrevHigherOneMaxQuarter,
  cpRelativeToPrevHigherOneMaxMonth,
  cpRelativeToPrevHigherOneMaxWeek,
  cpRelativeToPreceding
};
enum class tDWMQY : uint8_t { cNone, cDay, cWeek, cMonth, cQuarter, cYear, cAllTime };
enum class tRemoveCheckpoints : uint8_t { rcNone, rcDWMQ, rcAllUnneeded };
enum class TWeekDays : uint8_t { wdMonday, wdTuesday, wdWednesday, wdThursday, wdFriday, wdSaturday, wdSunday };
enum class TLinkAction : uint8_t { laIgnore, laDownload, laAnalyze };
enum class TFolderMappingModes : uint8_t { sfmSYNC, sfmLastName, sfmWholePath, sfmDirect };
enum class TForceMoveModes : uint8_t { fmmDontCare, fmmForceHere, fmmAvoidHere };

// ---------------------------------------------------------------------------
// Records, fields in their declared order. A record made with {} is all zero.

// SSH and SFTP tuning (AdvancedSSHSettings). A record whose four algorithm
// sets are all zero counts as unset: the option string reader and the editor
// then apply the defaults of tSyncProfileBase::SetDefaultSSHOptions.
struct TSSHOptions {
  uint8_t CompressionLevel = 0;        // zlib level, 0 = none; default 9
  bool AutoAdjustCiphers = false;      // default true
  bool AutoAdjustTransferBlock = false;  // default true
  uint32_t EncryptionAlgorithms = 0;   // bit i: i-th cipher of the SSH library's list
  uint8_t KeyExchangeAlgorithms = 0;   // default 7
  uint8_t PublicKeyAlgorithms = 0;     // default 255
  uint32_t MACAlgorithms = 0;          // default 0x3FFF
  int32_t DownloadBlockSize = 0;       // bytes; default 8192
  int32_t UploadBlockSize = 0;         // default 32768
  int32_t SFTPBufferSize = 0;          // default 131072
  int32_t PipelineLength = 0;          // requests in flight; default 32
};

// A network volume connected for a run (Connection1, Connection2). The
// password is a secret: it is never written to a log.
struct TNetworkConnection {
  bool Active = false;          // connect before the run (only with a network path)
  WideString NetworkPath;
  WideString UserName;
  WideString Password;
  bool Reconnect = false;       // connect again when the volume is lost
  bool Disconnect = false;      // disconnect after the run
  int64_t IdentifySize = 0;     // identify the volume by this size; 0 = not used
  WideString IdentifyFilename;  // identify the volume by this file; empty = not used
};

// Remote connection settings of one side (LeftFTPSettings, RightFTPSettings).
// The remote back-ends interpret the values; the profile model only keeps
// them. ProxyPassword and CertificatePassword are secrets.
struct TFTPSettings {
  bool Passive = false;  // a new profile sets it true
  bool ASCII = false;
  bool MoveFolders = false;  // the server can move folders
  bool ExtraFlag = false;
  int32_t SyncTimestamps = 0;
  int32_t Protocol = 0;        // 0 FTP, 3 SFTP, 6 S3, 11 and 12 the SSH kinds, ...
  int32_t ListCommand = 0;
  int32_t Authentication = 0;  // bit set: 4 user name, 16 keyboard, ...
  // Connection options: 1 character set, 2 verify uploads, 4 no certificate
  // pass phrase, 8 WebDAV alias handling, 16 replace disallowed characters,
  // 64 send HOST, 512 UTC, 1024 detect time zone, 4096 HTTP expect-continue,
  // 0x4000 clean up duplicates, 0x8000 allow IPv6.
  int32_t Flags = 0;
  int32_t Port = 0;
  int32_t ProxyType = 0;
  int32_t ProxyPort = 0;
  int32_t ServerRotation = 0;  // the back-ends' server rotation
  int32_t ServerIndex = 0;     // and the server of it in use
  std::string Proxy;
  std::string ProxyUser;
  std::string ProxyPassword;
  int32_t SecurityMode = 0;  // no TLS, implicit or explicit TLS
  int32_t SSLVersion = 0;    // SSH kinds: authentication retries
  int32_t TLSCommand = 0;    // automatic, TLS, SSL, TLS-C, TLS-P
  int32_t CacheControl = 0;
  int32_t ListingTimezoneOffset = 0;  // minutes
  int32_t SettingTimezoneOffset = 0;  // minutes
  TDateTime OffsetsCheckedAt = 0.0;
  std::string ClientCertificate;
  std::string CertificatePassword;
  bool ReducedRedundancy = false;  // S3
};

// The weekdays and daily time window of a schedule (TimeWindow).
struct TTimeWindow {
  uint32_t Weekdays = 0;             // bit 0 Monday .. bit 6 Sunday; empty = every day
  bool Enabled = false;              // "Run Only Between" is in force
  bool StopRunningProfiles = false;  // also enforced while a run is going
  bool InterruptMiddleOfFile = false;
  bool IgnoreOnWeekends = false;
  double FromTime = 0.0;  // time of day
  double ToTime = 0.0;    // not above FromTime: the window runs over midnight
};

// All seven days in TTimeWindow::Weekdays.
inline constexpr uint32_t AllWeekdays = 0x7F;
