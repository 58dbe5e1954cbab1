// Conversions of the settings table: text to value (SetField) and value to
// text (GetFieldAsString) for every value type, the enumeration names and the
// composite text forms of the records.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "engine/profile/SyncProfileInfoClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxAnsiStringUtils_tokens.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_datetexts.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_paths.h"

const std::array<const char*, NxTypeCount> TypeDisplayNames = {
    "Boolean",          "Integer",
    "Int64",            "Float",
    "Byte",             "TDateTime",
    "TTimeDuration",    "TTime",
    "TDate",            "String",
    "String",           "String",
    "String",           "TStringList",
    "TTristate",        "TSizeConflictAction",
    "TDCActions",       "TSCActions",
    "TMVActions",       "TCPStrategies",
    "TVolumeShadowModes", "TMoveModes",
    "TDWMQY",           "TRemoveCheckpoints",
    "TFTPSettings",     "TSSHOptions",
    "TNetworkConnections", "TAdditionalTimesArray",
    "TAdditionalTimesBooleanArray"};

const std::vector<std::string>& EnumerationNames(TNxTypes Type) {
  static const std::vector<std::string> SizeConflict = {"scaAsk", "scaCopyLeftToRight", "scaCopyRightToLeft",
                                                        "scaCopyLargerFile"};
  static const std::vector<std::string> DC = {"dcaNothing",         "dcaCopySource2Dest", "dcaCopyDest2Source",
                                              "dcaRenameOneSource", "dcaUnused",          "dcaTakeNewest",
                                              "dcaPrompt"};
  static const std::vector<std::string> SC = {"scaNothing", "scaDelete", "scaOldDelete", "scaCopyAsUsual",
                                              "scaDeletePermanently"};
  static const std::vector<std::string> MV = {"mvaAdjustOnRight", "mvaAdjustOnLeft", "mvaSmartAdjust",
                                              "mvaSyncInPlacesUnused", "mvaNot"};
  static const std::vector<std::string> CP = {"cpNone",
                                              "cpRelativeToInitial",
                                              "cpRelativeToPrevHigherOneMaxQuarter",
                                              "cpRelativeToPrevHigherOneMaxMonth",
                                              "cpRelativeToPrevHigherOneMaxWeek",
                                              "cpRelativeToPreceding"};
  static const std::vector<std::string> VS = {"vsNone", "vsLocked", "vsAll", "vsEarly"};
  static const std::vector<std::string> MM = {"mmCopy", "mmMoveNormal", "mmOverwriteDest", "mmRenameSource",
                                              "mmDeleteIdenticalSource"};
  static const std::vector<std::string> DW = {"cNone", "cDay", "cWeek", "cMonth", "cQuarter", "cYear", "cAllTime"};
  static const std::vector<std::string> RC = {"rcNone", "rcDWMQ", "rcAllUnneeded"};
  static const std::vector<std::string> None;
  switch (Type) {
    case nxtypeTSizeConflictAction: return SizeConflict;
    case nxtypeTDCActions: return DC;
    case nxtypeTSCActions: return SC;
    case nxtypeTMVActions: return MV;
    case nxtypetCPStrategies: return CP;
    case nxtypetVolumeShadowModes: return VS;
    case nxtypetMoveModes: return MM;
    case nxtypetDWMQY: return DW;
    case nxtypetRemoveCheckpoints: return RC;
    default: return None;
  }
}

namespace {

// ---- Numbers ----

// A decimal integer with optional sign, blanks around it allowed; outside
// Low..High or not a number throws EConvertError.
int64_t ParseInteger(const std::string& Text, int64_t Low, int64_t High) {
  const std::string T = TrimStr(Text);
  size_t I = 0;
  if (I < T.size() && (T[I] == '+' || T[I] == '-')) ++I;
  bool Valid = I < T.size();
  for (size_t K = I; K < T.size(); ++K)
    if (T[K] < '0' || T[K] > '9') Valid = false;
  if (Valid) {
    errno = 0;
    char* End = nullptr;
    const long long V = std::strtoll(T.c_str(), &End, 10);
    if (errno == 0 && V >= Low && V <= High) return V;
  }
  throw EConvertError("'" + Text + "' is not a valid integer value");
}

int32_t ParseInt32(const WideString& Text) {
  return static_cast<int32_t>(ParseInteger(WideToUtf8(Text), INT32_MIN, INT32_MAX));
}
int64_t ParseInt64(const WideString& Text) { return ParseInteger(WideToUtf8(Text), INT64_MIN, INT64_MAX); }
// A 32-bit bit set, written unsigned; a negative signed form is taken too.
uint32_t ParseBitSet32(const WideString& Text) {
  return static_cast<uint32_t>(ParseInteger(WideToUtf8(Text), INT32_MIN, UINT32_MAX));
}
// A one-byte value: not a number throws EConvertError, outside 0..255
// ERangeError.
uint8_t ParseByte(const WideString& Text) {
  const int64_t V = ParseInteger(WideToUtf8(Text), INT64_MIN, INT64_MAX);
  if (V < 0 || V > 255) throw ERangeError("Value " + std::to_string(V) + " is out of range 0..255");
  return static_cast<uint8_t>(V);
}

// Value when it lies in the setting's range; else ERangeError naming it.
int64_t InRangeOf(const tFieldInfoObject& E, const std::string& Key, int64_t Value) {
  if (Value < E.Low || Value > E.High)
    throw ERangeError("Value " + std::to_string(Value) + " of " + Key + " is out of range " + std::to_string(E.Low) +
                      ".." + std::to_string(E.High));
  return Value;
}

double ParseFloat(const WideString& Text) {
  const std::string T = WideToUtf8(Text);
  if (TrimWhite(T).empty()) throw EConvertError("'" + T + "' is not a valid floating point value");
  return StrToFloatTrim(T);
}

// Up to 15 significant digits with the process's decimal mark.
std::string FloatText(double Value) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof Buffer, "%.15G", Value);
  std::string S = Buffer;
  const char Mark = DefaultFormatSettings().DecimalSeparator;
  for (char& C : S)
    if (C == '.') C = Mark;
  return S;
}

std::string YN(bool B) { return B ? "Y" : "N"; }
bool YesChar(WideChar C) { return StrIsYes(WideToUtf8(WideString(1, C))); }
std::string Fetch8(WideString& Rest, WideChar Delim) { return WideToUtf8(TrimWideStr(FetchW(Rest, Delim))); }
WideString FetchTrimmed(WideString& Rest, WideChar Delim) { return TrimWideStr(FetchW(Rest, Delim)); }

// ---- Composite text forms ----

std::string FTPSettingsText(const TFTPSettings& S) {
  std::string T = YN(S.Passive) + YN(S.ASCII) + YN(S.MoveFolders) + YN(S.ExtraFlag) + "/";
  for (int32_t V : {S.SyncTimestamps, S.Protocol, S.ListCommand, S.Authentication, S.Flags, S.Port, S.ProxyType,
                    S.ProxyPort, S.ServerRotation, S.ServerIndex})
    T += std::to_string(V) + "/";
  T += S.Proxy + "," + S.ProxyUser + ":" + "/";  // the proxy password is never written
  for (int32_t V : {S.SecurityMode, S.SSLVersion, S.TLSCommand, S.CacheControl, S.ListingTimezoneOffset,
                    S.SettingTimezoneOffset})
    T += std::to_string(V) + "/";
  T += S.ClientCertificate + ":" + "/" + YN(S.ReducedRedundancy);  // nor the certificate's
  return T;
}

// Parses into S; false when the text does not have the shape of the form.
bool ParseFTPSettings(const WideString& Text, TFTPSettings& S) {
  if (Text.size() < 5 || Text[4] != u'/') return false;
  S.Passive = YesChar(Text[0]);
  S.ASCII = YesChar(Text[1]);
  S.MoveFolders = YesChar(Text[2]);
  S.ExtraFlag = YesChar(Text[3]);
  WideString Rest = Text.substr(5);
  for (int32_t* V : {&S.SyncTimestamps, &S.Protocol, &S.ListCommand, &S.Authentication, &S.Flags, &S.Port,
                     &S.ProxyType, &S.ProxyPort, &S.ServerRotation, &S.ServerIndex})
    *V = ParseInt32(FetchW(Rest, u'/'));
  S.Proxy = Fetch8(Rest, u',');
  S.ProxyUser = Fetch8(Rest, u':');
  S.ProxyPassword = Fetch8(Rest, u'/');
  for (int32_t* V : {&S.SecurityMode, &S.SSLVersion, &S.TLSCommand, &S.CacheControl, &S.ListingTimezoneOffset,
                     &S.SettingTimezoneOffset})
    *V = ParseInt32(FetchW(Rest, u'/'));
  // 0 none, 1 implicit, 2 explicit TLS: any other value would log in
  // plainly and protect only the data, so such a record is not read.
  if (S.SecurityMode < 0 || S.SecurityMode > 2) return false;
  S.ClientCertificate = Fetch8(Rest, u':');
  S.CertificatePassword = Fetch8(Rest, u'/');
  if (Rest.size() != 1) return false;
  S.ReducedRedundancy = YesChar(Rest[0]);
  return true;
}

std::string SSHOptionsText(const TSSHOptions& S) {
  return std::to_string(S.CompressionLevel) + "/" + YN(S.AutoAdjustCiphers) + YN(S.AutoAdjustTransferBlock) + "/" +
         std::to_string(S.EncryptionAlgorithms) + "/" + std::to_string(S.KeyExchangeAlgorithms) + "/" +
         std::to_string(S.PublicKeyAlgorithms) + "/" + std::to_string(S.MACAlgorithms) + "/" +
         std::to_string(S.DownloadBlockSize) + "/" + std::to_string(S.UploadBlockSize) + "/" +
         std::to_string(S.SFTPBufferSize) + "/" + std::to_string(S.PipelineLength);
}

bool ParseSSHOptions(const WideString& Text, TSSHOptions& S) {
  WideString Rest = Text;
  S.CompressionLevel = ParseByte(FetchW(Rest, u'/'));
  if (Rest.size() < 3 || Rest[2] != u'/') return false;
  S.AutoAdjustCiphers = YesChar(Rest[0]);
  S.AutoAdjustTransferBlock = YesChar(Rest[1]);
  Rest = Rest.substr(3);
  S.EncryptionAlgorithms = ParseBitSet32(FetchW(Rest, u'/'));
  S.KeyExchangeAlgorithms = ParseByte(FetchW(Rest, u'/'));
  S.PublicKeyAlgorithms = ParseByte(FetchW(Rest, u'/'));
  S.MACAlgorithms = ParseBitSet32(FetchW(Rest, u'/'));
  S.DownloadBlockSize = ParseInt32(FetchW(Rest, u'/'));
  S.UploadBlockSize = ParseInt32(FetchW(Rest, u'/'));
  S.SFTPBufferSize = ParseInt32(FetchW(Rest, u'/'));
  S.PipelineLength = ParseInt32(Rest);
  return true;
}

std::string NetworkConnectionText(const TNetworkConnection& C) {
  std::string T = WideToUtf8(C.NetworkPath) + "@" + WideToUtf8(C.UserName) + ":" + "/" +  // no password
                  YN(C.Reconnect) + YN(C.Disconnect);
  if (C.IdentifySize != 0 || !C.IdentifyFilename.empty())
    T += "/" + std::to_string(C.IdentifySize) + "/" + WideToUtf8(C.IdentifyFilename);
  return T;
}

bool ParseNetworkConnection(const WideString& Text, TNetworkConnection& C) {
  WideString Rest = Text;
  C.NetworkPath = FetchTrimmed(Rest, u'@');
  C.UserName = FetchTrimmed(Rest, u':');
  C.Password = FetchTrimmed(Rest, u'/');
  if (Rest.size() < 2) return false;
  C.Reconnect = YesChar(Rest[0]);
  C.Disconnect = YesChar(Rest[1]);
  if (Rest.size() > 2) {
    if (Rest[2] != u'/') return false;
    Rest = Rest.substr(3);
    C.IdentifySize = ParseInt64(FetchW(Rest, u'/'));
    C.IdentifyFilename = Rest;
  }
  C.Active = true;
  return true;
}

// ---- Dates and times ----

// Without one pair of enclosing double quotes.
WideString Unquoted(const WideString& Text) {
  if (Text.size() >= 2 && Text.front() == u'"' && Text.back() == u'"') return Text.substr(1, Text.size() - 2);
  return Text;
}

// "!" + days: the days (at most 100 characters read), 2 when they are no
// number.
double NeutralDateDays(const WideString& Text) {
  try {
    return ParseInt32(Text.substr(1, 100));
  } catch (const EConvertError&) {
    return 2;
  }
}

// The minimum length of each composite text form.
size_t MinimumTextLength(TNxTypes Type) {
  switch (Type) {
    case nxtypeTFTPSettings: return 43;
    case nxtypeTSSHOptions: return 33;
    case nxtypeTNetworkConnections: return 11;
    case nxtypeAdditionalTimesArray: return 4;
    default: return 0;
  }
}

}  // namespace

// ---- Text to value ----

bool tSyncProfileInfo::SetField(int32_t Index, const WideString& Text) {
  if (!FieldInfosByKey) throw std::logic_error("Profile settings table not built");
  if (Index < 0 || Index >= FieldInfosByKey->Count()) return false;
  tFieldInfoObject& E = EntryAt(Index);
  const TFieldAccess& F = E.FieldRef;
  const std::vector<std::string>& Names = EnumerationNames(E.ValueType);
  if (!Names.empty()) {
    const std::string U = WideToUtf8(Text);
    for (size_t I = 0; I < Names.size(); ++I) {
      if (Names[I] == U) {
        F.Set(static_cast<uint8_t>(I));
        return true;
      }
    }
    return false;
  }
  switch (E.ValueType) {
    case nxtypeBoolean:
      if (Text == u"Yes" || Text == u"No") {
        F.Set(Text == u"Yes");
        return true;
      }
      return false;
    case nxtypeInteger: F.Set(static_cast<int32_t>(InRangeOf(E, FieldKey(Index), ParseInt32(Text)))); return true;
    case nxtypeInt64: F.Set(InRangeOf(E, FieldKey(Index), ParseInt64(Text))); return true;
    case nxtypeFloat: F.Set(ParseFloat(Text)); return true;
    case nxtypeByte: F.Set(ParseByte(Text)); return true;
    case nxtypeTDateTime:
    case nxTypeTimeDuration:
    case nxtypeTime:
    case nxTypeDate: {
      const WideString T = Unquoted(Text);
      if (T.empty()) return true;
      const std::string U = WideToUtf8(T);
      double V;
      if (E.ValueType == nxtypeTDateTime)
        V = StrToDateTimeFmt(U, ImportShortDateFormat, ImportLongTimeFormat, ImportDateSeparator,
                             ImportTimeSeparator);
      else if (E.ValueType == nxTypeTimeDuration)
        V = StrToTimeFmt(U, "hh:mm:ss", ':');
      else if (E.ValueType == nxtypeTime)
        V = StrToTimeFmt(U, ImportLongTimeFormat, ImportTimeSeparator);
      else if (T[0] == u'!')
        V = NeutralDateDays(T);
      else
        V = StrToDateFmt(U, ImportShortDateFormat, ImportDateSeparator);
      F.Set(V);
      return true;
    }
    case nxtypeString:
    case nxtypePasswordString:
    case nxtypePathString: F.Set(Text); return true;
    case nxtypeansistring: F.Set(WideToUtf8(Text)); return true;
    case nxtypestringlist: {
      if (Text.empty()) return true;
      TListValue L;
      L.Present = true;
      for (const std::string& Item : SplitCommaText(WideToUtf8(Text))) L.Items.push_back(Utf8ToWide(Item));
      F.Set(L);
      return true;
    }
    case nxtypeTristate:
      if (Text == u"Yes")
        F.Set(int32_t{1});
      else if (Text == u"No")
        F.Set(int32_t{0});
      else if (Text == u"Neutral" || Text.empty())
        F.Set(int32_t{2});
      else
        return false;
      return true;
    case nxtypeTFTPSettings:
    case nxtypeTSSHOptions:
    case nxtypeTNetworkConnections:
    case nxtypeAdditionalTimesArray:
    case nxtypeAdditionalTimesBooleanArray: {
      // Parsed into a copy, stored only when all of it parsed.
      if (Text.empty()) return true;
      TFieldValue V = F.Get();
      bool Parsed = false;
      if (E.ValueType == nxtypeAdditionalTimesBooleanArray) {
        if (Text.size() != 4) return false;
        auto& Flags = std::get<std::array<bool, 4>>(V);
        for (size_t I = 0; I < 4; ++I) Flags[I] = YesChar(Text[I]);
        Parsed = true;
      } else if (Text.size() < MinimumTextLength(E.ValueType)) {
        return false;
      } else if (E.ValueType == nxtypeTFTPSettings) {
        Parsed = ParseFTPSettings(Text, std::get<TFTPSettings>(V));
      } else if (E.ValueType == nxtypeTSSHOptions) {
        Parsed = ParseSSHOptions(Text, std::get<TSSHOptions>(V));
      } else if (E.ValueType == nxtypeTNetworkConnections) {
        Parsed = ParseNetworkConnection(Text, std::get<TNetworkConnection>(V));
      } else {
        WideString Rest = Text;
        auto& Times = std::get<std::array<double, 4>>(V);
        for (double& T : Times) {
          const WideString Piece = TrimWideStr(FetchW(Rest, u'/'));
          T = Piece.empty() ? 0.0 : StrToTimeFmt(WideToUtf8(Piece), ImportShortTimeFormat, ImportTimeSeparator);
        }
        Parsed = true;
      }
      if (Parsed) F.Set(V);
      return Parsed;
    }
    default: return false;  // the enumerations are handled above
  }
}

// ---- Value to text ----

WideString tSyncProfileInfo::GetFieldAsString(int32_t Index, bool Neutral) const {
  const tFieldInfoObject& E = EntryAt(Index);
  const TFieldValue V = E.FieldRef.Get();
  const std::vector<std::string>& Names = EnumerationNames(E.ValueType);
  if (!Names.empty()) {
    const uint8_t Value = std::get<uint8_t>(V);
    if (Value >= Names.size())
      throw ERangeError("Value " + std::to_string(Value) + " of " + FieldKey(Index) + " is out of range");
    return Utf8ToWide(Names[Value]);
  }
  switch (E.ValueType) {
    case nxtypeBoolean: return std::get<bool>(V) ? u"Yes" : u"No";
    case nxtypeInteger: return Utf8ToWide(std::to_string(std::get<int32_t>(V)));
    case nxtypeInt64: return Utf8ToWide(std::to_string(std::get<int64_t>(V)));
    case nxtypeFloat: return Utf8ToWide(FloatText(std::get<double>(V)));
    case nxtypeByte: return Utf8ToWide(std::to_string(std::get<uint8_t>(V)));
    case nxtypeTDateTime: return Utf8ToWide(FormatDateTime("c", std::get<double>(V)));
    case nxTypeTimeDuration: return Utf8ToWide(FormatDuration(std::get<double>(V)));
    case nxtypeTime: return Utf8ToWide(FormatDateTime("tt", std::get<double>(V)));
    case nxTypeDate: {
      const double D = std::get<double>(V);
      if (!(D >= 1.0)) return u"";
      if (Neutral) return Utf8ToWide("!" + std::to_string(static_cast<int64_t>(std::trunc(D))));
      return Utf8ToWide(FormatDateTime("ddddd", D));
    }
    case nxtypeString: {
      const WideString& S = std::get<WideString>(V);
      return E.RendersAsPath ? DisplayPath(S, false) : S;
    }
    case nxtypeansistring: return Utf8ToWide(std::get<std::string>(V));
    case nxtypePasswordString: return u"";
    case nxtypePathString: return DisplayPath(std::get<WideString>(V), false);
    case nxtypestringlist: {
      const TListValue& L = std::get<TListValue>(V);
      if (!L.Present) return u"";
      std::vector<std::string> Items;
      for (const WideString& S : L.Items) Items.push_back(WideToUtf8(S));
      return Utf8ToWide(JoinCommaText(Items));
    }
    case nxtypeTristate:
      switch (std::get<int32_t>(V)) {
        case 0: return u"No";
        case 1: return u"Yes";
        case 2: return u"Neutral";
        default: return u"";
      }
    case nxtypeTFTPSettings: {
      const WideString& Base = FieldKey(Index) == "LeftFTPSettings" ? LeftPath : RightPath;
      if (!IsRemotePath(Base)) return u"";
      return Utf8ToWide(FTPSettingsText(std::get<TFTPSettings>(V)));
    }
    case nxtypeTSSHOptions: {
      auto IsSSH = [](const WideString& Path, const TFTPSettings& S) {
        return IsRemotePath(Path) && (S.Protocol == 3 || S.Protocol == 11 || S.Protocol == 12);
      };
      if (!IsSSH(LeftPath, LeftFTPSettings) && !IsSSH(RightPath, RightFTPSettings)) return u"";
      return Utf8ToWide(SSHOptionsText(std::get<TSSHOptions>(V)));
    }
    case nxtypeTNetworkConnections: {
      const TNetworkConnection& C = std::get<TNetworkConnection>(V);
      return C.Active ? Utf8ToWide(NetworkConnectionText(C)) : u"";
    }
    case nxtypeAdditionalTimesArray: {
      if (!AnyAdditionalTimeUsed(*this)) return u"";
      const auto& Times = std::get<std::array<double, 4>>(V);
      std::string T;
      for (size_t I = 0; I < 4; ++I) {
        if (I > 0) T += "/";
        if (UseAdditionalTimes[I]) T += TimeToStrSecondsOptional(false, Times[I]);
      }
      return Utf8ToWide(T);
    }
    case nxtypeAdditionalTimesBooleanArray: {
      if (!AnyAdditionalTimeUsed(*this)) return u"";
      std::string T;
      for (bool B : std::get<std::array<bool, 4>>(V)) T += YN(B);
      return Utf8ToWide(T);
    }
    default: return u"";  // the enumerations are handled above
  }
}
