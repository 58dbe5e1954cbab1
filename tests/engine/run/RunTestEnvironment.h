// What a run test needs around its run object: a fresh SQLite settings file
// as the process's and this thread's store, this thread's main loop for
// questions, and a scripted presenter; all put back when it ends.
#pragma once

#include <memory>
#include <string>

#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "platform/MainThread.h"
#include "tests/foundation/RecordingPresenter.h"

class RunTestEnvironment {
 public:
  explicit RunTestEnvironment(const std::string& SettingsFile)
      : Store(std::make_unique<TNxSQLIniFile>(Utf8ToWide(SettingsFile))) {
    MainSettingsStore = Store.get();
    ThreadSettingsStore = Store.get();
    SetMainThread(&Loop);
    SetUserPresenter(&Presenter);
  }
  ~RunTestEnvironment() {
    SetUserPresenter(nullptr);
    SetMainThread(nullptr);
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  RunTestEnvironment(const RunTestEnvironment&) = delete;
  RunTestEnvironment& operator=(const RunTestEnvironment&) = delete;

  // The stored result report of the profile Name ("" when none).
  std::string StoredResult(const std::string& Name) {
    return Store->ReadString("Reports", "rep_" + EncodeIniKey(Utf8ToWide(Name)), "");
  }

  std::unique_ptr<TNxSQLIniFile> Store;
  PlainMainLoop Loop;
  ScriptedPresenter Presenter;
};
