// The external copying tool selection and configuration dialogs.
#include "gui/settings/TarvExternalCopying.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QShowEvent>
#include <QVBoxLayout>

#include <climits>
#include <cstdint>
#include <memory>

#include "engine/copy/ExternalToolManager.h"
#include "foundation/Basics.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/settings/DialogParts.h"

namespace {

constexpr const char* kSection = "ExternalCopyingTools";
constexpr const char* kSeparator = "\xC3\x9F";  // U+00DF
constexpr const char* kInternal = "Internal Copying (default)";

QString Qs(const std::string& T) { return QString::fromStdString(T); }
QString Qw(const WideString& T) { return QString::fromUtf16(T.data(), static_cast<qsizetype>(T.size())); }
WideString Ws(const QString& T) { return WideString(reinterpret_cast<const char16_t*>(T.utf16()), T.size()); }

template <class T>
T* Named(T* W, const char* Name) {
  W->setObjectName(QString::fromLatin1(Name));
  return W;
}

QString Lines(const std::vector<std::string>& Items) {
  QStringList L;
  for (const std::string& I : Items) L << Qs(I);
  return L.join(u'\n');
}

std::string CommaOfLines(const QPlainTextEdit* Memo) {
  std::vector<std::string> Items;
  QString Text = Memo->toPlainText();
  if (Text.endsWith(u'\n')) Text.chop(1);
  if (!Text.isEmpty())
    for (const QString& L : Text.split(u'\n')) Items.push_back(L.toStdString());
  return JoinCommaText(Items);
}

// A decimal number of the edit, or Default.
int64_t Number(const QLineEdit* E, int64_t Default) {
  bool Ok = false;
  const qlonglong V = E->text().trimmed().toLongLong(&Ok);
  return Ok ? V : Default;
}

// Sizes of tools count in units of 1024: "1M" is 1048576 bytes. A text
// without a leading number gives 0; the count is 64-bit.
int64_t ToolSizeFromText(const QString& Text) {
  const QString T = Text.trimmed().toUpper();
  qsizetype End = 0;
  while (End < T.size() && T[End].isDigit()) ++End;
  bool Ok = false;
  const qlonglong Count = T.left(End).toLongLong(&Ok);
  if (!Ok) return 0;
  int Shift = 0;
  const QString Unit = T.mid(End).trimmed();
  if (!Unit.isEmpty()) {
    const qsizetype At = QStringLiteral("KMGT").indexOf(Unit[0]);
    if (At >= 0) Shift = 10 * static_cast<int>(At + 1);
  }
  if (Shift > 0 && Count > (INT64_MAX >> Shift)) return INT64_MAX;
  return static_cast<int64_t>(Count) << Shift;
}

// The largest unit that divides Size: "1M", "3K", "1500".
QString ToolSizeText(int64_t Size) {
  if (Size <= 0) return QStringLiteral("0");
  const char* Units = "KMGT";
  for (int I = 3; I >= 0; --I) {
    const int Shift = 10 * (I + 1);
    if (Size % (int64_t{1} << Shift) == 0) return QString::number(Size >> Shift) + QChar::fromLatin1(Units[I]);
  }
  return QString::number(Size);
}

std::string Flag(const QCheckBox* B) { return B->isChecked() ? "Y" : "N"; }

// The help grid: variable, local, network share and FTP example.
const char* const kHelp[][4] = {
    {"$fromfilepath, $tofilepath", "/home/user/Data/f1.txt", "\\\\server\\share\\dat\\f1.txt",
     "ftp://ftp.example.com/bak/f1.txt"},
    {"$fromfolder, $tofolder", "/home/user/Data/", "\\\\server\\share\\dat\\", "ftp://ftp.example.com/bak/"},
    {"$fromfilename, $tofilename", "f1.txt", "f1.txt", "f1.txt"},
    {"$fromPOSIXpath, $toPOSIXpath", "/home/user/Data/f1.txt", "/dat/f1.txt", "/bak/f1.txt"},
    {"$fromPOSIXfolder, $toPOSIXfolder", "/home/user/Data/", "/dat/", "/bak/"},
    {"$fromCygwinpath, $toCygwinpath", "/home/user/Data/f1.txt", "//server/share/dat/f1.txt", "/bak/f1.txt"},
    {"$fromCygwinfolder, $toCygwinfolder", "/home/user/Data/", "//server/share/dat/", "/bak/"},
    {"$frombasefolder, $tobasefolder", "/home/user/Data", "\\\\server\\share\\dat", "ftp://ftp.example.com/bak"},
    {"$fromPOSIXbasefolder, $toPOSIXbasefolder", "/home/user/Data", "/dat", "/bak"},
    {"$fromCygwinbasefolder, $toCygwinbasefolder", "/home/user/Data", "//server/share/dat", "/bak"},
};

}  // namespace

std::vector<std::string> StoredExternalTools() {
  TNxCustomINIFile* Store = MainSettingsStore.load();
  if (Store == nullptr || Store->FileName().empty())
    throw SoftException("External Tools can only be configured when the profile storage location is a file, not "
                        "the registry.");
  TStringList Names;
  Store->ReadSection(kSection, Names);
  std::vector<std::string> Out;
  for (int32_t I = 0; I < Names.Count(); ++I) {
    const std::string& N = Names.Strings(I);
    // Continuation keys of a long value ("name_", "name__") are no tools.
    const size_t Base = N.find_last_not_of('_');
    if (Base != N.size() - 1 && Base != std::string::npos) {
      bool Known = false;
      for (const std::string& O : Out) Known = Known || O == N.substr(0, Base + 1);
      if (Known) continue;
    }
    Out.push_back(N);
  }
  return Out;
}

int32_t ClampInvocations(int64_t Value) { return Value <= 0 ? 1 : Value > 10 ? 10 : static_cast<int32_t>(Value); }

int32_t InvocationsFromText(const QString& Text) {
  bool Ok = false;
  const qlonglong V = Text.trimmed().toLongLong(&Ok);
  return ClampInvocations(Ok ? V : 1);
}

// ---- TFExternalCopyingConfig -------------------------------------------------------------

TFExternalCopyingConfig::TFExternalCopyingConfig(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FExternalCopyingConfig"));
  setWindowTitle(QStringLiteral("External Copying Tool Configuration"));
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(MakeLabel(this, "lbInfo",
                              QStringLiteral("On this dialog, you can set up external copying tools. This "
                                             "configuration is global for all profiles.")));
  auto* Top = new QFormLayout;
  edToolName = Named(new QLineEdit(this), "edToolName");
  edToolName->setMaxLength(8);
  Top->addRow(QStringLiteral("Tool Name (max. 8 characters):"), edToolName);
  edCmdLineL2R = Named(new QLineEdit(this), "edCmdLineL2R");
  edCmdLineR2L = Named(new QLineEdit(this), "edCmdLineR2L");
  Top->addRow(QStringLiteral("Command Line Left To Right:"), edCmdLineL2R);
  Top->addRow(QStringLiteral("Command Line Right To Left:"), edCmdLineR2L);
  Top->addRow(MakeLabel(this, "lbBlank", QStringLiteral("(leave command line blank to use Internal Copying)")));
  Layout->addLayout(Top);
  PageControl1 = Named(new QTabWidget(this), "PageControl1");
  Layout->addWidget(PageControl1);
  auto Edit = [this](const char* Name, const char* Text) {
    auto* E = Named(new QLineEdit(QString::fromUtf8(Text), this), Name);
    return E;
  };
  auto Box = [this](const char* Name, const char* Caption) {
    return Named(new QCheckBox(QString::fromUtf8(Caption), this), Name);
  };
  // Additional Settings.
  {
    auto* Page = new QWidget;
    auto* F = new QFormLayout(Page);
    edMinFileSize = Edit("edMinFileSize", "1M");
    F->addRow(QStringLiteral("Use the tool only for files of at least:"), edMinFileSize);
    edFilesPerInvoke = Edit("edFilesPerInvoke", "1");
    F->addRow(QStringLiteral("Number of files per tool invocation:"), edFilesPerInvoke);
    edAttempts = Edit("edAttempts", "1");
    F->addRow(QStringLiteral("Number of attempts:"), edAttempts);
    cbFallback = Box("cbFallback", "Copy file with internal algorithm if external tool fails");
    F->addRow(cbFallback);
    cbL2RSubfolderCapable = Box("cbL2RSubfolderCapable", "Left-to-right command line handles files of different folders");
    cbR2LSubfolderCapable = Box("cbR2LSubfolderCapable", "Right-to-left command line handles files of different folders");
    F->addRow(cbL2RSubfolderCapable);
    F->addRow(cbR2LSubfolderCapable);
    edSecondsPer100MB = Edit("edSecondsPer100MB", "6000");
    edSecondsPerFile = Edit("edSecondsPerFile", "10");
    edMaxFailures = Edit("edMaxFailures", "5");
    F->addRow(QStringLiteral("Time-out: seconds per 100 MB:"), edSecondsPer100MB);
    F->addRow(QStringLiteral("Time-out: additional seconds per file:"), edSecondsPerFile);
    F->addRow(QStringLiteral("Stop using the tool after this many failed transfers:"), edMaxFailures);
    auto* Group = new QGroupBox(QStringLiteral(" Verification of copied files "), Page);
    auto* G = new QVBoxLayout(Group);
    const char* Captions[] = {"Existence and Size", "Existence Only", "No Verification"};
    for (int I = 0; I < 3; ++I) {
      rgVerifyCopiedFiles[static_cast<size_t>(I)] =
          Named(new QRadioButton(QString::fromUtf8(Captions[I]), Group), ("rgVerifyCopiedFiles" + std::to_string(I)).c_str());
      G->addWidget(rgVerifyCopiedFiles[static_cast<size_t>(I)]);
    }
    rgVerifyCopiedFiles[0]->setChecked(true);
    F->addRow(Group);
    PageControl1->addTab(Page, QStringLiteral("Additional Settings"));
  }
  // User Data.
  {
    auto* Page = new QWidget;
    auto* F = new QFormLayout(Page);
    const char* Defaults[] = {"User Name", "Server", "", "User Name", "Server", ""};
    for (int I = 0; I < 6; ++I) {
      const std::string N = "edVar" + std::to_string(I + 1) + "Desc";
      edVarDesc[static_cast<size_t>(I)] = Edit(N.c_str(), Defaults[I]);
      F->addRow(QStringLiteral("Description of $var%1:").arg(I + 1), edVarDesc[static_cast<size_t>(I)]);
    }
    F->addRow(MakeLabel(this, "lbVarNote", QStringLiteral("(empty: the variable is not offered)")));
    PageControl1->addTab(Page, QStringLiteral("User Data"));
  }
  // Miscellaneous.
  {
    auto* Page = new QWidget;
    auto* F = new QFormLayout(Page);
    memPrompts = Named(new QPlainTextEdit(this), "memPrompts");
    memReplies = Named(new QPlainTextEdit(this), "memReplies");
    F->addRow(QStringLiteral("Interactive prompts of the script (one per line):"), memPrompts);
    F->addRow(QStringLiteral("Replies (one per line; cannot be used with ssh or rsync):"), memReplies);
    cbShowWindow = Box("cbShowWindow", "Show the external tool's window");
    F->addRow(cbShowWindow);
    edPath = Edit("edPath", "");
    edPath->setMaxLength(1000);
    F->addRow(QStringLiteral("Add to search PATH:"), edPath);
    memEnvVars = Named(new QPlainTextEdit(this), "memEnvVars");
    F->addRow(QStringLiteral("Environment variables (NAME=value, one per line):"), memEnvVars);
    PageControl1->addTab(Page, QStringLiteral("Miscellaneous"));
  }
  // Information on variables.
  {
    auto* Page = new QWidget;
    auto* V = new QVBoxLayout(Page);
    sg = Named(new QTableWidget(static_cast<int>(std::size(kHelp)), 4, Page), "sg");
    sg->setHorizontalHeaderLabels({QStringLiteral("variable"), QStringLiteral("Local Example"),
                                   QStringLiteral("UNC Example"), QStringLiteral("FTP Example")});
    for (int R = 0; R < sg->rowCount(); ++R)
      for (int C = 0; C < 4; ++C) sg->setItem(R, C, new QTableWidgetItem(QString::fromUtf8(kHelp[R][C])));
    sg->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sg->horizontalHeader()->setStretchLastSection(true);
    V->addWidget(sg);
    auto* Note = MakeLabel(this, "lbQuotes",
                           QStringLiteral("The $from variables resolve to values enclosed in quotation marks, the $to "
                                          "variables do not: put a $to variable in quotation marks for paths with "
                                          "spaces. Each value is passed to the tool as one argument."));
    Note->setWordWrap(true);
    V->addWidget(Note);
    PageControl1->addTab(Page, QStringLiteral("Information on variables"));
  }
  PageControl1->setCurrentIndex(0);
  btOK = MakeButton(this, "btOK", QStringLiteral("&OK"));
  btOK->setDefault(true);
  btCancel = MakeButton(this, "btCancel", QStringLiteral("&Cancel"));
  connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* Row = new QHBoxLayout;
  Row->addStretch();
  Row->addWidget(btOK);
  Row->addWidget(btCancel);
  Layout->addLayout(Row);
  resize(640, 520);
}

void TFExternalCopyingConfig::LoadTool(const std::string& Name) {
  edToolName->setText(Qs(Name));
  TExternalToolManager M(WideString(), nullptr, 0);
  M.LoadToolDefinition(Name);
  edCmdLineL2R->setText(Qs(M.CmdLineL2R));
  edCmdLineR2L->setText(Qs(M.CmdLineR2L));
  memPrompts->setPlainText(Lines(M.Prompts));
  memReplies->setPlainText(Lines(M.Replies));
  edMinFileSize->setText(ToolSizeText(M.MinFileSize));
  edFilesPerInvoke->setText(QString::number(M.FilesPerInvoke));
  edAttempts->setText(QString::number(M.Attempts));
  cbFallback->setChecked(M.Fallback);
  for (size_t I = 0; I < 6; ++I) edVarDesc[I]->setText(Qs(M.VarDesc[I]));
  cbShowWindow->setChecked(M.ShowWindow);
  edPath->setText(Qs(M.PathAddition));
  memEnvVars->setPlainText(Lines(M.EnvVars));
  cbL2RSubfolderCapable->setChecked(M.L2RSubfolderCapable);
  cbR2LSubfolderCapable->setChecked(M.R2LSubfolderCapable);
  edSecondsPer100MB->setText(QString::number(M.SecondsPer100MB));
  edSecondsPerFile->setText(QString::number(M.SecondsPerFile));
  edMaxFailures->setText(QString::number(M.MaxFailures));
  rgVerifyCopiedFiles[static_cast<size_t>(M.VerifyMode >= 0 && M.VerifyMode <= 2 ? M.VerifyMode : 0)]->setChecked(true);
}

std::string TFExternalCopyingConfig::ToolValue() const {
  int32_t Verify = 0;
  for (int32_t I = 0; I < 3; ++I)
    if (rgVerifyCopiedFiles[static_cast<size_t>(I)]->isChecked()) Verify = I;
  std::vector<std::string> F = {
      edCmdLineL2R->text().toStdString(),
      edCmdLineR2L->text().toStdString(),
      CommaOfLines(memPrompts),
      CommaOfLines(memReplies),
      std::to_string(ToolSizeFromText(edMinFileSize->text())),
      std::to_string(Number(edFilesPerInvoke, 1)),
      std::to_string(Number(edAttempts, 1)),
      Flag(cbFallback)};
  for (const QLineEdit* E : edVarDesc) F.push_back(E->text().toStdString());
  F.push_back(Flag(cbShowWindow));
  F.push_back(edPath->text().toStdString());
  F.push_back(CommaOfLines(memEnvVars));
  F.push_back(Flag(cbL2RSubfolderCapable));
  F.push_back(Flag(cbR2LSubfolderCapable));
  F.push_back(std::to_string(Number(edSecondsPer100MB, 6000)));
  F.push_back(std::to_string(Number(edSecondsPerFile, 10)));
  F.push_back(std::to_string(Number(edMaxFailures, 5)));
  F.push_back(std::to_string(Verify));
  std::string Value;
  for (const std::string& Field : F) Value += Field + kSeparator;
  return Value;
}

void TFExternalCopyingConfig::btOKClick() {
  const std::string Name = WideToUtf8(TrimWideStr(Ws(edToolName->text())));
  edToolName->setText(Qs(Name));
  if (!Name.empty()) WriteSettingsString(Name, ToolValue(), kSection);
  accept();
}

// ---- TFExternalCopying ----------------------------------------------------------------------

TFExternalCopying::TFExternalCopying(TExternalToolChoice& Choice, QWidget* Parent) : TNxDialog(Parent), choice_(Choice) {
  setObjectName(QStringLiteral("FExternalCopying"));
  setWindowTitle(QStringLiteral("External Copying Tool Selection"));
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(MakeLabel(this, "lbChoose", QStringLiteral("Choose the tool used to copy files:")));
  auto* ToolRow = new QHBoxLayout;
  cbTool = Named(new QComboBox(this), "cbTool");
  ToolRow->addWidget(cbTool, 1);
  btAdd = MakeButton(this, "btAdd", QStringLiteral("Add New Tool..."));
  btEdit = MakeButton(this, "btEdit", QStringLiteral("Edit This Tool..."));
  btDelete = MakeButton(this, "btDelete", QStringLiteral("Delete"));
  for (QWidget* W : std::initializer_list<QWidget*>{btAdd, btEdit, btDelete}) ToolRow->addWidget(W);
  Layout->addLayout(ToolRow);
  auto* F = new QFormLayout;
  for (int I = 0; I < 6; ++I) {
    const std::string N = std::to_string(I + 1);
    lbVar[static_cast<size_t>(I)] = MakeLabel(this, ("lbVar" + N).c_str(), Qs("User supplied $var" + N + ":"));
    edVar[static_cast<size_t>(I)] = Named(new QLineEdit(this), ("edVar" + N).c_str());
    F->addRow(lbVar[static_cast<size_t>(I)], edVar[static_cast<size_t>(I)]);
  }
  edMaxParallel = Named(new QLineEdit(QStringLiteral("1"), this), "edMaxParallel");
  F->addRow(QStringLiteral("Maximum simultaneous invocations:"), edMaxParallel);
  Layout->addLayout(F);
  btOK = MakeButton(this, "btOK", QStringLiteral("&OK"));
  btOK->setDefault(true);
  btCancel = MakeButton(this, "btCancel", QStringLiteral("&Cancel"));
  auto* Row = new QHBoxLayout;
  Row->addStretch();
  Row->addWidget(btOK);
  Row->addWidget(btCancel);
  Layout->addLayout(Row);
  connect(cbTool, &QComboBox::currentIndexChanged, this, [this](int) { cbToolChange(); });
  connect(btAdd, &QPushButton::clicked, this, [this] { btAddClick(); });
  connect(btEdit, &QPushButton::clicked, this, [this] { btEditClick(); });
  connect(btDelete, &QPushButton::clicked, this, [this] { btDeleteClick(); });
  connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(560, sizeHint().height());
}

void TFExternalCopying::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  if (Event->spontaneous()) return;
  FillList();
  for (size_t I = 0; I < 6; ++I) edVar[I]->setText(Qw(choice_.Values[I]));
  choice_.MaxInvocations = ClampInvocations(choice_.MaxInvocations);
  edMaxParallel->setText(QString::number(choice_.MaxInvocations));
}

void TFExternalCopying::FillList() {
  const std::vector<std::string> Names = StoredExternalTools();
  const std::string Wanted = WideToUtf8(choice_.Name);
  {
    const QSignalBlocker Quiet(cbTool);
    cbTool->clear();
    cbTool->addItem(QString::fromUtf8(kInternal));
    for (const std::string& N : Names) cbTool->addItem(Qs(N));
    cbTool->setCurrentIndex(0);
    for (int I = 1; I < cbTool->count(); ++I)
      if (cbTool->itemText(I).toStdString() == Wanted) {
        cbTool->setCurrentIndex(I);
        break;
      }
  }
  cbToolChange();
}

void TFExternalCopying::cbToolChange() {
  const int Index = cbTool->currentIndex();
  btEdit->setEnabled(Index > 0);
  btDelete->setEnabled(Index > 0);
  // The first entry's text stands for no tool: the profile keeps no name.
  choice_.Name = Index > 0 ? Ws(cbTool->currentText()) : WideString();
  TExternalToolManager M(WideString(), nullptr, 0);
  if (Index > 0) M.LoadToolDefinition(cbTool->currentText().toStdString());
  for (size_t I = 0; I < 6; ++I) {
    const std::string& D = M.VarDesc[I];
    lbVar[I]->setText(D.empty() ? Qs("User supplied $var" + std::to_string(I + 1) + ":") : Qs(D + ":"));
    lbVar[I]->setVisible(!D.empty());
    edVar[I]->setVisible(!D.empty());
  }
}

void TFExternalCopying::Configure(bool Edit) {
  auto Config = std::make_unique<TFExternalCopyingConfig>(this);
  if (Edit) Config->LoadTool(cbTool->currentText().toStdString());
  if (Config->exec() == QDialog::Accepted) {
    choice_.Name = Ws(Config->edToolName->text());
    FillList();
  }
}

void TFExternalCopying::btAddClick() { Configure(false); }
void TFExternalCopying::btEditClick() { Configure(true); }

void TFExternalCopying::btDeleteClick() {
  const std::string Name = cbTool->currentText().toStdString();
  if (cbTool->currentIndex() > 0 &&
      UserDecision(Utf8ToWide("Delete the global configuration for " + Name + "?"), false, false, true, 0))
    DeleteSettingsValue(Name, kSection);
  FillList();
}

void TFExternalCopying::btOKClick() {
  for (size_t I = 0; I < 6; ++I) choice_.Values[I] = Ws(edVar[I]->text());
  choice_.MaxInvocations = InvocationsFromText(edMaxParallel->text());
  accept();
}
