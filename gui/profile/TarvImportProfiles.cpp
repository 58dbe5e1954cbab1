// The import dialog: loading the three kinds of source, listing their
// profiles, and storing the checked ones after the user confirmed what they
// replace and which commands they bring.
#include "gui/profile/TarvImportProfiles.h"

#include <QFile>
#include <QHBoxLayout>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include <algorithm>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/profile/SyncProfileInfoClass.h"
#include "foundation/IEDIXML.h"
#include "foundation/NxAnsiStringUtils_encodings.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "host/TarvProfile.h"

namespace {

std::string Upper(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return static_cast<char>(std::toupper(C)); });
  return S;
}

// The lines of Bytes, split at LF, CR LF and CR.
std::vector<std::string> SplitLines(const std::string& Bytes) {
  std::vector<std::string> Lines;
  std::string Line;
  for (size_t I = 0; I < Bytes.size(); ++I) {
    const char C = Bytes[I];
    if (C == '\r' || C == '\n') {
      Lines.push_back(Line);
      Line.clear();
      if (C == '\r' && I + 1 < Bytes.size() && Bytes[I + 1] == '\n') ++I;
    } else {
      Line += C;
    }
  }
  if (!Line.empty()) Lines.push_back(Line);
  return Lines;
}

bool IsValidUtf8(const std::string& Bytes) {
  QStringDecoder Decoder(QStringDecoder::Utf8);
  (void)QString(Decoder(QByteArrayView(Bytes.data(), static_cast<qsizetype>(Bytes.size()))));
  return !Decoder.hasError();
}

// The command settings (ExecuteBefore, ExecuteAfter, ExternalCopyingTool)
// that Profile holds with a non-empty text.
std::vector<std::string> CommandsOf(tProfile& Profile) {
  std::vector<std::string> Keys;
  TFieldInfoUse Use(Profile);
  for (int32_t I = 0; I < Profile.FieldCount(); ++I)
    if (IsCommandSettingKey(Profile.FieldKey(I)) && !Profile.GetFieldAsString(I, true).empty())
      Keys.push_back(Profile.FieldKey(I));
  return Keys;
}

void DropCommands(tProfile& Profile, const std::vector<std::string>& Keys) {
  TFieldInfoUse Use(Profile);
  for (const std::string& Key : Keys) {
    if (!Profile.SetFieldByName(Key, WideString())) throw SoftException("Cannot clear " + Key);
    CheckPoint("Import: " + WideToUtf8(Profile.Name) + ": setting " + Key + " dropped");
    TimerLog("Import: " + WideToUtf8(Profile.Name) + ": setting " + Key + " dropped");
  }
}

bool StoredProfileExists(const WideString& Name) {
  TNxCustomINIFile* Store = MainSettingsStore.load();
  return Store != nullptr && Store->ValueExists("Profiles", "opt_" + WideToUtf8(Name));
}

}  // namespace

TFImportProfiles::TFImportProfiles(TNewProfile NewProfile, std::function<void()> AfterImport, QWidget* Parent)
    : TNxDialog(Parent), newProfile_(std::move(NewProfile)), afterImport_(std::move(AfterImport)) {
  setObjectName(QStringLiteral("FImportProfiles"));
  setWindowTitle(QStringLiteral("Import Profiles"));
  setMinimumSize(600, 300);
  auto* Layout = new QVBoxLayout(this);
  Label1 = new TELLabel(QStringLiteral("Select the profiles to import:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Layout->addWidget(Label1);
  CLB = new QListWidget(this);
  CLB->setObjectName(QStringLiteral("CLB"));
  Layout->addWidget(CLB, 1);
  auto* Buttons = new QHBoxLayout;
  auto Button = [&](TNxButton*& B, const char* Name, const char* Caption) {
    B = new TNxButton(this);
    B->setObjectName(QString::fromLatin1(Name));
    B->setText(QString::fromLatin1(Caption));
    Buttons->addWidget(B);
  };
  Button(btAll, "btAll", "All");
  Button(btNone, "btNone", "None");
  Buttons->addStretch(1);
  Button(btOK, "btOK", "OK");
  Button(btCancel, "btCancel", "Cancel");
  btOK->setDefault(true);
  Layout->addLayout(Buttons);
  connect(btAll, &QPushButton::clicked, this, [this] { btAllClick(); });
  connect(btNone, &QPushButton::clicked, this, [this] { btNoneClick(); });
  connect(btOK, &QPushButton::clicked, this, [this] {
    if (btOKClick(true)) accept();
  });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TFImportProfiles::~TFImportProfiles() = default;

void TFImportProfiles::Discard() {
  ImportSettings.reset();
  CsvRows.clear();
  CsvHeader.reset();
  XmlDocument.reset();
  CLB->clear();
}

void TFImportProfiles::btAllClick() {
  for (int I = 0; I < CLB->count(); ++I) CLB->item(I)->setCheckState(Qt::Checked);
}

void TFImportProfiles::btNoneClick() {
  for (int I = 0; I < CLB->count(); ++I) CLB->item(I)->setCheckState(Qt::Unchecked);
}

bool TFImportProfiles::LoadImportFile(const WideString& FileName) {
  Discard();
  const std::string Name = WideToUtf8(FileName);
  const size_t Dot = Name.find_last_of("./");
  const std::string Ext = Dot != std::string::npos && Name[Dot] == '.' ? Upper(Name.substr(Dot)) : std::string();
  auto AddItem = [this](const WideString& Text) {
    auto* Item = new QListWidgetItem(QString::fromStdU16String(Text), CLB);
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
    Item->setCheckState(Qt::Unchecked);
  };
  try {
    if (Ext == ".CSV" || Ext == ".XML") {
      QFile File(QString::fromStdString(Name));
      if (!File.open(QIODevice::ReadOnly))
        throw SoftException("Cannot open file " + Name + ": " + File.errorString().toStdString());
      const QByteArray Data = File.readAll();
      const std::string Bytes(Data.constData(), static_cast<size_t>(Data.size()));
      if (Ext == ".CSV") {
        ListCSV(Bytes);
        for (const auto& Row : CsvRows) AddItem(Row->Get(0));
      } else {
        // The document model takes any text; a document that is not well
        // formed is refused with the reader's error.
        QXmlStreamReader Check(Data);
        while (!Check.atEnd()) Check.readNext();
        if (Check.hasError())
          throw SoftException("XML error in " + Name + ", line " + std::to_string(Check.lineNumber()) + ": " +
                              Check.errorString().toStdString());
        XmlDocument = std::make_unique<IXMLDomDocument>();
        XmlDocument->loadXML(Bytes);
        ListXML();
      }
    } else {
      ImportSettings.reset(CreateIniWithRetry(Name, nullptr, false, false,
                                              Ext == ".INI" ? TNxIniClass::MemIniFile : TNxIniClass::SQLIniFile));
      if (!ImportSettings) throw SoftException("Cannot open settings file " + Name);
      TStringList Keys;
      ImportSettings->ReadSection("Profiles", Keys);
      std::vector<std::string> Sorted;
      for (int32_t I = 0; I < Keys.Count(); ++I) Sorted.push_back(Keys.Strings(I));
      std::sort(Sorted.begin(), Sorted.end());
      for (const std::string& Key : Sorted) AddItem(Utf8ToWide(Key.rfind("opt_", 0) == 0 ? Key.substr(4) : Key));
    }
  } catch (const std::exception& E) {
    Discard();
    UserMessage(E.what());
    return false;
  }
  return CLB->count() > 0;
}

void TFImportProfiles::ListCSV(const std::string& Bytes) {
  std::vector<std::string> Lines = SplitLines(Bytes);
  bool Utf8 = false;
  if (!Lines.empty() && Lines[0].rfind("\xEF\xBB\xBF", 0) == 0) {
    Lines[0].erase(0, 3);
    Utf8 = true;
  } else {
    // Without the mark: UTF-8 when the text is valid UTF-8, else the
    // Windows-1252 text of older exports.
    Utf8 = IsValidUtf8(Bytes);
  }
  for (const std::string& Line : Lines) {
    auto Cells = std::make_unique<TElWideStrings>();
    Cells->SetCommaText(Utf8ToWide(Utf8 ? Line : Cp1252ToUtf8(Line)));
    if (Cells->Count() > 0 && Cells->Get(0) == u"Name") {
      CsvHeader = std::move(Cells);
      continue;
    }
    if (Cells->Count() < 2) continue;
    const WideString First = Cells->Get(0);
    if (First == u"Categories" || First == u"Types" || First == u"Descriptions" || First == u"Defaults") continue;
    CsvRows.push_back(std::move(Cells));
  }
}

void TFImportProfiles::ListXML() {
  std::unique_ptr<IXMLDomNodeList> Profiles(XmlDocument->selectNodes("Profile"));
  for (int32_t I = 0; I < Profiles->length(); ++I) {
    auto* Item = new QListWidgetItem(QString::fromStdString(Profiles->item(I)->getAttribute("Name")), CLB);
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
    Item->setCheckState(Qt::Unchecked);
  }
}

bool TFImportProfiles::Prepare(std::vector<TPrepared>& Out) {
  if (!ImportSettings && !XmlDocument && (!CsvHeader || CsvHeader->Count() < 2)) {
    if (CLB->count() > 0) UserMessage("No column headers found in CSV file");
    return CLB->count() == 0;
  }
  TNxCustomINIFile* const ProgramWrite = MainSettingsStore.load();
  TNxCustomINIFile* const ProgramRead = ThreadSettingsStore;
  struct TRestore {
    TNxCustomINIFile *Write, *Read;
    ~TRestore() {
      MainSettingsStore = Write;
      ThreadSettingsStore = Read;
    }
  } Restore{ProgramWrite, ProgramRead};
  for (int I = 0; I < CLB->count(); ++I) {
    if (CLB->item(I)->checkState() != Qt::Checked) continue;
    const WideString Name = CLB->item(I)->text().toStdU16String();
    TPrepared P{newProfile_(Name), {}};
    bool Ok = false;
    if (ImportSettings) {
      MainSettingsStore = ImportSettings.get();
      ThreadSettingsStore = ImportSettings.get();
      Ok = P.Profile->ReadFromReg(false);
      MainSettingsStore = ProgramWrite;
      ThreadSettingsStore = ProgramRead;
      if (Ok) P.Commands = CommandsOf(*P.Profile);
    } else if (XmlDocument) {
      Ok = P.Profile->ImportXML(*XmlDocument, &P.Commands);
    } else {
      Ok = P.Profile->ImportCSVLine(*CsvRows[static_cast<size_t>(I)], *CsvHeader, &P.Commands);
    }
    if (Ok) Out.push_back(std::move(P));
  }
  return true;
}

int32_t TFImportProfiles::Store(std::vector<TPrepared>& Profiles) {
  int32_t Count = 0;
  for (TPrepared& P : Profiles) {
    P.Profile->SaveToReg();
    ++Count;
  }
  if (afterImport_) afterImport_();
  return Count;
}

bool TFImportProfiles::btOKClick(bool Interactive) {
  try {
    std::vector<TPrepared> Profiles;
    if (!Prepare(Profiles)) return false;
    if (Interactive) {
      int32_t Replaced = 0;
      WideString WithCommands;
      for (const TPrepared& P : Profiles) {
        if (StoredProfileExists(P.Profile->Name)) ++Replaced;
        if (!P.Commands.empty()) WithCommands += u"\n" + P.Profile->Name;
      }
      if (Replaced > 0 &&
          !UserDecision(Utf8ToWide("Replace " + std::to_string(Replaced) + " existing profile" +
                                   (Replaced == 1 ? "?" : "s?")),
                        false, false, true, -1))
        return false;
      if (!WithCommands.empty() &&
          !UserDecision(u"These profiles run commands of their own (before or after the run, or as the copying "
                        u"tool):\n" + WithCommands + u"\n\nImport them with their commands? (No drops the commands.)",
                        false, false, true, -1))
        for (TPrepared& P : Profiles) DropCommands(*P.Profile, P.Commands);
    } else if (DropCommandsWhenSilent) {
      for (TPrepared& P : Profiles) DropCommands(*P.Profile, P.Commands);
    }
    const int32_t Count = Store(Profiles);
    if (Interactive) UserMessage(std::to_string(Count) + " profiles have been imported.", true);
    else ImportedTotal += Count;
    return true;
  } catch (const std::exception& E) {
    HandleCaughtException(E, "TFImportProfiles.btOKClick");
    return false;
  }
}

int32_t TFImportProfiles::ImportAllFromXML(const std::string& Xml) {
  Discard();
  XmlDocument = std::make_unique<IXMLDomDocument>();
  XmlDocument->loadXML(Xml);
  ListXML();
  btAllClick();
  std::vector<TPrepared> Profiles;
  Prepare(Profiles);
  for (TPrepared& P : Profiles) DropCommands(*P.Profile, P.Commands);
  return Store(Profiles);
}
