// Profile export into an INI (settings) file (the session's, also
// Vespertask's export of one stored profile into a settings file of its
// own), a CSV table or an XML document (the main window's commands).
#include <unistd.h>

#include <QFileDialog>

#include <cstdio>
#include <memory>

#include "engine/profile/SyncProfileInfoClass.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/main/TarvMainFormCommon.h"
#include "gui/settings/TarvExport.h"

namespace {

// The program's store is in use again however an export ends.
struct TRestoreStores {
  TNxCustomINIFile* Write = MainSettingsStore.load();
  TNxCustomINIFile* Read = ThreadSettingsStore;
  ~TRestoreStores() {
    MainSettingsStore = Write;
    ThreadSettingsStore = Read;
  }
};

// A profile handed to a file of the user's choice carries no secret.
void ClearPasswords(tProfile& P) {
  P.RunAsPassword.clear();
  P.EncryptionPassword.clear();
  P.Connection1.Password.clear();
  P.Connection2.Password.clear();
  for (TFTPSettings* S : {&P.LeftFTPSettings, &P.RightFTPSettings}) {
    S->ProxyPassword.clear();
    S->CertificatePassword.clear();
  }
}

std::string XmlText(const std::string& S) {
  std::string Out;
  for (char C : S) {
    if (C == '&') Out += "&amp;";
    else if (C == '<') Out += "&lt;";
    else if (C == '>') Out += "&gt;";
    else Out += C;
  }
  return Out;
}

// A text file written under a temporary name beside the target and renamed
// into place by Commit; a file not committed is removed.
class TPendingTextFile {
 public:
  explicit TPendingTextFile(std::string Target)
      : target_(std::move(Target)), temp_(target_ + ".part" + std::to_string(::getpid())) {
    ok_ = log_.Rewrite(temp_);
  }
  ~TPendingTextFile() {
    if (!committed_) {
      log_.Close();
      ::unlink(temp_.c_str());
    }
  }
  bool Ok() const { return ok_; }
  TTextLog& Log() { return log_; }
  bool Put(const std::string& Text, bool Line) {
    if (ok_) ok_ = Line ? log_.WriteLn(Text) : log_.Write(Text);
    return ok_;
  }
  bool Commit() {
    ok_ = log_.Close() && ok_ && std::rename(temp_.c_str(), target_.c_str()) == 0;
    committed_ = ok_;
    return ok_;
  }

 private:
  std::string target_, temp_;
  TTextLog log_;
  bool ok_ = false, committed_ = false;
};

}  // namespace

std::string TFSyncMainCommon::AskSaveFileName(const std::string& DefaultExt, const std::string& Filter,
                                              const std::string& Title) {
  QFileDialog Dialog(this, QString::fromStdString(Title));
  Dialog.setAcceptMode(QFileDialog::AcceptSave);
  Dialog.setDefaultSuffix(QString::fromStdString(DefaultExt.substr(1)));
  Dialog.setNameFilter(QString::fromStdString(Filter));
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return {};
  return Dialog.selectedFiles().front().toStdString();
}

std::string TFSyncMainCommon::AskOpenFileName(const std::string& Filter, const std::string& Title) {
  return QFileDialog::getOpenFileName(this, QString::fromStdString(Title), QString(), QString::fromStdString(Filter))
      .toStdString();
}

int32_t TSyncMainSession::ExportProfilesAsSettings(const std::vector<WideString>& Names, const std::string& Target,
                                                   bool WithoutPasswords) {
  const TRestoreStores Restore;
  // The marks are cleared and read under one lock, so that no other export
  // mixes its marks in.
  TNonDefaultFieldMarksLock Marks;
  tSyncProfileInfo::ResetNonDefaultFieldMarks();
  // A memory store: nothing reaches the disk before UpdateFile, which
  // writes a new file through a private (0600) working file and a rename.
  std::unique_ptr<TNxCustomINIFile> Ini(CreateIniWithRetry(Target, nullptr, false, false, TNxIniClass::MemIniFile));
  if (!Ini) throw SoftException("Cannot write to file " + Target);
  int32_t Count = 0;
  for (const WideString& Name : Names) {
    std::unique_ptr<tProfile> Profile = NewProfileObject();
    Profile->Name = Name;
    MainSettingsStore = Restore.Write;
    ThreadSettingsStore = Restore.Read;
    if (!Profile->ReadFromReg(false)) continue;
    if (WithoutPasswords) ClearPasswords(*Profile);
    MainSettingsStore = Ini.get();
    ThreadSettingsStore = Ini.get();
    Profile->SaveToReg();
    MainSettingsStore = Restore.Write;
    ThreadSettingsStore = Restore.Read;
    ++Count;
  }
  Ini->UpdateFile();
  CheckPoint("ExportProfiles: " + std::to_string(Count) + " to " + Target);
  return Count;
}

int32_t TFSyncMainCommon::ExportProfiles(bool SelectedOnly, const WideString& ProfileName, bool ShowResult,
                                         const std::string& FileName) {
  const TRestoreStores Restore;
  TFExport* Dialog = nullptr;
  std::unique_ptr<TFExport> DialogOwner;
  TExportFormats Format = nxefIni;
  std::string Target = FileName;
  if (Target.empty()) {
    SafeCreateForm(Dialog, this);
    DialogOwner.reset(Dialog);
    if (Dialog == nullptr || Dialog->exec() != QDialog::Accepted) return 0;
    const int32_t Index = Dialog->FormatIndex();
    if (Index < 0 || Index > 2) return 0;
    Format = static_cast<TExportFormats>(Index);
    const std::string Ext = Index == 0 ? ".ini" : Index == 1 ? ".csv" : ".xml";
    Target = AskSaveFileName(Ext, Ext + " Files (*" + Ext + ")", "Export To " + Ext + " File");
    if (Target.empty()) return 0;
  }
  if (Format == nxefIni) {
    // The scheduler's hand-over keeps the profile whole; a file of the
    // user's choice gets no password.
    const int32_t Count = ExportProfilesAsSettings(
        ProfileName.empty() ? ExportProfileNames(SelectedOnly) : std::vector<WideString>{ProfileName}, Target,
        FileName.empty());
    if (ShowResult) UserMessage(std::to_string(Count) + " profiles have been exported.", true);
    return Count;
  }
  // The marks are cleared and read under one lock, so that no other export
  // mixes its marks in.
  TNonDefaultFieldMarksLock Marks;
  tSyncProfileInfo::ResetNonDefaultFieldMarks();
  const bool TwoPasses = Dialog != nullptr && Dialog->cbSkipDefaultItems->isChecked();

  const auto File = std::make_unique<TPendingTextFile>(Target);
  {
    if (Format == nxefCSV) {
      File->Put("\xEF\xBB\xBF", false);
    } else {
      const TFormatSettings& F = DefaultFormatSettings();
      for (const std::string& L :
           {std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"), std::string("<Profiles>"),
            std::string("   <ProgramInfo>"), "      <Name>" + XmlText(ProgramTitle) + "</Name>",
            "      <Version>" + XmlText(VersionText) + "</Version>",
            "      <Build>" + std::to_string(::BuildNumber) + "</Build>", std::string("   </ProgramInfo>"),
            std::string("   <Formats>"), "      <Date>" + XmlText(F.ShortDateFormat) + "</Date>",
            "      <Time>" + XmlText(F.LongTimeFormat) + "</Time>",
            "      <ShortTime>" + XmlText(F.ShortTimeFormat) + "</ShortTime>",
            "      <DateSeparator>" + XmlText(std::string(1, F.DateSeparator)) + "</DateSeparator>",
            "      <TimeSeparator>" + XmlText(std::string(1, F.TimeSeparator)) + "</TimeSeparator>",
            std::string("   </Formats>")})
        File->Put(L, true);
    }
    if (!File->Ok()) {
      UserMessage("Cannot write to file " + Target);
      return 0;
    }
  }

  int32_t Count = 0;
  const auto ExportOne = [&](const WideString& Name, bool MarkingPass) {
    std::unique_ptr<tProfile> Profile = NewProfileObject();
    Profile->Name = Name;
    MainSettingsStore = Restore.Write;
    ThreadSettingsStore = Restore.Read;
    if (!Profile->ReadFromReg(false)) return;
    if (MarkingPass) {
      Profile->MarkNonDefaultFields();
      return;
    }
    const bool First = Count == 0;
    Profile->ExportProfile(Format, First && Dialog->cbWithDescriptions->isChecked(),
                           First && Dialog->cbWithDefaults->isChecked(), First, First && Dialog->cbWithTypes->isChecked(),
                           First && Dialog->cbWithCategories->isChecked(), TwoPasses, File->Log());
    ++Count;
  };
  if (!ProfileName.empty()) {
    ExportOne(ProfileName, false);
  } else {
    const std::vector<WideString> Names = ExportProfileNames(SelectedOnly);
    for (int32_t Pass = TwoPasses ? 0 : 1; Pass < 2; ++Pass)
      for (const WideString& Name : Names) ExportOne(Name, Pass == 0);
  }
  if (Format == nxefXML) File->Put("</Profiles>", true);
  if (!File->Commit()) {
    UserMessage("Cannot write to file " + Target);
    return 0;
  }
  CheckPoint("ExportProfiles: " + std::to_string(Count) + " to " + Target);
  if (ShowResult) UserMessage(std::to_string(Count) + " profiles have been exported.", true);
  return Count;
}
