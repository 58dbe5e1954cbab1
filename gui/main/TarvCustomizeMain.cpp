// The hidden branding form and its loader.
#include "gui/main/TarvCustomizeMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>

#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxTranslate.h"
#include "gui/ElControls.h"
#include "platform/PosixFile.h"
#include "platform/WideString.h"

// Builds a widget whose child controls serve as a store of named values. The constructor creates
// one control for each row of the default tables, LoadLanguageFile then overrides values, and the
// getters find a control again by object name and widget type. LoadBrandingForm drives this: it
// probes the file, creates or reuses a form, applies the file and, for a new form only, looks for
// images beside it. It returns the form without storing it in the global pointer.
TForm1* BrandingForm = nullptr;

namespace {

// Name becomes the object name of the edit and so the key for Text; after a rename, a lookup by
// the old name yields "" without an error.
struct TTextDefault {
  const char* Name;
  const char* Value;
};
// Neutral design defaults: a branding file overrides single values.
constexpr TTextDefault kTexts[] = {
    {"edProductName", "Corvelle File Synchronizer"},
    {"edCompanyName", "Corvelle"},
    {"edWebsite", "https://corvelle.example"},
    {"edSupportEmail", "support@corvelle.example"},
    {"edPhone", ""},
    {"edPhone2", " "},
    {"edFax", ""},
    {"edNewsletter", "Newsletter:"},
    {"edNewsletterDisplay", ""},
    {"edNewsletterURL", ""},
    {"edComment1", "See license agreement on our web site."},
    {"edComment2", "Feel free to contact us about your questions or ideas."},
    {"edC", " "},
    {"edServerURL", ""},
    {"edServerPrefix", "ftp://"},
    {"edServerPort", "21"},
    {"edCredentialsPrompt", "Please enter the account information for your backup server:"},
    {"edCheckForUpdateURL", ""},
    {"edVersion", "  "},
    {"edAdditionalTitleBarText", ""},
    {"edSpecialLine1", ""},
    {"edSpecialLine2", ""},
    {"edSpecialLine3", ""},
    {"edSpecialLine4", ""},
    {"edSpecialLine5", ""},
};
// A missing row reads as off, not as its default: without the cbFTP row, Checked("cbFTP") would
// turn from true to false.
struct TSwitchDefault {
  const char* Name;
  bool On;
};
constexpr TSwitchDefault kSwitches[] = {
    {"cbFTP", true},
    {"cbSSH", true},
    {"cbWebDAV", true},
    {"cbS3", true},
    {"cbHTTP", true},
    {"cbSpecifyServer", false},
    {"cbOnlyOneFTPUsername", false},
    {"cbNeedSubdomain", false},
    {"cbAllUseZipAndEncryption", false},
    {"cbOnlyOneEncryptionPhrase", false},
    {"cbOfferEncryptionInWizardMode", false},
    {"cbAlwaysUseWizard", false},
    {"cbDisallowAbsoluteFTPPaths", true},
    {"cbShowCheckForUpdate", true},
    {"cbAutoLodestate", false},
    {"cbAutoDetectUnchangedForWebDAV", false},
    {"cbHideFTPDialog", true},
    {"cbWizHideCopyingDirection", true},
    {"cbWizHideOpMode", true},
    {"cbWizHideDetectMoved", true},
    {"cbShowVersioningInWizard", true},
    {"cbHideExactMirrorMay", false},
    {"cbAdvancedModeOnly", false},
    {"cbLocalCopying", true},
};
struct TListDefault {
  const char* Name;
  const char* Value;
};
// Lines yields two entries for the default memDestNames but one for memDestURLs, so code that
// pairs them by index must allow for the shorter list.
constexpr TListDefault kLists[] = {
    {"memDestNames", "Example Server\nLocal or LAN Volume"},
    {"memDestURLs", "sftp://backup.example/\n"},
    {"memDefaultFolders", ""},
    {"memTextChanges", ""},
};

// Reads one byte instead of testing permissions alone. An empty file gives 0 bytes and still
// counts as readable.
bool IsReadableFile(const std::string& Path) {
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  PosixFd Fd(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!Fd.IsOpen()) return false;
  char C;
  return ::read(Fd.Get(), &C, 1) >= 0;  // a folder fails here (EISDIR)
}

// Tests existence only. An image that exists but cannot be decoded gives a null pixmap, for which
// HasPicture returns false.
bool FileThere(const std::string& Path) { return ::access(Path.c_str(), F_OK) == 0; }

}  // namespace

TForm1::TForm1(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("CustomizeForm"));
  setWindowTitle(QStringLiteral("Tarv Customizer"));
  for (const TTextDefault& T : kTexts) {
    // The form as parent makes the control reachable for findChild and frees it together with the
    // form.
    auto* Edit = new QLineEdit(QString::fromUtf8(T.Value), this);
    Edit->setObjectName(QString::fromLatin1(T.Name));
  }
  for (const TSwitchDefault& S : kSwitches) {
    auto* Box = new QCheckBox(this);
    Box->setObjectName(QString::fromLatin1(S.Name));
    Box->setChecked(S.On);
  }
  for (const TListDefault& L : kLists) {
    auto* Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QString::fromLatin1(L.Name));
    Memo->setPlainText(QString::fromUtf8(L.Value));
  }
  for (const char* Name : {"im66x66Logo", "im103x72"}) {
    auto* Image = new TImage(this);
    Image->setObjectName(QString::fromLatin1(Name));
  }
}

std::string TForm1::Text(const char* Name) const {
  if (auto* Edit = findChild<QLineEdit*>(QString::fromLatin1(Name))) return Edit->text().toStdString();
  return {};
}

bool TForm1::Checked(const char* Name) const {
  auto* Box = findChild<QCheckBox*>(QString::fromLatin1(Name));
  return Box && Box->isChecked();
}

// Accepts a widget of whatever type, so true does not mean that Text finds it: for "cbFTP" this is
// true, yet Text returns "".
bool TForm1::HasControl(const char* Name) const {
  return findChild<QWidget*>(QString::fromLatin1(Name)) != nullptr;
}

// Inner empty lines are kept: "a\n\nb\n" gives "a", "" and "b", then Pos equals the size and the
// loop ends.
std::vector<std::string> TForm1::Lines(const char* Name) const {
  std::vector<std::string> Out;
  auto* Memo = findChild<QPlainTextEdit*>(QString::fromLatin1(Name));
  if (!Memo) return Out;
  std::string Text = Memo->toPlainText().toStdString();
  size_t Pos = 0;
  while (Pos < Text.size()) {
    size_t End = Text.find('\n', Pos);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Pos, End - Pos);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Out.push_back(Line);
    Pos = End + 1;
  }
  return Out;
}

bool TForm1::HasPicture(const char* Name) const {
  auto* Image = findChild<TImage*>(QString::fromLatin1(Name));
  return Image && !Image->pixmap().isNull();
}

TForm1* LoadBrandingForm(const std::string& FileName, TForm1* Form) {
  // Checked before anything is created or changed, so this failure leaves a passed form as it was.
  if (!IsReadableFile(FileName)) throw SoftException("Could not read the branding file " + FileName);
  // Kept because Form is non-null from here on; it decides both the image loading and who frees
  // the form on failure.
  const bool Created = Form == nullptr;
  if (Created) Form = new TForm1();  // top-level and hidden: the translator finds it by name
  try {
    Form->setObjectName(QStringLiteral("CustomizeForm"));
    // Nothing here resets a reused form to the table defaults first.
    LoadLanguageFile(Utf8ToWide(FileName), nullptr, false);
    if (Created) {
      // For "/x/Halvory.brd" this gives "/x/Halvory.ico". The two later paths are each derived
      // from the previous one, so the file names in these calls must stay in step.
      std::string Icon = ReplaceTextMatchCaseStr(FileName, "/Halvory.brd", "/") + "Halvory.ico";
      if (FileThere(Icon)) Form->setWindowIcon(QIcon(QString::fromStdString(Icon)));
      const std::string Small = ReplaceTextMatchCaseStr(Icon, "Halvory.ico", "66x66.png");
      // The result of findChild is used without a null check, which relies on the constructor
      // having created both images under exactly these names.
      if (FileThere(Small))
        Form->findChild<TImage*>(QStringLiteral("im66x66Logo"))->setPixmap(QPixmap(QString::fromStdString(Small)));
      const std::string Large = ReplaceTextMatchCaseStr(Small, "66x66.png", "103x72.png");
      if (FileThere(Large))
        Form->findChild<TImage*>(QStringLiteral("im103x72"))->setPixmap(QPixmap(QString::fromStdString(Large)));
    }
  } catch (...) {
    // A form passed in stays the caller's, possibly with some values already changed.
    if (Created) delete Form;
    throw;
  }
  return Form;
}
