// TFJob as the main window uses it until the profile editor exists: it holds
// the name and the stored settings of the profile last shown in it, so that
// a run of "the profile in the editor" runs the stored profile unchanged.
// Main thread only, like the window that owns it.
#pragma once

#include "host/TarvProfile.h"
#include "platform/WideString.h"

class TFJob {
 public:
  // The name field (edProfileName) and the two paths (edLeftPath, edRightPath).
  WideString edProfileName;
  WideString edLeftPath, edRightPath;
  // A stored profile was shown (its settings are read back from the store).
  bool Loaded = false;
  // The editor window has been shown at least once (never, for the stand-in).
  bool FormShown = false;

  // tProfile.ShowInEditor: the profile's name and paths; its stored settings.
  void Show(const tProfile& Profile) {
    edProfileName = Profile.Name;
    edLeftPath = Profile.LeftPath;
    edRightPath = Profile.RightPath;
    Loaded = true;
  }
  // tProfile.ReadFromEditor: the shown name, and the stored settings of that
  // name when a stored profile was shown (store errors pass on).
  void ReadInto(tProfile& Profile) const {
    Profile.Name = edProfileName;
    if (Loaded && !edProfileName.empty()) (void)Profile.ReadFromReg(true);
  }
};
