// The question dialog with its countdown and "Don't ask this again", the
// remembered answers of section Main, AskQ and GetDec.
#include "gui/Decision.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <memory>

#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/Progress.h"
#include "gui/QtMainThread.h"

// Atomic because AskQ reads it before it checks which thread it is on. While set, a question
// returns its default at once and no dialog is created.
std::atomic<bool> AutoAnswerQuestions{false};
// Length of one countdown second in milliseconds. Timer1Timer reads it at every rearm, so a change
// takes effect from the next tick.
std::atomic<int32_t> DialogTickMs{1000};

namespace {
// Main thread only.
std::string Skipped, SkippedAnswers;
// Tells "read and empty" apart from "not read yet", which the strings alone cannot show.
bool SkippedLoaded = false;

std::string YN(bool B) { return B ? "Y" : "N"; }
}  // namespace

// Reads the settings once and then works from memory. The flag is set last, so a read that throws
// is tried again on the next call.
void LoadSkippedQuestions() {
  if (SkippedLoaded) return;
  Skipped = ReadSettingsString("SkippedQuestions", "Main");
  SkippedAnswers = ReadSettingsString("SkippedQuestionsAnswers", "Main");
  SkippedLoaded = true;
}
// Returns the cached string without loading it, so it is empty until LoadSkippedQuestions has run.
std::string SkippedQuestions() { return Skipped; }
std::string SkippedQuestionsAnswers() { return SkippedAnswers; }
// Drops only the cached copy. The stored settings stay, and the next numbered question reads them
// again.
void ForgetSkippedQuestions() {
  Skipped.clear();
  SkippedAnswers.clear();
  SkippedLoaded = false;
}

// ---- The dialog ------------------------------------------------------------------

TFDecision::TFDecision(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName("FDecision");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  resize(331, 99);
  QFont Small = font();
  Small.setPixelSize(11);
  setFont(Small);
  auto MakeButton = [this](const char* Name, int L, int T, int W, int H) {
    auto* B = new TNxButton(this);
    B->setObjectName(Name);
    B->setGeometry(L, T, W, H);
    // Without this, a focused button would take over as the default, and Enter would no longer
    // follow the setDefault choice made in AskInDialog.
    B->setAutoDefault(false);
    return B;
  };
  btCancel = MakeButton("btCancel", 216, 42, 73, 21);
  btJa = MakeButton("btJa", 44, 42, 57, 20);
  btNein = MakeButton("btNein", 128, 42, 57, 20);
  Label1 = new TELLabel(this);
  Label1->setObjectName("Label1");
  Label1->setTextFormat(Qt::PlainText);
  Label1->move(8, 8);
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setSingleShot(true);
  CountDownLabel = new TELLabel(this);
  CountDownLabel->setObjectName("CountDownLabel");
  CountDownLabel->move(8, 77);
  cbSkip = new QCheckBox(QStringLiteral("Don't ask this again"), this);
  cbSkip->setObjectName("cbSkip");
  cbSkip->move(128, 75);
  cbSkip->adjustSize();
  setWindowTitle(QStringLiteral("Frage"));
  // FormCreate
  btJa->setText(QStr(txtButtonYes()));
  btNein->setText(QStr(txtButtonNo()));
  btCancel->setText(QStr(txtButtonCancel()));
  // Position and size are worked out in showEvent for each question, so restored values would only
  // get in the way.
  NxForm()->AutoRestorePosition = false;
  NxForm()->RestoreSize = false;
  connect(btJa, &QPushButton::clicked, this, [this] {
    YesClicked = true;
    accept();
  });
  connect(btNein, &QPushButton::clicked, this, [this] {
    YesClicked = false;
    accept();
  });
  connect(btCancel, &QPushButton::clicked, this, [this] {
    Cancelled = true;
    reject();
  });
  // Escape and the close box count as Cancel when Cancel is offered.
  connect(this, &QDialog::rejected, this, [this] {
    // isHidden tells whether the button itself was hidden. isVisible would be false here in any
    // case, because the dialog is already closed when rejected arrives. Without a Cancel button,
    // Escape therefore counts as No.
    if (!btCancel->isHidden()) Cancelled = true;
  });
  connect(Timer1, &QTimer::timeout, this, [this] { RunGuarded([this] { Timer1Timer(); }, "TFDecision.Timer1Timer"); });
}

void TFDecision::WriteCountDown() {
  CountDownLabel->setText(QStr(txtHINWEISin() + Utf8ToWide(std::to_string(SecondsLeft)) + txtSekundenwird() +
                               (DefaultAnswer ? txtYes() : txtNo()) + txtAlsAntwort()));
}

// Rearms the single-shot timer for each second. With SecondsLeft 3 it shows 2, then 1, and at 0
// closes with the default answer. A question without a timeout has SecondsLeft 0, so its first
// tick ends here.
void TFDecision::Timer1Timer() {
  Timer1->stop();
  if (SecondsLeft <= 0) return;
  --SecondsLeft;
  if (SecondsLeft > 0) {
    WriteCountDown();
    Timer1->start(DialogTickMs.load());
  } else {
    // Running out of time closes through accept, so it yields Yes or No and is not reported as a
    // cancel.
    YesClicked = DefaultAnswer;
    accept();
  }
}

void TFDecision::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  RunGuarded(
      [this] {
        YesClicked = false;
        if (QWidget* Main = QApplication::activeWindow(); Main && Main != this) {
          const QRect M = Main->frameGeometry();
          move(M.left() + (M.width() - width()) / 2, M.top() + M.height() / 2 - height() / 2);
        }
        if (TFProgressForm* P = LastProgressForm(); P && P->isVisible()) {
          // QRect::bottom is the last row inside the rectangle, so 1 is added before the 10 pixel
          // gap. The same holds for right and bottom below.
          const int Below = P->frameGeometry().bottom() + 1 + 10;
          if (y() < Below) move(x(), Below);
        }
        if (Label1->text().contains("Esc=Ende")) btCancel->setText(QStringLiteral("Ende"));
        // The label must be fitted first, since the width and all rows below derive from it. A
        // label at top 8 and 13 high ends at row 20, which puts the buttons at 31 and the row
        // under the 20 high btJa at 61.
        FitLabelToText(Label1);
        const bool HasNote = !CountDownLabel->text().isEmpty();
        if (HasNote) CountDownLabel->adjustSize();
        int W = width();
        W = std::max(W, Label1->geometry().right() + 1 + 20);
        if (HasNote) W = std::max(W, CountDownLabel->geometry().right() + 1 + 20);
        const int ButtonTop = Label1->geometry().bottom() + 1 + 10;
        for (TNxButton* B : {btJa, btNein, btCancel}) B->SetTop(ButtonTop);
        CountDownLabel->move(CountDownLabel->x(), btJa->geometry().bottom() + 1 + 10);
        cbSkip->move(cbSkip->x(), btJa->geometry().bottom() + 1 + 10);
        // The note and the check box share one row, and AskInDialog shows at most one of them.
        // With neither, the button row sets the height; btCancel keeps its geometry even when
        // hidden.
        const QWidget* Lowest = HasNote ? static_cast<QWidget*>(CountDownLabel)
                                : !cbSkip->isHidden() ? static_cast<QWidget*>(cbSkip)
                                                      : static_cast<QWidget*>(btCancel);
        resize(W, Lowest->geometry().bottom() + 1 + 10);
        (DefaultAnswer ? btJa : btNein)->setFocus();
        // The first tick comes after at most 100 ms, so the countdown visibly starts soon after
        // the window appears.
        Timer1->start(std::min(100, DialogTickMs.load()));
        NxForm()->StartJustShownTimer();
      },
      "TFDecision.FormShow");
}

// ---- AskQ and GetDec ---------------------------------------------------------------

namespace {
// Returns 1 for yes, 0 for no and -1 for cancel. QuestionNo counts from 1 and is a position in
// both remembered strings; 0 means the question cannot be remembered.
int32_t AskInDialog(TFDecision& D, const WideString& Question, bool Default, bool AllowCancel,
                    const WideString& Caption, int32_t TimeOut, int32_t QuestionNo, int32_t Kind) {
  CheckPoint("TFS.AskQ, Timeout=" + std::to_string(TimeOut) + " IsMainThread=" + YN(IsMainThread()));
  if (AutoAnswerQuestions.load()) return Default ? 1 : 0;
  if (QuestionNo > 0) {
    LoadSkippedQuestions();
    const size_t N = static_cast<size_t>(QuestionNo);
    // Pads up to this question so that the indexing here and after exec stays in range. For
    // question 3, "Y" becomes "YNN".
    if (Skipped.size() < N) Skipped.resize(N, 'N');
    if (SkippedAnswers.size() < N) SkippedAnswers.resize(N, '*');
    if (Skipped[N - 1] == 'Y') {
      // Kind decides how a skipped question is answered: 2 repeats the stored answer, 3 is yes, 4
      // is no, and other values give the default.
      switch (Kind) {
        case 2: return SkippedAnswers[N - 1] == 'Y' ? 1 : 0;
        case 3: return 1;
        case 4: return 0;
        default: return Default ? 1 : 0;
      }
    }
  }
  D.DefaultAnswer = Default;
  // Once the application object is going away a dialog can no longer run, so the presenter asks
  // instead.
  if (QCoreApplication::closingDown()) {
    const TUserAnswer A = UserPresenter().AskQuestion(Question, txtDecisionTitle(), Default, AllowCancel);
    D.Cancelled = A == TUserAnswer::Cancel;
    return A == TUserAnswer::Yes ? 1 : A == TUserAnswer::Cancel ? -1 : 0;
  }
  D.setWindowTitle(QStr(Caption.empty() ? txtDecisionTitle() : Caption));
  D.Label1->setText(QStr(Question));
  D.Label1->show();
  D.btCancel->setVisible(AllowCancel);
  if (TimeOut > 0) {
    D.SecondsLeft = TimeOut;
    D.CountDownLabel->setText(QStr(txtHINWEISin() + Utf8ToWide(std::to_string(TimeOut)) + txtSekundenwird() +
                                   (Default ? txtYes() : txtNo()) + txtAlsAntwort()));
    // A question with a countdown offers no check box, so an answer given by timeout is not
    // remembered.
    D.cbSkip->hide();
  } else {
    // The empty text is also how showEvent knows that there is no countdown note to make room for.
    D.CountDownLabel->clear();
    D.cbSkip->setVisible(QuestionNo > 0);
  }
  D.btJa->setDefault(Default);
  D.btNein->setDefault(!Default);
  D.cbSkip->setChecked(false);
  D.SecondsLeft = TimeOut;
  D.exec();
  const int32_t Result = D.YesClicked ? 1 : D.Cancelled ? -1 : 0;
  if (QuestionNo > 0 && D.cbSkip->isChecked() && !D.cbSkip->isHidden()) {
    Skipped[static_cast<size_t>(QuestionNo) - 1] = 'Y';
    if (Kind == 2) SkippedAnswers[static_cast<size_t>(QuestionNo) - 1] = Result == 1 ? 'Y' : 'N';
    WriteSettingsString("SkippedQuestions", Skipped, "Main");
    WriteSettingsString("SkippedQuestionsAnswers", SkippedAnswers, "Main");
  }
  return Result;
}
}  // namespace

int32_t AskQ(const WideString& Question, bool Default, bool AllowCancel, const WideString& Caption, int32_t TimeOut,
             int32_t QuestionNo, int32_t Kind) {
  CheckPoint("AskQ, Timeout=" + std::to_string(TimeOut) + " IsMainThread=" + YN(IsMainThread()));
  if (AutoAnswerQuestions.load()) return Default ? 1 : 0;
  // Only a timeout or a question number needs this dialog, and widgets may be created only on the
  // main thread.
  if ((TimeOut != 0 || QuestionNo != 0) && IsMainThread()) {
    TFDecision* Dialog = nullptr;
    SafeCreateForm(Dialog);
    if (Dialog == nullptr) return Default ? 1 : 0;
    std::unique_ptr<TFDecision> Owner(Dialog);
    const int32_t Result = AskInDialog(*Dialog, Question, Default, AllowCancel, Caption, TimeOut, QuestionNo, Kind);
    // Published because GetDec returns a bool, in which cancel and no look the same.
    QuestionCancelled = Dialog->Cancelled;
    return Result;
  }
  // The main thread gets here only with TimeOut and QuestionNo both 0, and GetDec then goes to the
  // presenter, so the two functions do not call each other endlessly.
  if (GetDec(Question, Default, AllowCancel, 0)) return 1;
  return QuestionCancelled.load() ? -1 : 0;
}

bool GetDec(const WideString& Question, bool Default, bool AllowCancel, int32_t TimeOut) {
  CheckPoint("GetDec, Timeout=" + std::to_string(TimeOut) + " IsMainThread=" + YN(IsMainThread()));
  if (!IsMainThread()) return UserDecisionBox(Question, Default, AllowCancel, true, TimeOut);
  WideString Q = Question;
  // A question mark anywhere in the text is enough; otherwise one is appended.
  if (Q.find(u'?') == WideString::npos) Q += u'?';
  // Removes the carriage return of each pair, so "A\r\nB" becomes "A\nB". The search resumes at
  // the same index, which now holds the line feed.
  for (size_t P = Q.find(u"\r\n"); P != WideString::npos; P = Q.find(u"\r\n", P)) Q.erase(P, 1);
  if (TimeOut != 0) return AskQ(Q, Default, AllowCancel, u"", TimeOut, 0, 0) == 1;
  // Cleared before asking, so that a cancel from an earlier question does not linger while this
  // one is open.
  QuestionCancelled = false;
  const TUserAnswer A = UserPresenter().AskQuestion(Q, txtDecisionTitle(), Default, AllowCancel);
  QuestionCancelled = A == TUserAnswer::Cancel;
  return A == TUserAnswer::Yes;
}

void InstallDecisions(bool Install) {
  if (Install)
    SetDecisionHook(GetDec);
  else
    SetDecisionHook(nullptr);
}
