// The credentials dialog of remote connects: both fields needed, Cancel,
// the URL shown without its password, and the global account it updates.
#include <gtest/gtest.h>

#include <QApplication>

#include "gui/SyncFTPCredentials.h"
#include "remote/SyncFTPTraverser.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

// Asks through the installed hook while Act handles the dialog.
bool Ask(const std::function<void(TFSyncFTPCredentials*)>& Act, WideString& User, WideString& Password) {
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* F = qobject_cast<TFSyncFTPCredentials*>(Modal);
    ASSERT_NE(F, nullptr);
    Act(F);
  });
  return RemoteConnectHooks().CredentialsDialog(u"ftp://anna:old{.:CRED:.}srv.example/data", false, User, Password);
}

}  // namespace

TEST(CredentialsDialog, AsksForBothAndUpdatesTheGlobalAccount) {
  int Stored = 0;
  InstallCredentialsDialog([](WideString& U, WideString& P) { return U = u"g", P = u"gp", true; },
                           [&](const WideString& U, const WideString& P) {
                             ++Stored;
                             EXPECT_EQ(U, u"anna");
                             EXPECT_EQ(P, u"new");
                           });
  WideString User = u"anna", Password;
  QString Shown;
  bool StillOpen = false;
  EXPECT_TRUE(Ask(
      [&](TFSyncFTPCredentials* F) {
        Shown = F->lbServer->text();
        EXPECT_EQ(F->edUser->text(), "anna");
        F->OK->click();  // no password yet: the dialog stays
        StillOpen = F->isVisible();
        F->edPassword->setText("new");
        F->OK->click();
      },
      User, Password));
  EXPECT_TRUE(StillOpen);
  EXPECT_EQ(User, u"anna");
  EXPECT_EQ(Password, u"new");
  EXPECT_EQ(Stored, 1);
  EXPECT_TRUE(Shown.contains("srv.example/data"));
  EXPECT_FALSE(Shown.contains("old"));

  EXPECT_FALSE(Ask([](TFSyncFTPCredentials* F) { F->Cancel->click(); }, User, Password));
  EXPECT_EQ(Stored, 1);
  SetRemoteConnectHooks({});
}
