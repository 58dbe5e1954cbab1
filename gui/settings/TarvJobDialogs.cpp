// The editor's command and ZIP package dialogs.
#include "gui/settings/TarvJobDialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include <climits>
#include <utility>

#include "filesystem/SyncFileStuff_services.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxTranslate.h"
#include "gui/settings/DialogParts.h"

namespace {

QString Qs(const WideString& T) { return QString::fromUtf16(T.data(), static_cast<qsizetype>(T.size())); }


template <class T>
T* Named(T* W, const char* Name) {
  W->setObjectName(QString::fromLatin1(Name));
  return W;
}

// OK (default) and Cancel at the bottom right.
void AddButtons(QDialog* D, QVBoxLayout* Layout, TNxButton*& Ok, const char* OkName, TNxButton*& Cancel) {
  Ok = MakeButton(D, OkName, Qs(txtOK()));
  Ok->setDefault(true);
  Cancel = MakeButton(D, "btCancel", Qs(txtCancel()));
  QObject::connect(Ok, &QPushButton::clicked, D, &QDialog::accept);
  QObject::connect(Cancel, &QPushButton::clicked, D, &QDialog::reject);
  auto* Row = new QHBoxLayout;
  Row->addStretch();
  Row->addWidget(Ok);
  Row->addWidget(Cancel);
  Layout->addLayout(Row);
}

}  // namespace

// ---- TFExecuteBeforeAfter ------------------------------------------------------------

TFExecuteBeforeAfter::TFExecuteBeforeAfter(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FExecuteBeforeAfter"));
  setWindowTitle(QStringLiteral("Execute before / after"));
  auto* Layout = new QVBoxLayout(this);
  Layout->setSizeConstraint(QLayout::SetFixedSize);
  Layout->addWidget(MakeLabel(this, "Label1", QStringLiteral("Applications or scripts to execute:")));
  auto* Grid = new QGridLayout;
  edBeforeScript = Named(new QLineEdit(this), "edBeforeScript");
  edAfterScript = Named(new QLineEdit(this), "edAfterScript");
  edBeforeScript->setMinimumWidth(460);
  Grid->addWidget(MakeLabel(this, "Label2", QStringLiteral("Before:")), 0, 0);
  Grid->addWidget(edBeforeScript, 0, 1);
  Grid->addWidget(MakeLabel(this, "Label3", QStringLiteral("After:")), 1, 0);
  Grid->addWidget(edAfterScript, 1, 1);
  Layout->addLayout(Grid);
  TELLabel* Help = MakeLabel(
      this, "lbHelp",
      QStringLiteral("The software waits two minutes for the command to finish. A leading \"!\" waits without a "
                     "limit, \"#\" does not wait, and \"*060*\" adds a delay of 60 seconds after completion.\n"
                     "For the After command: \"&\" skips it when the profile's time window is over, \"-\" runs "
                     "it only when an error occurred, \"+\" only upon complete success, and \"++\" also requires "
                     "that something was done.\n"
                     "\"[135]\" before the command limits it to these weekdays (1 = Monday; the example means "
                     "Monday, Wednesday and Friday)."));
  Help->setWordWrap(true);
  Layout->addWidget(Help);
  AddButtons(this, Layout, btOK, "btOK", btCancel);
}

void TFExecuteBeforeAfter::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  if (!Event->spontaneous()) edBeforeScript->setFocus();
}

// ---- TFZIPPackageConfig --------------------------------------------------------------

TFZIPPackageConfig::TFZIPPackageConfig(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FZIPPackageConfig"));
  setWindowTitle(QStringLiteral("ZIP Package Configuration"));
  auto* Layout = new QVBoxLayout(this);
  Label1 = MakeLabel(this, "Label1",
                     QStringLiteral("  This feature can also be used to speed up sending many small files over a \n"
                                    "  network by packaging them in ZIP archives. Use the Halvory Remote \n"
                                    "  Service on the destination computer to unzip the files. This service must be\n"
                                    "  configured using the Halvory Remote Service Control Panel."));
  Label3 = MakeLabel(this, "Label3",
                     QStringLiteral("  Instead of copying or zipping each file individually, you can create ZIP \n"
                                    "  archives containing many files in each archive. Since the contents of\n"
                                    "  these backup archives is not visible to future synchronization runs, use \n"
                                    "  the Archive flag to determine which files need to be backed up."));
  for (TELLabel* L : {Label1, Label3}) {
    L->setAutoFillBackground(true);
    QPalette P = L->palette();
    P.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xE1));
    L->setPalette(P);
  }
  Layout->addWidget(Label1);
  Layout->addWidget(Label3);

  cbUseZIPPackages = Named(new QGroupBox(QStringLiteral("Use ZIP Packages (many files per ZIP archive) "), this), "cbUseZIPPackages");
  cbUseZIPPackages->setCheckable(true);
  cbUseZIPPackages->setChecked(false);
  auto* G = new QVBoxLayout(cbUseZIPPackages);
  {
    auto* Row = new QHBoxLayout;
    Label30 = MakeLabel(cbUseZIPPackages, "Label30", QStringLiteral("Max file size to put in package:"));
    edMaxSizeForPackage = Named(new QLineEdit(QStringLiteral("50G"), cbUseZIPPackages), "edMaxSizeForPackage");
    Label31 = MakeLabel(cbUseZIPPackages, "Label31", QStringLiteral("Bytes"));
    Row->addWidget(Label30);
    Row->addWidget(edMaxSizeForPackage);
    Row->addWidget(Label31);
    G->addLayout(Row);
    Label32 = MakeLabel(cbUseZIPPackages, "Label32", QStringLiteral("(larger files will be copied directly)"));
    Label33 = MakeLabel(cbUseZIPPackages, "Label33", QStringLiteral("when copying from left to right"));
    G->addWidget(Label32);
    G->addWidget(Label33);
  }
  {
    auto* Row = new QHBoxLayout;
    Label5 = MakeLabel(cbUseZIPPackages, "Label5", QStringLiteral("Start new package after:"));
    edMaxPackageSize = Named(new QLineEdit(QStringLiteral("5M"), cbUseZIPPackages), "edMaxPackageSize");
    Label6 = MakeLabel(cbUseZIPPackages, "Label6", QStringLiteral("Bytes of ZIP size"));
    for (QWidget* W : {static_cast<QWidget*>(Label5), static_cast<QWidget*>(edMaxPackageSize), static_cast<QWidget*>(Label6)}) {
      W->setEnabled(false);
      Row->addWidget(W);
    }
    G->addLayout(Row);
  }
  {
    auto* Row = new QHBoxLayout;
    Label7 = MakeLabel(cbUseZIPPackages, "Label7", QStringLiteral("Files Per Package:"));
    Label7->setEnabled(false);
    edFilesPerPackage = Named(new QLineEdit(QStringLiteral("30000"), cbUseZIPPackages), "edFilesPerPackage");
    Row->addWidget(Label7);
    Row->addWidget(edFilesPerPackage);
    G->addLayout(Row);
  }
  cbUseRemoteService = Named(new QCheckBox(QStringLiteral("Halvory Remote Service will be used (as described above)"), cbUseZIPPackages), "cbUseRemoteService");
  cbUseProfileName = Named(new QCheckBox(QStringLiteral("Use Profile Name for ZIP File name"), cbUseZIPPackages), "cbUseProfileName");
  cbTimestampZIPs = Named(new QCheckBox(QStringLiteral("Put current timestamp in ZIP file name"), cbUseZIPPackages), "cbTimestampZIPs");
  cbTimestampZIPs->setChecked(true);
  cbReplaceZIPPackages = Named(new QCheckBox(QStringLiteral("Delete and replace existing ZIP files with the same name"), cbUseZIPPackages), "cbReplaceZIPPackages");
  lbWarnFTPZIPReplacement = MakeLabel(cbUseZIPPackages, "lbWarnFTPZIPReplacement",
                                      QStringLiteral("(if destination is FTP, WebDAV, etc. then file is always replaced)"));
  for (QWidget* W : {static_cast<QWidget*>(cbUseRemoteService), static_cast<QWidget*>(cbUseProfileName),
                     static_cast<QWidget*>(cbTimestampZIPs), static_cast<QWidget*>(cbReplaceZIPPackages),
                     static_cast<QWidget*>(lbWarnFTPZIPReplacement)})
    G->addWidget(W);
  Layout->addWidget(cbUseZIPPackages);

  gbFilters = Named(new QGroupBox(QStringLiteral(" Filters "), this), "gbFilters");
  auto* F = new QVBoxLayout(gbFilters);
  cbNeedArchiveFlags = Named(new QCheckBox(QStringLiteral("Copy Only Files With Archive Flag"), gbFilters), "cbNeedArchiveFlags");
  cbClearArchiveFlags = Named(new QCheckBox(QStringLiteral("Clear Archive Flags"), gbFilters), "cbClearArchiveFlags");
  F->addWidget(cbNeedArchiveFlags);
  F->addWidget(cbClearArchiveFlags);
  Layout->addWidget(gbFilters);
  AddButtons(this, Layout, ElPopupButton1, "ElPopupButton1", btCancel);

  // A checkable group box disables its children while unchecked; the size
  // and count fields stay usable, so the children follow the rules below.
  connect(cbUseZIPPackages, &QGroupBox::toggled, this, [this](bool) { cbUseZIPPackagesClick(); });
  connect(cbUseRemoteService, &QCheckBox::toggled, this, [this](bool) { cbUseRemoteServiceClick(); });
  connect(cbTimestampZIPs, &QCheckBox::toggled, this, [this](bool) { cbTimestampZIPsClick(); });
  connect(cbReplaceZIPPackages, &QCheckBox::toggled, this, [this](bool) { cbTimestampZIPsClick(); });
}

void TFZIPPackageConfig::cbTimestampZIPsClick() {
  if (cbUseRemoteService->isChecked()) {
    const QSignalBlocker A(cbTimestampZIPs), B(cbReplaceZIPPackages);
    cbTimestampZIPs->setChecked(true);
    cbReplaceZIPPackages->setChecked(false);
    lbWarnFTPZIPReplacement->hide();
  }
  for (QWidget* W : {static_cast<QWidget*>(edFilesPerPackage), static_cast<QWidget*>(Label30),
                     static_cast<QWidget*>(Label31), static_cast<QWidget*>(Label32),
                     static_cast<QWidget*>(edMaxSizeForPackage)})
    W->setEnabled(true);
  Label33->setEnabled(true);
  cbUseProfileName->setEnabled(cbUseZIPPackages->isChecked() && !cbUseRemoteService->isChecked());
  cbTimestampZIPs->setEnabled(cbUseProfileName->isEnabled());
  cbReplaceZIPPackages->setEnabled(cbTimestampZIPs->isEnabled() && !cbTimestampZIPs->isChecked());
  lbWarnFTPZIPReplacement->setVisible(cbReplaceZIPPackages->isEnabled());
  // The remote service box follows the group's own switch.
  cbUseRemoteService->setEnabled(cbUseZIPPackages->isChecked());
  Label5->setEnabled(false);
  edMaxPackageSize->setEnabled(false);
  Label6->setEnabled(false);
  Label7->setEnabled(false);
}

void TFZIPPackageConfig::FormShow() {
  cbUseRemoteService->setEnabled(cbUseZIPPackages->isChecked());
  cbTimestampZIPsClick();
}

void TFZIPPackageConfig::cbUseZIPPackagesClick() {
  FormShow();
  if (cbUseZIPPackages->isChecked() && !cbUseRemoteService->isChecked()) {
    cbNeedArchiveFlags->setChecked(true);
    cbClearArchiveFlags->setChecked(true);
  }
}

void TFZIPPackageConfig::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  FormShow();
}

// ---- value formats -------------------------------------------------------------------

int32_t FilesPerPackageFromText(const QString& Text) {
  bool Ok = false;
  const qlonglong N = Text.trimmed().toLongLong(&Ok, 10);
  if (!Ok || N < 1 || N > INT32_MAX) return 25000;
  return static_cast<int32_t>(N);
}

int64_t MaxSizeForPackageFromText(const QString& Text) {
  const int64_t Size = SizeTextToBytes(Text.trimmed().toStdString(), 0);
  return Size < 100 ? 5242880 : Size;
}

QString PackageSizeText(int64_t Size) {
  // In the program's size units, as the field reads them back.
  const std::pair<char, int64_t> Units[] = {{'T', SizeUnitTB.load()}, {'G', SizeUnitGB.load()},
                                            {'M', SizeUnitMB.load()}, {'K', SizeUnitKB.load()}};
  for (const auto& [Letter, Unit] : Units)
    if (Unit > 0 && Size >= Unit && Size % Unit == 0) return QString::number(Size / Unit) + QChar::fromLatin1(Letter);
  return QString::number(Size);
}
