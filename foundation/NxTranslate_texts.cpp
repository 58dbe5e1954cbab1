// The translated texts of the shared code with their English defaults, the
// program identity texts that branding replaces, and the problem-word test.
#include <algorithm>
#include <array>
#include <mutex>

#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"

namespace {

std::string Narrow(const WideString& S) { return WideToUtf8(S); }

constexpr const char* UpdateCheckPath = "/tarvver6mac.txt";

std::mutex gIdentityMutex;  // guards the identity texts below
std::string gLongProductName = "Corvelle File Synchronizer";
std::string gShortProductName = "CorvelleSynchronizer";
std::string gSchedulerProgramName = "Corvelle Vespertask";
std::string gBrandedUpdateCheckURL;
std::string gPreviewWindowTitle = "Synchronization Preview";

std::string Get(const std::string& Value) {
  std::lock_guard<std::mutex> Lock(gIdentityMutex);
  return Value;
}

void Set(std::string& Target, const std::string& Value) {
  std::lock_guard<std::mutex> Lock(gIdentityMutex);
  Target = Value;
}

}  // namespace

#define NX_WIDE_TEXT(Key, Default) \
  WideString Key() { return GetLocalizedText(#Key, Default); }
#define NX_UTF8_TEXT(Key, Default) \
  std::string Key() { return Narrow(GetLocalizedText(#Key, Default)); }

NX_WIDE_TEXT(txtOK, "OK")
NX_WIDE_TEXT(txtCancel, "Cancel")
NX_WIDE_TEXT(txtClose, "Close")
NX_WIDE_TEXT(txtSkip, "Skip")
NX_WIDE_TEXT(qRetry, "Retry")
NX_WIDE_TEXT(txtPause, "Pause")
NX_WIDE_TEXT(txtContinue, "Continue")
NX_WIDE_TEXT(txtButtonYes, "&Yes")
NX_WIDE_TEXT(txtButtonNo, "&No")
NX_WIDE_TEXT(txtButtonCancel, "&Cancel")
NX_WIDE_TEXT(txtYes, "Yes")
NX_WIDE_TEXT(txtNo, "No")
NX_WIDE_TEXT(txtError, "Error")
NX_WIDE_TEXT(txtUnknown, "unknown")
NX_WIDE_TEXT(txtFiles, "Files")
NX_WIDE_TEXT(txtWeek, "Week")
NX_WIDE_TEXT(txtMonth, "Month")
NX_WIDE_TEXT(txtQuarter, "Quarter")

NX_WIDE_TEXT(sHinweis, "NOTE")
NX_WIDE_TEXT(userioDecisionTitle, "Question")
NX_WIDE_TEXT(txtDecisionTitle, "Question")
NX_WIDE_TEXT(DefaultInputCaption, "Please specify:")
NX_WIDE_TEXT(txtChoices, " Choices ")
NX_WIDE_TEXT(txtTurnOffWarning, "Turn this warning off")
NX_WIDE_TEXT(txtProgress, "Progress")
NX_WIDE_TEXT(qAbort, "Do you wish to cancel the operation?")
NX_WIDE_TEXT(txtOperationCanceled, "Operation Canceled")
NX_WIDE_TEXT(txtHINWEISin, "NOTE: in ")
NX_WIDE_TEXT(txtSekundenwird, " seconds, ")
NX_WIDE_TEXT(txtAlsAntwort, " will be assumed.")
NX_WIDE_TEXT(txtSourceFile, "Source File")
NX_WIDE_TEXT(txtDestinationFile, "Destination File")
NX_WIDE_TEXT(txtTargetFile, "Target File")
NX_WIDE_TEXT(txtChooseFolder, "Choose Folder")
NX_WIDE_TEXT(txtChooseOnlineFolder, "Choose Online Folder")
NX_WIDE_TEXT(txtCreateNewFolder, "&Create New Folder...")
NX_WIDE_TEXT(txtEntriesMissing, "Some of the selected folders could not be found (network offline?)")

NX_WIDE_TEXT(txtWaitingForExternal, "Waiting for external command to complete")
NX_WIDE_TEXT(txtErrorExecuting, "Error executing")
NX_WIDE_TEXT(txtExecuted, "Executed")
NX_WIDE_TEXT(txtExecutedSuccessfully, "Executed successfully")
NX_WIDE_TEXT(txtStillRunning, "The command is still running, but the waiting period is over so we continue")
NX_WIDE_TEXT(txtCouldNotOpenINIFile, "Could not open INI file")

NX_UTF8_TEXT(txtWebSpaceIsFull, "Your WebDAV storage space is full.")
NX_WIDE_TEXT(txtFileNotAcceptedPossiblyTooBig, "File not accepted, possibly too big or disallowed name")

NX_UTF8_TEXT(qUpdateNow, "Would you like to download and install the update now?")
NX_UTF8_TEXT(qMustUpdateNow, "This update is required. Would you like to install it now?")
NX_UTF8_TEXT(txtCheckingForUpdate, "Checking for a software update...")
NX_UTF8_TEXT(txtDownloadingUpdate, "Downloading the software update - please wait")
NX_UTF8_TEXT(txtUpdateFailed, "The update failed.")
NX_UTF8_TEXT(txtRunningLatest, "No update is available.")
NX_UTF8_TEXT(errNoProtocols, "No log files available. You can turn on logging via the program's Preferences.")
NX_UTF8_TEXT(txtTimerIsExecutingStuff, "The timer is currently running this profile.")
NX_UTF8_TEXT(txtNameOfFolderToCreateIn, "Please enter the name of the folder to create in")
NX_UTF8_TEXT(txtAfterNameOfFolder, ": ")
NX_UTF8_TEXT(txtCreatingFolder, "Creating folder")

#undef NX_WIDE_TEXT
#undef NX_UTF8_TEXT

std::string UpdateCheckServer() {
  std::string Server;
  try {
    Server = ReadSettingsString(UpdateCheckServerKey, UpdateCheckServerSection);
  } catch (const std::exception&) {
    // Settings that cannot be read leave the built-in server.
  }
  while (!Server.empty() && (Server.back() == '/' || Server.back() == ' ')) Server.pop_back();
  return Server.empty() ? std::string(DefaultUpdateCheckServer) : Server;
}

std::string urlCheckForUpdateMac() {
  const std::string Branded = BrandedUpdateCheckURL();
  if (!Branded.empty()) return Branded;
  return Narrow(GetLocalizedText("urlCheckForUpdateMac", UpdateCheckServer() + UpdateCheckPath));
}

WideString YesNoText(bool Value) { return Value ? txtYes() : txtNo(); }

bool ResultTextIndicatesProblem(const std::string& Text) {
  static const std::array<const char*, 11> Words = {"INCOMPL", "FAIL",   "MISSING",   "CANCEL",
                                                    "ABORT",   "ERROR",  "COULD NOT", "INSUFF",
                                                    "PROBL",   "NOT START", "ACCESS"};
  std::string Upper = Text;
  for (char& C : Upper)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return std::any_of(Words.begin(), Words.end(),
                     [&](const char* W) { return Upper.find(W) != std::string::npos; });
}

std::string LongProductName() { return Get(gLongProductName); }
std::string ShortProductName() { return Get(gShortProductName); }
std::string SchedulerProgramName() { return Get(gSchedulerProgramName); }
std::string BrandedUpdateCheckURL() { return Get(gBrandedUpdateCheckURL); }
std::string PreviewWindowTitle() { return Get(gPreviewWindowTitle); }
void SetLongProductName(const std::string& Value) { Set(gLongProductName, Value); }
void SetShortProductName(const std::string& Value) { Set(gShortProductName, Value); }
void SetSchedulerProgramName(const std::string& Value) { Set(gSchedulerProgramName, Value); }
void SetBrandedUpdateCheckURL(const std::string& Value) { Set(gBrandedUpdateCheckURL, Value); }
void SetPreviewWindowTitle(const std::string& Value) { Set(gPreviewWindowTitle, Value); }

std::string DisplayManagerWarningText() {
  const std::string P = LongProductName();
  return "The NVIDIA nView Desktop Manager seems to be active.\r\nnView can cause " + P +
         " to freeze.\r\n\r\n" +
         "It is recommended that you disable the nView Desktop Manager, or at\r\n" + "least specify " +
         P + " as an excluded application.\r\n\r\n" +
         "This is just a warning. Would you like to see it again next time?";
}

std::string PasswordPromptText() { return "Enter Password For " + LongProductName() + ":"; }

std::string ShutdownNoteText() {
  return "These shutdown profiles will not be executed if you quit " + LongProductName() + ".";
}

std::string UninstallTitleText() { return "Uninstalling " + LongProductName(); }
