// Yes/no questions: AskQ (a countdown to the default answer, answers the user
// chose not to be asked again, remembered in section Main) with its dialog
// TFDecision, and GetDec, the plain question of every thread.
#pragma once

#include <QCheckBox>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <string>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

// The timed and remembering question. Main thread only.
class TFDecision : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFDecision(QWidget* Parent = nullptr);

  TNxButton* btCancel;
  TNxButton* btJa;
  TNxButton* btNein;
  TELLabel* Label1;
  QTimer* Timer1;
  TELLabel* CountDownLabel;
  QCheckBox* cbSkip;

  int32_t SecondsLeft = 0;  // 0: no countdown
  bool DefaultAnswer = false;
  bool Cancelled = false;
  bool YesClicked = false;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void Timer1Timer();
  void WriteCountDown();
};

// Set: AskQ answers its default at once. Any thread.
extern std::atomic<bool> AutoAnswerQuestions;
// The length of one second of the dialogs' countdowns and reminders in
// milliseconds (1000; tests shorten it).
extern std::atomic<int32_t> DialogTickMs;

// 1 yes, 0 no, -1 cancel. With a time-out or a question number (not 0) on
// the main thread the TFDecision dialog asks: the countdown takes Default at
// 0; a question number n above 0 offers "Don't ask this again" (not with a
// countdown) and, once ticked, answers by Kind without asking (2: the stored
// answer, 3: yes, 4: no, else Default). Elsewhere GetDec asks without them.
// A dialog that cannot be created answers Default. Sets QuestionCancelled.
int32_t AskQ(const WideString& Question, bool Default, bool AllowCancel, const WideString& Caption,
             int32_t TimeOut, int32_t QuestionNo, int32_t Kind);
// True for yes. Off the main thread the question is handed to the main
// thread; there "?" is added when the question has none and CR LF becomes
// LF; a time-out uses AskQ, else the standard question box.
bool GetDec(const WideString& Question, bool Default, bool AllowCancel, int32_t TimeOut);

// Reads SkippedQuestions and SkippedQuestionsAnswers of section Main once.
void LoadSkippedQuestions();
// The two strings as held in memory (main thread).
std::string SkippedQuestions();
std::string SkippedQuestionsAnswers();
// Forgets the strings read, so that the next question reads them again.
void ForgetSkippedQuestions();
// Installs GetDec as the foundation's decision routine (false removes it).
void InstallDecisions(bool Install = true);
