// The program's e-mail options: the 64-bit word EmailOptions of section Main
// and its decoded parts, held by the main window.
#pragma once

#include <cstdint>

// The parts of the 64-bit word EmailOptions.
struct TEmailOptionFields {
  bool EmailEnabled = false, ScheduledEmail = false, ManualEmail = false, EmailLogfile = false;
  bool EmailEmpty = false, EmailOnlyWhenError = false, EmailWhenFileReplaced = false, EmailConflict = false;
  bool IncludeCopiedFiles = false, NoEmailIfVolumeMissing = false, SchedulerCanPromptForVolumes = false;
  int32_t EmailModeForRetries = 8;  // bits 11-15; 0 becomes 8
  bool NoEmailIfRerunSucceeds = false;
  int32_t DigestInterval = 0;  // bits 17-22; 0: no digest
  double FirstDigestTime = 0;  // fraction of a day
  bool HTMLEmails = true;      // set when bit 34 is clear
  bool ErrorsNotInDigest = false;
  double DailySummaryTime = 0;
  bool DailySummary = false, EmailFilteredItems = false;
};
TEmailOptionFields DecodeEmailOptions(int64_t Value);
// The word for Fields (the inverse of DecodeEmailOptions): each field masked
// to its width (retry mode 5 bits, digest interval 6 bits), each time as the
// day fraction times 1440 rounded half up to the minute, in 11 bits.
int64_t PackEmailOptions(const TEmailOptionFields& Fields);
