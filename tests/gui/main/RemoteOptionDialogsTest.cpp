// The SSH settings dialog and the character replacement dialog of the
// remote connection settings: what they show, what closing them stores,
// and what they refuse.
#include <gtest/gtest.h>

#include <QTest>

#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "gui/profile/ReplaceDisallowedChars.h"
#include "gui/profile/SyncSSHOptions.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"

namespace {

using guitest::SaveGrab;
using guitest::WhenDialogShown;

// Showing an unset record gives the Standard preset, which closing stores;
// the number fields follow their rules.
TEST(SshSettingsDialog, UnsetRecordsShowStandardAndClosingStoresTheRules) {
  TSSHOptions Standard;
  SetStandardSSHOptions(Standard);
  TSSHOptions KexOnlyEmpty = Standard;
  KexOnlyEmpty.KeyExchangeAlgorithms = 0;
  KexOnlyEmpty.CompressionLevel = 3;
  for (TSSHOptions Record : {TSSHOptions{}, KexOnlyEmpty}) {
    TFSyncSSHOptions D;
    WhenDialogShown<TFSyncSSHOptions>([](TFSyncSSHOptions& S) {
      EXPECT_EQ(S.edCompressionLevel->text(), "9");
      SaveGrab(S, "FSyncSSHOptions");
      S.close();  // any way of closing stores
    });
    EXPECT_TRUE(D.Edit(Record));
    EXPECT_EQ(Record.CompressionLevel, 9);
    EXPECT_EQ(Record.KeyExchangeAlgorithms, Standard.KeyExchangeAlgorithms);
    EXPECT_EQ(Record.EncryptionAlgorithms, Standard.EncryptionAlgorithms);
    EXPECT_EQ(Record.MACAlgorithms, Standard.MACAlgorithms);
    EXPECT_EQ(Record.PipelineLength, 32);
  }
  struct TLevel {
    const char* Text;
    uint8_t Stored;
  };
  for (const TLevel& L : {TLevel{"0", 1}, TLevel{"12", 9}, TLevel{"-3", 1}, TLevel{"x", 9}, TLevel{"4", 4}})
    EXPECT_EQ(SSHCompressionFromText(true, QString::fromUtf8(L.Text)), L.Stored) << L.Text;
  TFSyncSSHOptions D;
  D.cbZLibCompression->setChecked(false);
  EXPECT_FALSE(D.edCompressionLevel->isEnabled());
  for (QLineEdit* E : {D.edDownloadBlockSize, D.edUploadBlockSize, D.edSFTPBufferSize, D.edPipelineLength})
    E->setText(QStringLiteral("big"));
  TSSHOptions O;
  D.ReadInto(O);
  EXPECT_EQ(O.CompressionLevel, 0);
  EXPECT_EQ(std::vector<int32_t>({O.DownloadBlockSize, O.UploadBlockSize, O.PipelineLength, O.SFTPBufferSize}),
            std::vector<int32_t>({8192, 32768, 32, 131072}));
  TFSyncSSHOptions Again;
  Again.Show(O);
  EXPECT_FALSE(Again.cbZLibCompression->isChecked());
  EXPECT_EQ(Again.edCompressionLevel->text(), "0");
}

// No preset offers "none", DES or RC4, and each leaves every list with
// something to offer; items without an algorithm here cannot be ticked.
TEST(SshSettingsDialog, PresetsNeverOfferWeakOrMissingAlgorithms) {
  TFSyncSSHOptions D;
  for (TNxButton* Preset : {D.btNewDefaults, D.btOldDefaults, D.btSafeDefaults, D.btFastDefaults}) {
    QTest::mouseClick(Preset, Qt::LeftButton);
    TSSHOptions O;
    D.ReadInto(O);
    const std::string Name = Preset->text().toStdString();
    const uint32_t Sets[] = {O.EncryptionAlgorithms, O.KeyExchangeAlgorithms, O.MACAlgorithms, O.PublicKeyAlgorithms};
    for (int Kind = 0; Kind < 4; ++Kind) {
      const std::string Names = "," + SSHAlgorithmNames(Kind, Sets[Kind]) + ",";
      EXPECT_GT(Names.size(), 2u) << Name << " list " << Kind;
      for (const char* Weak : {",none,", ",des-cbc,", "arcfour", "hmac-md5"})
        EXPECT_EQ(Names.find(Weak), std::string::npos) << Name << " offers " << Weak;
    }
  }
  QTest::mouseClick(D.btSafeDefaults, Qt::LeftButton);
  EXPECT_FALSE(D.cbZLibCompression->isChecked());
  QTest::mouseClick(D.btFastDefaults, Qt::LeftButton);
  EXPECT_EQ(D.edSFTPBufferSize->text(), "2048000");
  EXPECT_FALSE(D.cbAutoAdjustTransferBlock->isChecked());
  EXPECT_EQ(D.cbEncryptionAlgorithms->item(0)->checkState(), Qt::Unchecked);
  // "NONE" (14) and "DES" (15) show as not supported and stay as they are.
  for (int Item : {14, 15}) {
    QListWidgetItem* I = D.cbEncryptionAlgorithms->item(Item);
    EXPECT_FALSE(I->flags() & Qt::ItemIsEnabled) << Item;
    EXPECT_TRUE(I->text().endsWith("(not supported)")) << I->text().toStdString();
  }
  // The bit that stands for the library's "none" MAC is never offered either.
  EXPECT_FALSE(D.cbMACAlgorithms->item(6)->flags() & Qt::ItemIsEnabled);
  EXPECT_EQ(SSHAlgorithmNames(2, 1u << 6), "");
}

class ReplacementDialogTest : public MainWindowFixture {};

// Close takes the rows as pairs in the settings; a duplicate, a half-empty
// row or a "/" is refused and keeps the dialog open, saving nothing.
TEST_F(ReplacementDialogTest, CloseStoresPairsAndRefusesDuplicates) {
  Make();
  RecordingPresenter Presenter;
  SetUserPresenter(&Presenter);
  struct TCase {
    const char *Local, *Server, *Refusal;
  };
  const TCase Cases[] = {
      {"?\n?", "a\nb", "Duplicate character (local side): ?."},
      {"a\nb", "-\n-", "Duplicate character (server side): -."},
      {"a\n", "b\nc", "Empty character (local side) in line 2."},
      {"a", "/", "A replacement cannot contain \"/\" or NUL (line 1)."},
  };
  for (const TCase& C : Cases) {
    std::string Refusal;
    EXPECT_TRUE(ReplacementPairs(QString::fromUtf8(C.Local).split(u'\n'), QString::fromUtf8(C.Server).split(u'\n'),
                                 Refusal)
                    .empty());
    EXPECT_EQ(Refusal.substr(0, std::string(C.Refusal).size()), C.Refusal) << C.Local;
  }
  TFReplaceDisallowedChars D;
  D.cbReplaceDisallowedChars->setChecked(true);
  D.cbCustomReplacements->setChecked(true);
  bool RefusedStaysOpen = false;
  WhenDialogShown<TFReplaceDisallowedChars>([&](TFReplaceDisallowedChars& R) {
    EXPECT_TRUE(R.memLocal->isEnabled());
    R.memLocal->setPlainText(QStringLiteral("?\n?"));
    R.memServer->setPlainText(QStringLiteral("x\ny"));
    QTest::mouseClick(R.btClose, Qt::LeftButton);
    RefusedStaysOpen = R.isVisible();
    // Two pairs; a third local line without a partner and a row of tabs add nothing.
    R.memLocal->setPlainText(QStringLiteral(":\n*\n\t\n#"));
    R.memServer->setPlainText(QStringLiteral("-\n+\n\t"));
    SaveGrab(R, "FReplaceDisallowedChars");
    QTest::mouseClick(R.btClose, Qt::LeftButton);
  });
  EXPECT_TRUE(D.Edit());
  EXPECT_TRUE(RefusedStaysOpen);
  ASSERT_FALSE(Presenter.Messages.empty());
  EXPECT_NE(Presenter.Messages[0].find("Duplicate character (local side): ?."), std::string::npos);
  EXPECT_NE(Presenter.Messages[0].find("executed in both directions."), std::string::npos);
  EXPECT_EQ(SplitCommaText(ReadSettingsString("CustomReplacements", "Main")),
            (std::vector<std::string>{":", "-", "*", "+"}));
  // Shown again: the rows come from the list in memory.
  WhenDialogShown<TFReplaceDisallowedChars>([](TFReplaceDisallowedChars& R) {
    EXPECT_EQ(R.memLocal->toPlainText(), ":\n*");
    EXPECT_EQ(R.memServer->toPlainText(), "-\n+");
    R.cbReplaceDisallowedChars->setChecked(false);
    EXPECT_FALSE(R.cbCustomReplacements->isEnabled());
    EXPECT_FALSE(R.memLocal->isEnabled());
    QTest::mouseClick(R.btClose, Qt::LeftButton);
  });
  D.Edit();
  SetUserPresenter(nullptr);
}

}  // namespace
