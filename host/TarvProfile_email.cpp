// tProfile's e-mail answers: the program's e-mail options and the hand-over
// of a run's notification to the e-mail module.
#include "host/TarvProfile.h"
#include "host/notify/SyncEmail.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"

int64_t tProfile::EmailOptionBits() {
  return HostForm() != nullptr ? HostForm()->EmailOptions : 0;
}

void tProfile::LoadEmailSettings() {
  if (TFSyncEmail* Email = FSyncEmail.load()) Email->LoadEmailSettings();
}

void tProfile::DeliverRunNotification(tProfileRunInfo& Info, tProfileSummaryInfo& Summary, TNxProgressBar* Bar) {
  if (TFSyncEmail* Email = FSyncEmail.load()) Email->SendNotificationEmail(Info, Summary, Bar, this);
}

bool tProfile::DigestHasEntries() {
  TFSyncEmail* Email = FSyncEmail.load();
  return Email != nullptr && !Email->IsDigestEmpty();
}

void tProfile::DescribeEmailNotification(TTextLog& Log) {
  // Bits of the program's e-mail options (EmailOptions of section Main).
  constexpr int64_t kEmailOn = 1, kEmailAfterScheduled = 1 << 1, kEmailAfterManual = 1 << 2;
  const int64_t Options = EmailOptionBits();
  (void)Log.WriteLn("Email Notification Settings:");
  if ((Options & kEmailOn) == 0) {
    (void)Log.WriteLn("Email Notification is OFF.");
  } else {
    if (ScheduledRun)
      (void)Log.WriteLn(std::string("Profile was run scheduled, and email is turned ") +
                        ((Options & kEmailAfterScheduled) != 0 ? "ON" : "OFF") + " for scheduled runs.");
    else
      (void)Log.WriteLn(std::string("Profile was started manually, and email is turned ") +
                        ((Options & kEmailAfterManual) != 0 ? "ON" : "OFF") + " for manual runs.");
    if (ActionStarted)
      (void)Log.WriteLn("Profile has been carried out, so the email should be sent if above settings require it.");
    else if (!RunHadProblems() && !ResultShowsFailure())
      (void)Log.WriteLn("Synchronization has not been carried out and no email should be sent.");
    else
      (void)Log.WriteLn(
          "Synchronization has not been carried out due to errors, the email should be sent if above settings "
          "require it.");
    (void)Log.WriteLn();
    (void)Log.WriteLn("These settings are stored in:");
    if (ThreadSettingsStore != nullptr)
      (void)Log.WriteLn(WideToUtf8(ThreadSettingsStore->FileName()));
    else
      (void)Log.WriteLn("Registry Key:Software\\" + SettingsBaseName());
    (void)Log.WriteLn();
    if (TFSyncEmail* Email = FSyncEmail.load()) Email->DescribeEmailDeliverySettings(Log, nullptr);
  }
  (void)Log.WriteLn("\r\n\r\n" + std::string(66, '-') + "\r\n\r\n");
}
