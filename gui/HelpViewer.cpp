// The built-in help window: a text browser over the help folder's pages (the
// help book in HTML, the user guide in Markdown), a find field, and the map
// from a window to its section of the book.
#include "gui/HelpViewer.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

#include "foundation/UserIO.h"
#include "gui/AppMenu.h"

namespace {
// Shows the help pages in one window that is made on the first request and then reused. A request
// is a topic number, which HelpTopicOfWindow can derive from the active window; ShowHelpTopic
// finds the book, gets the window and passes file and anchor to ShowPage. Viewer remembers the
// window and, being a QPointer, turns null when it is destroyed, so the next request builds a new
// one.
QPointer<TFHelpViewer> Viewer;  // main thread only
}  // namespace

TFHelpViewer::TFHelpViewer(QWidget* Parent) : TNxMainWindow(Parent) {
  setObjectName(QStringLiteral("FHelpViewer"));
  setWindowTitle(QStringLiteral("Help"));
  auto* Central = new QWidget(this);
  auto* Column = new QVBoxLayout(Central);
  Browser = new QTextBrowser(Central);
  Browser->setObjectName(QStringLiteral("memHelp"));
  // Links between the help pages stay in this window; a link to the web
  // goes to the desktop's browser, which is the user's choice to follow.
  Browser->setOpenLinks(true);
  Browser->setOpenExternalLinks(true);
  Column->addWidget(Browser, 1);
  auto* Row = new QHBoxLayout();
  auto* FindLabel = new QLabel(QStringLiteral("Find:"), Central);
  edFind = new QLineEdit(Central);
  edFind->setObjectName(QStringLiteral("edFind"));
  FindLabel->setBuddy(edFind);
  auto* btFindNext = new QPushButton(QStringLiteral("Find Next"), Central);
  btFindNext->setObjectName(QStringLiteral("btFindNext"));
  auto* btContents = new QPushButton(QStringLiteral("Contents"), Central);
  btContents->setObjectName(QStringLiteral("btContents"));
  auto* btClose = new QPushButton(QStringLiteral("Close"), Central);
  btClose->setObjectName(QStringLiteral("btClose"));
  Row->addWidget(FindLabel);
  Row->addWidget(edFind, 1);
  Row->addWidget(btFindNext);
  Row->addStretch();
  Row->addWidget(btContents);
  Row->addWidget(btClose);
  Column->addLayout(Row);
  setCentralWidget(Central);
  connect(edFind, &QLineEdit::returnPressed, this, [this] { FindNext(); });
  connect(btFindNext, &QPushButton::clicked, this, [this] { FindNext(); });
  // Goes through ShowHelpTopic instead of scrolling, because the page on view may be another one
  // than the book; topic 0 means its top.
  connect(btContents, &QPushButton::clicked, this, [] { ShowHelpTopic(0); });
  connect(btClose, &QPushButton::clicked, this, &QWidget::close);
  resize(760, 640);
}

bool TFHelpViewer::ShowPage(const std::string& Page, const std::string& Section) {
  const QString File = QString::fromStdString(Page);
  // Tested before the browser is touched, so an unreadable file leaves the page on view in place.
  if (!QFileInfo(File).isReadable()) return false;
  QUrl Url = QUrl::fromLocalFile(File);
  if (!Section.empty()) Url.setFragment(QString::fromStdString(Section));
  // The same page again only scrolls; setSource would not reload it.
  if (Browser->source().adjusted(QUrl::RemoveFragment) == Url.adjusted(QUrl::RemoveFragment)) {
    // Going from section 100 to 200 of the same file ends up here, since the comparison leaves out
    // the fragments.
    if (Section.empty())
      Browser->scrollToAnchor(QString());
    else
      Browser->scrollToAnchor(QString::fromStdString(Section));
    // An empty section names no anchor to scroll to; the scroll bar brings the page to its top.
    if (Section.empty()) Browser->verticalScrollBar()->setValue(0);
  } else {
    Browser->setSource(Url);
  }
  // A page that loads without any text counts as a failure as well: shownSection_ keeps its value
  // and the window is not brought up.
  if (Browser->document()->isEmpty()) return false;
  shownSection_ = QString::fromStdString(Section);
  show();
  // show() does nothing for a window that is already open behind others, hence the raise and the
  // activation.
  raise();
  activateWindow();
  return true;
}

// A match becomes the selection and the next search starts after it, so repeated calls walk
// through the page. Without a match anywhere the cursor ends at the top.
void TFHelpViewer::FindNext() {
  const QString Text = edFind->text();
  if (Text.isEmpty()) return;
  if (!Browser->find(Text)) {
    // From the top again, as a reader expects of "Find Next" at the end.
    QTextCursor Top = Browser->textCursor();
    Top.movePosition(QTextCursor::Start);
    Browser->setTextCursor(Top);
    Browser->find(Text);
  }
}

TFHelpViewer* GetHelpViewer() {
  if (!Viewer) {
    // SafeCreateForm gets a plain pointer to fill, which the QPointer then takes over. If it stays
    // null, the caller gets nullptr and the next call tries again.
    TFHelpViewer* Created = nullptr;
    SafeCreateForm(Created);
    Viewer = Created;
  }
  return Viewer;
}

TFHelpViewer* ExistingHelpViewer() { return Viewer.data(); }

void ShowHelpTopic(int32_t Topic) {
  if (HelpBookFile.empty()) RegisterHelpBook();
  // Without a book no window is created at all.
  TFHelpViewer* W = HelpBookFile.empty() ? nullptr : GetHelpViewer();
  // One message serves three failures: no book, no window, or a page that ShowPage could not show.
  // Topic 100 becomes the anchor "100"; zero or less becomes "", the top.
  if (W == nullptr || !W->ShowPage(HelpBookFile, Topic > 0 ? std::to_string(Topic) : std::string())) {
    UserMessage("The help pages are not installed with this copy of the program.");
  }
}

int32_t HelpTopicOfWindow(const QWidget* Active) {
  // The keys are the object names of the windows. A form whose object name changes needs its entry
  // changed too, or its help falls back to the introduction.
  static const std::pair<const char*, int32_t> Sections[] = {
      {"FJob", kHelpEditingProfiles},
      {"FMasks", kHelpEditingProfiles},
      {"FMoveSettings", kHelpEditingProfiles},
      {"FExactMirror", kHelpDeletions},
      {"FFoldersForDeletedFiles", kHelpDeletions},
      {"FSafetyConfirmations", kHelpDeletions},
      {"FLodestate", kHelpTwoWay},
      {"FConflictPrompt", kHelpConflicts},
      {"FDecision", kHelpConflicts},
      {"FSyncFTP", kHelpRemoteSides},
      {"FSyncSSHOptions", kHelpRemoteSides},
      {"FSyncStatus", kHelpPreview},
      {"FCopyingStatus", kHelpRunsAndLogs},
      {"FCopyingResult", kHelpRunsAndLogs},
      {"FLogViewer", kHelpRunsAndLogs},
      {"FRealTimeSettings", kHelpScheduler},
      {"FOptions", kHelpOptions},
      {"FSyncMain", kHelpProfileOverview},
  };
  // Active may be a control inside the window: an edit field in FMasks leads to FMasks and so to
  // section 100.
  const QWidget* Window = Active != nullptr ? Active->window() : nullptr;
  if (Window == nullptr) return kHelpIntroduction;
  for (const auto& [Name, Topic] : Sections)
    if (Window->objectName() == QLatin1String(Name)) return Topic;
  return kHelpIntroduction;
}
