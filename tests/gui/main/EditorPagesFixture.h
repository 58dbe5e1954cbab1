// A main window whose profile editor the tests open on a new profile
// "Docs" (left to right, over Temp's "left" and "right" folders), with the
// stored profile and its run by the program at hand. Messages go to
// Presenter.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/NxUtils_settings.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

class EditorPagesFixture : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    SetUserPresenter(&Presenter);
    std::filesystem::create_directories(Temp.Sub("left/sub"));
    std::filesystem::create_directories(Temp.Sub("right"));
    testsupport::WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
    testsupport::WriteFile(Temp.Sub("left/sub/b.txt"), "beta\n");
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    SetUserPresenter(nullptr);
  }
  // Opens a new profile "Docs" (left to right, Standard Copying) in the
  // editor, lets Fill set it up and presses OK. True when it closed.
  bool NewProfile(TFSyncMain& W, const std::function<void(TFJob&)>& Fill) {
    bool Closed = false;
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* Job = qobject_cast<TFJob*>(Modal);
      ASSERT_NE(Job, nullptr);
      Job->edProfileName->setText(QStringLiteral("Docs"));
      Job->edLeftPath->setText(QString::fromStdString(Temp.Sub("left") + "/"));
      Job->edRightPath->setText(QString::fromStdString(Temp.Sub("right") + "/"));
      if (Job->cbRightToLeft->isChecked()) Job->cbRightToLeft->click();
      if (!Job->cbLeftToRight->isChecked()) Job->cbLeftToRight->click();
      Fill(*Job);
      QTest::mouseClick(Job->btOK, Qt::LeftButton);
      Closed = !Job->isVisible();
      if (Job->isVisible()) QTest::mouseClick(Job->btCancel, Qt::LeftButton);
    });
    W.findChild<QAction*>(QStringLiteral("acNewProfile"), Qt::FindDirectChildrenOnly)->trigger();
    return Closed;
  }
  // The editor on a new profile, for checks without saving.
  void InEditor(TFSyncMain& W, const std::function<void(TFJob&)>& Check) {
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* Job = qobject_cast<TFJob*>(Modal);
      ASSERT_NE(Job, nullptr);
      Check(*Job);
      QTest::mouseClick(Job->btCancel, Qt::LeftButton);
    });
    W.findChild<QAction*>(QStringLiteral("acNewProfile"), Qt::FindDirectChildrenOnly)->trigger();
  }
  std::unique_ptr<tProfile> Stored(const char* Name = "Docs") {
    auto P = std::make_unique<tProfile>(nullptr, Utf8ToWide(Name));
    EXPECT_TRUE(P->ReadFromReg(false)) << Name;
    return P;
  }
  programtest::TRun RunStored(const char* Name = "Docs") {
    FlushSettingsFile(false, false);
    return programtest::RunProgram({"/INI=" + Cfg(), std::string("/RUNX=") + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")},
                                   ChildEnv(), Temp.Path());
  }
  static void Click(QCheckBox* B) { QTest::mouseClick(B, Qt::LeftButton, {}, QPoint(6, B->height() / 2)); }
  RecordingPresenter Presenter{true};
};

