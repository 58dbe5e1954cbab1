// Protocol defaults of a remote side: the URL's protocol part decides kind
// and port (a table), a branded server's port comes first, a port outside
// 1-65535 counts as none, and a single branded protocol fixes kind and port.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>

#include <memory>
#include <string>
#include <vector>

#include "gui/main/ProtocolDefaults.h"
#include "gui/main/TarvCustomizeMain.h"

namespace {

// A branding form for one test; none afterwards.
class Branding {
 public:
  Branding() : form_(std::make_unique<TForm1>()) { BrandingForm = form_.get(); }
  ~Branding() { BrandingForm = nullptr; }
  void Check(const char* Name, bool On) { form_->findChild<QCheckBox*>(QString::fromLatin1(Name))->setChecked(On); }
  void Set(const char* Name, const char* Text) {
    form_->findChild<QLineEdit*>(QString::fromLatin1(Name))->setText(QString::fromLatin1(Text));
  }

 private:
  std::unique_ptr<TForm1> form_;
};

TEST(ProtocolDefaults, TheUrlsProtocolGivesKindAndPort) {
  struct Case {
    const char* Url;
    int32_t Kind, Port, WantKind, WantPort;
  };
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
  TFTPSettings S;
  ApplyUrlDefaults(S, u"sftp://other/x");
  EXPECT_EQ(S.Port, 22);
}

TEST(ProtocolDefaults, ASingleBrandedProtocolFixesKindAndPortOfAPathWithoutProtocol) {
  TFTPSettings Unbranded;
  Unbranded.Port = 0;
  EXPECT_TRUE(SetProtocolDefaultsForURL(Unbranded, true, u"sftp://h/x"));
  EXPECT_EQ(Unbranded.Port, 0) << "no branding: nothing changes";

  Branding B;
  for (const char* Name : {"cbFTP", "cbS3", "cbHTTP", "cbWebDAV"}) B.Check(Name, false);
  B.Check("cbSSH", true);
  B.Set("edServerPort", "2222");
  TFTPSettings S;
  S.Port = 21;
  S.ASCII = true;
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
  EXPECT_EQ(Kept.Protocol, 6);
  EXPECT_EQ(Kept.Port, 443);
  EXPECT_EQ(Kept.SecurityMode, 1);
}

}  // namespace
