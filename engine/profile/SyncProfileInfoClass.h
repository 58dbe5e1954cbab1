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
#include "foundation/IEDIXML.h"       // IXMLDomDocument
#include "foundation/NxGlobal.h"      // TTextLog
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

// The text forms a profile is exported in. nxefIni is the INI file that the
// export dialog writes through the profile storage; ExportProfile writes the
// other four.
enum TExportFormats : uint8_t { nxefIni, nxefCSV, nxefXML, nxefINIStyle, nxefCmdLine };
// The file extension of each form, by TExportFormats.
extern const std::array<const char*, 5> ExportFormatExtensions;
// The extra lines (CSV) or elements (XML) that may precede the profile data,
// each showing one attribute of every written setting.
enum TExportFields : uint8_t { nxefDescriptions, nxefDefaults, nxefHeaders, nxefTypes, nxefCategories };

// The settings that hold a command the program runs (ExecuteBefore,
// ExecuteAfter, ExternalCopyingTool): an import names those it set to a
// non-empty text, so that the caller can have them confirmed.
bool IsCommandSettingKey(const std::string& Key);

// The value encodings of the export. QuoteCSVValue: line breaks (CR LF, CR,
// LF) become ";"; a text holding a comma, a double quote, a blank or a
// control character is put in double quotes with inner quotes doubled (a
// CSV cell that reads back as it was), any other text is left as it is.
std::string QuoteCSVValue(const WideString& Value);
// The same for a command-line switch's value: quoted only for a comma or a
// blank.
std::string QuoteCmdLineValue(const WideString& Value);
// Line breaks become ";"; nothing else changes.
std::string FlattenINIValue(const WideString& Value);
// "&", "<", ">", "'" and the double quote become entities, each once; then
// line breaks become ";".
std::string XMLEscapeProfileText(const WideString& Value);
// "Files->Deletions" -> "Files_Deletions", "Waiting & Retrying" ->
// "Waiting_Retrying": "->", "-", " & " and " " each become "_".
std::string CategoryToXMLTag(const std::string& Category);
// One word of a POSIX shell command: single quotes around the text, an inner
// single quote written as '\''. A runnable command file puts every argument
// through it, so no value can start a second command.
std::string ShellQuoteWord(const std::string& Word);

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
  // A number setting's range: what the stored profile holds and reads back
  // as given. SetField refuses a number outside it.
  int64_t Low = INT64_MIN;
  int64_t High = INT64_MAX;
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
  // for a number outside the setting's range (Low..High: "Value 150 of
  // UnattendedDeleteMaxPercent is out of range 0..100"), a Byte outside
  // 0..255 or a composite's byte field outside 0..255;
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

  // ---- Export and import ----
  // These build and release the table themselves (nested in one the caller
  // holds). Passwords are written empty in every form and URL logins never
  // appear (GetFieldAsString). Write errors of File throw EInOutError.

  // Writes this profile to File in Format (nxefIni writes only a line end).
  // The five With flags choose the extra lines (CSV: headers, categories,
  // descriptions, types, defaults) or elements (XML: descriptions, types,
  // defaults); the INI-style and command-line forms ignore them. With
  // OnlyChanged this profile's non-default settings are marked first and
  // only marked settings are written, marks of earlier profiles included.
  // The command-line form is the exact display text; a runnable file quotes
  // each word with ShellQuoteWord (ShellCommandWords).
  void ExportProfile(TExportFormats Format, bool WithDescriptions, bool WithDefaults, bool WithHeaders,
                     bool WithTypes, bool WithCategories, bool OnlyChanged, TTextLog& File);
  // This profile's marked settings (after marking its own) in Format, one
  // item a line; the command-line form is one item. The caller resets the
  // marks first when only this profile's changes are wanted (holding a
  // TNonDefaultFieldMarksLock across reset and render).
  std::unique_ptr<TElWideStrings> RenderChangedSettings(TExportFormats Format);
  // The changed settings as the words of a command line ("/Key" or
  // "/Key=value", values unquoted), for a runnable file that quotes each
  // with ShellQuoteWord.
  std::vector<std::string> ShellCommandWords();
  // Needs the table. One column of an extra line or one value of an extra
  // element: with AsLabel and Index 0 the label of Kind ("Descriptions",
  // "Defaults", "Types", "Categories"; the key "Name" for headers).
  WideString GetFieldAttribute(TExportFields Kind, bool AsLabel, int32_t Index) const;
  // Need the table. One extra line (CSV) or element (XML) of Kind.
  void WriteCSVAttributeLine(TTextLog& File, TExportFields Kind, bool OnlyMarked);
  void WriteXMLAttributeElement(TTextLog& File, TExportFields Kind, bool OnlyMarked);
  void WriteCSVDescriptionsLine(TTextLog& File, bool OnlyMarked) { WriteCSVAttributeLine(File, nxefDescriptions, OnlyMarked); }
  void WriteCSVDefaultsLine(TTextLog& File, bool OnlyMarked) { WriteCSVAttributeLine(File, nxefDefaults, OnlyMarked); }
  void WriteCSVHeadersLine(TTextLog& File, bool OnlyMarked) { WriteCSVAttributeLine(File, nxefHeaders, OnlyMarked); }
  void WriteCSVTypesLine(TTextLog& File, bool OnlyMarked) { WriteCSVAttributeLine(File, nxefTypes, OnlyMarked); }
  void WriteCSVCategoriesLine(TTextLog& File, bool OnlyMarked) { WriteCSVAttributeLine(File, nxefCategories, OnlyMarked); }
  // Sets this profile from one CSV line already split into Values, whose
  // columns Headers names; columns not given get their defaults, the name
  // is kept. Throws SoftException "Import name mismatch: <name> / <first
  // value>", "Line for <name> contains more column than the column
  // headers" or "Incorrect column header: <header>"; conversion errors of a
  // value pass on. Settings set before a failure keep their values. True
  // on success. CommandsSet (when given) receives the keys of the command
  // settings the line set to a non-empty text.
  bool ImportCSVLine(const TElWideStrings& Values, const TElWideStrings& Headers,
                     std::vector<std::string>* CommandsSet = nullptr);
  // Sets this profile from the Profile elements of Document whose Name
  // attribute equals this profile's name (a "Formats" element, when there
  // is exactly one, gives the date and time formats of the values). True
  // when a setting was set; false, with every setting at its default and
  // the name kept, when no element matches. Throws SoftException "Incorrect
  // field: <name>" for an unknown element. The document model never reads
  // a document type or expands an entity other than the five predefined
  // ones and character references. CommandsSet as for ImportCSVLine.
  bool ImportXML(const IXMLDomDocument& Document, std::vector<std::string>* CommandsSet = nullptr);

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
