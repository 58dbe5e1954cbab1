// Sample forms built from the GUI base's controls and the standard dialogs are
// laid out and drawn; with --save-grabs=FOLDER their pictures are saved there.
#include <gtest/gtest.h>

#include <QDir>
#include <QGridLayout>
#include <QVBoxLayout>

#include <memory>

#include "gui/Choice.h"
#include "gui/CopyingStatus.h"
#include "gui/Decision.h"
#include "gui/ElControls.h"
#include "gui/GetInput.h"
#include "gui/HLLabel.h"
#include "gui/NxForm.h"
#include "gui/NxLabel.h"
#include "gui/NxLabeledEdit.h"
#include "gui/NxMacControls.h"
#include "gui/PowerStringGrid.h"
#include "gui/ShowStuff.h"
#include "gui/SyncConflictPrompt.h"
#include "gui/SyncNotificationDialog.h"
#include "gui/TarvListProgress.h"
#include "tests/gui/GuiTestSupport.h"

// Builds forms in memory, shows them, gives the event loop a short turn and grabs each into a
// pixmap to prove that painting works. The first test assembles one dialog from many kinds of
// controls and scans its pixels; the second walks a list of ready dialogs and asks only for a
// picture that is not null. Position saving is switched off before a form is shown, and the grabs
// are written as PNG files when SaveGrabsFolder is set.
TEST(SampleForms, ControlsDrawOnAForm) {
  TNxDialog Form;
  Form.setObjectName(QStringLiteral("FSample"));
  Form.NxForm()->AutoSavePosition = false;
  Form.setWindowTitle(QStringLiteral("Sample"));
  auto* Layout = new QVBoxLayout(&Form);
  auto* Box = new TElGroupBox(&Form);
  Box->SetCaption(u"Schedule");
  Box->SetShowCheckBox(true);
  auto* BoxLayout = new QGridLayout(Box);
  auto* Date = new TDateTimePicker(Box);
  Date->SetDate(45360);
  auto* Time = new TDateTimePicker(Box);
  Time->SetKind(dtkTime);
  Time->SetShowCheckBox(true);
  BoxLayout->addWidget(new TELLabel(QStringLiteral("Start:"), Box), 0, 0);
  BoxLayout->addWidget(Date, 0, 1);
  BoxLayout->addWidget(Time, 1, 1);
  Layout->addWidget(Box);
  auto* Memo = new TElMemo(&Form);
  Memo->SetText(u"First line\nZweite Zeile \u00E4\u00F6\u00FC");
  Layout->addWidget(Memo);
  auto* Grid = new TPowerStringGrid(&Form);
  Grid->SetCells(0, 0, QStringLiteral("Profile"));
  Grid->SetRowColor(0, Qt::darkGreen);
  Layout->addWidget(Grid);
  auto* Link = new THotLinkLabel(&Form);
  Link->setText(QStringLiteral("<u>Open in the file manager</u>"));
  Layout->addWidget(Link);
  auto* Status = new TNxLabel(&Form);
  Status->setMinimumHeight(30);
  Layout->addWidget(Status);
  auto* Buttons = new QHBoxLayout;
  auto* Check = new TELCheckBox(QStringLiteral("Verify copies"), &Form);
  Check->setChecked(true);
  Buttons->addWidget(Check);
  Buttons->addWidget(new TNxButton(QStringLiteral("OK"), &Form));
  Layout->addLayout(Buttons);
  Form.resize(420, 480);
  Form.show();
  // Set only after show() and resize(), so the label gets this long path while it already has its
  // place in the layout.
  Status->SetCaption(u"/Volumes/Backup Disk/Daily/2024-03-09/report.txt");
  // The condition never holds, so this waits out the whole limit and lets pending layout and paint
  // events run before the grab. The result is ignored because it cannot be true.
  guitest::WaitFor([] { return false; }, 30);

  const QPixmap Picture = Form.grab();
  ASSERT_FALSE(Picture.isNull());
  // A grab holds device pixels, Form.size() logical ones: at a ratio of 2 the picture is 840 by
  // 960 and the division gives back 420 by 480.
  EXPECT_EQ(Picture.size() / Picture.devicePixelRatio(), Form.size());
  // Something other than the background was drawn.
  const QImage Image = Picture.toImage();
  // Pixel (1, 1) stands for the background, as it lies in the margin the layout keeps around its
  // controls.
  const QRgb Background = Image.pixel(1, 1);
  bool Drawn = false;
  // Looking at every third row and column reads about a ninth of the pixels, and both loops stop
  // at the first one that differs.
  for (int Y = 0; Y < Image.height() && !Drawn; Y += 3)
    for (int X = 0; X < Image.width() && !Drawn; X += 3) Drawn = Image.pixel(X, Y) != Background;
  EXPECT_TRUE(Drawn);
  if (!guitest::SaveGrabsFolder.empty()) {
    QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
    EXPECT_TRUE(Picture.save(QString::fromStdString(guitest::SaveGrabsFolder) + QStringLiteral("/FSample.png")));
  }
}

// The standard dialogs draw; with --save-grabs=FOLDER each is saved there.
TEST(SampleForms, StandardDialogsDraw) {
  // Owns the dialogs: they get no parent here, so the vector deletes them at the end of the test.
  std::vector<std::unique_ptr<QWidget>> Forms;
  Forms.emplace_back(new TFProgressForm);
  Forms.emplace_back(new TFListProgress);
  Forms.emplace_back(new TFDecision);
  Forms.emplace_back(new TfGetInput);
  Forms.emplace_back(new TFChoice);
  Forms.emplace_back(CreateShowStuffForm("Summary", true, true));
  Forms.emplace_back(new TFNotificationDlg);
  Forms.emplace_back(new TFConflictPrompt);
  // Held by its own type while it is filled, then handed to the vector, which owns it from there
  // on.
  auto* Status = new TFCopyingStatus;
  Status->SetText(TStatusControl::lbCopying, u"Copying docs/report.txt");
  // The grid is set up before its cells are written; the indexes used below, 0 to 3, fit the 4 by
  // 4 asked for.
  Status->SetupCopierGrid(4, 4);
  Status->SetCopierGridCell(0, 1, u"report.txt");
  Status->SetCopierGridCell(0, 2, u"Copying");
  Status->SetCopierGridCell(0, 3, u"42%");
  Forms.emplace_back(Status);
  auto* Result = new TFCopyingResult;
  Result->SetLabel("lbAddedR", u"6 (18.0kB)");
  Forms.emplace_back(Result);
  for (const std::unique_ptr<QWidget>& Form : Forms) {
    // All ten forms share the checks below, so the trace names the one that failed.
    SCOPED_TRACE(Form->objectName().toStdString());
    // FindNxForm() may give null for a widget, which then has nothing to switch off.
    if (tNxForm* Nx = FindNxForm(Form.get())) Nx->AutoSavePosition = false;
    Form->show();
    guitest::WaitFor([] { return false; }, 20);
    const QPixmap Picture = Form->grab();
    EXPECT_FALSE(Picture.isNull());
    if (!guitest::SaveGrabsFolder.empty()) {
      QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
      // The object name becomes the file name, so two forms of the same name would overwrite each
      // other's picture.
      EXPECT_TRUE(Picture.save(QString::fromStdString(guitest::SaveGrabsFolder) + "/" + Form->objectName() + ".png"));
    }
    Form->hide();
  }
}
