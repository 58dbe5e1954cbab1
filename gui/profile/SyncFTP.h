// TFSyncFTP, the "Internet Protocol Settings" dialog: edits how one side of a
// profile reaches a server (its URL with the embedded credentials and the
// side's TFTPSettings record), plus the program-wide internet settings and
// the client certificate list. Main thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_types.h"
#include "gui/NxForm.h"
#include "gui/profile/SyncFTP_html.h"
#include "platform/WideString.h"
#include "remote/backends/SyncFTP_BaseDM.h"

class QTreeWidget;
class TFReplaceDisallowedChars;
class QTreeWidgetItem;
class TFSyncMainCommon;
class tNxFolderTraverse;
class tProfile;
class TFProgressForm;

// ---- the FTP listing command: code <-> position in cbFTPListCommand.
// 0 <-> 0, 7 <-> 1, every other code n <-> n + 1.
int32_t ListCommandToIndex(int32_t Code);
int32_t IndexToListCommand(int32_t Index);

// ---- program-wide internet settings (section Main of the settings store)
// FTPTimeout (60; clamped to 5..6000), FTPRetries (2; at least 2) and
// RotateInParallel of section ExtraServers ("1" only). Every call reads anew;
// a missing or non-numeric value takes its default.
void LoadFTPGlobalSettings();
// Clamps FTPTimeout and FTPRetries as above and writes both.
void SaveFTPGlobalSettings();
// The rotation flag read last.
bool FTPRotateInParallel();
// The Google Docs formats are the back-end's (LoadGoogleDocsSettings,
// SyncFTP_GoogleDM.h); the dialog shows and writes them.

// The dialog's outcome of one EditProtocolSettings call.
class TFSyncFTP : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFSyncFTP(QWidget* Parent = nullptr);

  // The one entry. Loads URL (credentials before "{.:CRED:.}") and
  // Settings into the controls, shows the dialog modally (or, BrowseOnly,
  // only the folder chooser) and on OK writes ResultURL and Settings back;
  // otherwise ResultURL is URL. True on OK. StoreTimestampsInName and
  // AutoResume may be null. ShowDialog false: credentials only (see
  // SupplyCredentials).
  bool EditProtocolSettings(WideString& ResultURL, const WideString& URL, bool ShowDialog, TFTPSettings& Settings,
                            bool* StoreTimestampsInName, bool RightSide, bool* AutoResume, bool AutoResumeAvailable,
                            bool ClientCertificatesAllowed, bool IsRightSide, bool BrowseOnly,
                            bool AlwaysIncludeCredentials, bool AutoCloseCredentialsPrompt);

  // The loading half of EditProtocolSettings (full mode), without showing.
  void LoadSettings(const WideString& URL, const TFTPSettings& Settings, bool StoreTimestampsInName, bool RightSide,
                    bool AutoResume, bool AutoResumeAvailable, bool ClientCertificatesAllowed, bool IsRightSide,
                    bool BrowseOnly);
  // The controls into Settings and ResultURL (with the credentials the save
  // boxes allow, or always with AlwaysIncludeCredentials).
  void WriteBackSettings(WideString& ResultURL, TFTPSettings& Settings, bool* StoreTimestampsInName,
                         bool* AutoResume, bool AlwaysIncludeCredentials);
  // The OK checks; false keeps the dialog open.
  bool OKChecks();
  // What FormShow does before the dialog appears (the global settings, the
  // port fields, the first adaptation).
  void FormShow();

  // ---- protocols
  void AdaptToProtocol();
  void ProtocolChanged();
  void SetDialogMode(bool Editable, bool Full);
  // The method code of the current protocol and library choice; -1 when no
  // protocol is selected.
  int32_t CurrentMethod() const;
  bool ValidateAzureNames();
  // The time of the last page change (TDateTime); a protocol change within
  // 0.5 s after it is ignored.
  double LastPageChange = 0;

  // ---- client certificates
  void RefreshCertificateLists();
  void ClearCertificateFields(bool FocusName);
  void CertificateButtonRules();
  void lbCertificatesClick();
  void btAddCertClick();
  void btUpdateCertClick();
  void btRemoveCertClick();
  // "Select Key File": an existing key or certificate file, starting at the
  // file Edit names; on OK Edit takes the chosen file.
  void BrowseKeyFile(QLineEdit* Edit);
  QPushButton *btBrowsePrivateKey = nullptr, *btBrowsePublicKey = nullptr;
  TCertificates Certificates;

  // ---- credentials-only mode: asks for the user name and password of
  // URL's host. True with ResultURL = scheme + user:password{.:CRED:.}host
  // [/path]; false (ModalResultCode 2) leaves ResultURL = URL.
  bool SupplyCredentials(WideString& ResultURL, const WideString& URL, bool AutoClose);
  int32_t ModalResultCode = 0;

  // ---- browsing: connects the edited side as a run would (UseDialogValues:
  // with the dialog's values, else the editor's), then, unless CheckOnly,
  // lets the user pick a folder into edFolder. False when the side cannot
  // be reached (the connect's message shown) or credentials are missing.
  bool BrowseRemoteFolder(bool UseDialogValues, bool CheckOnly);
  // The connect of a browse, on a worker thread while this one keeps the
  // windows responsive; Cancel on Progress ends it, also inside a wait on
  // the server. nullptr when cancelled or failed (the failure shown).
  std::unique_ptr<tNxFolderTraverse> ConnectAway(tProfile& Profile, const WideString& SidePath, bool MayAsk,
                                                 TFProgressForm* Progress);
  // The main window whose editor the side belongs to (may be null: no
  // browsing then).
  TFSyncMainCommon* MainWindow = nullptr;

  // ---- online configuration: with OnlineConfigServer (Main) set, OK
  // downloads "https://" + server + user + ".zip", opens it with the
  // password and reads "<user>.ini" (USERNAME, PASSWORD, BUCKETNAME,
  // FOLDERPREFIX, METHOD) into the Online values. False (with a message)
  // when the package cannot be had; the fields stay as they are.
  bool RetrieveOnlineConfiguration();
  // After a retrieval: stores the entered pair (scrambled) and the folder
  // prefix, and puts the downloaded account, bucket and method into the
  // fields.
  void ApplyOnlineConfiguration();
  std::string OnlineConfigServer, OnlineUser, OnlinePassword, OnlineBucket, OnlineFolderPrefix;
  int32_t OnlineMethod = 0;

  // ---- the HTML settings of the edited profile (the editor's; null: the
  // "HTML" page stays hidden and nothing is read or written). Shown for the
  // web-site protocol (HTTP) only.
  THTMLSettings* HtmlOwner = nullptr;
  void FillHTMLPage(const THTMLSettings& Settings);
  // The page into Settings; a limit that is not a number or is negative
  // becomes 1000, one above 50000 becomes 50000.
  void ReadHTMLPage(THTMLSettings& Settings) const;

  // ---- results besides the URL and the record
  bool FolderChosen = false;
  bool ListedFromCacheOnly = false;

  // ---- state
  bool Loading = false, Showing = false, IsRightSide = false, BrowseOnly = false;
  bool IsFTP = false, IsSSH = false, IsWebDAV = false, IsS3 = false, IsHTTP = false, IsGoogle = false,
       IsAzure = false, IsRsync = false;
  int32_t FTPLibrary = 1, SSHLibrary = 1, WebDAVLibrary = 1;
  std::vector<int32_t> PositionToMethod{0, 3, 4, 6, 7, 8, 9, 13};
  std::vector<int32_t> MethodToPosition{0, 0, 0, 1, 2, 2, 3, 4, 5, 6, 2, 1, 1, 7, 7};
  // The method loaded, kept for a protocol the list does not offer.
  int32_t LoadedMethod = 0;
  bool GooglePageLoaded = false;
  // The dialog's own character replacement dialog (a child).
  TFReplaceDisallowedChars* ReplaceChars = nullptr;
  void cbReplaceDisallowedCharsClick();
  // The SSH tuning record "Advanced SSH Settings..." edits (the editor's;
  // null: the button is off).
  TSSHOptions* SSHOptions = nullptr;

  // ---- controls (the object names are these names)
  QTabWidget* ElPageControl1;
  QWidget *tsSettings, *tsAdvanced, *tsProxy, *tsSecurity, *tsCertificates, *tsGoogleDocs;
  QComboBox *cbNewProtocol, *cbMethod, *cbAuthentication;
  QLabel *lbProtocol, *lbMethod, *lbURL, *lbPort, *Label1, *lbAuthentication, *lbFolder, *Label15, *lbUser,
      *lbPassword, *lbAutoResume, *lbMangling;
  QLineEdit *edURL, *edFTPPort, *edFolder, *edUser, *edPassword;
  QPushButton* btBrowse;
  QCheckBox *cbPassive, *cbReducedRedundancy, *cbStoreUserID, *cbStorePassword, *cbAllowIPV6, *cbAutoResume,
      *cbStoreTimeStampsInNameR;
  // Advanced
  QComboBox *cbCharSet, *cbWebDAVCommand, *cbFTPListCommand, *cbSyncTimestamps;
  QLabel *lbWebDAVCommand, *lbFTPListCommand, *lbSyncTimestamps, *lbCacheControl, *lbCacheControl2, *lbOffsetsList,
      *lbOffsetsUpload, *lbMinutes, *lbAuthRetries;
  QCheckBox *cbReplaceDisallowedChars, *cbASCII, *cbMoveFolders, *cbWebDAVAliasHandling, *cbRecursive,
      *cbUseExpect100, *cbVerifyUploads, *cbDetectTimezone, *cbUTC;
  QLineEdit *edCacheControl, *edListingTimezoneOffset, *edSettingTimezoneOffset, *edFTPTimeout, *edFTPRetries,
      *edAuthRetries;
  // Proxy
  QComboBox* cbProxyType;
  QLabel *lbProxyType, *lbProxyNote1, *lbProxyNote2;
  QLineEdit *edProxy, *edProxyPort, *edProxyUser, *edProxyPassword;
  // Security
  QLabel *lbSecureTransfer, *lbSecurityMode, *lbSSHMethods, *lbCertificate, *lbCertOnlyRight;
  QRadioButton *rbSecNone, *rbSecImplicit, *rbSecExplicit;
  QRadioButton *rbCmdAuto, *rbCmdTLS, *rbCmdSSL, *rbCmdTLSC, *rbCmdTLSP;
  QRadioButton* rbTLSv1;
  QPushButton* btSSHSettings;
  QCheckBox *cbSSHUsername, *cbSSHKeyboard, *cbSSHKey, *cbNoCertPass;
  QComboBox* cbClientCertificate;
  QLineEdit* edCertificatePassword;
  QLabel* HotLinkLabel1;
  // Certificates
  QListWidget* lbCertificates;
  QLineEdit *edCertName, *edCertPrivateKey, *edCertPublicKey;
  QPushButton *btNewCert, *btAddCert, *btUpdateCert, *btRemoveCert;
  // Google Docs: one radio group per download format, the upload types.
  std::vector<QRadioButton*> rgSpreadsheets, rgDocuments, rgPresentations;
  std::vector<QCheckBox*> cgConvert;
  QCheckBox* cbCleanUpDuplicates;
  // HTML
  QWidget* tsHTML;
  QCheckBox *cbHTMLParseAll, *cbHTMLHEAD, *cbHTMLPreciseData, *cbHTMLDownloadIndexPages, *cbHTMLPreferLocalCopy,
      *cbHTMLAssumeLocalFilesExist, *cbHTMLAvoidDynamic;
  QLineEdit* edHTMLParseLimit;
  QComboBox *cbHTMLAboveBaseFolder, *cbHTMLOtherDomains;
  QPushButton *btOK, *btCancel;

  void FillGooglePage();
  void SaveGoogleDocsSettings();

 protected:
  // FormActivate: the focus goes to the first field that needs typing.
  void showEvent(QShowEvent* Event) override;

 private:
  void BuildSettingsPage();
  void BuildAdvancedPage();
  void BuildProxyPage();
  void BuildSecurityPage();
  void BuildCertificatesPage();
  void BuildGooglePage();
  void BuildHTMLPage();
  void BuildProtocolList();
  // Adds the entry of Method's protocol kind when the list does not offer
  // it (a stored web-site or rsync side), so that the side shows as what it
  // is and its method is written back.
  void OfferProtocolOf(int32_t Method);
  void cbProxyTypeChange();
  void cbDetectTimezoneClick();
  void SetPageShown(QWidget* Page, const QString& Caption, bool Shown);
  void SetItems(QComboBox* Box, const std::vector<const char*>& Items);
  bool replacing_ = false;
  int32_t storedSSLVersion_ = 3;      // SslVersion as loaded
  int32_t pendingAuthentication_ = -1;  // a WebDAV authentication to select
};

// TFChooseFolder: the server's folders below Root (scheme, credentials and
// host; the top is the log-in's home folder) as a tree that is listed as it
// opens. Main thread only.
class TFChooseFolder : public TNxDialog {
 public:
  TFChooseFolder(tNxFolderTraverse& Traverser, const WideString& Root, QWidget* Parent = nullptr);
  // Opens the tree down to Folder ("a/b", below the top) as far as it
  // exists.
  QTreeWidgetItem* Select(const WideString& Folder);
  // The selected folder relative to the top ("" for the top itself).
  WideString ChosenFolder() const;
  // Asks for a name and creates that folder on the server inside the
  // selected one, then lists the selected folder again and selects the new
  // one. A name holding "/", "\\", NUL or being "." or ".." is refused; a
  // folder the server does not create is reported ("This folder cannot be
  // created."). False when nothing was created.
  bool btCreateFolderClick();
  // Lists the server again from the top and selects the chosen folder.
  void btRefreshClick();
  // Closes the chooser as cancelled with BrowseLocally set.
  void btBrowseLocallyClick();
  QTreeWidget* tvFolders;
  QPushButton *btCreateFolder, *btRefresh, *btBrowseLocally;
  bool BrowseLocally = false;

 private:
  void Expand(QTreeWidgetItem* Item);
  tNxFolderTraverse& traverser_;
  WideString root_;
};

// Shows TFChooseFolder at Folder; on OK Folder is the chosen one. With
// ShowBrowseLocally the chooser offers "Browse locally...", which ends it
// as cancelled with BrowseLocally set.
bool ChooseRemoteFolder(tNxFolderTraverse& Traverser, const WideString& Root, WideString& Folder,
                        QWidget* Parent, bool ShowBrowseLocally = false, bool* BrowseLocally = nullptr);

// ---- the profile editor's side settings (gui/profile/SyncFTP_editor.cpp)
class TFJob;
// The dialog for the editor's left or right side: the path field with the
// side's credentials and settings record in, the result back on OK (true).
// BrowseOnly opens only the folder chooser; CredentialsOnly only asks for
// a missing user name and password, with RetryCredentials again while new
// ones fail the connection test. A "/$user" in the editor's right path
// prefix shows as "/" + the side's user name.
bool EditLeftInternetSettings(TFSyncMainCommon& Main, TFJob& Job, bool BrowseOnly, bool CredentialsOnly);
bool EditRightInternetSettings(TFSyncMainCommon& Main, TFJob& Job, bool BrowseOnly, bool CredentialsOnly,
                               bool RetryCredentials = false);
// Connects the editor's " Internet..." and (for a remote side) "Choose..."
// buttons to the two routines above.
void WireInternetButtons(TFSyncMainCommon& Main, TFJob& Job);
// The program-wide online account (single remote account branding): asks
// for its user name and password and stores them (scrambled). True on OK.
bool EditGlobalAccount(TFSyncMainCommon& Main);
