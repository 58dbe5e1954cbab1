// Checkpoints: the profile's and the thread's last label, the process-wide
// one, their 30-character field form, and entering tagged critical sections.
#include <cstring>
#include <mutex>

#include "engine/profile/SyncProfileBaseClass.h"
#include "foundation/NxGlobal.h"
#include "platform/WideString.h"
#include "foundation/NxAnsiStringUtils_markup.h"

namespace {

constexpr size_t ShortStringMax = 255;

// The thread's last label: a literal set last stands in tThreadLiteral and
// is copied into tThreadCheckPoint only when the label is read.
thread_local std::string tThreadCheckPoint;
thread_local const char* tThreadLiteral = nullptr;

// A diagnostic text written by any thread (every copier, per file); the last
// writer wins.
TSharedLabel gGlobalCheckPoint;

// The first 255 bytes of Text, shortened so that no UTF-8 character is cut.
std::string CutToLabelLength(const std::string& Text) { return CutUtf8(Text, ShortStringMax); }

}  // namespace

std::string TSharedLabel::LabelOfLiteral(const char* Literal) {
  // One byte past the length tells whether the cut falls inside a character.
  return CutToLabelLength(std::string(Literal, ::strnlen(Literal, ShortStringMax + 1)));
}

void tSyncProfileBase::SetCheckPoint(const std::string& Text) {
  try {
    const std::string Label = CutToLabelLength(Text);
    if (CheckPointSwitch) CheckPoint(Label);
    ProfileCheckPoint.Set(Label);
    tThreadLiteral = nullptr;
    tThreadCheckPoint = Label;
  } catch (...) {
    // Recording a checkpoint never disturbs the caller.
  }
}

void tSyncProfileBase::SetCheckPoint(const char* Literal) {
  if (Literal == nullptr) Literal = "";
  if (CheckPointSwitch) {
    SetCheckPoint(std::string(Literal));
    return;
  }
  // Kept as the pointer; cut to the label's length only when read.
  ProfileCheckPoint.SetLiteral(Literal);
  tThreadLiteral = Literal;
}

void tSyncProfileBase::SetCheckPoint(const WideString& Text) {
  try {
    SetCheckPoint(WideToUtf8(Text));
  } catch (...) {
  }
}

void SetGlobalCheckPoint(const std::string& Text) {
  const std::string Label = CutToLabelLength(Text);
  gGlobalCheckPoint.Set(Label);
  if (CheckPointSwitch) CheckPoint(Label);
}

void SetGlobalCheckPoint(const char* Literal) {
  if (Literal == nullptr) Literal = "";
  if (CheckPointSwitch) {
    SetGlobalCheckPoint(std::string(Literal));
    return;
  }
  gGlobalCheckPoint.SetLiteral(Literal);
}

std::string GlobalCheckPoint() { return gGlobalCheckPoint.Get(); }

const std::string& ThreadCheckPoint() {
  if (tThreadLiteral != nullptr) {
    try {
      tThreadCheckPoint = TSharedLabel::LabelOfLiteral(tThreadLiteral);
      tThreadLiteral = nullptr;
    } catch (...) {
      // Out of memory: the label before stands.
    }
  }
  return tThreadCheckPoint;
}

void EnterCriticalSectionTagged(TRTLCriticalSection& Section, const char* /*Tag*/) {
  EnterCriticalSection(Section);
}

void FillCheckPointField(std::array<char, 30>& Field) {
  Field.fill(' ');
  const std::string Text = GlobalCheckPoint() + "/" + ThreadCheckPoint();
  Text.copy(Field.data(), Field.size());
}

bool WriteCheckPointField(TTextLog& Log, const std::array<char, 30>& Field) {
  std::string Text(Field.data(), Field.size());
  const size_t Last = Text.find_last_not_of(' ');
  Text.erase(Last == std::string::npos ? 0 : Last + 1);
  return Log.WriteLn("\"" + Text + "\"");
}

void WriteRunLogLineOnce(tSyncProfileBase& Profile, const std::string& Text) {
  if (!RunLogOpen() || Text == Profile.LastRunLogLine) return;
  if (!RunLog().WriteLn(Text)) IOResult();  // I/O errors of the run log are ignored
  Profile.LastRunLogLine = Text;
}
