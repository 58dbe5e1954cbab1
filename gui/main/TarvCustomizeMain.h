// The hidden branding form (TForm1, component name "CustomizeForm"): its
// controls carry the branding values that a branding file sets through the
// language-file loader; LoadBrandingForm fills it from the file.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class TImage;

// Never shown. Values are read by control name; controls keep their design
// defaults until a branding line sets them. Main thread only.
class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* Parent = nullptr);

  // The text of edit Name ("" when there is no such edit).
  std::string Text(const char* Name) const;
  // Whether check box Name exists and is checked.
  bool Checked(const char* Name) const;
  bool HasControl(const char* Name) const;
  // The lines of memo Name (an empty text has no lines; a final line break
  // adds no line).
  std::vector<std::string> Lines(const char* Name) const;
  // Whether picture Name holds a picture.
  bool HasPicture(const char* Name) const;
};

// The one branding form of the process, or nullptr (unbranded). Owned by the
// application; set by LoadBrandingFile.
extern TForm1* BrandingForm;

// Creates the form when Form is nullptr (named "CustomizeForm"), then applies
// FileName through LoadLanguageFile (no extra lines, no pictures) and, for a
// new form, loads "Halvory.ico", "66x66.png" and "103x72.png" from the file's
// folder when present. Returns the form. Throws SoftException when the file
// cannot be read (a form created by the failed call is freed).
TForm1* LoadBrandingForm(const std::string& FileName, TForm1* Form);
