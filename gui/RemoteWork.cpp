// Remote work away from the windows under the progress form's Cancel, and the
// recovery after a cancelled listing. Relies on the socket layer's thread
// cancel scope and on the main-thread interface of the Qt loop.
#include "gui/RemoteWork.h"

#include <QEventLoop>
#include <QTimer>

#include <thread>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxUtils_settings.h"
#include "gui/Progress.h"
#include "gui/QtMainThread.h"
#include "platform/MainThread.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/net/blcksock.h"

bool RunAway(const std::function<void()>& Work, TFProgressForm* Progress, std::atomic<int32_t>* Cancel,
             std::string& Failure) {
  QEventLoop Loop;
  std::atomic<bool> Done{false};
  TNxCustomINIFile* const Store = ThreadSettingsStore;
  std::thread Worker([&] {
    ThreadSettingsStore = Store;
    TSocketCancelScope Scope(Cancel);
    try {
      Work();
    } catch (const std::exception& E) {
      Failure = E.what();
    } catch (...) {
      Failure = "The operation failed";
    }
    Done.store(true);
  });
  QTimer Watch;
  QObject::connect(&Watch, &QTimer::timeout, &Loop, [&] {
    if (Cancel && Progress && Progress->Cancelled.load()) Cancel->store(1);
    MainThread().ProcessEvents();
    if (Done.load()) Loop.quit();
  });
  Watch.start(50);
  Loop.exec();
  Worker.join();
  Watch.stop();
  return !Cancel || Cancel->load() == 0;
}

namespace {

tNxFTPFolderTraverse* RemoteOf(tNxFolderTraverse& T) {
  return dynamic_cast<tNxFTPFolderTraverse*>(tSyncProfilePrep::GetFTPTraverser(&T));
}

}  // namespace

std::atomic<int32_t>* TraverserCancelFlag(tNxFolderTraverse& T) {
  tNxFTPFolderTraverse* Remote = RemoteOf(T);
  return Remote && Remote->Profile ? Remote->Profile->GetCancelFlagPtr() : nullptr;
}

void RecoverAfterCancelledListing(tNxFolderTraverse& T, TFProgressForm* Progress) {
  std::atomic<int32_t>* Cancel = TraverserCancelFlag(T);
  const auto Clear = [&] {
    if (Progress) Progress->Cancelled = false;
    if (Cancel) Cancel->store(0);
  };
  Clear();
  tNxFTPFolderTraverse* Remote = RemoteOf(T);
  if (!Remote || !Remote->BackEnd) return;
  TdmSyncFTP_Base& BackEnd = *Remote->BackEnd;
  std::string Failure;
  // The connection is dropped first: one that still looks alive may have
  // the cancelled command's reply pending.
  (void)RunAway(
      [&] {
        BackEnd.SetTimeout(20000);
        Remote->Disconnect();
        BackEnd.FTPRecover();
      },
      Progress, Cancel, Failure);
  Clear();
}
