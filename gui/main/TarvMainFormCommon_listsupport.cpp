// TSyncMainSession and TFSyncMainCommon: support of the profile list: the
// watched folders without nesting, the backup-integrity reminder, the recent
// automatic restart, the painting of the scheduler grid's cells (the window's)
// and the real-time monitors' notices.
#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/main/TarvMainFormCommon.h"
#include "scheduling/SyncScheduler.h"

void TSyncMainSession::PruneMonitoredPaths() {
  if (!IsMainThread()) return;
  if (GlobalProgramSettings.ForceSeparateMonitors) {
    MonitoredPaths.clear();
    return;
  }
  std::vector<WideString>& P = MonitoredPaths;
  for (size_t I = 0; I < P.size();) {
    bool Restart = false;
    for (size_t J = I + 1; J < P.size();) {
      if (IsSameOrSubPathW(P[J], P[I], false)) {
        P.erase(P.begin() + static_cast<std::ptrdiff_t>(J));
      } else if (IsSameOrSubPathW(P[I], P[J], false)) {
        P.erase(P.begin() + static_cast<std::ptrdiff_t>(I));
        Restart = true;
        break;
      } else {
        ++J;
      }
    }
    if (!Restart) ++I;
  }
}

void TSyncMainSession::ShowIntegrityReminder(bool SyntheticUsed, bool AutoResumeEncryptionUsed) {
  const double S = SyntheticStatus;
  if (S > 0 && S < 4) {
    const int32_t Off = static_cast<int32_t>(S);
    if (Off & 1) SyntheticUsed = false;
    if (Off & 2) AutoResumeEncryptionUsed = false;
  }
  if (!SyntheticUsed && !AutoResumeEncryptionUsed) return;
  if (NowLocal() - S < 1) return;
  const std::u16string P = u"\r\n\r\n";
  const std::u16string Warning = u"WARNING: Your backups may need an integrity check.";
  const std::u16string AutoResume =
      u"Due to an incompatibility in older versions of the software, data copied with the combination of the "
      u"options \"Auto Resume\" and Encryption needs to be verified.";
  const std::u16string Again = u"Would you like to be reminded again tomorrow?";
  std::u16string Question;
  if (SyntheticUsed && AutoResumeEncryptionUsed) {
    Question = Warning + P + AutoResume + P + u"In addition, data created with Synthetic Backup should be verified." +
               P +
               u"In the Profile Overview in Advanced Mode, please right-click each profile that uses these "
               u"settings and choose \"Test Backup Integrity\"." +
               P + Again;
  } else if (SyntheticUsed) {
    Question =
        u"Apparently you have been using the Synthetic Backup feature with a Preview version of the software "
        u"(Synthetic means the combination of Partial File Updating and Zipping)." +
        P + u"Due to various changes during the development process, Synthetic Backups must be tested for integrity." +
        P +
        u"In the Profile Overview in Advanced Mode, please right-click each profile that uses Synthetic Backup and "
        u"choose \"Test Backup Integrity\"." +
        P + Again;
  } else {
    Question = Warning + P + AutoResume + P +
               u"In the Profile Overview in Advanced Mode, please right-click each profile that uses these "
               u"settings and choose \"Test Backup Integrity\"." +
               P + Again;
  }
  SyntheticStatus = UserDecision(Question, true, false, true, -1) ? NowLocal() : 3;
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.8f", SyntheticStatus);
  std::string Value = Text;
  if (SyntheticStatus == 3) Value = "3";
  WriteSettingsText("SyntheticStatus", Value, "Main");
}

bool TSyncMainSession::IsRecentAutoRestart() {
  double Last = 0;
  try {
    const std::string Text = ReadSettingsText("LastAutoRestart", "Main");
    char* End = nullptr;
    const double V = std::strtod(Text.c_str(), &End);
    if (!Text.empty() && End && *End == '\0') Last = V;
  } catch (const std::exception&) {
    Last = 0;
  }
  return (NowLocal() - Last) * 86400 < 20;
}

// ---- The scheduler grid's cells -------------------------------------------------------

void TFSyncMainCommon::DrawProfileCell(QPainter& Painter, const QWidget& Grid, int32_t Col, int32_t Row,
                                       const QRect& Rect, const std::string& Text) {
  (void)Col;
  PaintProfileCell(Painter, Grid.font(), Grid.palette(), Rect, Text, Row == 0, Row > 0 && Row == RunningProfileRow());
}

void TFSyncMainCommon::PaintProfileCell(QPainter& Painter, const QFont& GridFont, const QPalette& Colors,
                                        const QRect& Rect, const std::string& Text, bool Fixed, bool Running) {
  QString S = QString::fromStdString(Text);
  QFont Font = GridFont;
  Font.setPointSize(11);
  const QColor Brush = Running ? QColor(Qt::blue) : Colors.color(Fixed ? QPalette::Button : QPalette::Base);
  QColor Pen = Running ? QColor(Qt::white) : Colors.color(Fixed ? QPalette::ButtonText : QPalette::Text);
  if (S.startsWith(QStringLiteral("[b]"))) {
    S.remove(0, 3);
    Font.setUnderline(true);
    if (Brush != QColor(Qt::blue)) Pen = QColor(Qt::blue);
  }
  Painter.save();
  Painter.setFont(Font);
  Painter.fillRect(Rect, Brush);
  Painter.setPen(Pen);
  const QRect Inner = Rect.adjusted(2, 2, 0, 0);
  const qsizetype Break = S.indexOf(QStringLiteral("\r\n"));
  if (Break < 0) {
    Painter.drawText(Inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, S);
  } else {
    const int LineHeight = std::abs(QFontMetrics(Font).height()) + 2;
    const QRect Upper(Inner.left(), Inner.top(), Inner.width(), LineHeight);
    const QRect Lower(Inner.left(), Inner.top() + LineHeight, Inner.width(), LineHeight);
    Painter.drawText(Upper.adjusted(1, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop, S.left(Break));
    Painter.drawText(Lower.adjusted(1, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop, S.mid(Break + 2, 2000));
  }
  Painter.restore();
}

// ---- Real-time notices ------------------------------------------------------------------

void TSyncMainSession::HandleRealTimeNotification(int32_t State, const TMonitorNotice& Notice) {
  if (TimerLogLevel.load() >= 7)
    TimerLog(" " + FormatDateTime("hh:nn:ss", NowLocal()) + ": msg received, availability for " +
             WideToUtf8(Notice.ProfileName) + " = " + std::to_string(State));
  if (TdmScheduler* S = WindowScheduler()) S->ApplyMonitorNotice(State, Notice);
}
