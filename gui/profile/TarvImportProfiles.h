// TFImportProfiles: the "Import Profiles" dialog. It lists the profiles of
// a settings file (".ini", or any other name as a ".cfg" settings file), a
// CSV table or an XML document and stores the checked ones in the
// program's settings store, each replacing a stored profile of its name.
// Main thread only.
#pragma once

#include <QListWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ElUnicodeStrings.h"
#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

class IXMLDomDocument;
class TNxCustomINIFile;
class tProfile;

class TFImportProfiles : public TNxDialog {
  Q_OBJECT
 public:
  // NewProfile makes a profile object of the host class for a name;
  // AfterImport rebuilds the main window's lists (either may be empty).
  using TNewProfile = std::function<std::unique_ptr<tProfile>(const WideString& Name)>;
  explicit TFImportProfiles(TNewProfile NewProfile, std::function<void()> AfterImport = {},
                            QWidget* Parent = nullptr);
  ~TFImportProfiles() override;

  TELLabel* Label1;
  QListWidget* CLB;
  TNxButton *btOK, *btCancel, *btAll, *btNone;

  // Discards the loaded source, loads FileName by its extension and lists
  // its profiles unchecked. True when at least one is listed; a file that
  // cannot be read or parsed shows its error and gives false.
  bool LoadImportFile(const WideString& FileName);
  void btAllClick();
  void btNoneClick();
  // Imports the checked items. Interactive (the OK button): the stored
  // profiles about to be replaced and the profiles that bring commands are
  // named for confirmation first, the count is shown and the dialog closes
  // with OK. Silent: the count is added to ImportedTotal. False when the
  // import did not take place (refused, no CSV header, or an error, which
  // is reported).
  bool btOKClick(bool Interactive);
  // Lists and imports every profile of the XML text. The text comes from
  // elsewhere: command settings in it are dropped (and logged). Shows
  // nothing; errors reach the caller.
  int32_t ImportAllFromXML(const std::string& Xml);

  int32_t ImportedTotal = 0;
  // A silent import drops the command settings of what it imports (logged),
  // for profiles that come from elsewhere.
  bool DropCommandsWhenSilent = false;

 private:
  struct TPrepared {
    std::unique_ptr<tProfile> Profile;
    std::vector<std::string> Commands;
  };
  void Discard();
  // Fills Out with the checked profiles read from the source; false (with
  // the message shown) for a CSV source without a header.
  bool Prepare(std::vector<TPrepared>& Out);
  int32_t Store(std::vector<TPrepared>& Profiles);
  void ListCSV(const std::string& Bytes);
  void ListXML();

  TNewProfile newProfile_;
  std::function<void()> afterImport_;
  std::unique_ptr<TNxCustomINIFile> ImportSettings;
  std::vector<std::unique_ptr<TElWideStrings>> CsvRows;
  std::unique_ptr<TElWideStrings> CsvHeader;
  std::unique_ptr<IXMLDomDocument> XmlDocument;
};
