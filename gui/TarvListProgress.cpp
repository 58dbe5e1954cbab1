// The list progress window: its counters, placed in code, and the Cancel
// that reaches the run.
#include "gui/TarvListProgress.h"

#include <QResizeEvent>

#include <algorithm>

#include "foundation/NxGlobal.h"
#include "gui/Decision.h"
#include "gui/QtMainThread.h"

// Builds the list progress window from a table of labels and installs it as the calling thread's
// progress form. CreateFListProgress ends the thread's old form before it creates and registers
// the new one, which GetFListProgress then hands out. Showing the window blanks three counters,
// and resizing keeps the two buttons at the bottom edge. Cancel goes through the base class first
// and reaches the run through ListProfile only when Cancelled is set afterwards.
TFListProgress::TFListProgress(QWidget* Parent) : TFProgressForm(Parent) {
  // Field is the address of a label member, so one row is enough for the loop below to create a
  // label and store it in the right member.
  struct Spec {
    TELLabel** Field;
    const char* Name;
    int Left, Top, Width, Height;
    const char* Text;
    bool Visible;
  };
  const Spec Labels[] = {
      {&lbServerLb, "lbServerLb", 8, 27, 36, 13, "Server:", false},
      {&ElLabel2, "ElLabel2", 8, 46, 26, 13, "Path:", true},
      {&lbFileLb, "lbFileLb", 8, 65, 20, 13, "File:", false},
      {&ElLabel5, "ElLabel5", 8, 116, 113, 13, "Folders and files found:", true},
      {&ElLabel6, "ElLabel6", 8, 135, 87, 13, "Filtered (ignored):", true},
      {&ElLabel7, "ElLabel7", 8, 154, 81, 13, "Added to file list:", true},
      {&lbParsedLb, "lbParsedLb", 8, 186, 59, 13, "Parsed files:", false},
      {&lbParsingFoundFilesLb, "lbParsingFoundFilesLb", 8, 205, 109, 13, "Files found by parsing:", false},
      {&ElLabel10, "ElLabel10", 8, 224, 123, 13, "Folders found by parsing:", true},
      {&ElLabel11, "ElLabel11", 8, 243, 118, 13, "Remaining files to parse:", true},
      {&lbServer, "lbServer", 50, 27, 62, 13, "(unspecified)", false},
      {&lbPath, "lbPath", 50, 46, 419, 51, "/", true},
      {&lbFile, "lbFile", 50, 65, 419, 45, "(unspecified)", false},
      {&lbEntriesFound, "lbEntriesFound", 170, 116, 100, 17, "0", true},
      {&lbFiltered, "lbFiltered", 170, 135, 100, 17, "0", true},
      {&lbEntriesAdded, "lbEntriesAdded", 170, 154, 100, 17, "0", true},
      {&lbParsed, "lbParsed", 170, 186, 100, 17, "0", false},
      {&lbParsingFoundFiles, "lbParsingFoundFiles", 170, 205, 100, 17, "0", false},
      {&lbParsingFoundFolders, "lbParsingFoundFolders", 170, 224, 100, 17, "0", true},
      {&lbFilesToParse, "lbFilesToParse", 170, 243, 100, 17, "0", true},
      {&lbDownloadedLb, "lbDownloadedLb", 280, 186, 85, 13, "Downloaded files:", false},
      {&lbDownloaded, "lbDownloaded", 412, 186, 100, 17, "0", false},
      {&lbLocalUsedLb, "lbLocalUsedLb", 280, 205, 112, 17, "Parsed from local copy:", false},
      {&lbLocalUsed, "lbLocalUsed", 412, 205, 100, 17, "0", false},
      {&ElLabel13, "ElLabel13", 280, 224, 60, 13, "Missing files:", true},
      {&lbMissing, "lbMissing", 412, 224, 100, 17, "0", true},
  };
  for (const Spec& S : Labels) {
    auto* L = new TELLabel(QString::fromLatin1(S.Text), this);
    L->setObjectName(S.Name);
    L->setGeometry(S.Left, S.Top, S.Width, S.Height);
    L->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A label hidden explicitly here stays hidden when the window is shown; the others appear
    // together with it.
    L->setVisible(S.Visible);
    *S.Field = L;
  }
  lbPath->setWordWrap(true);
  lbFile->setWordWrap(true);
  cbParseIndexPages = new TELCheckBox(QStringLiteral("Parse Default (Index) Pages"), this);
  cbParseIndexPages->setObjectName("cbParseIndexPages");
  cbParseIndexPages->setGeometry(8, 303, 158, 17);
  cbParseIndexPages->setChecked(true);
  cbParseHTML = new TELCheckBox(QStringLiteral("Parse All Pages"), this);
  cbParseHTML->setObjectName("cbParseHTML");
  cbParseHTML->setGeometry(192, 303, 95, 17);
  cbParseHTML->setChecked(true);
  // Both buttons get the same rectangle. Its top of 193 is what resizeEvent computes for the
  // designed height, 223 - 30.
  for (TNxButton* B : {CancelButton.data(), btSkip.data()}) B->setGeometry(349, 193, 142, 21);
  setTabOrder(CancelButton, btSkip);
  setTabOrder(btSkip, cbParseIndexPages);
  setTabOrder(cbParseIndexPages, cbParseHTML);
  Label1->move(lbFileLb->x(), Label1->y());
  setObjectName("FListProgress");
  setWindowTitle(QStringLiteral("Progress Building File Lists"));
  AutoHeight = false;
  CancelAnchoredRight = true;
  resize(477, 223);
}

void TFListProgress::showEvent(QShowEvent* Event) {
  TFProgressForm::showEvent(Event);
  // These start as "0" from the table and are blank from each showing until a count is written to
  // them.
  for (TELLabel* L : {lbEntriesFound, lbFiltered, lbEntriesAdded}) L->clear();
  // The designed size, or what a larger font made of it.
  resize(std::max(477, width()), std::max(223, height()));
}

void TFListProgress::resizeEvent(QResizeEvent* Event) {
  TFProgressForm::resizeEvent(Event);
  // Only the top follows the height: a window 300 high has the buttons at 270.
  for (TNxButton* B : {CancelButton.data(), btSkip.data()})
    if (B) B->SetTop(height() - 30);
}

void TFListProgress::CancelButtonClick() {
  TFProgressForm::CancelButtonClick();
  // The flag is off only from here to the end of the method; the base class call above still ran
  // with the old setting.
  const bool Saved = AutoAnswerQuestions.exchange(false);
  // The destructor puts the saved value back on every way out, also when one of the profile's
  // calls throws.
  struct Restore {
    bool Value;
    ~Restore() { AutoAnswerQuestions = Value; }
  } Guard{Saved};
  // Without a confirmed cancel or without a ListProfile the run is left alone. The cancel value is
  // set before the copiers are aborted, so it already stands when they stop.
  if (Cancelled.load() && ListProfile != nullptr) {
    ListProfile->SetCancelValue(-1);
    ListProfile->AbortCopiers();
    ListProfile->ClearRunStateFlag();
  }
}

// qobject_cast yields nullptr both for no form and for a progress form of another class.
TFListProgress* GetFListProgress() { return qobject_cast<TFListProgress*>(ThreadProgressForm()); }

TFListProgress* CreateFListProgress() {
  if (!IsMainThread()) return nullptr;
  if (TFProgressForm* Old = ThreadProgressForm()) EndProgress(Old, true);
  // If creation leaves this null, no form is registered, and the thread has none because the old
  // one has already ended.
  TFListProgress* Form = nullptr;
  SafeCreateForm(Form);
  SetThreadProgressForm(Form);
  return Form;
}
