// Translation of texts: the lookup table filled from language files (".loc"
// plain, ".locr" scrambled line by line), the translated texts of the shared
// code with their English defaults, the program identity texts and the
// problem-word test of result texts.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/WideString.h"

// ---------------------------------------------------------------------------
// Lookup and language files

// The translated text of Key (surrounding characters up to code 32 ignored,
// letter case ignored), or Default (UTF-8) when no translation is loaded. An
// empty translation is returned empty. Never fails; any thread may call it.
WideString GetLocalizedText(const std::string& Key, const std::string& Default);

// Adds the text entries of a language file and then of ExtraLines (already
// wide, not unscrambled) to the lookup table; a key that is already there
// keeps its first text. Property assignments (lines with ":=") go to the form
// translator (SetFormLineTranslator). FileName may be empty (ExtraLines
// only); the process's current folder is never changed. Returns true when
// more than 10 lines were good and no picture failed. A file that cannot be
// opened returns false at once without a message; other failures show a
// message while ShowLocalizationErrors is set. Main thread, while no other
// thread translates texts.
bool LoadLanguageFile(const WideString& FileName, const std::vector<WideString>* ExtraLines,
                      bool LoadPictures);

// Letters, digits, ".", "_", "[" and "]" only (the empty text passes): the
// characters a key or a property path of a language file may hold.
bool IsAllowedLanguageKey(const WideString& Key);

// Whether this unit and the form translator show their failure messages.
extern std::atomic<bool> ShowLocalizationErrors;

// The form translator applies one property assignment line and says whether
// it was applied; an exception it throws ends the load. Without one, an
// assignment line is not good (there are no forms to change).
using TFormLineTranslator = std::function<bool(const WideString& Line)>;
void SetFormLineTranslator(TFormLineTranslator Translator);

// The loader state the form translator reads: the last language file name
// (empty after a load of extra lines only), the load-pictures flag of the last
// load, and the picture-failure flag (cleared by every load).
WideString LanguageFileName();
bool LanguageLoadPictures();
void SetLanguagePictureFailure();
bool LanguagePictureFailure();
// Whether lines are taken as UTF-8 (switched on for good by the first UTF-8
// marker any load meets); before that they are Windows-1252.
bool LanguageUtf8Mode();

// Removes every entry and resets the loader state, for tests only.
void ResetLanguageTablesForTesting();

// The captions of the standard dialog buttons, from the translated texts with
// every "&" removed; Abort uses the Cancel text.
struct TStandardButtonCaptions {
  WideString OK, Cancel, Yes, No, Close, Abort;
};
TStandardButtonCaptions StandardButtonCaptions();

// ---------------------------------------------------------------------------
// Translated texts: each getter returns the translation of its key, or the
// English default when none is loaded.

WideString txtOK();
WideString txtCancel();
WideString txtClose();
WideString txtSkip();
WideString qRetry();
WideString txtPause();
WideString txtContinue();
WideString txtButtonYes();
WideString txtButtonNo();
WideString txtButtonCancel();
WideString txtYes();
WideString txtNo();
WideString txtError();
WideString txtUnknown();
WideString txtFiles();
WideString txtWeek();
WideString txtMonth();
WideString txtQuarter();

WideString sHinweis();
WideString userioDecisionTitle();
WideString txtDecisionTitle();
WideString DefaultInputCaption();
WideString txtChoices();
WideString txtTurnOffWarning();
WideString txtProgress();
WideString qAbort();
WideString txtOperationCanceled();
WideString txtHINWEISin();
WideString txtSekundenwird();
WideString txtAlsAntwort();
WideString txtSourceFile();
WideString txtDestinationFile();
WideString txtTargetFile();
WideString txtChooseFolder();
WideString txtChooseOnlineFolder();
WideString txtCreateNewFolder();
WideString txtEntriesMissing();

WideString txtWaitingForExternal();
WideString txtErrorExecuting();
WideString txtExecuted();
WideString txtExecutedSuccessfully();
WideString txtStillRunning();
WideString txtCouldNotOpenINIFile();

// Storage services and updates, logs and folders: UTF-8 results (except
// txtFileNotAcceptedPossiblyTooBig, which is wide).
std::string txtWebSpaceIsFull();
WideString txtFileNotAcceptedPossiblyTooBig();
// The branded update-check address when set (then the language file is not
// consulted), else the translation of UpdateCheckServer() + "/tarvver6mac.txt".
std::string urlCheckForUpdateMac();
// The update server (scheme and host, final "/" removed): the program setting
// UpdateCheckServerKey of section UpdateCheckServerSection, or
// DefaultUpdateCheckServer while that is empty or cannot be read.
std::string UpdateCheckServer();
inline constexpr const char* UpdateCheckServerSection = "Main";
inline constexpr const char* UpdateCheckServerKey = "UpdateCheckServer";
inline constexpr const char* DefaultUpdateCheckServer = "http://updates.corvelle.example";
std::string qUpdateNow();
std::string qMustUpdateNow();
std::string txtCheckingForUpdate();
std::string txtDownloadingUpdate();
std::string txtUpdateFailed();
std::string txtRunningLatest();
std::string errNoProtocols();
std::string txtTimerIsExecutingStuff();
std::string txtNameOfFolderToCreateIn();
std::string txtAfterNameOfFolder();
std::string txtCreatingFolder();

// txtYes for true, txtNo for false.
WideString YesNoText(bool Value);

// True when the upper-cased Text contains any of "INCOMPL", "FAIL",
// "MISSING", "CANCEL", "ABORT", "ERROR", "COULD NOT", "INSUFF", "PROBL",
// "NOT START", "ACCESS".
bool ResultTextIndicatesProblem(const std::string& Text);

// ---------------------------------------------------------------------------
// Program identity texts: branding replaces them at start-up; any thread may
// read them (a mutex guards them).

std::string LongProductName();        // "Corvelle File Synchronizer"
std::string ShortProductName();       // "CorvelleSynchronizer"
std::string SchedulerProgramName();   // "Corvelle Vespertask"
std::string BrandedUpdateCheckURL();  // empty
std::string PreviewWindowTitle();     // "Synchronization Preview"
void SetLongProductName(const std::string& Value);
void SetShortProductName(const std::string& Value);
void SetSchedulerProgramName(const std::string& Value);
void SetBrandedUpdateCheckURL(const std::string& Value);
void SetPreviewWindowTitle(const std::string& Value);

// Composed English texts around the product name (not translated).
std::string DisplayManagerWarningText();
std::string PasswordPromptText();
std::string ShutdownNoteText();
std::string UninstallTitleText();
