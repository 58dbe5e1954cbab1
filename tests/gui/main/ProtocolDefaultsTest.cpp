// Protocol defaults of a remote side: the URL's protocol part decides kind
// and port (a table), a branded server's port comes first, a port outside
// 1-65535 counts as none, and a single branded protocol fixes kind and port.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "gui/main/ProtocolDefaults.h"
#include "gui/main/TarvCustomizeMain.h"
#include "gui/main/TarvMainFormCommon.h"
#include "gui/settings/EncryptionSettings.h"
#include "host/TarvProfile.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

// A branding form for one test; none afterwards.
class Branding {
 public:
  // BrandingForm is a plain global pointer while form_ keeps ownership, so the branding lasts
  // exactly as long as this object. Two of these alive at once would share that one pointer.
  Branding() : form_(std::make_unique<TForm1>()) { BrandingForm = form_.get(); }
  // The body runs before form_ is destroyed, so the global pointer is already null when the form
  // goes.
  ~Branding() { BrandingForm = nullptr; }
  // Name has to be the object name of a check box on the form: findChild gives null for an unknown
  // name, and the result is used at once.
  void Check(const char* Name, bool On) { form_->findChild<QCheckBox*>(QString::fromLatin1(Name))->setChecked(On); }
  void Set(const char* Name, const char* Text) {
    form_->findChild<QLineEdit*>(QString::fromLatin1(Name))->setText(QString::fromLatin1(Text));
  }
  void SetLines(const char* Name, const char* Text) {
    form_->findChild<QPlainTextEdit*>(QString::fromLatin1(Name))->setPlainText(QString::fromLatin1(Text));
  }
  // Exactly the protocols named are allowed.
  void Allow(std::initializer_list<const char*> Names) {
    // All five boxes are cleared first, so neither the form's own defaults nor an earlier Allow
    // leaves a protocol ticked.
    for (const char* Name : {"cbFTP", "cbSSH", "cbS3", "cbHTTP", "cbWebDAV"}) Check(Name, false);
    for (const char* Name : Names) Check(Name, true);
  }

 private:
  std::unique_ptr<TForm1> form_;
};

TEST(ProtocolDefaults, TheUrlsProtocolGivesKindAndPort) {
  struct Case {
    const char* Url;
    int32_t Kind, Port, WantKind, WantPort;
  };
  // Kind and Port are the settings before the call. A kind that already suits the protocol stays,
  // as 11 does for sftp, and so does its own port 2222. When the kind changes, the port follows:
  // kind 5 with port 443 becomes 0 with 21 for ftp. The http row keeps kind 10, yet its port 21
  // turns into 80. A path without a protocol changes neither.
  for (const Case& C : std::vector<Case>{{"HTTPS://h/x", 0, 80, 4, 443},
                                         {"https://h/x", 4, 8443, 4, 8443},
                                         {"http://h/x", 10, 21, 10, 80},
                                         {"rsync://h/x", 0, 0, 13, 22},
                                         {"SFTP://h/x", 0, 0, 3, 22},
                                         {"sftp://h/x", 11, 2222, 11, 2222},
                                         {"ftp://h/x", 5, 443, 0, 21},
                                         {"s3://bucket", 0, 0, 6, 80},
                                         {"az://c", 0, 0, 9, 80},
                                         {"gdocs://d", 0, 0, 8, 80},
                                         {"/local/path", 3, 22, 3, 22}}) {
    SCOPED_TRACE(C.Url);
    TFTPSettings S;
    S.Protocol = C.Kind;
    S.Port = C.Port;
    ApplyUrlDefaults(S, Utf8ToWide(C.Url));
    EXPECT_EQ(S.Protocol, C.WantKind);
    EXPECT_EQ(S.Port, C.WantPort);
  }
}

TEST(ProtocolDefaults, ABrandedServerGivesItsPortAndABadPortFallsBackTo21) {
  Branding B;
  B.Check("cbSpecifyServer", true);
  B.Set("edServerPrefix", "ftp://");
  // The last two numbers mark the upper limit: 65535 is taken as it stands, 65536 is one too many.
  // Text that yields no usable port leaves the 21 that belongs to ftp. The branded prefix is in
  // small letters and the URL's in capitals, so 2121 also shows that case does not matter in the
  // match.
  for (auto [Text, Want] : std::vector<std::pair<const char*, int32_t>>{
           {"2121", 2121}, {"abc", 21}, {"0", 21}, {"65536", 21}, {"-5", 21}, {"65535", 65535}}) {
    SCOPED_TRACE(Text);
    B.Set("edServerPort", Text);
    TFTPSettings S;
    ApplyUrlDefaults(S, u"FTP://server/base");
    EXPECT_EQ(S.Port, Want);
  }
  // Another prefix keeps the branded port out.
  B.Set("edServerPort", "2121");
  // The server port 2121 is valid here, but the branded prefix is ftp, so the sftp URL gets its
  // usual 22.
  TFTPSettings S;
  ApplyUrlDefaults(S, u"sftp://other/x");
  EXPECT_EQ(S.Port, 22);
}

TEST(ProtocolDefaults, ASingleBrandedProtocolFixesKindAndPortOfAPathWithoutProtocol) {
  TFTPSettings Unbranded;
  Unbranded.Port = 0;
  // This has to come before the Branding object below, while BrandingForm is still null. Even with
  // the force flag set, the port stays at 0 and the call still returns true.
  EXPECT_TRUE(SetProtocolDefaultsForURL(Unbranded, true, u"sftp://h/x"));
  EXPECT_EQ(Unbranded.Port, 0) << "no branding: nothing changes";

  Branding B;
  for (const char* Name : {"cbFTP", "cbS3", "cbHTTP", "cbWebDAV"}) B.Check(Name, false);
  B.Check("cbSSH", true);
  B.Set("edServerPort", "2222");
  TFTPSettings S;
  // Port 21 and ASCII start with values that the call must change, so the checks below cannot pass
  // by leaving them alone.
  S.Port = 21;
  S.ASCII = true;
  // The force flag is false, yet 21 gives way to the branded 2222: with a single allowed protocol
  // a port that is already set does not hold. The path names no protocol, so the kind can come
  // only from the branding.
  EXPECT_TRUE(SetProtocolDefaultsForURL(S, false, u"server/backup"));
  EXPECT_EQ(S.Protocol, 3);
  EXPECT_EQ(S.Port, 2222);
  EXPECT_EQ(S.Authentication, 4);
  EXPECT_FALSE(S.ASCII);

  // Several protocols: a set port is kept unless forced; the URL decides.
  B.Check("cbFTP", true);
  TFTPSettings Kept;
  Kept.Port = 990;
  (void)SetProtocolDefaultsForURL(Kept, false, u"s3://bucket");
  EXPECT_EQ(Kept.Port, 990);
  (void)SetProtocolDefaultsForURL(Kept, true, u"s3://bucket");
  // The forced call gives s3 port 443 together with SecurityMode 1, whereas ApplyUrlDefaults in
  // the first test gives it 80. The branded port 2222 is still on the form but plays no part once
  // two protocols are allowed.
  EXPECT_EQ(Kept.Protocol, 6);
  EXPECT_EQ(Kept.Port, 443);
  EXPECT_EQ(Kept.SecurityMode, 1);
}

// The branding's destination list for one test; none afterwards.
class Destinations {
 public:
  // The leading :: picks the global Branding object; the plain name would mean the helper class
  // above. Both lists are replaced whole, so a later Destinations overrides one that is still
  // alive.
  Destinations(std::vector<std::string> Names, std::vector<std::string> Urls) {
    ::Branding.DestinationNames = std::move(Names);
    ::Branding.DestinationURLs = std::move(Urls);
  }
  // The lists are emptied, not put back to what they were before, so an outer Destinations does
  // not get its entries back when an inner one ends.
  ~Destinations() {
    ::Branding.DestinationNames.clear();
    ::Branding.DestinationURLs.clear();
  }
};

std::string Str(const QLineEdit& E) { return E.text().toStdString(); }

TEST(DestinationTypes, WithoutBrandingOnlyAGivenBaseIsJoinedOrDropped) {
  struct Case {
    const char *Prefix, *Typed, *WantPrefix;
  };
  for (const Case& C : std::vector<Case>{{"FTP://h/base", "x/y", "FTP://h/base"},
                                         {"FTP://h/base", "/abs", ""},
                                         {"FTP://h/base", "sftp://o/p", ""},
                                         {"FTP://h/base", "FTP://h/base/z", ""},
                                         {"", "plain", ""}}) {
    SCOPED_TRACE(C.Typed);
    QLineEdit Right(QString::fromLatin1(C.Typed));
    WideString Prefix = Utf8ToWide(C.Prefix);
    TFTPSettings S;
    S.Port = 0;
    EXPECT_TRUE(ApplyDestinationTypeToPath(nullptr, Right, Prefix, S));
    EXPECT_EQ(WideToUtf8(Prefix), C.WantPrefix);
    EXPECT_EQ(Str(Right), C.Typed) << "the typed path stays as typed";
    EXPECT_EQ(S.Port, 0) << "no branding: the settings stay";
  }
}

TEST(DestinationTypes, ABrandedServerGoesInFrontOfTheTypedPathWithItsProtocol) {
  Branding B;
  B.Check("cbSpecifyServer", true);
  B.Set("edServerPrefix", "SFTP://");
  B.Set("edServerURL", "host/base/");
  B.Set("edServerPort", "2222");
  // The branded port 2222 is used when SSH is the single allowed protocol; with FTP allowed as
  // well, the port is 22.
  for (auto [Single, WantPort] : std::vector<std::pair<bool, int32_t>>{{true, 2222}, {false, 22}}) {
    SCOPED_TRACE(Single);
    if (Single)
      B.Allow({"cbSSH"});
    else
      B.Allow({"cbSSH", "cbFTP"});
    QLineEdit Right(QStringLiteral("backup"));
    WideString Prefix;
    TFTPSettings S;
    EXPECT_TRUE(ApplyDestinationTypeToPath(nullptr, Right, Prefix, S));
    EXPECT_EQ(Str(Right), "SFTP://host/base/backup");
    EXPECT_EQ(WideToUtf8(Prefix), "");
    EXPECT_EQ(S.Protocol, 3);
    EXPECT_EQ(S.Port, WantPort);
  }
  // A path of its own is left alone.
  QLineEdit Own(QStringLiteral("/srv/backup"));
  WideString Prefix;
  TFTPSettings S;
  (void)ApplyDestinationTypeToPath(nullptr, Own, Prefix, S);
  EXPECT_EQ(Str(Own), "/srv/backup");
}

TEST(DestinationTypes, TheChosenTypeGivesItsPrefixFolderAndProtocol) {
  Branding B;
  B.Allow({"cbWebDAV", "cbFTP"});
  B.Check("cbSpecifyServer", true);
  B.Set("edServerPrefix", "FTP://");
  B.Set("edServerURL", "branded");
  B.SetLines("memDefaultFolders", "documents\nignored\n");
  // Names, URLs and the lines of memDefaultFolders belong together by index: entry 0 is "Cloud
  // Drive" with its URL and "documents".
  const Destinations D({"Cloud Drive", "Other Destination"}, {"https://cloud.example/dav", ""});
  QComboBox Box;
  FillDestinationTypes(&Box);
  ASSERT_EQ(Box.count(), 2);
  // A combo box without a parent starts out hidden, so this shows that filling the list made it
  // visible.
  EXPECT_FALSE(Box.isHidden());
  EXPECT_EQ(WideToUtf8(GetDestinationTypePrefix(&Box)), "https://cloud.example/dav");
  EXPECT_EQ(WideToUtf8(GetDestinationTypeBrandValue(&Box)), "documents");

  QLineEdit Right(QStringLiteral("docs"));
  WideString Prefix;
  TFTPSettings S;
  S.Port = 0;
  // Unlike a branded server, the chosen type's address is handed back in Prefix and the field
  // keeps "docs". Kind 4 and port 443 come from the https of that address, as the typed text has
  // no protocol.
  EXPECT_TRUE(ApplyDestinationTypeToPath(&Box, Right, Prefix, S));
  EXPECT_EQ(WideToUtf8(Prefix), "https://cloud.example/dav");
  EXPECT_EQ(Str(Right), "docs");
  EXPECT_EQ(S.Protocol, 4);
  EXPECT_EQ(S.Port, 443);

  // "Other Destination": no prefix, no branded server, a typed URL decides.
  Box.setCurrentIndex(1);
  EXPECT_EQ(WideToUtf8(GetDestinationTypePrefix(&Box)), "");
  // Prefix still holds the cloud address from the call above, so its being empty afterwards shows
  // that the call clears it.
  QLineEdit Typed(QStringLiteral("rsync://mine/x"));
  TFTPSettings R;
  (void)ApplyDestinationTypeToPath(&Box, Typed, Prefix, R);
  EXPECT_EQ(WideToUtf8(Prefix), "");
  EXPECT_EQ(Str(Typed), "rsync://mine/x");
  EXPECT_EQ(R.Protocol, 13);
  EXPECT_EQ(R.Port, 22);

  // Indexes beyond the lists and a hidden box give nothing.
  const Destinations More({"A", "B", "C", "Other Destination"}, {"ftp://a", ""});
  FillDestinationTypes(&Box);
  // Index 2 is a valid name, but there are just two URLs and two folder lines, so both lookups run
  // past their lists and give empty text.
  Box.setCurrentIndex(2);
  EXPECT_EQ(WideToUtf8(GetDestinationTypePrefix(&Box)), "");
  EXPECT_EQ(WideToUtf8(GetDestinationTypeBrandValue(&Box)), "");
  Box.setCurrentIndex(0);
  Box.hide();
  EXPECT_EQ(WideToUtf8(GetDestinationTypePrefix(&Box)), "");
  const Destinations None({}, {});
  FillDestinationTypes(&Box);
  EXPECT_TRUE(Box.isHidden());
}

TEST(DestinationTypes, ABrandingAsksForEncryptionOfRemoteDestinations) {
  struct Case {
    const char* Name;
    bool Brand, Required, Offered;
    const char* Right;
    bool Encrypted, Accept;
    bool WantDialog, WantResult;
  };
  // The dialog is wanted when a branding has one of the two options ticked, the right side is
  // remote and the profile is not encrypted yet. Cancelling gives false only where encryption is
  // required; where it is merely offered, the answer is still true.
  for (const Case& C : std::vector<Case>{
           {"no branding", false, true, true, "ftp://h/x", false, false, false, true},
           {"neither option", true, false, false, "ftp://h/x", false, false, false, true},
           {"local right side", true, true, false, "/srv/x", false, false, false, true},
           {"encrypted already", true, true, false, "ftp://h/x", true, false, false, true},
           {"required, cancelled", true, true, false, "ftp://h/x", false, false, true, false},
           {"required, accepted", true, true, false, "ftp://h/x", false, true, true, true},
           {"offered, cancelled", true, false, true, "ftp://h/x", false, false, true, true}}) {
    SCOPED_TRACE(C.Name);
    // Held by pointer so that a branding exists just for the rows that ask for one, and ends with
    // its row.
    std::unique_ptr<Branding> B;
    if (C.Brand) {
      B = std::make_unique<Branding>();
      B->Check("cbAllUseZipAndEncryption", C.Required);
      B->Check("cbOfferEncryptionInWizardMode", C.Offered);
    }
    tProfile P(nullptr, u"Enc");
    P.RightPath = Utf8ToWide(C.Right);
    if (C.Encrypted) {
      P.ZipFilesIndividually = true;
      P.EncryptionLevel = 6;
      P.EncryptionPassword = u"phrase";
    }
    bool Shown = false, Fixed = false;
    // The dialog is modal and runs inside CheckBrandedEncryption, so the steps that fill and close
    // it must be registered before that call.
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* D = qobject_cast<TFEncryptionSettings*>(Modal);
      ASSERT_NE(D, nullptr);
      Shown = true;
      Fixed = !D->cbEncryption->isEnabled();
      // The phrase is entered twice in the cancelled rows too, so these differ from the accepted
      // one by the button alone.
      D->edPhrase->setText(QStringLiteral("secret"));
      D->edRepeat->setText(QStringLiteral("secret"));
      if (C.Accept)
        D->btOK->click();
      else
        D->btCancel->click();
    });
    EXPECT_EQ(CheckBrandedEncryption(P, nullptr), C.WantResult);
    // In rows without a dialog the callback is still waiting. It refers to this row's local
    // variables, so it must be stopped before they go out of scope.
    guitest::StopPendingPolls();
    EXPECT_EQ(Shown, C.WantDialog);
    if (Shown) {
      EXPECT_EQ(Fixed, C.Required) << "required encryption cannot be unticked";
    }
    if (C.Accept) {
      EXPECT_EQ(P.EncryptionLevel, 6);
    }
  }
}

}  // namespace

TEST(DestinationTypes, TheUserNameTakesThePlaceOfTheFirstUserMark) {
  struct Case {
    const char16_t *Prefix, *Credentials, *Want;
  };
  // The name is the part of the credentials before the first colon, so "bo:a:b" gives "bo", and
  // without a colon it is the whole text. An empty name leaves the mark in place. Only the first
  // "$user" is replaced, and a folder called "user" without the dollar sign is not a mark.
  for (const Case& C : std::vector<Case>{
           {u"sftp://h/home/$user", u"ann:pw", u"sftp://h/home/ann"},
           {u"sftp://h/home/$user", u"ann", u"sftp://h/home/ann"},
           {u"sftp://h/home/$user", u":pw", u"sftp://h/home/$user"},
           {u"sftp://h/home/$user", u"", u"sftp://h/home/$user"},
           {u"sftp://h/$user/x/$user", u"bo:a:b", u"sftp://h/bo/x/$user"},
           {u"sftp://h/home/user", u"ann:pw", u"sftp://h/home/user"}}) {
    // The trace holds both texts because the first four rows share one prefix.
    SCOPED_TRACE(WideToUtf8(C.Prefix) + " / " + WideToUtf8(C.Credentials));
    EXPECT_EQ(WideToUtf8(WithUserName(C.Prefix, C.Credentials)), WideToUtf8(C.Want));
  }
}
