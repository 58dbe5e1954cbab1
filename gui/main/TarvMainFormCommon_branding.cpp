// TSyncMainSession: applying the branding form, at window creation (ApplyBr)
// and after the settings store is open (ApplyBrandingOnShow).
#include <QApplication>

#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxScramble.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/main/TarvCustomizeMain.h"
#include "gui/main/TarvMainFormCommon.h"

namespace {

WideString ReadScrambled(const char* Key) { return IniValueToWide(UnscrambleString(ReadMain(Key))); }

}  // namespace

void TSyncMainSession::ApplyBr(TForm1* Form) {
  CheckPoint("ApplyBr: " + SettingsBaseName());
  try {
    const std::string Product = Form->Text("edProductName");
    SetLongProductName(Product);
    // The sibling product's key lives under the local-machine root, which the
    // registry emulation does not hold; the settings name therefore comes
    // from the product name, as for every branded installation.
    std::string SettingsName;
    for (char C : Product)
      if (C != ' ') SettingsName += C;
    if (!SettingsName.empty()) {
      SetSettingsBaseName(SettingsName);
      SetShortProductName(SettingsName);
    }
    if (Form->HasControl("edAdditionalTitleBarText"))
      Branding.AdditionalTitleBarText = Form->Text("edAdditionalTitleBarText");
    // The window's creation adds the version to this title afterwards.
    ShowBrandedLook(Form, MainWindowTitle(""));
    if (WidgetApplication() != nullptr) QApplication::setApplicationDisplayName(QString::fromStdString(Product));

    Branding.WebSiteURL = Form->Text("edWebsite");
    Branding.AbsoluteRemotePathsDisallowed = Form->Checked("cbDisallowAbsoluteFTPPaths");
    if (const std::string Version = TrimStr(Form->Text("edVersion")); !Version.empty())
      SetDisplayVersionText(Version);
    Branding.UpdateCheckURL = Form->Text("edCheckForUpdateURL");
    if (!Branding.UpdateCheckURL.empty()) SetBrandedUpdateCheckURL(MacUpdateCheckURL(Branding.UpdateCheckURL));
    Branding.ShowCheckForUpdate = Form->Checked("cbShowCheckForUpdate");
    if (!Form->windowIcon().isNull() && WidgetApplication() != nullptr) QApplication::setWindowIcon(Form->windowIcon());

    Branding.BrandedServerURL = Form->Checked("cbSpecifyServer") ? TrimStr(Form->Text("edServerURL")) : "";
    Branding.RemoteOnlyBranding = !Form->Checked("cbLocalCopying");
    int Protocols = 0;
    for (const char* Name : {"cbFTP", "cbSSH", "cbS3", "cbHTTP", "cbWebDAV"})
      if (Form->Checked(Name)) ++Protocols;
    Branding.NoBrandedProtocols = Protocols == 0;
    Branding.SingleBrandedProtocol = Protocols == 1;
    Branding.SingleRemoteAccount = Form->Checked("cbSpecifyServer") && Form->Checked("cbOnlyOneFTPUsername");
    Branding.SingleEncryptionPhrase = Form->Checked("cbOnlyOneEncryptionPhrase");
    Branding.AllUseZipAndEncryption = Form->Checked("cbAllUseZipAndEncryption");
    Branding.OfferEncryptionInWizardMode = Form->Checked("cbOfferEncryptionInWizardMode");
    Branding.WizardAllowed = !Form->Checked("cbAdvancedModeOnly");
    if (!Branding.BrandedServerURL.empty() && !IsSchedulerProgram()) SetPreviewWindowTitle("Backup Preview");
  } catch (const std::exception& E) {
    CheckPoint(std::string("Branding Error: ") + E.what());
    UserMessage("Branding Error");
  }
}

std::string MainWindowTitle(const std::string& Version) {
  std::string Title = LongProductName();
  if (!Version.empty()) Title += " " + Version;
  if (!Branding.AdditionalTitleBarText.empty()) Title += "   " + Branding.AdditionalTitleBarText;
  return TrimStr(Title);
}

std::string InsertSubdomain(const std::string& Url, const std::string& Subdomain) {
  const size_t Scheme = Url.find("://");
  const size_t At = Scheme == std::string::npos ? 0 : Scheme + 3;
  std::string Out = Url;
  if (At < Out.size() && Out[At] != '.') Out.insert(At, ".");
  Out.insert(At, Subdomain);
  return Out;
}

void TSyncMainSession::ApplyBrandingOnShow(TForm1* Form) {
  if (IsSchedulerProgram()) {
    ApplySchedulerBrandingOnShow(Form);
    return;
  }
  try {
    if (Branding.SingleRemoteAccount && GlobalFTPUser.empty()) {
      GlobalFTPUser = ReadScrambled("GlobalFTPUser");
      GlobalFTPPassword = ReadScrambled("GlobalFTPPassword");
    }
    if (Branding.SingleRemoteAccount && Form->Checked("cbNeedSubdomain") && GlobalSubdomain.empty()) {
      GlobalSubdomain = ReadScrambled("GlobalSubdomain");
      if (GlobalSubdomain.empty()) {
        GlobalSubdomain = Utf8ToWide(UserInput(
            "Please enter the backup domain assigned to you by the online storage provider:", 50, false));
        SaveGlobalFTPAccount();
      }
    }
    if (!GlobalSubdomain.empty() && Form->Checked("cbSpecifyServer") && !Branding.BrandedServerURL.empty() &&
        Branding.BrandedServerURL[0] == '.')
      Branding.BrandedServerURL = WideToUtf8(GlobalSubdomain) + Branding.BrandedServerURL;

    Branding.DestinationNames.clear();
    Branding.DestinationURLs.clear();
    std::vector<std::string> Names = Form->Lines("memDestNames");
    const std::vector<std::string> Urls = Form->Lines("memDestURLs");
    if (!Names.empty()) {
      bool HasOther = false;
      for (const std::string& N : Names)
        if (N.find("Other Destination") != std::string::npos) HasOther = true;
      const size_t Listed = Names.size();
      if (HasOther) {
        for (std::string& N : Names)
          if (N.find("Local or LAN Volume") != std::string::npos) N = "Other Destination";
      } else {
        Names.push_back("Other Destination");  // with an empty URL
      }
      for (size_t I = 0; I < Names.size(); ++I) {
        Branding.DestinationNames.push_back(Names[I]);
        Branding.DestinationURLs.push_back(I < Listed && I < Urls.size() ? Urls[I] : std::string());
      }
    }
    if (Branding.SingleEncryptionPhrase && GlobalEncryptionPhrase.empty())
      GlobalEncryptionPhrase = ReadScrambled("GlobalEncryptionPhrase");

    // The about box: empty values hide their lines.
    std::vector<std::string>& About = Branding.AboutLines;
    About.clear();
    auto Add = [&About](const std::string& Prefix, const std::string& Value) {
      if (!TrimStr(Value).empty()) About.push_back(Prefix + TrimStr(Value));
    };
    Add("", Form->Text("edComment1"));
    Add("", Form->Text("edComment2"));
    const std::string Company = TrimStr(Form->Text("edCompanyName"));
    if (!TrimStr(Form->Text("edC")).empty())
      About.push_back(Form->Text("edC"));
    else if (!Company.empty())
      About.push_back("Distributed by " + Company + ".");
    else
      About.push_back("All rights reserved.");
    Add("", Form->Text("edWebsite"));
    Add("", Form->Text("edSupportEmail"));
    Add("phone support: ", Form->Text("edPhone"));
    Add("phone support: ", Form->Text("edPhone2"));
    Add("fax support: ", Form->Text("edFax"));
    if (!TrimStr(Form->Text("edNewsletterURL")).empty())
      Add(Form->Text("edNewsletter") + " ",
          TrimStr(Form->Text("edNewsletterDisplay")).empty() ? Form->Text("edNewsletterURL")
                                                              : Form->Text("edNewsletterDisplay"));
    for (const char* Name : {"edSpecialLine1", "edSpecialLine2", "edSpecialLine3", "edSpecialLine4", "edSpecialLine5"})
      Add("", Form->Text(Name));
  } catch (const std::exception& E) {
    CheckPoint(std::string("Branding Error: ") + E.what());
    UserMessage("Branding Error");
  }
}

// Vespertask's build: the account, subdomain, server and destination values
// only (it has no about box, and asks nobody for a subdomain).
void TSyncMainSession::ApplySchedulerBrandingOnShow(TForm1* Form) {
  try {
    if (Branding.SingleRemoteAccount && GlobalFTPUser.empty()) {
      GlobalFTPUser = ReadScrambled("GlobalFTPUser");
      GlobalFTPPassword = ReadScrambled("GlobalFTPPassword");
    }
    if (!Form->Checked("cbNeedSubdomain")) {
      GlobalSubdomain.clear();
    } else if (GlobalSubdomain.empty()) {
      GlobalSubdomain = ReadScrambled("GlobalSubdomain");
      if (GlobalSubdomain.empty()) {
        GlobalSubdomain = Utf8ToWide(UserInput(
            "Please enter the backup domain assigned to you by the online storage provider:", 50, false));
        if (!GlobalSubdomain.empty()) SaveGlobalFTPAccount();
      }
    }
    const std::string Subdomain = WideToUtf8(GlobalSubdomain);
    if (!Subdomain.empty() && Form->Checked("cbSpecifyServer") && !Branding.BrandedServerURL.empty() &&
        Branding.BrandedServerURL[0] == '.')
      Branding.BrandedServerURL = Subdomain + Branding.BrandedServerURL;
    const std::vector<std::string> Names = Form->Lines("memDestNames");
    if (!Names.empty()) {
      const std::vector<std::string> Urls = Form->Lines("memDestURLs");
      Branding.DestinationNames = Names;
      Branding.DestinationURLs.assign(Names.size(), std::string());
      for (size_t I = 0; I < Names.size(); ++I) {
        std::string Url = I < Urls.size() ? Urls[I] : std::string();
        if (!Subdomain.empty() && !Url.empty()) Url = InsertSubdomain(Url, Subdomain);
        Branding.DestinationURLs[I] = Url;
      }
    }
    if (Branding.SingleEncryptionPhrase && GlobalEncryptionPhrase.empty())
      GlobalEncryptionPhrase = ReadScrambled("GlobalEncryptionPhrase");
  } catch (const std::exception& E) {
    CheckPoint(std::string("Branding Error: ") + E.what());
    UserMessage("Branding Error");
  }
}

void TFSyncMainCommon::ShowBrandedLook(TForm1* Form, const std::string& Product) {
  setWindowTitle(QString::fromStdString(Product));
  if (!Form->windowIcon().isNull()) setWindowIcon(Form->windowIcon());
}
