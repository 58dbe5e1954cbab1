// Form translation: the assignment line, the path walk through forms,
// components and menu items, and the table of translatable properties.
#include "gui/NxTranslateForms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryFile>
#include <QTextEdit>

#include <algorithm>
#include <charconv>

#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxScramble.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/UserIO.h"
#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "gui/NxLabeledEdit.h"

namespace {

// A place on a path: a component, or the root item of a menu (whose
// sub-items are the menu's actions).
struct TTarget {
  QObject* Object = nullptr;
  bool MenuRoot = false;
};

std::string NameOf(QObject* Component) {
  return Component ? Component->objectName().toStdString() : std::string("Application");
}

void Report(const std::string& Text) {
  if (ShowLocalizationErrors) ShowMessageBoxW(Utf8ToWide(Text), u"Localization Error", TUserIcon::Warning);
}

WideString WithoutAmpersands(WideString S) {
  S.erase(std::remove(S.begin(), S.end(), u'&'), S.end());
  return S;
}

// Without characters up to the blank at both ends.
WideString TrimControls(const WideString& S) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] <= u' ') ++B;
  while (E > B && S[E - 1] <= u' ') --E;
  return S.substr(B, E - B);
}

bool IsTrueText(const WideString& Value) { return CompareTextW(Value, u"TRUE") == 0; }

// The first object among Candidates named Name, letter case ignored.
QObject* FindNamed(const QList<QObject*>& Candidates, const std::string& Name) {
  const QString Wanted = QString::fromStdString(Name);
  for (QObject* O : Candidates)
    if (O->objectName().compare(Wanted, Qt::CaseInsensitive) == 0) return O;
  return nullptr;
}

QObject* FindComponent(QObject* Owner, const std::string& Name) {
  if (!Owner) {
    QList<QObject*> Forms;
    // A core application has no forms to translate.
    if (WidgetApplication() != nullptr)
      for (QWidget* W : QApplication::topLevelWidgets()) Forms << W;
    return FindNamed(Forms, Name);
  }
  return FindNamed(Owner->findChildren<QObject*>(), Name);
}

// A menu item: an action, or a menu that hangs in another menu or a menu bar.
bool IsMenuItem(QObject* O) {
  if (qobject_cast<QAction*>(O)) return true;
  if (auto* Menu = qobject_cast<QMenu*>(O)) return !Menu->menuAction()->associatedObjects().isEmpty();
  return false;
}

QList<QAction*> SubItems(const TTarget& T) {
  if (auto* Widget = qobject_cast<QWidget*>(T.Object); Widget && (T.MenuRoot || qobject_cast<QMenu*>(Widget)))
    return Widget->actions();
  if (auto* Action = qobject_cast<QAction*>(T.Object); Action && Action->menu()) return Action->menu()->actions();
  return {};
}

int32_t ParseIndex(const std::string& Text) {
  int32_t Value = 0;
  const auto [Ptr, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Text.empty() || Ec != std::errc() || Ptr != Text.data() + Text.size())
    throw EConvertError("'" + Text + "' is not a valid integer value");
  return Value;
}

bool TranslateAt(const TTarget& T, const std::string& Path, const WideString& Value);

bool SetPicture(QObject* Component, const WideString& Value) {
  auto* Image = dynamic_cast<TImage*>(Component);
  if (!Image) return false;
  if (!LanguageLoadPictures()) return true;
  try {
    // The picture beside the language file is stored transformed; it is
    // restored into a private temporary file that goes away afterwards.
    const WideString LanguageFile = LanguageFileName();
    const size_t Slash = LanguageFile.rfind(u'/');
    const WideString Folder = Slash == WideString::npos ? WideString() : LanguageFile.substr(0, Slash + 1);
    const std::string Source = WideToUtf8(NormalizePathW(Folder + u"/" + Value, u' '));
    QTemporaryFile Temp(QStr(GetTempFolderW(false)) + QStringLiteral("/TempImageFile.XXXXXX"));
    QPixmap Picture;
    if (Temp.open() && ScrambleFile(Source, Temp.fileName().toStdString()) && Picture.load(Temp.fileName())) {
      Image->setPixmap(Picture);
      return true;
    }
  } catch (const std::exception&) {
  }
  SetLanguagePictureFailure();
  return false;
}

}  // namespace

bool SetTranslatedProperty(QObject* C, const std::string& Property, const WideString& Value) {
  bool Handled = false;
  if (Property == "Caption") {
    Handled = true;
    if (qobject_cast<QLabel*>(C) || qobject_cast<QRadioButton*>(C) || qobject_cast<QCheckBox*>(C)) {
      SetCaptionW(C, WithoutAmpersands(Value));
    } else if (dynamic_cast<TElPanel*>(C) || dynamic_cast<TElTabSheet*>(C) || dynamic_cast<TElGroupBox*>(C) ||
               dynamic_cast<TElPopupButton*>(C) || dynamic_cast<TElGraphicButton*>(C) ||
               dynamic_cast<TElToolButton*>(C) || dynamic_cast<TElRadioGroup*>(C) || qobject_cast<QAction*>(C) ||
               (qobject_cast<QMenu*>(C) && IsMenuItem(C)) ||
               (qobject_cast<QWidget*>(C) && qobject_cast<QWidget*>(C)->isWindow())) {
      SetCaptionW(C, Value);
    } else {
      Handled = false;
    }
  } else if (Property == "Visible") {
    Handled = true;
    if (auto* Widget = qobject_cast<QWidget*>(C))
      Widget->setVisible(IsTrueText(Value));
    else if (auto* Item = dynamic_cast<TElMenuItem*>(C))
      Item->setVisible(IsTrueText(Value));
  } else if (Property == "Text") {
    Handled = true;
    if (auto* Memo = dynamic_cast<TElMemo*>(C))
      Memo->SetText(Value);
    else if (auto* Edit = qobject_cast<QLineEdit*>(C))
      Edit->setText(QStr(Value));
    else if (auto* Plain = qobject_cast<QPlainTextEdit*>(C))
      Plain->setPlainText(QStr(Value));
    else if (auto* Rich = qobject_cast<QTextEdit*>(C))
      Rich->setPlainText(QStr(Value));
    else
      Handled = false;
  } else if (Property == "Checked") {
    if (auto* Button = qobject_cast<QAbstractButton*>(C);
        Button && (qobject_cast<QCheckBox*>(C) || qobject_cast<QRadioButton*>(C))) {
      Button->setChecked(Value == u"true");  // exactly "true": "True" clears it
      Handled = true;
    }
  } else if (Property == "TabVisible") {
    Handled = true;
    if (auto* Sheet = dynamic_cast<TElTabSheet*>(C)) Sheet->SetTabVisible(IsTrueText(Value));
  } else if (Property == "Build") {
    Handled = true;
  } else if (Property == "Picture") {
    Handled = SetPicture(C, Value);
  }
  if (!Handled) Report("not found (A): " + Property + " in " + NameOf(C));
  return Handled;
}

namespace {

bool TranslateAt(const TTarget& T, const std::string& Path, const WideString& Value) {
  QObject* C = T.Object;
  if (!T.MenuRoot) {
    if (Path == "Items.CommaText") {
      auto* Combo = qobject_cast<QComboBox*>(C);
      auto* Radio = dynamic_cast<TElRadioGroup*>(C);
      if (Combo || Radio) {
        TElWideStrings Items;
        Items.SetCommaText(Value);
        std::vector<WideString> List;
        for (int32_t I = 0; I < Items.Count(); ++I) List.push_back(Items.Get(I));
        if (Combo) {
          Combo->clear();
          for (const WideString& Item : List) Combo->addItem(QStr(Item));
        } else {
          Radio->SetItems(List);
        }
        return true;
      }
    }
    if (Path == "AutoLabel.Caption")
      if (auto* Labeled = dynamic_cast<tNxLabeledEdit*>(C)) {
        Labeled->AutoLabel()->SetCaption(WideToUtf8(Value));
        return true;
      }
  }
  const size_t Dot = Path.find('.');
  const size_t Bracket = Path.find('[');
  if (Bracket == std::string::npos || (Dot != std::string::npos && Dot < Bracket)) {
    if (Dot == std::string::npos) return SetTranslatedProperty(C, Path, Value);
    const std::string Head = Path.substr(0, Dot), Rest = Path.substr(Dot + 1);
    if (!T.MenuRoot) {
      if (QObject* Found = FindComponent(C, Head)) return TranslateAt({Found, false}, Rest, Value);
      if (Head == "Items" && (qobject_cast<QMenuBar*>(C) || qobject_cast<QMenu*>(C)))
        return TranslateAt({C, true}, Rest, Value);
    }
    if (C) Report("not found (D): " + Head + " in " + NameOf(C));
    return false;
  }
  const std::string Head = Path.substr(0, Bracket);
  const size_t Close = Path.find(']', Bracket);
  const int32_t Index =
      ParseIndex(Path.substr(Bracket + 1, Close == std::string::npos ? std::string::npos : Close - Bracket - 1));
  const std::string Rest = Close == std::string::npos || Close + 2 > Path.size() ? std::string() : Path.substr(Close + 2);
  if (Rest.empty()) {
    Report("not found (B): " + Head + " in " + NameOf(C));
    return false;
  }
  if (Head != "Items" || !(T.MenuRoot || IsMenuItem(C))) {
    Report("not found (C): " + Head + " in " + NameOf(C));
    return false;
  }
  const QList<QAction*> Items = SubItems(T);
  if (Index < 0 || Index >= Items.size()) {
    Report("List index out of bounds (" + std::to_string(Index) + ")\r\nID:" + Head + ", idx=" +
           std::to_string(Index) + ", value=" + WideToUtf8(Value));
    return false;
  }
  QAction* Item = Items[Index];
  // A sub-menu's items are reached through its menu.
  QObject* Next = Item->menu() ? static_cast<QObject*>(Item->menu()) : Item;
  return TranslateAt({Next, false}, Rest, Value);
}

}  // namespace

bool TranslateProperty(QObject* Component, const std::string& Path, const WideString& Value) {
  return TranslateAt({Component, false}, Path, Value);
}

bool TranslateFormLine(const WideString& Line) {
  const size_t Assign = Line.find(u":=");
  if (Assign == WideString::npos || Assign == 0) return false;
  const WideString Path = TrimControls(Line.substr(0, Assign));
  if (!IsAllowedLanguageKey(Path)) return false;
  WideString Value = TrimControls(Line.substr(Assign + 2));
  if (Value.size() > 1 && Value.back() == u';') Value.pop_back();
  if (Value.size() >= 2 && Value.front() == u'\'' && Value.back() == u'\'') {
    Value = Value.substr(1, Value.size() - 2);
  } else if (!Value.empty() && Value.front() == u'\'' && Value.size() >= 5 &&
             Value.compare(Value.size() - 5, 5, u"'^M^J") == 0) {
    Value.erase(Value.size() - 5, 1);
    Value.erase(0, 1);
  }
  for (const char16_t* Marker : {u"'^M^J'", u"'^M^J", u"^M^J'", u"^M^J"})
    ReplaceTextMatchCaseW(Value, Marker, u"\r\n");
  return TranslateProperty(nullptr, WideToUtf8(Path), Value);
}

void InstallFormTranslator() { SetFormLineTranslator(TranslateFormLine); }
