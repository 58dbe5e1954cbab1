// The about box, the intermediate path dialog and the folder chooser.
#include "gui/settings/TarvAbout.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <functional>

#include "foundation/NxTranslate.h"
#include "gui/settings/DialogParts.h"
#include "gui/main/TarvMainFormCommon.h"

// Provides the about box, the form for an intermediate path and the choice of a folder.
// GetAboutForm keeps a single about box, whose texts are refreshed from the branding and version
// data each time the program shows it. TFMorePaths only collects a path and a check box; loading
// and storing them is left to its caller. BrowseForFolder asks FolderChooserSeam when one is set
// and Qt's own dialog otherwise, and writes its result only after a confirmation.
std::function<bool(QWidget*, const QString&, const QString&, QString&)> FolderChooserSeam;

// ---- TFAbout --------------------------------------------------------------------------

TFAbout::TFAbout(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FAbout"));
  setWindowTitle(QStringLiteral("About Corvelle File Synchronizer"));
  // The about box neither restores nor stores its position.
  NxForm()->AutoRestorePosition = false;
  NxForm()->AutoSavePosition = false;
  NxForm()->RestoreSize = false;
  NxForm()->RestoreDialogSize = false;
  LMDLabel1 = MakeLabel(this, "LMDLabel1", QStringLiteral("Corvelle File Synchronizer"));
  QFont Big = LMDLabel1->font();
  // Relative to the form's font, so the title grows with it: 9 points become 15.
  Big.setPointSize(Big.pointSize() + 6);
  Big.setBold(true);
  LMDLabel1->setFont(Big);
  lbVersion = MakeLabel(this, "lbVersion");
  lbBuild = MakeLabel(this, "lbBuild");
  Image2 = MakeLabel(this, "Image2");
  LMDLabel2 = MakeLabel(this, "LMDLabel2", QStringLiteral("The Corvelle developers"));
  btOK = MakeButton(this, "btOK", QStringLiteral("OK"));
  btOK->setDefault(true);
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  auto* Title = new QHBoxLayout;
  Title->addWidget(Image2);
  Title->addWidget(LMDLabel1);
  Title->addWidget(lbVersion);
  Title->addWidget(lbBuild);
  Title->addStretch();
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Title);
  Layout->addWidget(LMDLabel2);
  // Read once, at construction: Branding must hold its lines before the form is made. The labels
  // share one object name, so finding all of them takes findChildren.
  for (const std::string& Line : Branding.AboutLines) {
    auto* L = MakeLabel(this, "lbAboutLine", QString::fromStdString(Line));
    Layout->addWidget(L);
  }
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btOK);
  Layout->addLayout(Buttons);
}

void TFAbout::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  // The texts below are set again at each show by the program, so a changed product name appears
  // the next time; a mere restore of the window skips this.
  if (Event->spontaneous()) return;
  // The picture is set only while there is none, so one that was put in earlier stays. Without an
  // application icon the style's computer icon stands in.
  if (Image2->pixmap().isNull()) {
    const QIcon Icon = !QApplication::windowIcon().isNull() ? QApplication::windowIcon()
                                                             : style()->standardIcon(QStyle::SP_ComputerIcon);
    Image2->setPixmap(Icon.pixmap(48, 48));
  }
  // A branding may rename the product.
  LMDLabel1->setText(QString::fromStdString(LongProductName()));
  setWindowTitle(QString::fromStdString("About " + LongProductName()));
  lbVersion->setText(QString::fromStdString(DisplayVersionText()));
  lbBuild->setText(QStringLiteral("build ") + QString::number(BuildNumber));
  // A branding's own lines stand in place of the developers' line.
  LMDLabel2->setHidden(!Branding.AboutLines.empty());
  // The form keeps the company line with a doubled ampersand.
  QString Credits = LMDLabel2->text();
  // "A && B" becomes "A & B". Once replaced, the text holds no double ampersand and later shows
  // leave it alone.
  if (Credits.contains(QStringLiteral("&&"))) LMDLabel2->setText(Credits.replace(QStringLiteral("&&"), QStringLiteral("&")));
}

TFAbout* GetAboutForm(QWidget* MainWindow) {
  static QPointer<TFAbout> Form;
  // The main window owns the form, so destroying it turns Form null and the next call with a
  // window builds a new one. While the form lives, MainWindow is ignored. If SafeCreateForm leaves
  // Made null, null is returned and the next call tries again.
  if (Form.isNull() && MainWindow != nullptr) {
    TFAbout* Made = nullptr;
    SafeCreateForm(Made, MainWindow);
    Form = Made;
  }
  return Form.data();
}

// ---- TFMorePaths ------------------------------------------------------------------------

TFMorePaths::TFMorePaths(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FMorePaths"));
  setWindowTitle(QStringLiteral("More Paths"));
  Label3 = MakeLabel(this, "Label3", QStringLiteral("Intermediate Location:"));
  edRightPath = new QLineEdit(this);
  edRightPath->setObjectName(QStringLiteral("edRightPath"));
  Label2 = MakeLabel(this, "Label2",
                     QStringLiteral("  When copying from Left to Right, you can choose an intermediate\n"
                                    "  path for the right side. The right path is only updated when the\n"
                                    "  synchronization to the intermediate path is successful."));
  cbContinueAfterInterimIncomplete =
      new QCheckBox(QStringLiteral("Continue copying to final destination even if copying to \n"
                                   "intermediate location is incomplete"),
                    this);
  cbContinueAfterInterimIncomplete->setObjectName(QStringLiteral("cbContinueAfterInterimIncomplete"));
  btOK = MakeButton(this, "btOK", QStringLiteral("OK"));
  btOK->setDefault(true);
  btCancel = MakeButton(this, "btCancel", QStringLiteral("Cancel"));
  // OK accepts whatever text is in the field, even none; the path is not checked here.
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Label3);
  Layout->addWidget(edRightPath);
  Layout->addWidget(Label2);
  Layout->addWidget(cbContinueAfterInterimIncomplete);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  Layout->addLayout(Buttons);
}

void TFMorePaths::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  // Only a show by the program moves the focus, so restoring the window leaves the user's place
  // alone.
  if (!Event->spontaneous()) edRightPath->setFocus();
}

// ---- BrowseForFolder ----------------------------------------------------------------------

bool BrowseForFolder(QWidget* Owner, const WideString& InitialFolder, const WideString& Title, WideString& Folder) {
  // The choice is collected apart from Folder, so a chooser that fills it and then reports a
  // cancel changes nothing for the caller.
  QString Chosen;
  bool Confirmed = false;
  if (FolderChooserSeam) {
    Confirmed = FolderChooserSeam(Owner, QStr(InitialFolder), QStr(Title), Chosen);
  } else {
    QFileDialog Dialog(Owner, QStr(Title), QStr(InitialFolder));
    Dialog.setObjectName(QStringLiteral("BrowseForFolderDialog"));
    Dialog.setFileMode(QFileDialog::Directory);
    Dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's own dialog is a normal widget of this program and can be found by its object name.
    Dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // An accepted dialog with no selection counts as a cancel; this also keeps front() off an
    // empty list.
    Confirmed = Dialog.exec() == QDialog::Accepted && !Dialog.selectedFiles().isEmpty();
    if (Confirmed) Chosen = Dialog.selectedFiles().front();
  }
  if (!Confirmed) return false;
  Folder = Wide(Chosen);
  return true;
}
