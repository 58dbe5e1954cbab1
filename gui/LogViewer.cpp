// The built-in run log viewer: the file read whole as UTF-8 (bad bytes
// replaced), lines coloured by a highlighter that takes its colours from
// the palette's lightness, a search field, and the desktop's opener as a
// second choice.
#include "gui/LogViewer.h"

#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QVBoxLayout>

#include "foundation/NxUtils_exceptions.h"

// Loads a run log once, while the window is built, and then works on that copy in memLog. The
// highlighter asks LineColor for the colours, ShowSummary sets the opening position, and the
// searches share one text cursor, so each goes on from where the last one stopped. Only
// OpenInEditor returns to the file itself, by path_. Searches and opener report in lbStatus, where
// a success clears the earlier message. Opener is static and so applies to all viewers.
std::function<bool(const std::string& Path)> TFLogViewer::Opener;

namespace {

// Colours each line as TFLogViewer::LineColor says.
class TLogHighlighter : public QSyntaxHighlighter {
 public:
  TLogHighlighter(QTextDocument* Document, const TFLogViewer& Viewer) : QSyntaxHighlighter(Document), viewer_(Viewer) {}

 protected:
  void highlightBlock(const QString& Text) override {
    const QColor Color = viewer_.LineColor(Text);
    // Plain lines yield an invalid colour and keep the palette's text colour.
    if (Color.isValid()) setFormat(0, static_cast<int>(Text.size()), Color);
  }

 private:
  // Not owned. The highlighter belongs to the document of the viewer's own memLog and goes away
  // with it.
  const TFLogViewer& viewer_;
};

}  // namespace

TFLogViewer::TFLogViewer(const std::string& Path, QWidget* Parent) : TNxDialog(Parent), path_(Path) {
  setObjectName(QStringLiteral("FLogViewer"));
  setWindowTitle(QString::fromStdString(Path));
  auto* Layout = new QVBoxLayout(this);
  auto* Search = new QHBoxLayout;
  auto* FindLabel = new QLabel(QStringLiteral("Find:"), this);
  edFind = new QLineEdit(this);
  edFind->setObjectName(QStringLiteral("edFind"));
  FindLabel->setBuddy(edFind);
  btFindNext = new QPushButton(QStringLiteral("Find &Next"), this);
  btFindNext->setObjectName(QStringLiteral("btFindNext"));
  Search->addWidget(FindLabel);
  Search->addWidget(edFind, 1);
  Search->addWidget(btFindNext);
  btNextConflict = new QPushButton(QStringLiteral("Next &Conflict"), this);
  btNextConflict->setObjectName(QStringLiteral("btNextConflict"));
  btNextError = new QPushButton(QStringLiteral("Next E&rror"), this);
  btNextError->setObjectName(QStringLiteral("btNextError"));
  Search->addWidget(btNextConflict);
  Search->addWidget(btNextError);
  Layout->addLayout(Search);
  memLog = new QPlainTextEdit(this);
  memLog->setObjectName(QStringLiteral("memLog"));
  memLog->setReadOnly(true);
  memLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  memLog->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  Layout->addWidget(memLog, 1);
  auto* Buttons = new QHBoxLayout;
  lbStatus = new QLabel(this);
  lbStatus->setObjectName(QStringLiteral("lbStatus"));
  lbStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
  btOpenInEditor = new QPushButton(QStringLiteral("Open in &Editor"), this);
  btOpenInEditor->setObjectName(QStringLiteral("btOpenInEditor"));
  btClose = new QPushButton(QStringLiteral("Close"), this);
  btClose->setObjectName(QStringLiteral("btClose"));
  btClose->setDefault(true);
  Buttons->addWidget(lbStatus, 1);
  Buttons->addWidget(btOpenInEditor);
  Buttons->addWidget(btClose);
  Layout->addLayout(Buttons);
  connect(btFindNext, &QPushButton::clicked, this, [this] { (void)FindNext(); });
  connect(btNextConflict, &QPushButton::clicked, this, [this] { (void)FindNextProblem(TProblem::Conflict); });
  connect(btNextError, &QPushButton::clicked, this, [this] { (void)FindNextProblem(TProblem::Error); });
  connect(edFind, &QLineEdit::returnPressed, this, [this] { (void)FindNext(); });
  connect(btOpenInEditor, &QPushButton::clicked, this, [this] { (void)OpenInEditor(); });
  connect(btClose, &QPushButton::clicked, this, &QDialog::accept);
  // No pointer is kept: the document is the highlighter's parent and deletes it.
  new TLogHighlighter(memLog->document(), *this);

  QFile File(QString::fromStdString(Path));
  if (File.open(QIODevice::ReadOnly)) {
    memLog->setPlainText(QString::fromUtf8(File.readAll()));
  } else {
    lbStatus->setText(QStringLiteral("The log file could not be read: ") + File.errorString());
  }
  resize(900, 560);
  // Has to follow the loading, as it searches the text. After a failed read it finds nothing and
  // leaves the error message standing.
  ShowSummary();
}

void TFLogViewer::ShowSummary() {
  // The result is what a reader looks for first; it stands above the
  // profile's settings at the end, so the last "SUMMARY" line goes to the top.
  memLog->moveCursor(QTextCursor::End);
  // The end is the fallback view, kept when no summary is found.
  memLog->verticalScrollBar()->setValue(memLog->verticalScrollBar()->maximum());
  // Searching backwards from the end gives the last match; the exact case passes over words such
  // as "summary" in file names.
  const QTextCursor Summary =
      memLog->document()->find(QStringLiteral("SUMMARY"), memLog->document()->characterCount(),
                               QTextDocument::FindBackward | QTextDocument::FindCaseSensitively);
  if (Summary.isNull()) return;
  memLog->setTextCursor(Summary);
  // Without line wrapping the scroll bar counts text lines, so a match in the 41st line (block
  // number 40) puts that line at the top. Near the end of the log the bar stops at its maximum.
  // This comes after setTextCursor, which may scroll by itself.
  memLog->verticalScrollBar()->setValue(Summary.blockNumber());
}

bool TFLogViewer::FindNextProblem(TProblem Kind) {
  // ERROR in any case, as the error lines of the protocols are written.
  static const QRegularExpression Conflict(QStringLiteral("CONFLICT"));
  // Whole words only: "Error: disk full" is a stop, "2 errors" is not, though LineColor colours
  // both.
  static const QRegularExpression Error(QStringLiteral("\\berror\\b"), QRegularExpression::CaseInsensitiveOption);
  const QRegularExpression& Pattern = Kind == TProblem::Conflict ? Conflict : Error;
  bool Found = memLog->find(Pattern);
  if (!Found) {
    // The search starts at the cursor, so the second try needs it at the start to cover the part
    // above. If that fails too, the cursor stays there.
    memLog->moveCursor(QTextCursor::Start);
    Found = memLog->find(Pattern);
  }
  lbStatus->setText(Found ? QString()
                          : Kind == TProblem::Conflict ? QStringLiteral("No CONFLICT line")
                                                       : QStringLiteral("No ERROR line"));
  return Found;
}

QColor TFLogViewer::LineColor(const QString& Line) const {
  // Darker shades on a light base, lighter ones on a dark base, so each
  // stays readable in either palette.
  const bool Dark = palette().color(QPalette::Base).lightness() < 128;
  // The order decides for lines with several words: one with both "error" and "CONFLICT" gets the
  // error colour.
  if (Line.contains(QLatin1String("Error"), Qt::CaseInsensitive))
    return Dark ? QColor(255, 120, 120) : QColor(176, 0, 0);
  if (Line.contains(QLatin1String("CONFLICT"))) return Dark ? QColor(255, 190, 90) : QColor(160, 82, 0);
  // Capitals only, so a line that merely says "deleted" stays plain.
  if (Line.contains(QLatin1String("DELETE"))) return Dark ? QColor(200, 160, 255) : QColor(110, 30, 160);
  return {};
}

bool TFLogViewer::FindNext() {
  const QString Text = edFind->text();
  // An empty search field leaves cursor and status line alone.
  if (Text.isEmpty()) return false;
  bool Found = memLog->find(Text);
  if (!Found) {
    memLog->moveCursor(QTextCursor::Start);
    Found = memLog->find(Text);
  }
  lbStatus->setText(Found ? QString() : QStringLiteral("Not found: ") + Text);
  return Found;
}

bool TFLogViewer::OpenInEditor() {
  // An unset std::function tests as false, which selects the desktop's opener.
  const bool Opened = Opener ? Opener(path_) : OpenDocumentOrURL(path_);
  lbStatus->setText(Opened ? QString()
                           : QStringLiteral("No program to open the log could be started (xdg-open is missing or "
                                            "failed)."));
  return Opened;
}

void ShowLogViewer(const std::string& Path, QWidget* Parent) {
  TFLogViewer Viewer(Path, Parent);
  // Returns once the viewer is closed, so the local object lives long enough. TNxDialog::exec
  // keeps the Quit command disabled in the meantime.
  Viewer.exec();
}
