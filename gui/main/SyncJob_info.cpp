// TFJob: "Show statistics now" (Comparison page) and "Show Profile
// Details..." (Information page): the main window builds a profile from the
// editor and verifies it or shows its configuration summary.
#include <stdexcept>

#include "foundation/NxUtils_exceptions.h"
#include "gui/Progress.h"
#include "gui/QtMainThread.h"
#include "gui/main/SyncJob.h"

void TFJob::RunEditedFor(bool VerifyOnly, bool SummaryOnly) {
  try {
    if (RunEdited) RunEdited(VerifyOnly, SummaryOnly);
  } catch (const std::exception& E) {
    ShowExceptionMessage(E);
  }
  // Whatever happened, no progress window stays behind.
  if (TFProgressForm* F = ThreadProgressForm()) EndProgress(F, true);
}

void TFJob::ConnectInfoHandlers() {
  connect(qobject_cast<QPushButton*>(Control("btVerifyNow")), &QPushButton::clicked, this, [this] {
    RunGuarded([this] { RunEditedFor(true, false); }, "btVerifyNowClick");
  });
  connect(qobject_cast<QPushButton*>(Control("btShowSummary")), &QPushButton::clicked, this, [this] {
    RunGuarded([this] { RunEditedFor(false, true); }, "btShowSummaryClick");
  });
}
