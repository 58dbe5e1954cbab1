// TFLogViewer: the built-in viewer of a run log (plain text, read-only,
// searchable, opened at its end, the error, conflict and deletion lines
// coloured), with "Open in Editor" handing the file to the desktop's opener
// as a second choice that says when it fails. Main thread only.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <functional>
#include <string>

#include "gui/NxForm.h"

class TFLogViewer : public TNxDialog {
  Q_OBJECT
 public:
  // Shows the log at Path (UTF-8); a file that cannot be read shows why
  // in the status line, and the text stays empty.
  explicit TFLogViewer(const std::string& Path, QWidget* Parent = nullptr);

  QPlainTextEdit* memLog;
  QLineEdit* edFind;
  QPushButton *btFindNext, *btNextConflict, *btNextError, *btOpenInEditor, *btClose;
  QLabel* lbStatus;

  // Selects the next line holding the search text after the cursor (from
  // the top again at the end); false and "Not found" when there is none.
  bool FindNext();
  // Selects the next CONFLICT line, or the next line with the word "error"
  // (any case), from the top again at the end; false and a status line when
  // the log has none.
  enum class TProblem { Conflict, Error };
  bool FindNextProblem(TProblem Kind);
  // Scrolls to the run's summary (the last "SUMMARY" line, at the top of the
  // view), where the viewer opens; a log without one shows its end.
  void ShowSummary();
  // The colour a line of the log is shown in; invalid for plain lines.
  QColor LineColor(const QString& Line) const;
  // Hands the file to the desktop's opener; false (and the status line
  // says so) when none could be started.
  bool OpenInEditor();

  // The opener OpenInEditor uses (OpenDocumentOrURL unless a test sets it).
  static std::function<bool(const std::string& Path)> Opener;

 private:
  std::string path_;
};

// Shows the log at Path in a modal viewer.
void ShowLogViewer(const std::string& Path, QWidget* Parent = nullptr);
