// TFSyncFTP's "HTML" page (the settings of a web-site side) and where the
// profile keeps those settings among its stored options.
#include "gui/profile/SyncFTP_html.h"

#include <QGridLayout>

#include <algorithm>

#include "engine/profile/SyncProfileBaseClass.h"
#include "gui/profile/SyncFTP.h"

namespace {

constexpr int32_t kDefaultParseLimit = 1000;
constexpr int32_t kMaxParseLimit = 50000;

int32_t Position(int32_t P) { return P >= 0 && P <= 3 ? P : 0; }

}  // namespace

// The profile's names for these options are the option string's; the HTML
// settings take them in the order the profile declares them.
THTMLSettings HTMLSettingsOf(const tSyncProfileBase& P) {
  THTMLSettings S;
  S.ParseAll = P.Opt1179Bit0;
  S.ParseLimit = P.Opt1180;
  S.HeadRequests = P.Opt1179Bit1;
  S.PreciseData = P.Opt1179Bit2;
  S.PreferLocalCopy = P.HTMLPreferLocalCopy;
  S.AssumeLocalFilesExist = P.HTMLAssumeLocalFilesExist;
  S.AvoidDynamic = P.Opt1179Bit5;
  S.DownloadIndexPages = P.Opt1179Bit4;
  S.AboveBaseFolder = P.Opt1184Low;
  S.OtherDomains = P.Opt1184High;
  return S;
}

void StoreHTMLSettings(const THTMLSettings& S, tSyncProfileBase& P) {
  P.Opt1179Bit0 = S.ParseAll;
  P.Opt1180 = std::clamp(S.ParseLimit, 0, kMaxParseLimit);
  P.Opt1179Bit1 = S.HeadRequests;
  P.Opt1179Bit2 = S.PreciseData;
  P.HTMLPreferLocalCopy = S.PreferLocalCopy;
  P.HTMLAssumeLocalFilesExist = S.AssumeLocalFilesExist;
  P.Opt1179Bit5 = S.AvoidDynamic;
  P.Opt1179Bit4 = S.DownloadIndexPages;
  P.Opt1184Low = static_cast<uint8_t>(Position(S.AboveBaseFolder));
  P.Opt1184High = static_cast<uint8_t>(Position(S.OtherDomains));
}

void TFSyncFTP::BuildHTMLPage() {
  tsHTML = new QWidget(ElPageControl1);
  tsHTML->setObjectName("tsHTML");
  ElPageControl1->addTab(tsHTML, QStringLiteral("HTML"));
  auto* G = new QGridLayout(tsHTML);
  QWidget* P = tsHTML;
  const auto Check = [P](const char* Name, const char* Text, bool Checked) {
    auto* B = new QCheckBox(QString::fromUtf8(Text), P);
    B->setObjectName(QString::fromLatin1(Name));
    B->setChecked(Checked);
    return B;
  };
  const auto Label = [P](const char* Text) { return new QLabel(QString::fromUtf8(Text), P); };
  int Row = 0;
  cbHTMLParseAll = Check("cbHTMLParseAll", "Download And Parse All HTML Files", true);
  G->addWidget(cbHTMLParseAll, Row++, 0, 1, 3);
  G->addWidget(Label("Parsing Limit Per Profile Run: "), Row, 0);
  edHTMLParseLimit = new QLineEdit(QStringLiteral("1000"), P);
  edHTMLParseLimit->setObjectName("edHTMLParseLimit");
  edHTMLParseLimit->setMaxLength(5);
  G->addWidget(edHTMLParseLimit, Row, 1);
  G->addWidget(Label("Pages  (0 = no limit)"), Row++, 2);
  cbHTMLHEAD = Check("cbHTMLHEAD", "Enquire Timestamp And Size For Files", true);
  G->addWidget(cbHTMLHEAD, Row++, 0, 1, 3);
  cbHTMLPreciseData = Check("cbHTMLPreciseData", "Enquire Precise Info If Index Page Provides Approximate Data", true);
  G->addWidget(cbHTMLPreciseData, Row++, 0, 1, 3);
  cbHTMLDownloadIndexPages = Check("cbHTMLDownloadIndexPages", "Download default (index) pages for all folders", true);
  G->addWidget(cbHTMLDownloadIndexPages, Row++, 0, 1, 3);
  cbHTMLPreferLocalCopy = Check("cbHTMLPreferLocalCopy",
                                "Consider Locally Existing Files Current (Don't Check For Changes)", false);
  G->addWidget(cbHTMLPreferLocalCopy, Row++, 0, 1, 3);
  cbHTMLAssumeLocalFilesExist =
      Check("cbHTMLAssumeLocalFilesExist", "Assume That Local Files Also Exist On Web Server", true);
  G->addWidget(cbHTMLAssumeLocalFilesExist, Row++, 0, 1, 3);
  cbHTMLAvoidDynamic = Check("cbHTMLAvoidDynamic", "Avoid Re-Downloading Dynamic Web Pages", true);
  G->addWidget(cbHTMLAvoidDynamic, Row++, 0, 1, 3);
  for (auto [Box, Name, Caption] :
       {std::tuple{&cbHTMLAboveBaseFolder, "cbHTMLAboveBaseFolder", "Links Above Initial Folder:"},
        std::tuple{&cbHTMLOtherDomains, "cbHTMLOtherDomains", "Links To Other Domains:"}}) {
    G->addWidget(Label(Caption), Row, 0);
    *Box = new QComboBox(P);
    (*Box)->setObjectName(QString::fromLatin1(Name));
    (*Box)->addItems({QStringLiteral("Ignore"), QStringLiteral("Download"), QStringLiteral("Download & Analyze")});
    G->addWidget(*Box, Row++, 1);
  }
  auto* Note = Label(
      "Note: the program will only go into parent folders as long as the root directory on the other (local) side "
      "is not reached.");
  Note->setWordWrap(true);
  G->addWidget(Note, Row++, 0, 1, 3);
  G->setRowStretch(Row, 1);
  connect(cbHTMLHEAD, &QCheckBox::toggled, this, [this](bool On) { cbHTMLPreciseData->setEnabled(On); });
  for (QComboBox* C : {cbHTMLAboveBaseFolder, cbHTMLOtherDomains})
    connect(C, &QComboBox::currentIndexChanged, this, [this] { cbProxyTypeChange(); });
}

void TFSyncFTP::FillHTMLPage(const THTMLSettings& S) {
  cbHTMLParseAll->setChecked(S.ParseAll);
  cbHTMLDownloadIndexPages->setChecked(S.DownloadIndexPages);
  edHTMLParseLimit->setText(QString::number(S.ParseLimit));
  cbHTMLHEAD->setChecked(S.HeadRequests);
  cbHTMLPreciseData->setChecked(S.PreciseData);
  cbHTMLPreciseData->setEnabled(S.HeadRequests);
  cbHTMLPreferLocalCopy->setChecked(S.PreferLocalCopy);
  cbHTMLAssumeLocalFilesExist->setChecked(S.AssumeLocalFilesExist);
  cbHTMLAvoidDynamic->setChecked(S.AvoidDynamic);
  // A stored position the list lacks leaves the selection as it is.
  if (S.AboveBaseFolder >= 0 && S.AboveBaseFolder < cbHTMLAboveBaseFolder->count())
    cbHTMLAboveBaseFolder->setCurrentIndex(S.AboveBaseFolder);
  if (S.OtherDomains >= 0 && S.OtherDomains < cbHTMLOtherDomains->count())
    cbHTMLOtherDomains->setCurrentIndex(S.OtherDomains);
}

void TFSyncFTP::ReadHTMLPage(THTMLSettings& S) const {
  S.ParseAll = cbHTMLParseAll->isChecked();
  S.DownloadIndexPages = cbHTMLDownloadIndexPages->isChecked();
  bool Ok = false;
  int32_t Limit = edHTMLParseLimit->text().trimmed().toInt(&Ok);
  if (!Ok || Limit < 0) Limit = kDefaultParseLimit;
  S.ParseLimit = std::min(Limit, kMaxParseLimit);
  S.HeadRequests = cbHTMLHEAD->isChecked();
  S.PreciseData = cbHTMLPreciseData->isChecked();
  S.PreferLocalCopy = cbHTMLPreferLocalCopy->isChecked();
  S.AssumeLocalFilesExist = cbHTMLAssumeLocalFilesExist->isChecked();
  S.AvoidDynamic = cbHTMLAvoidDynamic->isChecked();
  S.AboveBaseFolder = std::max(cbHTMLAboveBaseFolder->currentIndex(), 0);
  S.OtherDomains = std::max(cbHTMLOtherDomains->currentIndex(), 0);
}
