// The fixture of the editor tests: a main window with a left folder holding
// a.txt and an empty right folder, the editor opened from it (a new profile
// or a stored one) with OK pressed after the test's steps, the mode
// dialogs reached through Configure..., and the program run on the stored
// profile with "/RUNX= /S".
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"

class EditorFixture : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    SetUserPresenter(&Presenter);
    std::filesystem::create_directories(Temp.Sub("left"));
    std::filesystem::create_directories(Temp.Sub("right"));
    testsupport::WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    SetUserPresenter(nullptr);
  }
  programtest::TRun Run(const char* Name) {
    FlushSettingsFile(false, false);
    return programtest::RunProgram({"/INI=" + Cfg(), std::string("/RUNX=") + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")},
                                   ChildEnv(), Temp.Path());
  }
  // Opens the editor (a new profile, or Name), lets Fill work in it and
  // presses OK; true when it closed.
  bool Edit(TFSyncMain& W, const char* Name, const std::function<void(TFJob&)>& Fill) {
    bool Closed = false;
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* Job = qobject_cast<TFJob*>(Modal);
      ASSERT_NE(Job, nullptr);
      Fill(*Job);
      QTest::mouseClick(Job->btOK, Qt::LeftButton);
      Closed = !Job->isVisible();
      if (Job->isVisible()) QTest::mouseClick(Job->btCancel, Qt::LeftButton);
    });
    if (Name == nullptr) {
      W.findChild<QAction*>(QStringLiteral("acNewProfile"), Qt::FindDirectChildrenOnly)->trigger();
    } else {
      W.UpdateProfileList(WideString(), false, true, NowLocal(), false, nullptr, true);
      EXPECT_TRUE(W.EditProfile(Utf8ToWide(Name)));
    }
    return Closed;
  }
  void Basic(TFJob& Job, bool Both) {
    QTest::keyClicks(Job.edProfileName, QStringLiteral("Docs"));
    QTest::keyClicks(Job.edLeftPath, QString::fromStdString(Temp.Sub("left") + "/"));
    QTest::keyClicks(Job.edRightPath, QString::fromStdString(Temp.Sub("right") + "/"));
    if (Job.cbRightToLeft->isChecked() != Both) Job.cbRightToLeft->click();
    if (!Job.cbLeftToRight->isChecked()) Job.cbLeftToRight->click();
  }
  // Configure... with Act run in the mode dialog, which it must close.
  template <class Dialog>
  void Configure(TFJob& Job, const std::function<void(Dialog&)>& Act) {
    bool Seen = false;
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* D = qobject_cast<Dialog*>(Modal);
      ASSERT_NE(D, nullptr) << Modal->metaObject()->className();
      Seen = true;
      Act(*D);
      if (D->isVisible()) D->reject();
    });
    Job.btConfigure->click();
    EXPECT_TRUE(Seen);
  }
  // Deletions allowed in unattended mode, whatever their share.
  static void AllowDeletions(TFJob& Job) {
    if (!Job.Box("cbUA_DeleteFiles")->isChecked()) Job.Box("cbUA_DeleteFiles")->click();
    Job.Edit("edMaxDelete")->setText(QStringLiteral("100"));
  }
  std::string Logs() const { return programtest::TextsOfFiles(Temp.Sub("logs"), ".log"); }
  bool InTrash(const char* Name) const { return std::filesystem::exists(Temp.Sub("home/.local/share/Trash/files/") + Name); }
  RecordingPresenter Presenter{true};
};
