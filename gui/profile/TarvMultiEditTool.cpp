// The mass-edit dialog: its pages, the three-state boxes and the two
// credential boxes.
#include "gui/profile/TarvMultiEditTool.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include "gui/settings/SyncSafetyConfirmations.h"

// Builds the dialog that gathers settings for several profiles, and runs the prompts for new
// credentials. The constructor creates the pages first and then fills them, since the helpers that
// add boxes write into each page's layout. Ticking a credential box goes through its click handler
// to ChangeCredentials, which asks by way of AskCredentials and then settles both the stored
// strings and the tick. OK only closes the dialog: the results stay in the public boxes and
// strings.
TFMultiEditTool::TFMultiEditTool(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FMultiEditTool"));
  setWindowTitle(QStringLiteral("Multi Edit Tool"));
  AskCredentials = [this](WideString& User, WideString& Password, const WideString& Caption) {
    return AskUserCredentials(User, Password, Caption, nullptr, false, false, this);
  };
  auto* Layout = new QVBoxLayout(this);
  Label1 = new TELLabel(QStringLiteral("Changes for all checked profiles:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Layout->addWidget(Label1);
  ElPageControl1 = new QTabWidget(this);
  ElPageControl1->setObjectName(QStringLiteral("ElPageControl1"));
  Layout->addWidget(ElPageControl1, 1);
  // Fills the member passed by reference and gives the page a vertical layout, which the helpers
  // below reach through layout(). The order of the calls is the order of the tabs.
  auto Page = [this](QWidget*& W, const char* Name, const char* Caption) {
    W = new QWidget(ElPageControl1);
    W->setObjectName(QString::fromLatin1(Name));
    new QVBoxLayout(W);
    ElPageControl1->addTab(W, QString::fromLatin1(Caption));
  };
  Page(ElTabSheet4, "ElTabSheet4", "Credentials");
  Page(ElTabSheet1, "ElTabSheet1", "Moved Files");
  Page(ElTabSheet2, "ElTabSheet2", "Safety");
  Page(tsComparison, "tsComparison", "Comparison");
  Page(ElTabSheet3, "ElTabSheet3", "More");
  // Starts the box grey. As a three-state box it can be clicked back to grey after a change of
  // mind.
  auto Tri = [](QWidget* P, QCheckBox*& B, const char* Name, const char* Caption) {
    B = new QCheckBox(QString::fromLatin1(Caption), P);
    B->setObjectName(QString::fromLatin1(Name));
    B->setTristate(true);
    B->setCheckState(Qt::PartiallyChecked);
    P->layout()->addWidget(B);
  };
  // The radio buttons share one parent, so Qt makes them exclude each other. None starts checked,
  // so all three may still be off when the dialog is accepted.
  auto Radio = [](QWidget* P, QRadioButton*& B, const char* Name, const char* Caption) {
    B = new QRadioButton(QString::fromLatin1(Caption), P);
    B->setObjectName(QString::fromLatin1(Name));
    P->layout()->addWidget(B);
  };
  Tri(ElTabSheet1, cbDetectMoved, "cbDetectMoved", "Detect Moved And Renamed Files");
  Radio(ElTabSheet1, cbAdjustOnLeft, "cbAdjustOnLeft", "Adjust On Left Side");
  Radio(ElTabSheet1, cbAdjustOnRight, "cbAdjustOnRight", "Adjust On Right Side");
  Radio(ElTabSheet1, rbAdjustAuto, "rbAdjustAuto", "Adjust Automatically");
  Tri(ElTabSheet2, cbUnattendedSpecialWarnings, "cbUnattendedSpecialWarnings",
      "Special Safety Checks In Unattended Mode");
  Tri(ElTabSheet2, cbAttendedUseSafetyWarnings, "cbAttendedUseSafetyWarnings", "Warnings Before Deleting");
  Tri(tsComparison, cbBinaryComparison, "cbBinaryComparison", "Always Compare File Contents");
  Tri(tsComparison, cbFolderTimestamps, "cbFolderTimestamps", "Adjust Folder Timestamps");
  // A plain two-state box that starts unticked, for actions rather than settings.
  auto Box = [](QWidget* P, QCheckBox*& B, const char* Name, const char* Caption) {
    B = new QCheckBox(QString::fromLatin1(Caption), P);
    B->setObjectName(QString::fromLatin1(Name));
    P->layout()->addWidget(B);
  };
  Box(ElTabSheet4, cbChangeCredLeft, "cbChangeCredLeft", "Change Left User Credentials...");
  Box(ElTabSheet4, cbChangeCredRight, "cbChangeCredRight", "Change Right User Credentials...");
  Box(ElTabSheet4, cbMatchUsername, "cbMatchUsername", "Only Where the User Name Matches");
  Label2 = new TELLabel(QStringLiteral("A box left grey leaves the setting as it is."), ElTabSheet3);
  Label2->setObjectName(QStringLiteral("Label2"));
  ElTabSheet3->layout()->addWidget(Label2);
  // Added after the boxes, so that the stretch takes the spare height below them. The cast holds
  // because Page gave each of these pages a QVBoxLayout.
  for (QWidget* P : {ElTabSheet1, ElTabSheet2, ElTabSheet3, ElTabSheet4, tsComparison})
    static_cast<QVBoxLayout*>(P->layout())->addStretch(1);
  // Uses clicked, not toggled: ChangeCredentials calls setChecked on the same box, and that must
  // not open the prompt again.
  connect(cbChangeCredLeft, &QCheckBox::clicked, this, [this] { cbChangeCredLeftClick(); });
  connect(cbChangeCredRight, &QCheckBox::clicked, this, [this] { cbChangeCredRightClick(); });
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  btOK = new TNxButton(QStringLiteral("OK"), this);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setDefault(true);
  btCancel = new TNxButton(QStringLiteral("Cancel"), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  Layout->addLayout(Buttons);
}

void TFMultiEditTool::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  // A spontaneous show comes from the window system, such as restoring a minimized window, and
  // must not throw the user back to the first page.
  if (!Event->spontaneous()) FormShow();
}

void TFMultiEditTool::FormShow() {
  cbMatchUsername->setEnabled(cbChangeCredLeft->isChecked() || cbChangeCredRight->isChecked());
  ElPageControl1->setCurrentWidget(ElTabSheet4);
}

void TFMultiEditTool::ChangeCredentials(QCheckBox* Box, WideString& User, WideString& Password,
                                        const WideString& Caption) {
  if (Box->isChecked()) {
    // The prompt works on copies, so a cancelled prompt leaves the pair entered earlier untouched,
    // and the next tick offers it again.
    WideString U = User, P = Password;
    const bool Confirmed = AskCredentials(U, P, Caption);
    if (Confirmed) {
      User = U;
      Password = P;
    }
    // The tick survives only a confirmed prompt with something in it. User "ftpuser" with no
    // password keeps it; two empty fields clear it, although the stored pair has been emptied by
    // then; cancelling clears it and keeps the stored pair. A filled string therefore does not
    // mean that the box is ticked.
    Box->setChecked(Confirmed && !(U.empty() && P.empty()));
  }
  // Runs after unticking too, so the user name filter is available only while at least one side is
  // to be changed.
  cbMatchUsername->setEnabled(cbChangeCredLeft->isChecked() || cbChangeCredRight->isChecked());
}

void TFMultiEditTool::cbChangeCredLeftClick() {
  ChangeCredentials(cbChangeCredLeft, LeftUser, LeftPassword, u"   Change Left User Credentials:");
}

void TFMultiEditTool::cbChangeCredRightClick() {
  ChangeCredentials(cbChangeCredRight, RightUser, RightPassword, u"   Change Right User Credentials:");
}
