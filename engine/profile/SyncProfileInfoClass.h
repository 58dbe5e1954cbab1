// The profile settings table: tSyncProfileInfo names the 277 settings of
// tSyncProfileBase by key and short key, with value type, default, category
// and description, and reads and writes them as text; plus the process-wide
// marks of settings that differ from their defaults.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/profile/SyncProfileBaseClass.h"
#include "foundation/NxUtils_folders.h"  // TElWideStrings
#include "platform/WideString.h"

// How a setting is stored and converted. The numbers are those of the
// export's Types line; the names are kept as they are, letter case included.
enum TNxTypes : uint8_t {
  nxtypeBoolean,                      // "Yes" / "No"
  nxtypeInteger,                      // 32-bit
  nxtypeInt64,
  nxtypeFloat,
  nxtypeByte,                         // 0..255
  nxtypeTDateTime,
  nxTypeTimeDuration,
  nxtypeTime,
  nxTypeDate,                         // "!" + days in the neutral form
  nxtypeString,
  nxtypeansistring,                   // UTF-8 field
  nxtypePasswordString,               // never rendered
  nxtypePathString,                   // rendered without credentials
  nxtypestringlist,                   // comma text
  nxtypeTristate,                     // 0 No, 1 Yes, 2 Neutral
  nxtypeTSizeConflictAction,
  nxtypeTDCActions,
  nxtypeTSCActions,
  nxtypeTMVActions,
  nxtypetCPStrategies,
  nxtypetVolumeShadowModes,
  nxtypetMoveModes,
  nxtypetDWMQY,
  nxtypetRemoveCheckpoints,
  nxtypeTFTPSettings,
  nxtypeTSSHOptions,
  nxtypeTNetworkConnections,
  nxtypeAdditionalTimesArray,
  nxtypeAdditionalTimesBooleanArray,
};
inline constexpr int32_t NxTypeCount = 29;

// The name an export writes for each type ("Boolean", "TStringList", ...).
extern const std::array<const char*, NxTypeCount> TypeDisplayNames;
// The enumerator names of an enumeration type in value order; empty for a
// type that is no enumeration.
const std::vector<std::string>& EnumerationNames(TNxTypes Type);

// The value of a string-list setting: Present is false while the profile
// holds no list.
struct TListValue {
  bool Present = false;
  std::vector<WideString> Items;
};

// A setting's value as its accessor hands it over; the alternative follows
// the value type: bool (Boolean); int32_t (Integer, Tristate); int64_t;
// double (Float and the four date and time types); uint8_t (Byte and the
// enumerations); WideString (String, PasswordString, PathString); std::string
// (ansistring); TListValue; and the records.
using TFieldValue = std::variant<bool, int32_t, int64_t, double, uint8_t, WideString, std::string, TListValue,
                                 TFTPSettings, TSSHOptions, TNetworkConnection, std::array<double, 4>,
                                 std::array<bool, 4>>;

// Reads and writes one field of one profile object. Set receives a value of
// the alternative Get hands out.
struct TFieldAccess {
  std::function<TFieldValue()> Get;
  std::function<void(const TFieldValue&)> Set;
};

// One setting of the table. The key is its name in FieldInfosByKey.
class tFieldInfoObject {
 public:
  TFieldAccess FieldRef;                // bound to the profile that built the table
  const bool* DependsOn = nullptr;      // the setting matters only while this is true
  const bool* DependsOnAlso = nullptr;  // ... or while this one is true
  TNxTypes ValueType = nxtypeString;
  std::string ShortKey;                 // the key itself when there is no short key
  std::string Description;
  std::string Category;
  std::string DefaultText;
  // A String setting that may hold a URL: rendered like a PathString, so a
  // stored login never reaches an export or a summary.
  bool RendersAsPath = false;
};

// Keys (or short keys) with their entries, in display order. Lookups ignore
// the letter case of ASCII letters and are linear (at most 277 entries).
class TFieldInfoList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // An index outside 0..Count-1 throws std::out_of_range.
  const std::string& Key(int32_t Index) const { return items_.at(static_cast<size_t>(Index)).first; }
  tFieldInfoObject* Entry(int32_t Index) const { return items_.at(static_cast<size_t>(Index)).second; }
  // -1 when absent.
  int32_t IndexOf(const std::string& Key) const;
  int32_t IndexOfEntry(const tFieldInfoObject* Entry) const;
  void Add(const std::string& Key, tFieldInfoObject* Entry) { items_.emplace_back(Key, Entry); }

 private:
  std::vector<std::pair<std::string, tFieldInfoObject*>> items_;
};

// Holds the process-wide marks of non-default settings for one sequence: a
// reset (when the caller makes one), the markings and the writing that reads
// the marks. Two sequences never interleave. ResetNonDefaultFieldMarks,
// MarkNonDefaultFields and NonDefaultFieldMarked take the same lock
// themselves, so they may be called inside a sequence or alone.
class TNonDefaultFieldMarksLock {
 public:
  TNonDefaultFieldMarksLock();
  ~TNonDefaultFieldMarksLock();
  TNonDefaultFieldMarksLock(const TNonDefaultFieldMarksLock&) = delete;
  TNonDefaultFieldMarksLock& operator=(const TNonDefaultFieldMarksLock&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// A profile with its settings table. The table is built on demand and
// bound to this object, so every profile object builds its own; users
// bracket it with BuildFieldInfos and ReleaseFieldInfos (or hold a
// TFieldInfoUse). A profile object, its table and its import formats are
// used by one thread at a time. Operations marked "needs the table" throw
// std::logic_error while the table is not built.
class tSyncProfileInfo : public tSyncProfileBase {
 public:
  using tSyncProfileBase::tSyncProfileBase;

  // ---- The table ----

  // Adds one to FieldInfoUseCount; the first use builds the 277 entries.
  void BuildFieldInfos();
  // Subtracts one; the last release frees the entries and both lists.
  void ReleaseFieldInfos();
  // Needs the table. SetField of every entry with its default text, in
  // table order; results are ignored, exceptions pass through.
  void SetDefaults();
  // Needs the table. Stores Text in the setting at Index, converted by its
  // value type. False, with the field unchanged, for text the type does not
  // take: a Boolean other than "Yes"/"No", a Tristate other than "Yes",
  // "No", "Neutral" or "", an unknown enumeration name, a composite text that
  // is too short or does not parse completely, an Index outside the table.
  // Throws EConvertError for an invalid number, date or time and ERangeError
  // for a Byte outside 0..255 or a composite's byte field outside 0..255;
  // the field is unchanged then too. An empty text leaves dates, times,
  // string lists and composites unchanged and answers true.
  [[nodiscard]] bool SetField(int32_t Index, const WideString& Text);
  // Needs the table. SetField of the setting whose key, else short key,
  // equals Key (ASCII case ignored); false and nothing changed for an
  // unknown key. The command line passes "/key=value" as (key, value) and
  // "/key" as (key, "Yes").
  [[nodiscard]] bool SetFieldByName(const std::string& Key, const WideString& Text);
  // Needs the table. The text form of the setting at Index; Neutral changes
  // only the form of dates ("!" + whole days). Passwords give "", as do the
  // passwords inside records. Throws ERangeError for an enumeration value
  // beyond its names and std::out_of_range for an Index outside the table.
  WideString GetFieldAsString(int32_t Index, bool Neutral) const;
  // Needs the table. Whether a neutral text form differs from the setting's
  // default ("(all)"/"(alle)" count as empty for FileMasks, "(none)"/
  // "(keine)" for ExcludeFileMasks; "" and a pair of double quotes are equal).
  bool IsNonDefaultValue(const WideString& Text, int32_t Index) const;
  // Marks in the process-wide marks every setting of this profile that
  // matters (no DependsOn, or a controlling boolean true) and differs from
  // its default. Builds the table itself when it is not built. Marks are
  // only ever set here.
  void MarkNonDefaultFields();
  // Empties the process-wide marks.
  static void ResetNonDefaultFieldMarks();
  // Whether the setting at Index was marked since the last reset.
  static bool NonDefaultFieldMarked(int32_t Index);
  // The number of elements of the marks (0 after a reset).
  static int32_t NonDefaultFieldMarkCount();

  // Number of entries (0 while the table is not built) and the key of an
  // entry. Key needs the table.
  int32_t FieldCount() const { return FieldInfosByKey ? FieldInfosByKey->Count() : 0; }
  const std::string& FieldKey(int32_t Index) const;
  // Needs the table. The entry at Index (std::out_of_range outside it).
  const tFieldInfoObject& FieldInfo(int32_t Index) const;

  // ---- Fields ----

  int32_t FieldInfoUseCount = 0;
  // Formats of imported values: an empty format or a 0 separator means the
  // process's own. LongTime parses TTime and TDateTime values, ShortTime the
  // additional times, ShortDate TDate and TDateTime values.
  std::string ImportLongTimeFormat;
  std::string ImportShortTimeFormat;
  std::string ImportShortDateFormat;
  char ImportDateSeparator = 0;
  char ImportTimeSeparator = 0;
  // Null while the table is not built. FieldInfosByKey owns its entries (in
  // FieldInfoEntries); FieldInfosByShortKey lists the 72 short keys only.
  std::unique_ptr<TFieldInfoList> FieldInfosByKey;
  std::unique_ptr<TFieldInfoList> FieldInfosByShortKey;

 protected:
  // Adds one entry at the end of the table (BuildFieldInfos uses it; a
  // derived class may add its own after the build). ShortKey "" means none.
  // Throws std::logic_error when Field hands out a value of another kind
  // than ValueType stores.
  void AddFieldInfo(const std::string& Key, const std::string& ShortKey, TFieldAccess Field, TNxTypes ValueType,
                    const std::string& Description, const std::string& Category, const std::string& DefaultText,
                    const bool* DependsOn, const bool* DependsOnAlso);

  // Accessors of this object's fields for AddFieldInfo.
  template <class T>
  TFieldAccess Bind(T& Field) {
    if constexpr (std::is_enum_v<T>) {
      return {[&Field] { return TFieldValue(static_cast<uint8_t>(Field)); },
              [&Field](const TFieldValue& V) { Field = static_cast<T>(std::get<uint8_t>(V)); }};
    } else {
      return {[&Field] { return TFieldValue(Field); },
              [&Field](const TFieldValue& V) { Field = std::get<T>(V); }};
    }
  }
  // A 32-bit field kept as a Byte setting (0..255).
  TFieldAccess BindByte(int32_t& Field);
  // A wide field kept as an ansistring setting (UTF-8).
  TFieldAccess BindAnsi(WideString& Field);
  // A wide-string list owned by the profile (created on first set).
  TFieldAccess BindList(std::unique_ptr<TElWideStrings>& Field);
  // BinaryCompMode as a Boolean: bcmStandard is "Yes".
  TFieldAccess BindBinaryCompMode();

 private:
  // The rows of the table, in display order.
  void AddSettingsTable();
  // The entry at Index; throws std::logic_error without a table and
  // std::out_of_range outside it.
  tFieldInfoObject& EntryAt(int32_t Index) const;

  std::vector<std::unique_ptr<tFieldInfoObject>> FieldInfoEntries;
};

// Holds a profile's table for its own lifetime (BuildFieldInfos in the
// constructor, ReleaseFieldInfos in the destructor).
class TFieldInfoUse {
 public:
  explicit TFieldInfoUse(tSyncProfileInfo& Profile) : profile_(Profile) { profile_.BuildFieldInfos(); }
  ~TFieldInfoUse() { profile_.ReleaseFieldInfos(); }
  TFieldInfoUse(const TFieldInfoUse&) = delete;
  TFieldInfoUse& operator=(const TFieldInfoUse&) = delete;

 private:
  tSyncProfileInfo& profile_;
};
