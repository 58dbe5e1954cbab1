// Profile export and import: one profile written as CSV, XML, INI-style text
// or a command line through the settings table, rendered into lines for the
// configuration summary and the run log, and read back from a CSV line or an
// XML document. Relies on the table's text forms (GetFieldAsString, SetField)
// and on the process-wide marks of non-default settings.
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "engine/profile/SyncProfileInfoClass.h"
#include "filesystem/NxBufferTextFile.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"

const std::array<const char*, 5> ExportFormatExtensions = {".ini", ".csv", ".xml", ".ini", ".bat"};

namespace {

constexpr const char* kCommandSettingKeys[] = {"ExecuteBefore", "ExecuteAfter", "ExternalCopyingTool"};

// Every line break (CR LF, then CR, then LF) becomes ";".
std::string FlattenLineBreaks(const WideString& Value) {
  std::string S = WideToUtf8(Value);
  std::string Out;
  Out.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '\r') {
      if (I + 1 < S.size() && S[I + 1] == '\n') ++I;
      Out += ';';
    } else if (S[I] == '\n') {
      Out += ';';
    } else {
      Out += S[I];
    }
  }
  return Out;
}

void ReplaceAll(std::string& S, const std::string& Find, const std::string& Repl) {
  for (size_t At = S.find(Find); At != std::string::npos; At = S.find(Find, At + Repl.size()))
    S.replace(At, Find.size(), Repl);
}

// Writes Text (and a line end) or throws the pending I/O error.
void Put(TTextLog& File, const std::string& Text, bool LineEnd) {
  if (LineEnd ? File.WriteLn(Text) : File.Write(Text)) return;
  const int32_t Code = IOResult();
  throw EInOutError("Error writing the profile export (error " + std::to_string(Code) + ")", Code);
}

// Opens and closes the category elements of the XML form.
class TXMLCategories {
 public:
  explicit TXMLCategories(TTextLog& File) : file_(File) {}
  void Enter(const std::string& Category) {
    const std::string Tag = CategoryToXMLTag(Category);
    if (Tag == open_) return;
    Close();
    Put(file_, "      <" + Tag + ">", true);
    open_ = Tag;
  }
  void Close() {
    if (!open_.empty()) Put(file_, "      </" + open_ + ">", true);
    open_.clear();
  }

 private:
  TTextLog& file_;
  std::string open_;
};

void SetImportFormatsFromProcess(tSyncProfileInfo& P) {
  const TFormatSettings& FS = DefaultFormatSettings();
  P.ImportShortDateFormat = FS.ShortDateFormat;
  P.ImportLongTimeFormat = FS.LongTimeFormat;
  P.ImportShortTimeFormat = FS.ShortTimeFormat;
  P.ImportDateSeparator = FS.DateSeparator;
  P.ImportTimeSeparator = FS.TimeSeparator;
}

}  // namespace

bool IsCommandSettingKey(const std::string& Key) {
  for (const char* K : kCommandSettingKeys)
    if (Key == K) return true;
  return false;
}

namespace {

// Doubles the quotes inside and wraps the text in quotes.
std::string Quoted(std::string S) {
  ReplaceAll(S, "\"", "\"\"");
  return "\"" + S + "\"";
}

}  // namespace

std::string QuoteCSVValue(const WideString& Value) {
  const std::string S = FlattenLineBreaks(Value);
  // A cell with a separator, a quote or a blank or control character is
  // quoted; the reader would otherwise cut it there or drop its quotes.
  const bool Plain = std::none_of(S.begin(), S.end(), [](char C) {
    return C == ',' || C == '"' || static_cast<unsigned char>(C) <= ' ';
  });
  return Plain ? S : Quoted(S);
}

std::string QuoteCmdLineValue(const WideString& Value) {
  const std::string S = FlattenLineBreaks(Value);
  if (S.find(',') == std::string::npos && S.find(' ') == std::string::npos) return S;
  return Quoted(S);
}

std::string FlattenINIValue(const WideString& Value) { return FlattenLineBreaks(Value); }

std::string XMLEscapeProfileText(const WideString& Value) {
  const std::string S = WideToUtf8(Value);
  std::string Out;
  Out.reserve(S.size());
  for (char C : S) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '\'': Out += "&apos;"; break;
      case '"': Out += "&quot;"; break;
      default: Out += C;
    }
  }
  return FlattenLineBreaks(Utf8ToWide(Out));
}

std::string CategoryToXMLTag(const std::string& Category) {
  std::string S = Category;
  ReplaceAll(S, "->", "_");
  ReplaceAll(S, "-", "_");
  ReplaceAll(S, " & ", "_");
  ReplaceAll(S, " ", "_");
  return S;
}

std::string ShellQuoteWord(const std::string& Word) {
  std::string Out = "'";
  for (char C : Word) {
    if (C == '\'')
      Out += "'\\''";
    else
      Out += C;
  }
  return Out + "'";
}

// ---- Export ----

WideString tSyncProfileInfo::GetFieldAttribute(TExportFields Kind, bool AsLabel, int32_t Index) const {
  if (AsLabel && Index == 0) {
    switch (Kind) {
      case nxefDescriptions: return u"Descriptions";
      case nxefDefaults: return u"Defaults";
      case nxefTypes: return u"Types";
      case nxefCategories: return u"Categories";
      case nxefHeaders: break;
    }
    return Utf8ToWide(FieldKey(0));
  }
  const tFieldInfoObject& E = FieldInfo(Index);
  switch (Kind) {
    case nxefDescriptions: return Utf8ToWide(E.Description);
    case nxefDefaults: return Utf8ToWide(E.DefaultText);
    case nxefHeaders: return Utf8ToWide(FieldKey(Index));
    case nxefTypes: return Utf8ToWide(TypeDisplayNames.at(E.ValueType));
    case nxefCategories: return Utf8ToWide(E.Category);
  }
  return WideString();
}

void tSyncProfileInfo::WriteCSVAttributeLine(TTextLog& File, TExportFields Kind, bool OnlyMarked) {
  std::string Line;
  for (int32_t I = 0; I < FieldCount(); ++I) {
    if (OnlyMarked && !NonDefaultFieldMarked(I)) continue;
    if (I != 0) Line += ',';
    Line += QuoteCSVValue(GetFieldAttribute(Kind, true, I));
  }
  Put(File, Line, true);
}

void tSyncProfileInfo::WriteXMLAttributeElement(TTextLog& File, TExportFields Kind, bool OnlyMarked) {
  const std::string Label = WideToUtf8(GetFieldAttribute(Kind, true, 0));
  Put(File, "   <" + Label + ">", true);
  TXMLCategories Categories(File);
  for (int32_t I = 0; I < FieldCount(); ++I) {
    if (OnlyMarked && !NonDefaultFieldMarked(I)) continue;
    Categories.Enter(FieldInfo(I).Category);
    if (I == 0) continue;
    const std::string& Key = FieldKey(I);
    Put(File, "         <" + Key + ">" + XMLEscapeProfileText(GetFieldAttribute(Kind, false, I)) + "</" + Key + ">",
        true);
  }
  Categories.Close();
  Put(File, "   </" + Label + ">", true);
}

void tSyncProfileInfo::ExportProfile(TExportFormats Format, bool WithDescriptions, bool WithDefaults,
                                     bool WithHeaders, bool WithTypes, bool WithCategories, bool OnlyChanged,
                                     TTextLog& File) {
  TFieldInfoUse Use(*this);
  // The marks are read until the last line is written.
  TNonDefaultFieldMarksLock Marks;
  if (OnlyChanged) MarkNonDefaultFields();
  const auto Written = [&](int32_t I) { return !OnlyChanged || NonDefaultFieldMarked(I); };
  if (Format == nxefCSV) {
    if (WithHeaders) WriteCSVAttributeLine(File, nxefHeaders, OnlyChanged);
    if (WithCategories) WriteCSVAttributeLine(File, nxefCategories, OnlyChanged);
    if (WithDescriptions) WriteCSVAttributeLine(File, nxefDescriptions, OnlyChanged);
    if (WithTypes) WriteCSVAttributeLine(File, nxefTypes, OnlyChanged);
    if (WithDefaults) WriteCSVAttributeLine(File, nxefDefaults, OnlyChanged);
  } else if (Format == nxefXML) {
    if (WithDescriptions) WriteXMLAttributeElement(File, nxefDescriptions, OnlyChanged);
    if (WithTypes) WriteXMLAttributeElement(File, nxefTypes, OnlyChanged);
    if (WithDefaults) WriteXMLAttributeElement(File, nxefDefaults, OnlyChanged);
    Put(File, "   <Profile Name=\"" + XMLEscapeProfileText(Name) + "\">", true);
  }
  TXMLCategories Categories(File);
  std::string Section;
  bool FirstSection = true;
  for (int32_t I = 0; I < FieldCount(); ++I) {
    if (!Written(I)) continue;
    const tFieldInfoObject& E = FieldInfo(I);
    const std::string& Key = FieldKey(I);
    const WideString Value = GetFieldAsString(I, false);
    switch (Format) {
      case nxefCSV: Put(File, (I == 0 ? "" : ",") + QuoteCSVValue(Value), false); break;
      case nxefXML:
        Categories.Enter(E.Category);
        if (I != 0) Put(File, "         <" + Key + ">" + XMLEscapeProfileText(Value) + "</" + Key + ">", true);
        break;
      case nxefINIStyle:
        if (FirstSection || E.Category != Section) {
          if (!FirstSection) Put(File, "", true);
          Put(File, "[" + E.Category + "]", true);
          Section = E.Category;
          FirstSection = false;
        }
        Put(File, Key + "=" + FlattenINIValue(I == 0 ? Name : Value), true);
        break;
      case nxefCmdLine: {
        const std::string Word = QuoteCmdLineValue(Value);
        Put(File, "/" + E.ShortKey + (Word == "Yes" ? std::string(" ") : "=" + Word + " "), false);
        break;
      }
      case nxefIni: break;
    }
  }
  if (Format == nxefXML) {
    Categories.Close();
    Put(File, "   </Profile>", true);
  }
  Put(File, "", true);
}

std::unique_ptr<TElWideStrings> tSyncProfileInfo::RenderChangedSettings(TExportFormats Format) {
  TNxBufferTextFileClass Buffer;
  TTextLog Text;
  Buffer.AssignText(Text);
  if (!Text.Rewrite(std::string())) throw EInOutError("Cannot open the settings buffer", IOResult());
  if (Format == nxefXML) {
    Put(Text, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", true);
    Put(Text, "<Profiles>", true);
  }
  ExportProfile(Format, false, false, Format == nxefCSV, false, false, true, Text);
  if (Format == nxefXML) Put(Text, "</Profiles>", true);
  (void)Text.Close();
  std::string All;
  for (int32_t I = 0; I < Buffer.Lines.Count(); ++I) All += Buffer.Lines.Strings(I);
  auto Result = std::make_unique<TElWideStrings>();
  std::vector<std::string> Lines;
  for (size_t Start = 0; Start < All.size();) {
    const size_t End = All.find('\n', Start);
    Lines.push_back(All.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  if (Format == nxefCmdLine) {
    std::string Joined;
    for (const std::string& L : Lines) Joined += L;
    Result->Add(Utf8ToWide(Joined));
  } else {
    for (const std::string& L : Lines) Result->Add(Utf8ToWide(L));
  }
  return Result;
}

std::vector<std::string> tSyncProfileInfo::ShellCommandWords() {
  TFieldInfoUse Use(*this);
  TNonDefaultFieldMarksLock Marks;
  MarkNonDefaultFields();
  std::vector<std::string> Words;
  for (int32_t I = 0; I < FieldCount(); ++I) {
    if (!NonDefaultFieldMarked(I)) continue;
    const std::string Value = WideToUtf8(GetFieldAsString(I, false));
    const std::string& Short = FieldInfo(I).ShortKey;
    Words.push_back(Value == "Yes" ? "/" + Short : "/" + Short + "=" + Value);
  }
  return Words;
}

// ---- Import ----

bool tSyncProfileInfo::ImportCSVLine(const TElWideStrings& Values, const TElWideStrings& Headers,
                                     std::vector<std::string>* CommandsSet) {
  SetImportFormatsFromProcess(*this);
  const WideString First = Values.Count() > 0 ? Values.Get(0) : WideString();
  if (First != Name) throw SoftException("Import name mismatch: " + WideToUtf8(Name) + " / " + WideToUtf8(First));
  if (Values.Count() > Headers.Count())
    throw SoftException("Line for " + WideToUtf8(Name) + " contains more column than the column headers");
  TFieldInfoUse Use(*this);
  const WideString Kept = Name;
  SetDefaults();
  Name = Kept;
  for (int32_t I = 0; I < Values.Count(); ++I) {
    const std::string Header = Headers.Strings(I);
    const int32_t Index = FieldInfosByKey->IndexOf(Header);
    if (Index < 0) throw SoftException("Incorrect column header: " + Header);
    (void)SetField(Index, Values.Get(I));
    if (CommandsSet && IsCommandSettingKey(FieldKey(Index)) && !GetFieldAsString(Index, false).empty())
      CommandsSet->push_back(FieldKey(Index));
  }
  return true;
}

bool tSyncProfileInfo::ImportXML(const IXMLDomDocument& Document, std::vector<std::string>* CommandsSet) {
  SetImportFormatsFromProcess(*this);
  const WideString Kept = Name;
  const std::string KeptUtf8 = WideToUtf8(Kept);
  std::unique_ptr<IXMLDomNodeList> Formats(Document.selectNodes("Formats"));
  if (Formats && Formats->length() == 1) {
    IXMLDomNodeList* Children = Formats->item(0)->childNodes();
    for (int32_t I = 0; I < Children->length(); ++I) {
      const IXMLDomNode* F = Children->item(I);
      const std::string& N = F->nodeName();
      if (N == "Date") ImportShortDateFormat = F->text();
      else if (N == "Time") ImportLongTimeFormat = F->text();
      else if (N == "ShortTime") ImportShortTimeFormat = F->text();
      else if (N == "DateSeparator" && F->text().size() == 1) ImportDateSeparator = F->text()[0];
      else if (N == "TimeSeparator" && F->text().size() == 1) ImportTimeSeparator = F->text()[0];
    }
  }
  std::unique_ptr<IXMLDomNodeList> Profiles(Document.selectNodes("Profile"));
  TFieldInfoUse Use(*this);
  SetDefaults();
  Name = Kept;
  bool Result = false;
  for (int32_t P = 0; Profiles && P < Profiles->length(); ++P) {
    IXMLDomNode* Profile = Profiles->item(P);
    if (Profile->getAttribute("Name") != KeptUtf8) continue;
    IXMLDomNodeList* Categories = Profile->childNodes();
    for (int32_t C = 0; C < Categories->length(); ++C) {
      IXMLDomNodeList* Settings = Categories->item(C)->childNodes();
      for (int32_t S = 0; S < Settings->length(); ++S) {
        const IXMLDomNode* Setting = Settings->item(S);
        const int32_t Index = FieldInfosByKey->IndexOf(Setting->nodeName());
        if (Index < 0) throw SoftException("Incorrect field: " + Setting->nodeName());
        (void)SetField(Index, Utf8ToWide(Setting->text()));
        Result = true;
        if (CommandsSet && IsCommandSettingKey(FieldKey(Index)) && !GetFieldAsString(Index, false).empty())
          CommandsSet->push_back(FieldKey(Index));
      }
    }
  }
  return Result;
}
