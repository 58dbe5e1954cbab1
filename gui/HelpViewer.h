// The built-in help window: the help book and the user guide that ship with
// the program, read in a text browser (no web browser needed) and opened at
// the section of a Help item. Main thread only.
#pragma once

#include <QPointer>

#include <cstdint>
#include <string>

#include "gui/NxForm.h"

class QLineEdit;
class QTextBrowser;

// The help book's sections: each Help item opens one. The numbers are the
// anchors the book has always had for its topics.
inline constexpr int32_t kHelpIntroduction = 10;
inline constexpr int32_t kHelpEditingProfiles = 100;
inline constexpr int32_t kHelpTwoWay = 110;
inline constexpr int32_t kHelpConflicts = 120;
inline constexpr int32_t kHelpDeletions = 130;
inline constexpr int32_t kHelpRemoteSides = 200;
inline constexpr int32_t kHelpPreview = 300;
inline constexpr int32_t kHelpRunsAndLogs = 400;
inline constexpr int32_t kHelpProfileOverview = 500;
inline constexpr int32_t kHelpScheduler = 1000;
inline constexpr int32_t kHelpOptions = 1500;

class TFHelpViewer : public TNxMainWindow {
  Q_OBJECT
 public:
  explicit TFHelpViewer(QWidget* Parent = nullptr);

  // Shows Page (a file of the help folder) scrolled to its anchor Section
  // ("" for the top) and brings the window up. False when the page cannot be
  // read; the window then stays as it was.
  bool ShowPage(const std::string& Page, const std::string& Section);
  // The anchor last shown ("" for the top of a page).
  const QString& ShownSection() const { return shownSection_; }

  QTextBrowser* Browser = nullptr;
  QLineEdit* edFind = nullptr;

 private:
  void FindNext();
  QString shownSection_;
};

// The one help window, made on first use.
TFHelpViewer* GetHelpViewer();
// The help window when it exists, else nullptr (for tests and closing).
TFHelpViewer* ExistingHelpViewer();

// Opens the help book (HelpBookFile) at Topic's section in the help window;
// tells the user when the help pages are not installed.
void ShowHelpTopic(int32_t Topic);
// The section of the help book that belongs to the window Active (the
// profile editor, the preview, the scheduler page, the settings, ...); the
// introduction for any other window or none.
int32_t HelpTopicOfWindow(const QWidget* Active);
