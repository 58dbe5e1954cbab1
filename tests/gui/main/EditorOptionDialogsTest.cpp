// The option dialogs behind the check boxes of the editor's Special Features
// and Job pages, opened from the editor of the main window by clicks: what
// each dialog keeps consistent, what the editor's box shows afterwards,
// what reaches the stored profile, and runs of profiles set up there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "foundation/NxUtils_settings.h"
#include "gui/main/ProfileOverview.h"
#include "gui/profile/Get4Inputs.h"
#include "gui/profile/TarvGet2Inputs.h"
#include "gui/settings/ProfileOptionDialogs.h"
#include "gui/settings/TarvExternalCopying.h"
#include "gui/settings/SyncSafetyConfirmations.h"
#include "tests/gui/main/EditorPagesFixture.h"
#include "tests/host/SmtpTestServer.h"

namespace {

using guitest::SaveGrab;
using guitest::WhenDialogShown;
using testsupport::ReadFile;
using testsupport::WriteFile;

class EditorOptionDialogsTest : public EditorPagesFixture {
 protected:
  // Opens the stored profile "Docs" in the editor, lets Act work and OKs.
  void EditStored(TFSyncMain& W, const std::function<void(TFJob&)>& Act) {
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* Job = qobject_cast<TFJob*>(Modal);
      ASSERT_NE(Job, nullptr);
      Act(*Job);
      QTest::mouseClick(Job->btOK, Qt::LeftButton);
    });
    emit W.ProfileOverview()->itemDoubleClicked(W.SelectProfileRow(u"Docs"), 0);
  }
};

// Resource forks: Cancel puts the box back as shown; the editor's box
// follows the dialog either way. Destination caching: the dialog always
// opens with caching on; unticking it disables the refresh settings; the
// values reach the stored profile.
TEST_F(EditorOptionDialogsTest, ResourceForkAndCacheDialogsFollowTheirBoxes) {
  TFSyncMain& W = Make();
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    Job.lbAdvanced->setCurrentRow(8);
    QCheckBox* Forks = Job.Box("cbAlternateDataStreams");
    // The caption names where this system keeps forks and Finder data.
    EXPECT_EQ(Forks->text().toStdString(), "Resource Forks and Finder Info (extended attributes)...");
    WhenDialogShown<TFAlternateDataStreams>([](TFAlternateDataStreams& D) {
      EXPECT_TRUE(D.Label1->text().contains(QStringLiteral("user.com.apple.ResourceFork")));
      D.cbSplitResourceForks->click();
      EXPECT_TRUE(D.cbSplitResourceForks->isChecked());
      QTest::mouseClick(D.btCancel, Qt::LeftButton);
    });
    Click(Forks);
    EXPECT_FALSE(Forks->isChecked());
    EXPECT_FALSE(Job.ResourceForksDialog().cbSplitResourceForks->isChecked());
    WhenDialogShown<TFAlternateDataStreams>([](TFAlternateDataStreams& D) {
      D.cbSplitResourceForks->click();
      SaveGrab(D, "FAlternateDataStreams");
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    Click(Forks);
    EXPECT_TRUE(Forks->isChecked());

    QCheckBox* Cache = Job.Box("cbCacheDestination");
    bool OpenedOn = false;
    WhenDialogShown<TFCacheDestination>([&](TFCacheDestination& D) {
      OpenedOn = D.cbCacheDestination->isChecked();
      D.cbCacheDestination->click();
      for (QWidget* C : std::initializer_list<QWidget*>{D.cbRefreshCache, D.edRefreshCacheEvery, D.edRefreshCountdown,
                                                        D.lbEvery, D.lbEvery2, D.lbEvery3, D.cbDoubleCheckCacheHoles})
        EXPECT_FALSE(C->isEnabled()) << C->objectName().toStdString();
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    Click(Cache);
    EXPECT_TRUE(OpenedOn);
    EXPECT_FALSE(Cache->isChecked());
    WhenDialogShown<TFCacheDestination>([](TFCacheDestination& D) {
      EXPECT_TRUE(D.cbRefreshCache->isChecked()) << "a new profile re-reads every 10 runs";
      EXPECT_EQ(D.edRefreshCacheEvery->text(), "10");
      EXPECT_TRUE(D.edRefreshCacheEvery->isEnabled());
      D.edRefreshCacheEvery->setText(QStringLiteral("4"));
      D.edRefreshCountdown->setText(QStringLiteral("2"));
      D.cbDoubleCheckCacheHoles->setChecked(false);
      SaveGrab(D, "FCacheDestination");
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    Click(Cache);
    EXPECT_TRUE(Cache->isChecked());
  })) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());
  auto P = Stored();
  EXPECT_TRUE(P->SplitResourceForks);
  EXPECT_TRUE(P->CacheDestination);
  EXPECT_FALSE(P->DoubleCheckCacheHoles);
  EXPECT_EQ(P->RefreshCacheEvery, 4);
  EXPECT_EQ(P->CacheNotRefreshedCounter, 2);

  // Shown again: the dialog holds the stored values; refresh unticked is 0.
  EditStored(W, [&](TFJob& Job) {
    TFCacheDestination& D = Job.CacheDestinationDialog();
    EXPECT_EQ(D.edRefreshCacheEvery->text(), "4");
    EXPECT_TRUE(Job.ResourceForksDialog().cbSplitResourceForks->isChecked());
    D.cbRefreshCache->setChecked(false);
  });
  EXPECT_EQ(Stored()->RefreshCacheEvery, 0);
}

// The four-value dialog of the communication folders: only the server's
// local paths leave the box unticked, Escape changes nothing, Enter takes
// the values; lengths are capped at 250.
TEST_F(EditorOptionDialogsTest, CommunicationFoldersThroughTheFourValueDialog) {
  TFSyncMain& W = Make();
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    QCheckBox* Different = Job.Box("cbDifferentRemoteServiceFolder");
    EXPECT_FALSE(Different->isEnabled());
    Job.Box("cbRightRemoteListing")->click();
    EXPECT_TRUE(Different->isEnabled());
    Job.Box("cbRightRemoteListing")->click();
    EXPECT_FALSE(Different->isEnabled());
    Job.Box("cbLeftRemoteListing")->click();
    ASSERT_TRUE(Different->isEnabled());
    Job.lbAdvanced->setCurrentRow(8);

    WhenDialogShown<TfGet4Inputs>([](TfGet4Inputs& D) {
      EXPECT_EQ(D.windowTitle(), "Paths for communication with remote service");
      EXPECT_EQ(D.lbLabel3->text(), "Communication Path For Right-Hand Side");
      EXPECT_EQ(D.edEdit->maxLength(), 250);
      QTest::keyClicks(D.edEdit2, QStringLiteral("/srv/left"));
      QTest::keyClicks(D.edEdit4, QStringLiteral("/srv/right"));
      QTest::keyClick(&D, Qt::Key_Return);
    });
    Click(Different);
    EXPECT_FALSE(Different->isChecked());
    EXPECT_EQ(LastMultiInputKey, 13);
    EXPECT_EQ(WideToUtf8(Job.LocalRemoteServiceFolderL), "/srv/left");

    WhenDialogShown<TfGet4Inputs>([](TfGet4Inputs& D) {
      EXPECT_EQ(D.edEdit2->text(), "/srv/left");
      QTest::keyClicks(D.edEdit, QStringLiteral("/comm/left"));
      D.edEdit2->clear();
      QTest::keyClick(&D, Qt::Key_Escape);
    });
    Click(Different);
    EXPECT_FALSE(Different->isChecked());
    EXPECT_EQ(LastMultiInputKey, 27);
    EXPECT_EQ(WideToUtf8(Job.LocalRemoteServiceFolderL), "/srv/left");
    EXPECT_TRUE(Job.DifferentRemoteServiceFolderL.empty());

    WhenDialogShown<TfGet4Inputs>([](TfGet4Inputs& D) {
      QTest::keyClicks(D.edEdit3, QString(300, u'c'));
      EXPECT_EQ(D.edEdit3->text().size(), 250);
      SaveGrab(D, "fGet4Inputs");
      QTest::mouseClick(D.OK, Qt::LeftButton);
    });
    Click(Different);
    EXPECT_TRUE(Different->isChecked());
  }));
  auto P = Stored();
  EXPECT_TRUE(P->UseDifferentRemoteServicePaths);
  EXPECT_EQ(WideToUtf8(P->DifferentRemoteServiceFolderR), std::string(250, 'c'));
  EXPECT_EQ(WideToUtf8(P->LocalRemoteServiceFolderR), "/srv/right");
}

// AskFourInputs itself: Cancel empties the first value only, OK hands out
// all four; the shared key tells the last outcome.
TEST_F(EditorOptionDialogsTest, FourValueInputOutcomes) {
  WideString V1 = u"keep1", V2 = u"keep2", V3 = u"keep3", V4 = u"keep4";
  WhenDialogShown<TfGet4Inputs>([](TfGet4Inputs& D) {
    EXPECT_EQ(D.focusWidget(), D.edEdit);
    EXPECT_EQ(OpenMultiInputDialog.data(), &D);
    for (TElEdit* E : {D.edEdit, D.edEdit2, D.edEdit3, D.edEdit4}) QTest::keyClicks(E, QStringLiteral("x"));
    QTest::mouseClick(D.Abbrechen, Qt::LeftButton);
  });
  EXPECT_FALSE(AskFourInputs(V1, u"C", u"a", u"b", u"c", u"d", -5, V2, V3, V4, u"1", u"2", u"3", u"4"));
  EXPECT_EQ(std::make_tuple(WideToUtf8(V1), WideToUtf8(V2), WideToUtf8(V3), WideToUtf8(V4)),
            std::make_tuple(std::string(), std::string("keep2"), std::string("keep3"), std::string("keep4")));
  EXPECT_EQ(LastMultiInputKey, 27);
  EXPECT_TRUE(OpenMultiInputDialog.isNull());
  WhenDialogShown<TfGet4Inputs>([](TfGet4Inputs& D) {
    EXPECT_EQ(D.edEdit3->text(), "3");
    QTest::keyClicks(D.edEdit4, QString(40, u'z'));  // no cap below 1
    QTest::keyClick(D.edEdit2, Qt::Key_Return);
  });
  EXPECT_TRUE(AskFourInputs(V1, u"C", u"a", u"b", u"c", u"d", 0, V2, V3, V4, u"1", u"2", u"3", u"4"));
  EXPECT_EQ(std::make_tuple(WideToUtf8(V1), WideToUtf8(V2), WideToUtf8(V3), WideToUtf8(V4)),
            std::make_tuple(std::string("1"), std::string("2"), std::string("3"), "4" + std::string(40, 'z')));
  EXPECT_EQ(LastMultiInputKey, 13);
}

// Security and shares: the enabling rules as a table; the Windows-only
// parts stay disabled but keep their state.
TEST_F(EditorOptionDialogsTest, SecurityDialogEnablingRules) {
  TFSecurityAndShares D;
  D.cbFullProcessing->setChecked(true);
  D.cbShares->setChecked(true);
  struct TCase {
    bool Owner, Group, Permissions;
  };
  for (const TCase& C : {TCase{false, false, false}, TCase{true, false, false}, TCase{false, true, false},
                         TCase{false, false, true}, TCase{true, true, true}}) {
    D.cbCopyOwner->setChecked(C.Owner);
    D.cbCopyGroup->setChecked(C.Group);
    D.cbCopyPermissions->setChecked(C.Permissions);
    const std::string At = std::to_string(C.Owner) + std::to_string(C.Group) + std::to_string(C.Permissions);
    EXPECT_EQ(D.cbCompareOwner->isEnabled(), C.Owner) << At;
    EXPECT_EQ(D.cbCompareGroup->isEnabled(), C.Group) << At;
    EXPECT_EQ(D.cbComparePermissions->isEnabled(), C.Permissions) << At;
    EXPECT_EQ(D.cbProcessBaseFolder->isEnabled(), C.Owner || C.Group || C.Permissions) << At;
    for (QWidget* Off : std::initializer_list<QWidget*>{D.cbFullProcessing, D.cbTranslateSIDs, D.edDENY, D.edTargetDomain,
                                                        D.cbShares, D.cbShareTranslatePaths})
      EXPECT_FALSE(Off->isEnabled()) << At << Off->objectName().toStdString();
  }
  EXPECT_TRUE(D.cbFullProcessing->isChecked());
  EXPECT_TRUE(D.cbShares->isChecked());
  EXPECT_TRUE(D.AnyChecked());
  D.cbCopyOwner->setChecked(false);
  D.cbCompareGroup->setChecked(true);
  EXPECT_EQ(D.SecurityFlag(), 64 | 4 | 8 | 16);
  D.SetSecurityFlag(64 | 1 | 32);
  EXPECT_TRUE(D.cbCopyOwner->isChecked());
  EXPECT_FALSE(D.cbCopyPermissions->isChecked());
  EXPECT_EQ(D.SecurityFlag(), 64 | 1) << "updating existing permissions needs copying them";
}

// "Copy Owner Setting" and "Copy Permissions" ticked in the security dialog
// of the editor: the program's run, as root, gives the copies the owner,
// group and mode of their sources.
TEST_F(EditorOptionDialogsTest, OwnerAndPermissionsChosenInTheSecurityDialogReachTheCopies) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another owner needs root";
  ::chown(Temp.Sub("left/a.txt").c_str(), 1000, 1000);
  ::chmod(Temp.Sub("left/a.txt").c_str(), 0604);
  ::chown(Temp.Sub("left/sub/b.txt").c_str(), 1000, 100);
  ::chmod(Temp.Sub("left/sub/b.txt").c_str(), 0640);
  TFSyncMain& W = Make();
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    WhenDialogShown<TFSecurityAndShares>([](TFSecurityAndShares& D) {
      D.cbCopyOwner->setChecked(true);
      D.cbCopyPermissions->setChecked(true);
      EXPECT_TRUE(D.cbComparePermissions->isEnabled());
      SaveGrab(D, "FSecurityAndShares");
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    // The box is hidden on this system's pages: its handler runs as a click would.
    Job.cbSecurityAndSharesClick();
    EXPECT_TRUE(Job.Box("cbSecurityAndShares")->isChecked());
    EXPECT_TRUE(Job.Box("cbCopyOwner")->isChecked());
    EXPECT_TRUE(Job.Box("cbCopyPermissions")->isChecked());
  }));
  EXPECT_TRUE(Stored()->CopiesOwner());
  EXPECT_TRUE(Stored()->CopiesPermissions());
  const programtest::TRun R = RunStored();
  EXPECT_EQ(R.Status, 0) << R.Err;
  for (const char* F : {"a.txt", "sub/b.txt"}) {
    struct stat L {}, Rt {};
    ASSERT_EQ(::stat(Temp.Sub(std::string("left/") + F).c_str(), &L), 0);
    ASSERT_EQ(::stat(Temp.Sub(std::string("right/") + F).c_str(), &Rt), 0) << F;
    EXPECT_EQ(Rt.st_uid, L.st_uid) << F;
    EXPECT_EQ(Rt.st_gid, L.st_gid) << F;
    EXPECT_EQ(Rt.st_mode & 07777, L.st_mode & 07777) << F;
  }
}

// The e-mail override: its three-state box cycles unchecked, checked,
// grayed; Clear leaves it grayed; Cancel restores everything; the editor's
// box shows whether any override is in effect (the add-recipients box
// alone is none).
TEST_F(EditorOptionDialogsTest, EmailOverrideThreeStatesClearCancelAndTheEditorsBox) {
  TFSyncMain& W = Make();
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    QCheckBox* Override = Job.Box("cbOverrideEmail");
    Job.lbAdvanced->setCurrentRow(7);
    WhenDialogShown<TFOverrideEmailSettings>([](TFOverrideEmailSettings& D) {
      ASSERT_EQ(D.IncludeCopiedFiles(), 2);
      for (int32_t Next : {0, 1, 2, 0, 1}) {
        D.cbIncludeCopiedFiles->click();
        EXPECT_EQ(D.IncludeCopiedFiles(), Next);
      }
      D.cbNoLogFiles->click();
      D.edRecipients->setPlainText(QStringLiteral("a@example.org\n\n b@example.org "));
      QTest::mouseClick(D.btCancel, Qt::LeftButton);
    });
    Click(Override);
    EXPECT_FALSE(Override->isChecked());
    TFOverrideEmailSettings& E = Job.EmailOverrideDialog();
    EXPECT_EQ(E.IncludeCopiedFiles(), 2);
    EXPECT_FALSE(E.cbNoLogFiles->isChecked());
    EXPECT_TRUE(E.edRecipients->toPlainText().isEmpty());

    struct TCase {
      const char* What;
      std::function<void(TFOverrideEmailSettings&)> Set;
      bool Ticked;
    };
    const TCase Cases[] = {
        {"add recipients alone", [](TFOverrideEmailSettings& D) { D.cbAddRecipients->click(); }, false},
        {"include list unchecked", [](TFOverrideEmailSettings& D) { D.cbIncludeCopiedFiles->click(); }, true},
        {"cleared", [](TFOverrideEmailSettings& D) { QTest::mouseClick(D.btClear, Qt::LeftButton); }, false},
        {"blank recipients", [](TFOverrideEmailSettings& D) { D.edRecipients->setPlainText(QStringLiteral("  \n")); }, false},
        {"email always", [](TFOverrideEmailSettings& D) { D.cbEmailAlways->click(); }, true},
    };
    for (const TCase& C : Cases) {
      WhenDialogShown<TFOverrideEmailSettings>([&](TFOverrideEmailSettings& D) {
        QTest::mouseClick(D.btClear, Qt::LeftButton);
        EXPECT_EQ(D.IncludeCopiedFiles(), 2) << "Clear is neutral";
        C.Set(D);
        QTest::mouseClick(D.btOK, Qt::LeftButton);
      });
      Click(Override);
      EXPECT_EQ(Override->isChecked(), C.Ticked) << C.What;
    }
    WhenDialogShown<TFOverrideEmailSettings>([](TFOverrideEmailSettings& D) {
      D.cbIncludeCopiedFiles->click();  // grayed -> unchecked
      D.cbIncludeCopiedFiles->click();  // -> checked
      D.edRecipients->setPlainText(QStringLiteral("a@example.org\n b@example.org"));
      D.cbAddRecipients->click();
      SaveGrab(D, "FOverrideEmailSettings");
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    Click(Override);
    EXPECT_TRUE(Override->isChecked());
  }));
  auto P = Stored();
  EXPECT_TRUE(P->EmailAlways);
  EXPECT_TRUE(P->AddRecipients);
  EXPECT_EQ(P->EmailFilesOverride, 1);
  EXPECT_EQ(WideToUtf8(P->OverrideRecipients), "a@example.org,b@example.org");
  EditStored(W, [](TFJob& Job) {
    EXPECT_TRUE(Job.Box("cbOverrideEmail")->isChecked());
    EXPECT_EQ(Job.EmailOverrideDialog().edRecipients->toPlainText(), "a@example.org\nb@example.org");
    EXPECT_EQ(Job.EmailOverrideDialog().IncludeCopiedFiles(), 1);
  });
}

// The override set in the editor acts on the run's mail: its own recipient
// only and no log attached.
TEST_F(EditorOptionDialogsTest, EmailOverrideSetInTheEditorActsOnTheRunsMail) {
  smtptest::SmtpServer Server(smtptest::Mode::Plain, Temp.Sub("mail"));
  ASSERT_TRUE(Server.Ok());
  TFSyncMain& W = Make();
  WriteSettingsString("EmailOptions", std::to_string(1 | 2 | 4 | 8 | 256), "Main");
  WriteSettingsString("EmailRecipients", "admin@example.org", "Main");
  WriteSettingsString("EmailSenderEmail", "box@example.org", "Main");
  WriteSettingsString("EmailSMTPServer", "127.0.0.1", "Main");
  WriteSettingsString("EmailSMTPPort", std::to_string(Server.Port()), "Main");
  WriteSettingsString("EmailSMTPAuth", "N", "Main");
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    WhenDialogShown<TFOverrideEmailSettings>([](TFOverrideEmailSettings& D) {
      D.cbNoLogFiles->click();
      D.edRecipients->setPlainText(QStringLiteral("own@example.org"));
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    Click(Job.Box("cbOverrideEmail"));
  }));
  const programtest::TRun R = RunStored();
  EXPECT_EQ(R.Status, 0) << R.Err;
  const std::vector<std::string> M = Server.WaitForMessages(1);
  ASSERT_EQ(M.size(), 1u);
  EXPECT_EQ(smtptest::Header(M[0], "X-Test-To"), "own@example.org");
  EXPECT_EQ(M[0].find("Content-Disposition: attachment"), std::string::npos) << "no log attached";
}

// Network volumes: Cancel restores the dialog as it was and the box
// follows; a ticked group without a path is not active; a size that is no
// number is kept as 0 and shown empty and unticked; passwords stay as typed.
TEST_F(EditorOptionDialogsTest, NetworkConnectionsCancelRestoresAndOkStores) {
  TFSyncMain& W = Make();
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    QCheckBox* Mount = Job.Box("cbNetworkConnections");
    WhenDialogShown<TFTarvNetworkConnections>([](TFTarvNetworkConnections& D) {
      D.Side1.cbConnection->click();
      D.Side1.edNetworkPath->setText(QStringLiteral("smb://pc/share"));
      D.Side1.cbIdentifySize->click();
      QTest::mouseClick(D.btCancel, Qt::LeftButton);
    });
    Click(Mount);
    EXPECT_FALSE(Mount->isChecked());
    TFTarvNetworkConnections& N = Job.NetworkConnectionsDialog();
    EXPECT_FALSE(N.Side1.cbConnection->isChecked());
    EXPECT_TRUE(N.Side1.edNetworkPath->text().isEmpty());
    EXPECT_FALSE(N.Side1.cbIdentifySize->isChecked());

    WhenDialogShown<TFTarvNetworkConnections>([&](TFTarvNetworkConnections& D) {
      D.Side2.cbConnection->click();  // no path: not active
      D.Side1.cbIdentifySize->click();
      // The size of the left path's volume is filled in.
      EXPECT_GT(D.Side1.edIdentifySize->text().toLongLong(), 0);
      EXPECT_TRUE(D.Side1.edIdentifySize->isEnabled());
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    Click(Mount);
    EXPECT_FALSE(Mount->isChecked());

    WhenDialogShown<TFTarvNetworkConnections>([](TFTarvNetworkConnections& D) {
      D.Side1.cbConnection->setChecked(true);
      D.Side1.edNetworkPath->setText(QStringLiteral("  sftp://nas/backup "));
      D.Side1.edUserName->setText(QStringLiteral(" ann "));
      D.Side1.edPassword->setText(QStringLiteral(" p w "));
      D.Side1.edIdentifySize->setText(QStringLiteral("abc"));
      D.Side2.cbIdentifyFilename->click();
      D.Side2.edIdentifyFilename->setText(QStringLiteral("\t.volume-id \n"));
      D.Side2.cbDisconnect->click();
      SaveGrab(D, "FTarvNetworkConnections");
      TNetworkConnection L, R;
      D.GetConnections(L, R);
      EXPECT_EQ(WideToUtf8(L.Password), " p w ") << "as typed";
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    Click(Mount);
    EXPECT_TRUE(Mount->isChecked());
  }));
  auto P = Stored();
  EXPECT_TRUE(P->Connection1.Active);
  EXPECT_EQ(WideToUtf8(P->Connection1.NetworkPath), "sftp://nas/backup");
  EXPECT_EQ(WideToUtf8(P->Connection1.UserName), "ann");
  // The profile's fixed-width field keeps no leading blank.
  EXPECT_EQ(WideToUtf8(P->Connection1.Password), "p w ");
  EXPECT_EQ(P->Connection1.IdentifySize, 0);
  EXPECT_FALSE(P->Connection2.Active);
  EXPECT_TRUE(P->Connection2.Disconnect);
  EXPECT_EQ(WideToUtf8(P->Connection2.IdentifyFilename), ".volume-id");
  EditStored(W, [](TFJob& Job) {
    TFTarvNetworkConnections& N = Job.NetworkConnectionsDialog();
    EXPECT_TRUE(N.Side1.edIdentifySize->text().isEmpty());
    EXPECT_FALSE(N.Side1.cbIdentifySize->isChecked());
    EXPECT_FALSE(N.Side1.edIdentifySize->isEnabled());
    EXPECT_TRUE(N.Side2.cbIdentifyFilename->isChecked());
  });
}

// Run As User (hidden on this system's pages) follows the user name only;
// the right-hand volume name: a mounted volume sets the caption, a volume
// reference that is not mounted shows the message and unticks the box.
TEST_F(EditorOptionDialogsTest, RunAsUserAndRightVolumeName) {
  TFSyncMain& W = Make();
  InEditor(W, [&](TFJob& Job) {
    QCheckBox* RunAs = Job.Box("cbRunAsUser");
    WhenDialogShown<TFUserAccount>([](TFUserAccount& D) {
      D.edUser->setText(QStringLiteral(" backup "));
      D.edDomain->setText(QStringLiteral("HOME"));
      D.edPassword->setText(QStringLiteral("pw"));
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    Job.btRunAsUserClick();
    EXPECT_TRUE(RunAs->isChecked());
    EXPECT_EQ(WideToUtf8(Job.RunAsUser), "backup");
    WhenDialogShown<TFUserAccount>([](TFUserAccount& D) {
      D.edUser->clear();
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    Job.btRunAsUserClick();
    EXPECT_FALSE(RunAs->isChecked()) << "domain and password remain";
    EXPECT_EQ(WideToUtf8(Job.RunAsPassword), "pw");

    QCheckBox* Volume = Job.Box("cbVolumeLabel");
    Job.edRightPath->setText(QString::fromStdString(Temp.Sub("right") + "/"));
    Volume->setChecked(true);
    EXPECT_TRUE(Volume->isChecked());
    EXPECT_TRUE(Volume->text().startsWith("Right-hand volume must be: ")) << Volume->text().toStdString();
    Volume->setChecked(false);
    EXPECT_EQ(Volume->text(), "Verify right-hand side volume name");
    Job.edRightPath->setText(QStringLiteral("NoSuchVolume4711:/data"));
    Presenter.Messages.clear();
    Volume->setChecked(true);
    EXPECT_FALSE(Volume->isChecked());
    ASSERT_EQ(Presenter.Messages.size(), 1u);
    EXPECT_EQ(Presenter.Messages[0], "Could not get the volume name for NoSuchVolume4711:, or the drive has no label.");
  });
}

// An external tool added through the editor's selection dialog is stored
// as 23 fields; its minimum size reads back in compact form; the selection
// dialog's maximum is clamped; the run of the profile copies with it.
TEST_F(EditorOptionDialogsTest, ExternalToolAddedInTheEditorIsStoredAndUsedByTheRun) {
  const std::string Tool = Temp.Sub("tool.sh"), Calls = Temp.Sub("calls.txt");
  WriteFile(Tool, "#!/bin/sh\necho \"$#\" >> \"" + Calls + "\"\ncp \"$2\" \"$1\"\n");
  ::chmod(Tool.c_str(), 0755);
  TFSyncMain& W = Make();
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    QCheckBox* External = Job.Box("cbExternalCopying");
    const QString Command = QStringLiteral("\"") + QString::fromStdString(Tool) + QStringLiteral("\" $tofolder $fromfilepath");
    // Nothing stored yet: internal copying only; Cancel keeps no tool.
    WhenDialogShown<TFExternalCopying>([Command](TFExternalCopying& D) {
      EXPECT_EQ(D.cbTool->count(), 1);
      EXPECT_EQ(D.cbTool->itemText(0), "Internal Copying (default)");
      EXPECT_FALSE(D.btEdit->isEnabled());
      EXPECT_FALSE(D.btDelete->isEnabled());
      for (QLineEdit* E : D.edVar) EXPECT_TRUE(E->isHidden());
      // Add a tool; its minimum "1M" is stored as a byte count.
      WhenDialogShown<TFExternalCopyingConfig>([Command](TFExternalCopyingConfig& C) {
        EXPECT_EQ(C.PageControl1->currentIndex(), 0);
        C.edToolName->setText(QStringLiteral(" cp1 "));
        C.edCmdLineL2R->setText(Command);
        C.edVarDesc[2]->setText(QStringLiteral("Share"));
        C.edAttempts->setText(QStringLiteral("x"));
        SaveGrab(C, "FExternalCopyingConfig");
        QTest::mouseClick(C.btOK, Qt::LeftButton);
      });
      QTest::mouseClick(D.btAdd, Qt::LeftButton);
      EXPECT_EQ(D.cbTool->currentText(), "cp1");
      EXPECT_TRUE(D.btEdit->isEnabled());
      // Descriptions $var1..$var5 given ($var6 empty): five edits show.
      int Shown = 0;
      for (QLineEdit* E : D.edVar) Shown += E->isHidden() ? 0 : 1;
      EXPECT_EQ(Shown, 5);
      EXPECT_EQ(D.lbVar[2]->text(), "Share:");
      D.edVar[0]->setText(QStringLiteral("ann"));
      D.edMaxParallel->setText(QStringLiteral("25"));
      QTest::mouseClick(D.btCancel, Qt::LeftButton);
    });
    Click(External);
    EXPECT_TRUE(External->isChecked()) << "the choice stands after Cancel";
    EXPECT_EQ(WideToUtf8(Job.ExternalToolName), "cp1");
    EXPECT_TRUE(Job.ExternalToolUserValues[0].empty());
    {
      const std::string V = ReadSettingsText("cp1", "ExternalCopyingTools");
      int Fields = 0;
      for (size_t At = 0; (At = V.find("\xC3\x9F", At)) != std::string::npos; At += 2) ++Fields;
      EXPECT_EQ(Fields, 23) << V;
      EXPECT_NE(V.find("\xC3\x9F" "1048576\xC3\x9F" "1\xC3\x9F" "1\xC3\x9F" "N\xC3\x9F"), std::string::npos) << V;
    }
    for (const auto& [Text, Stored] : {std::pair{"0", 1}, std::pair{"25", 10}, std::pair{"x", 1}, std::pair{"7", 7}}) {
      WhenDialogShown<TFExternalCopying>([Text](TFExternalCopying& D) {
        EXPECT_EQ(D.cbTool->currentText(), "cp1");
        D.edMaxParallel->setText(QString::fromUtf8(Text));
        QTest::mouseClick(D.btOK, Qt::LeftButton);
      });
      Click(External);
      EXPECT_EQ(Job.ExternalToolMaxInvocations, Stored) << Text;
    }
    // Edited: the size shows compact; lowered to 0 so the small files go
    // through the tool.
    WhenDialogShown<TFExternalCopying>([](TFExternalCopying& D) {
      WhenDialogShown<TFExternalCopyingConfig>([](TFExternalCopyingConfig& C) {
        EXPECT_EQ(C.edMinFileSize->text(), "1M");
        EXPECT_EQ(C.edAttempts->text(), "1");
        C.edMinFileSize->setText(QStringLiteral("0"));
        QTest::mouseClick(C.btOK, Qt::LeftButton);
      });
      QTest::mouseClick(D.btEdit, Qt::LeftButton);
      D.edVar[0]->setText(QStringLiteral("ann"));
      SaveGrab(D, "FExternalCopying");
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    Click(External);
    EXPECT_EQ(WideToUtf8(Job.ExternalToolUserValues[0]), "ann");
  }));
  auto P = Stored();
  EXPECT_EQ(WideToUtf8(P->ExternalCopyingTool), "cp1");
  EXPECT_EQ(WideToUtf8(P->ExternalToolVar1), "ann");
  EXPECT_EQ(P->ExternalToolMaxParallel, 7);
  const programtest::TRun R = RunStored();
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  EXPECT_EQ(ReadFile(Temp.Sub("right/sub/b.txt")), "beta\n");
  EXPECT_FALSE(ReadFile(Calls).empty()) << "the tool copied";
}

// Tool sizes are 64-bit: a minimum of 3 GiB is stored in full and shown
// again as "3G". Without a settings file the list cannot be read.
TEST_F(EditorOptionDialogsTest, ToolMinimumsBeyondTwoGigabytesAndNoSettingsFile) {
  Make();
  {
    TFExternalCopyingConfig C;
    C.edToolName->setText(QStringLiteral("big"));
    C.edMinFileSize->setText(QStringLiteral("3G"));
    C.edSecondsPerFile->setText(QStringLiteral("-"));
    C.btOKClick();
  }
  const std::string V = ReadSettingsText("big", "ExternalCopyingTools");
  EXPECT_NE(V.find("\xC3\x9F" "3221225472\xC3\x9F"), std::string::npos) << V;
  EXPECT_NE(V.find("\xC3\x9F" "6000\xC3\x9F" "10\xC3\x9F" "5\xC3\x9F"), std::string::npos) << V;
  TFExternalCopyingConfig Again;
  Again.LoadTool("big");
  EXPECT_EQ(Again.edMinFileSize->text(), "3G");
  EXPECT_EQ(StoredExternalTools(), std::vector<std::string>{"big"});
  TNxCustomINIFile* Store = MainSettingsStore.exchange(nullptr);
  try {
    (void)StoredExternalTools();
    ADD_FAILURE() << "no error without a settings file";
  } catch (const std::exception& E) {
    EXPECT_STREQ(E.what(),
                 "External Tools can only be configured when the profile storage location is a file, not the registry.");
  }
  MainSettingsStore.store(Store);
}

}  // namespace
