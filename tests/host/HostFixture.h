// A fresh SQLite settings file per test as the process's and this thread's
// store, a main window base with logging on into a folder of the test, and
// the process-wide run switches put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "host/TarvProfile.h"
#include "tests/support/TestSupport.h"

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Store = std::make_unique<TNxSQLIniFile>(Utf8ToWide(Dir.Sub("Prefs/settings.cfg")));
    MainSettingsStore = Store.get();
    ThreadSettingsStore = Store.get();
    Window.LogFolder = Utf8ToWide(Dir.Sub("logs"));
    Window.ProgramTitle = "Corvelle File Synchronizer";
    Window.VersionText = "9.1";
    Window.BuildNumber = 77;
    ResetHeaderNames();
  }
  void TearDown() override {
    SyncProfileBaseClassShutDown();
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
    DefaultQuestionTimeout = 0;
    SettingsErrorMessagesAllowed = true;
    if (RunLogOpen()) {
      (void)RunLog().Close();
      RunLogOpen() = false;
    }
  }
  // The stored result of Name ("" when none).
  std::string StoredResult(const std::string& Name) {
    return Store->ReadString("Reports", "rep_" + EncodeIniKey(Utf8ToWide(Name)), "");
  }
  bool HasStoredResult(const std::string& Name) {
    return Store->ValueExists("Reports", "rep_" + EncodeIniKey(Utf8ToWide(Name)));
  }

  testsupport::ScopedTempDir Dir;
  std::unique_ptr<TNxSQLIniFile> Store;
  tSyncMainFormBase Window;
};

// Marks the test's thread as the main thread for its lifetime.
class MainThreadFlag {
 public:
  MainThreadFlag() { ThreadLogContext.IsMainThread = true; }
  ~MainThreadFlag() { ThreadLogContext.IsMainThread = false; }
};
