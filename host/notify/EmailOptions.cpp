// The decoding of the e-mail option word.
#include "host/notify/EmailOptions.h"

TEmailOptionFields DecodeEmailOptions(int64_t V) {
  auto Bit = [V](int N) { return ((V >> N) & 1) != 0; };
  TEmailOptionFields F;
  F.EmailEnabled = Bit(0);
  F.ScheduledEmail = Bit(1);
  F.ManualEmail = Bit(2);
  F.EmailLogfile = Bit(3);
  F.EmailEmpty = Bit(4);
  F.EmailOnlyWhenError = Bit(5);
  F.EmailWhenFileReplaced = Bit(6);
  F.EmailConflict = Bit(7);
  F.IncludeCopiedFiles = Bit(8);
  F.NoEmailIfVolumeMissing = Bit(9);
  F.SchedulerCanPromptForVolumes = Bit(10);
  F.EmailModeForRetries = static_cast<int32_t>((V / 2048) & 31);
  if (F.EmailModeForRetries == 0) F.EmailModeForRetries = 8;
  F.NoEmailIfRerunSucceeds = Bit(16);
  F.DigestInterval = static_cast<int32_t>((V / 131072) & 63);
  F.FirstDigestTime = static_cast<double>((V / 8388608) & 2047) / 1440.0;
  F.HTMLEmails = !Bit(34);
  F.ErrorsNotInDigest = Bit(35);
  F.DailySummaryTime = static_cast<double>((V / (int64_t{1} << 36)) & 2047) / 1440.0;
  F.DailySummary = Bit(47);
  F.EmailFilteredItems = Bit(48);
  return F;
}
