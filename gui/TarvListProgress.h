// The list progress window TFListProgress: the progress window with the
// counters of building file lists; its Cancel also stops the run's copiers.
#pragma once

#include <cstdint>

#include "gui/ElControls.h"
#include "gui/Progress.h"

// What the window does to the run whose lists it shows; the run engine
// fills it. Called on the main thread.
class IListProgressProfile {
 public:
  virtual ~IListProgressProfile() = default;
  virtual void SetCancelValue(int32_t Value) = 0;
  virtual void AbortCopiers() = 0;
  // Clears the run-state flag the run engine names for a cancelled listing.
  virtual void ClearRunStateFlag() = 0;
};

// Main thread only (its Cancelled and Skipped as in TFProgressForm).
class TFListProgress : public TFProgressForm {
  Q_OBJECT
 public:
  explicit TFListProgress(QWidget* Parent = nullptr);

  TELLabel *lbServerLb, *ElLabel2, *lbFileLb, *ElLabel5, *ElLabel6, *ElLabel7, *lbParsedLb,
      *lbParsingFoundFilesLb, *ElLabel10, *ElLabel11, *lbServer, *lbPath, *lbFile, *lbEntriesFound, *lbFiltered,
      *lbEntriesAdded, *lbParsed, *lbParsingFoundFiles, *lbParsingFoundFolders, *lbFilesToParse, *lbDownloadedLb,
      *lbDownloaded, *lbLocalUsedLb, *lbLocalUsed, *ElLabel13, *lbMissing;
  TELCheckBox* cbParseIndexPages;
  TELCheckBox* cbParseHTML;

  IListProgressProfile* ListProfile = nullptr;  // not owned

  // Cancelled, then (questions answered by the user meanwhile) the run is
  // cancelled and its copiers stopped.
  void CancelButtonClick() override;

 protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
};

// The calling thread's progress form when it is a TFListProgress, else nullptr.
TFListProgress* GetFListProgress();
// Frees the calling thread's progress form and puts a new TFListProgress in
// its place (main thread; nullptr when it cannot be created).
TFListProgress* CreateFListProgress();
