// TSyncMainSession: the program password's start-up check. The password is read in
// its stored scrambled form (registry emulation first, else section "Main"),
// compared in constant time and never logged.
#include <cstdlib>

#include "foundation/NxGlobal.h"
#include "foundation/NxScramble.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/GetInput.h"
#include "gui/main/MainProgram.h"
#include "gui/main/SyncMain.h"

namespace {

int32_t TypeFrom(const std::string& Text) {
  char* End = nullptr;
  const long V = std::strtol(Text.c_str(), &End, 10);
  return Text.empty() || End == nullptr || *End != '\0' ? 0 : static_cast<int32_t>(V);
}

}  // namespace

bool PasswordsEqual(const std::string& A, const std::string& B) {
  // Every byte of the longer text is looked at, whatever differs first.
  const size_t N = A.size() > B.size() ? A.size() : B.size();
  unsigned char Diff = A.size() == B.size() ? 0 : 1;
  for (size_t I = 0; I < N; ++I) {
    const unsigned char X = I < A.size() ? static_cast<unsigned char>(A[I]) : 0;
    const unsigned char Y = I < B.size() ? static_cast<unsigned char>(B[I]) : 0;
    Diff = static_cast<unsigned char>(Diff | (X ^ Y));
  }
  return Diff == 0;
}

void TSyncMainSession::CheckStartupPassword() {
  if (!ShowInProgress) return;
  ProgramPassword.clear();
  ProtectEditing = false;
  ProtectStart = false;
  int32_t Type = 0;
  try {
    const std::string Stored = ReadSettingsString("ProgramPassword", RegistrySection, false, true);
    if (!Stored.empty()) {
      ProgramPassword = UnscrambleString(Stored);
      Type = TypeFrom(ReadSettingsString("PasswordType", RegistrySection, false, true));
    }
  } catch (const std::exception&) {
    // The copy in the settings store serves then.
  }
  if (ProgramPassword.empty()) {
    ProgramPassword = UnscrambleString(ReadMain("MiscFlag1"));
    Type = TypeFrom(ReadMain("MiscFlag2"));
  }
  ProtectEditing = (Type & 1) != 0;
  ProtectStart = (Type & 2) != 0;
  if (!ProgramPassword.empty() && ProtectStart) {
    MaskedInput = true;
    WideString Answer;
    bool Cancelled = false;
    const WideString Prompt = u"You must enter a password to start this program.";
    if (WithoutDisplay) {
      // Nobody can type it without a screen: the headless presenter says
      // so where the command was given, and no answer is a cancel.
      Answer = UserPresenter().AskInput(Prompt, 50, true);
      Cancelled = Answer.empty();
    } else {
      AskForInput(Answer, Prompt, 50, Cancelled);
    }
    MaskedInput = false;
    if (Cancelled || !PasswordsEqual(WideToUtf8(Answer), ProgramPassword)) {
      if (!Cancelled) UserMessage("Incorrect password.");
      CloseAppNow = true;
      // A program started only to run did not run.
      if (SeparateRun) ExitStatus = 51;
    }
  }
  if (!ProgramPassword.empty() && ProtectEditing && !ProtectStart) ConfigReadOnly = true;
}
