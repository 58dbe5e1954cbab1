// tProfile's e-mail answers: the program's e-mail options and the hand-over
// of a run's notification to the e-mail module.
#include "host/TarvProfile.h"
#include "host/notify/SyncEmail.h"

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
  TFSyncEmail* Email = FSyncEmail.load();
  if (Email == nullptr || (EmailOptionBits() & 1) == 0 || NoEmail) return;
  Email->DescribeEmailDeliverySettings(Log, nullptr);
}
