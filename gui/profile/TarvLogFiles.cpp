// The log files dialog: the listing with its fallback to every log, and
// opening a log.
#include "gui/profile/TarvLogFiles.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "filesystem/SyncFileStuff_pathvars.h"
#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_tempfiles.h"
#include "gui/LogViewer.h"
#include "host/TarvProfile.h"

std::function<void(const WideString& Path)> TFProtokolle::Opener;

TFProtokolle::TFProtokolle(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FProtokolle"));
  setWindowTitle(QStringLiteral("Log Files"));
  NxForm()->Placement = tNxForm::TPlacement::ScreenCenter;
  auto* Layout = new QVBoxLayout(this);
  Panel2 = new TELLabel(QStringLiteral("  Available Log Files"), this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  QFont Bold = Panel2->font();
  Bold.setBold(true);
  Panel2->setFont(Bold);
  Panel2->setAutoFillBackground(true);
  Panel2->setStyleSheet(QStringLiteral("background-color: #dde6f0;"));
  Layout->addWidget(Panel2);
  rbLast = new QRadioButton(QStringLiteral("Log File For the Last Run:"), this);
  rbLast->setObjectName(QStringLiteral("rbLast"));
  lbLast = new TELLabel(QStringLiteral("lbLast"), this);
  lbLast->setObjectName(QStringLiteral("lbLast"));
  rbOlder = new QRadioButton(QStringLiteral("Other Log Files:"), this);
  rbOlder->setObjectName(QStringLiteral("rbOlder"));
  for (QWidget* W : {static_cast<QWidget*>(rbLast), static_cast<QWidget*>(lbLast), static_cast<QWidget*>(rbOlder)})
    Layout->addWidget(W);
  lBox = new QListWidget(this);
  lBox->setObjectName(QStringLiteral("lBox"));
  lBox->setMinimumSize(420, 220);
  Layout->addWidget(lBox, 1);
  auto* Buttons = new QHBoxLayout;
  auto Button = [&](TNxButton*& B, const char* Name, const QString& Caption) {
    B = new TNxButton(this);
    B->setObjectName(QString::fromLatin1(Name));
    B->setText(Caption);
    Buttons->addWidget(B);
  };
  Buttons->addStretch(1);
  Button(btShow, "btShow", QStringLiteral("&Show..."));
  Button(btPrint, "btPrint", QStringLiteral("Print"));
  Button(btClose, "btClose", QString::fromStdU16String(txtClose()));
  btShow->setDefault(true);
  btPrint->setVisible(false);
  Layout->addLayout(Buttons);
  connect(btShow, &QPushButton::clicked, this, [this] { btShowClick(); });
  connect(btPrint, &QPushButton::clicked, this, [this] { btShowClick(); });
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(lBox, &QListWidget::itemDoubleClicked, this, [this] { btShowClick(); });
  connect(lBox, &QListWidget::itemClicked, this, [this] { rbOlder->setChecked(true); });
}

void TFProtokolle::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  FormShow();
}

void TFProtokolle::FormShow() {
  rbOlder->setChecked(true);
  rbLast->setEnabled(false);
  rbLast->setVisible(false);
  rbOlder->setVisible(false);
  lbLast->clear();
  lbLast->setVisible(false);
  lBox->clear();
  LogFolder = ExpandPathVariables(Utf8ToWide(ProgramLogFolder()), NowLocal());
  std::vector<WideString> Names;
  if (!ProfileName.empty()) ListFolderEntriesW(LogFolder + u"/" + ProfileName + u" - *.log", 0, Names);
  if (Names.empty() || Names.size() > 100000) {
    Names.clear();
    ListFolderEntriesW(LogFolder + u"/*.log", 0, Names);
  }
  const bool Found = !Names.empty();
  if (!Found) {
    lBox->addItem(QString::fromStdU16String(GetLocalizedText(
        "errNoProtocols", "No log files available. You can turn on logging via the program's Preferences.")));
    lBox->addItem(QStringLiteral("Please make sure that the program has write access to the log folder."));
  } else {
    for (auto It = Names.rbegin(); It != Names.rend(); ++It) lBox->addItem(QString::fromStdU16String(*It));
  }
  rbOlder->setEnabled(Found);
  btShow->setEnabled(Found);
  btPrint->setEnabled(Found);
}

void TFProtokolle::btShowClick() {
  if (!btShow->isEnabled() || lBox->currentItem() == nullptr) return;
  const WideString Path = LogFolder + u"/" + lBox->currentItem()->text().toStdU16String();
  if (Opener) Opener(Path);
  else ShowLogFile(Path);
}

void ShowLogFilesDialog(const WideString& ProfileName) {
  TFProtokolle* Dialog = nullptr;
  SafeCreateForm(Dialog, QApplication::activeWindow());
  if (Dialog == nullptr) return;
  std::unique_ptr<TFProtokolle> Owner(Dialog);
  Dialog->ProfileName = MakeValidFileNameW(ProfileName, true);
  Dialog->exec();
}

void ShowLogFile(const WideString& Path, bool /*Print*/) { ShowLogViewer(WideToUtf8(Path), QApplication::activeWindow()); }
