// The decoding and encoding of the e-mail option word.
#include "host/notify/EmailOptions.h"

#include <cmath>

// Converts between the 64-bit option word and its separate fields. Decoding shifts single flags
// down and reads the wider fields by dividing by a power of two and masking. Packing puts each
// field back at the same bit position, so a change of layout has to be made in both functions.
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
  // A stored 0 reads as 8, so a mode packed as 0 comes back as 8.
  if (F.EmailModeForRetries == 0) F.EmailModeForRetries = 8;
  F.NoEmailIfRerunSucceeds = Bit(16);
  F.DigestInterval = static_cast<int32_t>((V / 131072) & 63);
  // Dividing by 2^23 drops bits 0 to 22 and leaves minutes of the day: 480 gives 480 / 1440, a
  // third of a day, 08:00.
  F.FirstDigestTime = static_cast<double>((V / 8388608) & 2047) / 1440.0;
  // Stored inverted, so a word of 0 means HTML is on.
  F.HTMLEmails = !Bit(34);
  F.ErrorsNotInDigest = Bit(35);
  F.DailySummaryTime = static_cast<double>((V / (int64_t{1} << 36)) & 2047) / 1440.0;
  F.DailySummary = Bit(47);
  F.EmailFilteredItems = Bit(48);
  return F;
}

int64_t PackEmailOptions(const TEmailOptionFields& F) {
  auto Bit = [](bool On, int N) { return On ? (int64_t{1} << N) : int64_t{0}; };
  // Minutes of the day, rounded half up (23:59:40 is 1440), in 11 bits.
  auto Minutes = [](double DayFraction) { return static_cast<int64_t>(DayFraction * 1440.0 + 0.5) & 2047; };
  // Each field is masked to its width, so that no value spills into the
  // fields above it.
  const int64_t Retries = F.EmailModeForRetries & 31;
  // A value too large for its field wraps: 70 becomes 6, and 64 becomes 0, which means no digest.
  const int64_t Digest = F.DigestInterval & 63;
  return Bit(F.EmailEnabled, 0) | Bit(F.ScheduledEmail, 1) | Bit(F.ManualEmail, 2) | Bit(F.EmailLogfile, 3) |
         Bit(F.EmailEmpty, 4) | Bit(F.EmailOnlyWhenError, 5) | Bit(F.EmailWhenFileReplaced, 6) |
         Bit(F.EmailConflict, 7) | Bit(F.IncludeCopiedFiles, 8) | Bit(F.NoEmailIfVolumeMissing, 9) |
         Bit(F.SchedulerCanPromptForVolumes, 10) | (Retries << 11) | Bit(F.NoEmailIfRerunSucceeds, 16) |
         (Digest << 17) | (Minutes(F.FirstDigestTime) << 23) | Bit(!F.HTMLEmails, 34) | Bit(F.ErrorsNotInDigest, 35) |
         (Minutes(F.DailySummaryTime) << 36) | Bit(F.DailySummary, 47) | Bit(F.EmailFilteredItems, 48);
}
