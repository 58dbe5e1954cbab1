// The remote connection dialog TFSyncFTPCredentials in its credentials form: asks for
// the user name and password of one server when a connect finds them
// missing, and the hook that lets the remote connect show it.
#pragma once

#include <functional>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

// Main thread only.
class TFSyncFTPCredentials : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFSyncFTPCredentials(QWidget* Parent = nullptr);

  // Shows the dialog for URL (shown without its password) with User filled
  // in. True after OK with both fields filled; the fields then hold the
  // entered pair. Cancel, or OK with a field empty, answers false.
  bool SupplyCredentials(const WideString& URL, const WideString& User);

  TELLabel* lbServer;
  TELLabel* lbUser;
  TElEdit* edUser;
  TELLabel* lbPassword;
  TElEdit* edPassword;
  TNxButton* OK;
  TNxButton* Cancel;

 private:
  void OKClick();
};

// Makes the remote connect ask through TFSyncFTPCredentials. GlobalAccount (may be
// empty) answers whether the global online account is in use and gives its
// pair; when it is, Store receives a newly entered pair for it. Main thread,
// at start-up.
void InstallCredentialsDialog(std::function<bool(WideString& User, WideString& Password)> GlobalAccount = nullptr,
                              std::function<void(const WideString& User, const WideString& Password)> Store = nullptr);
