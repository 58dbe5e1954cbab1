// Per-file questions (the five remembered decisions and the choice dialog),
// the decryption pass phrase prompt and the announcement of a transfer.
#include <string>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/prepare/QuestionGate.h"
#include "engine/profile/QuestionFileText.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"

namespace {

// Indexed by question kind. The same numbers index QuestionDecided and QuestionAllowed, so the
// order must not change.
const char* const kKindTexts[5] = {"read-only", "larger", "newer", "to be deleted",
                                   "a read-only folder to be deleted."};

}  // namespace

// QuestionDecided says that a kind needs no dialog, QuestionAllowed what the answer then is.
// HowToHandleProblem reads both and may change them when the user answers for all files.
void tSyncProfileRun::SetQuestionDefaults() {
  // A run in which nobody may be asked takes the unattended answers.
  if (Unattended || !AnybodyMayBeAsked(this)) {
    QuestionDecided.fill(true);
    QuestionAllowed[0] = UnattendedOverwriteReadOnly;
    QuestionAllowed[1] = UnattendedOverwriteLarger;
    QuestionAllowed[2] = UnattendedOverwriteNewer;
    // Any one of the three is enough: with UnattendedDeleteFiles off, moving deleted files into a
    // folder still allows the deletion.
    QuestionAllowed[3] = UnattendedDeleteFiles || MoveDeletedFilesIntoFolder || UsesMonitorChanges;
    // Kind 4 keeps what an earlier answer on this profile object allowed.
    return;
  }
  QuestionDecided.fill(false);
  // Filled with true so that a kind whose warning is switched off counts as decided and allowed
  // and goes ahead without a dialog. Kind 4 has no such setting and starts undecided.
  QuestionAllowed.fill(true);
  QuestionDecided[0] = !WarnReadOnly;
  QuestionDecided[1] = !WarnLarger;
  QuestionDecided[2] = !WarnNewer;
  QuestionDecided[3] = !WarnDeletions;
}

int32_t tSyncProfileRun::ChooseInfo(const WideString& Question, const std::vector<WideString>& Choices,
                                    const WideString& SourceText, const WideString& DestText, int32_t Default) {
  const WideString Message = Question + u"\n\n" + QuestionFileLine(SourceText) + u"\n" + QuestionFileLine(DestText);
  return AskChoiceList(Message, Choices, true, Default);
}

// Returns 0 to go ahead, 218 when declined and 217 when the run is to stop; HandleActionResult
// takes these same codes. A remembered decision answers at once, otherwise the user is asked.
int32_t tSyncProfileRun::HowToHandleProblem(uint8_t Kind, const WideString& SourcePath, const WideString& DestPath,
                                            bool IsDestination, int64_t SourceSize, int64_t DestSize,
                                            int64_t SourceTime, int64_t DestTime) {
  // Stored before any return, because HandleActionResult words its message for a 218 by this kind.
  LastQuestionKind = Kind;
  // Nothing the log gathered waits in memory while a question waits.
  if (RunLogOpen()) (void)RunLog().FlushBlock();
  if (Kind >= QuestionDecided.size()) return 218;
  SetCheckPoint(std::string("HTHP") + static_cast<char>('A' + Kind));
  int32_t Result = 218;
  if (QuestionDecided[Kind]) {
    Result = QuestionAllowed[Kind] ? 0 : 218;
    // Logged only where nobody could be asked; an "all files" answer the user gave earlier is
    // applied without a log line.
    if (!AnybodyMayBeAsked(this))
      LogUnaskedQuestion(this, std::string(IsDestination ? "Destination File is " : "A file is ") + kKindTexts[Kind] +
                             " " + WideToUtf8(DisplayPath(IsDestination ? DestPath : SourcePath)),
                         Result == 0 ? (Kind == 3 ? "Delete" : "Overwrite")
                                     : (Kind == 3 ? "Do not delete" : "Do not overwrite"));
  } else {
    // Only the main thread asks; copier threads hand their questions over.
    if (!MainThread().IsMainThread() || NoDialogs) return 218;
    SetCheckPoint("HTHP1");
    const std::string KindText = kKindTexts[Kind];
    const WideString Question =
        Utf8ToWide(std::string(IsDestination ? "Destination File is " : "A file is ") + KindText + ".");
    std::vector<WideString> Choices;
    if (Kind == 3)
      Choices = {u"Do not delete this file", u"Delete this file", u"Do not delete any files",
                 u"Delete all files flagged for deletion"};
    else
      Choices = {u"Do not overwrite this file", u"Overwrite this file",
                 Utf8ToWide("Do not overwrite any " + KindText + " files"),
                 Utf8ToWide("Overwrite all " + KindText + " files")};
    SetCheckPoint("HTHP2");
    SetCheckPoint("HTHP3");
    const int32_t Answer =
        ChooseInfo(Question, Choices, QuestionFileText(SourcePath, ExpandedLeftBase, ExpandedRightBase, SourceSize, SourceTime),
                   QuestionFileText(DestPath, ExpandedLeftBase, ExpandedRightBase, DestSize, DestTime), 1);
    // Answers count from 1 in the order of Choices, and the preselected 1 declines. Answers 1 and
    // 2 hold for this file only.
    switch (Answer) {
      case 1:
        Result = 218;
        break;
      case 2:
        Result = 0;
        break;
      case 3:
        // Remembers the refusal, so further files of this kind get 218 without a dialog.
        QuestionDecided[Kind] = true;
        QuestionAllowed[Kind] = false;
        Result = 218;
        break;
      case 4:
      case 5:
        QuestionDecided[Kind] = true;
        QuestionAllowed[Kind] = true;
        // Answer 5 goes beyond the four listed texts: it allows all files as 4 does and also turns
        // the warning off, so that SetQuestionDefaults later starts with this kind allowed.
        if (Answer == 5) {
          if (Kind == 0) WarnReadOnly = false;
          if (Kind == 1) WarnLarger = false;
          if (Kind == 2) WarnNewer = false;
          if (Kind == 3) WarnDeletions = false;
        }
        Result = 0;
        break;
      default:
        // Any other answer cancels the whole run, not just this file.
        CancelRequest = -1;
        Result = 217;
        break;
    }
    SetCheckPoint("HTHP4");
    SetCheckPoint("HTHP5");
  }
  SetCheckPoint("HTHPR:" + std::to_string(Result));
  return Result;
}

// False means that no phrase is available, whether nobody could be asked or the input was empty.
bool tSyncProfileRun::AskPassPhrase() {
  if (!AnybodyMayBeAsked(this)) {
    LogUnaskedQuestion(this, "Please enter the pass phrase for decrypting", "none given");
    return false;
  }
  // Held in memory for this run only: never written into the profile, a
  // log or a report.
  RunPassPhrase = Utf8ToWide(UserInput("Please enter the pass phrase for decrypting", 64, true));
  return !RunPassPhrase.empty();
}

void tSyncProfileRun::InitProgressForFile(bool Flag, bool Show, int64_t Size, void* FileObject,
                                          int32_t ResumePoint) {
  if (MainThread().IsMainThread() && !(Copier && Copier->ZipRelated))
    NotifyInitProgressForFile(Flag, Show, Size, FileObject, ResumePoint);
  // Counted on every thread, also when the display call above is left out. The addition is atomic,
  // and relaxed order is enough for a plain sum.
  BytesBegun.fetch_add(Size, std::memory_order_relaxed);
}
