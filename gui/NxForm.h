// The base of every window: tNxForm, a helper object that gives a QDialog or
// QMainWindow its stored position, the one-second "just shown" timer and
// bringing it to the front; TNxDialog and TNxMainWindow carry one. Also the
// application's Quit command (off during modal phases), SafeCreateForm and
// small layout routines. Main thread only.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>

class QAction;
class QApplication;
class QLabel;

// ---- Stored positions (no Qt: testable without a screen) -------------------

struct TFormBounds {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TFormBounds&) const = default;
};
enum TFormWindowState : int32_t { fwsNormal = 0, fwsMinimized = 1, fwsMaximized = 2 };

// The 22-character text: left, top, width and height each padded with
// trailing blanks to 5, the state with leading blanks to 2. A longer number
// is written whole (the text is then longer than 22).
std::string FormatFormPosition(const TFormBounds& Bounds, int32_t State);

// What applying a stored text to a form gives.
struct TFormPlacement {
  TFormBounds Bounds;     // the form's bounds afterwards
  bool Maximize = false;  // set the window maximised (only the state changes)
};
// Applies Stored to a form at Current (state CurrentState, Visible) on a
// desktop DesktopWidth x DesktopHeight: a stored maximised state maximises a
// visible form and changes nothing else; left and top are taken only when
// left < desktop width, top < desktop height, left >= -20 and top >= 4;
// with ApplySize width and height are taken, raised to MinWidth x MinHeight
// (the form's least size), then a form that reaches beyond the desktop is
// moved back onto it (its top-left corner not above or left of 0) and only
// when still larger than the desktop shrunk to it, never below the least
// size. A field that is no number keeps the current value. An empty text
// changes nothing.
TFormPlacement PlaceStoredPosition(const std::string& Stored, const TFormBounds& Current,
                                   int32_t CurrentState, bool Visible, bool ApplySize,
                                   int32_t DesktopWidth, int32_t DesktopHeight, int32_t MinWidth = 0,
                                   int32_t MinHeight = 0);

// Process-wide switches (off by default): read no stored positions / write none.
extern std::atomic<bool> DontLoadFormPositions;
extern std::atomic<bool> DontSaveFormPositions;
// "Small Fonts" at start; SetDefaultFontArial makes it "Arial".
extern std::string DefaultFontName;
// The settings key of a form's position: "Pos" + its component name, in
// section "**REGISTRY**".
std::string FormPositionKey(const std::string& ComponentName);

// ---- The Quit command --------------------------------------------------------

// The application as a widget application, or nullptr: none, or a core
// application (a command line that shows nothing and needs no widget).
QApplication* WidgetApplication();
// The application's one Quit action (created on first use, owned by the
// application): it closes all windows. nullptr without a widget application.
QAction* QuitAction();
// Nested modal phases that have Quit switched off.
extern std::atomic<int32_t> QuitDisableCount;
// Counts one more phase (a negative count restarts at 1) and disables Quit.
void DisableQuit();
// Counts one phase less; at 0 Quit is enabled again.
void EnableQuit();

// ---- The form helper -------------------------------------------------------------

// Created by a form in its constructor (as a child of the form). It watches
// the form's show, hide and close events. The form's component name is its
// objectName (its class name while that is empty).
class tNxForm : public QObject {
  Q_OBJECT
 public:
  enum class TPlacement { Designed, ScreenCenter };

  explicit tNxForm(QWidget* Form);
  QWidget* Form() const { return form_; }
  std::string ComponentName() const;

  bool AutoRestorePosition = true;  // read the position at creation, apply it when shown
  bool AutoSavePosition = true;     // write it when closed or hidden
  bool RestoreSize = true;          // applying also sets width and height
  bool RestoreDialogSize = false;   // ... even for a fixed-size dialog
  // A stored size below this (left by a smaller screen) is raised to it,
  // as far as the current screen allows; empty for none.
  QSize ComfortableSize;
  std::string StoredPosition;       // the text last read
  bool PositionLoaded = false;
  TPlacement Placement = TPlacement::Designed;

  // The creation step after the form's constructor (SafeCreateForm calls it;
  // otherwise the first show does): loads the position with placement when
  // not loaded yet and AutoRestorePosition is set. Runs once.
  void DoCreate();
  // Reads "Pos" + name of "**REGISTRY**" into StoredPosition (nothing while
  // DontLoadFormPositions); with ApplyPlacement the form is shown at its
  // designed place for a 22-character text, else centred on the screen.
  void LoadFormPosition(bool ApplyPlacement);
  // Applies StoredPosition (PlaceStoredPosition on the virtual desktop).
  void RestoreFormPosition();
  // Writes the form's position (nothing while DontSaveFormPositions).
  void SaveFormPosition();
  // The one-shot 1000 ms timer (owned by the form), restarted by each call.
  void StartJustShownTimer();
  // Stops and frees it, then FixActivation.
  void FreeJustShownTimer();
  QTimer* JustShownTimer() const { return justShownTimer_; }
  // Raises and activates the window, then gives it the focus.
  void SelectAndActivate();
  void SetFocus() { SelectAndActivate(); }
  // A hook for activation handlers; nothing on this platform.
  void FixActivation() {}
  // A QDialog of fixed size (the fixed dialog border style).
  bool IsFixedDialog() const;

  // The form within its screen's available area: a resizable form larger
  // than the area gets the area's size (not below its least size, as far
  // as the area allows), then it
  // moves so that it lies inside (its top-left corner first). Every form
  // does this when it is shown, after its stored or designed place; a form
  // that grows while shown calls it again.
  void KeepOnScreen();
  // The least size that shows all of the form's controls: a form laid out
  // by Qt layouts asks its layout (and its own minimum); a placed form
  // needs the extent of its visible controls (widgets without visible
  // children, labels aside), with the designed 4-pixel border. Never fails;
  // 0 x 0 for an empty placed form.
  QSize LeastSize() const;
  // Placed forms (controls at designed pixel positions) were laid out for a
  // 9-point font at 96 dots per inch. Under a larger desktop font the
  // creation step scales the form by the font's growth (forms laid out by Qt
  // layouts grow by themselves and are left alone); each show then widens
  // the captions that still do not fit (WidenCutCaptions).
  void ScaleToFont();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void CenterOnScreen();
  QWidget* form_;
  QPointer<QTimer> justShownTimer_;
  bool created_ = false;
  bool restoreWasOn_ = false;
  bool savedOnClose_ = false;
  // The frame position a show placed the window at, until the window
  // manager has put its frame round it: a frame that arrives after the move
  // shifts the window by its title bar (the window crept up by one on each
  // show), and the window is then moved back.
  std::optional<QPoint> wantedFramePos_;
  int framePolls_ = 0;
  void KeepFrameWherePlaced();
  void PlaceFrameAsWanted();
};

// The tNxForm of Form, or nullptr.
tNxForm* FindNxForm(QWidget* Form);

// A dialog form. exec() is the modal show: Quit is off while it runs.
class TNxDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TNxDialog(QWidget* Parent = nullptr);
  tNxForm* NxForm() const { return nx_; }
  int exec() override;

 private:
  tNxForm* nx_;
};

// A main-window form.
class TNxMainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit TNxMainWindow(QWidget* Parent = nullptr);
  tNxForm* NxForm() const { return nx_; }

 private:
  tNxForm* nx_;
};

// Reports a failed form creation ("Trying to create new form " + ClassName)
// through the exception report; never throws.
void ReportFormCreationFailure(const std::exception& E, const std::string& ClassName);

// Creates a T with Args into Ref, then runs its creation step. Never throws:
// any exception is reported and leaves Ref empty (a half-built form is
// destroyed). The caller owns the form (or its parent does).
template <typename T, typename... Args>
void SafeCreateForm(T*& Ref, Args&&... A) {
  Ref = nullptr;
  const char* ClassName = T::staticMetaObject.className();
  // A command line carried out by a core application shows nothing: a form
  // asked for there is reported as a failure, never made.
  if (WidgetApplication() == nullptr) {
    ReportFormCreationFailure(std::runtime_error("no window can be made by this process"), ClassName);
    return;
  }
  try {
    std::unique_ptr<T> Form(new T(std::forward<Args>(A)...));
    if (tNxForm* Nx = FindNxForm(Form.get())) Nx->DoCreate();
    Ref = Form.release();
  } catch (const std::exception& E) {
    ReportFormCreationFailure(E, ClassName);
  } catch (...) {
    ReportFormCreationFailure(std::runtime_error("unknown exception"), ClassName);
  }
}

// ---- Layout routines ---------------------------------------------------------------

// Every image control (TImage) of Form shows its picture transparently; a
// picture without alpha takes its bottom-left pixel's colour as transparent.
void MakeImagesTransparent(QWidget* Form);
void SetDefaultFontArial(QWidget* Form);  // the argument is not used
// Unless SkipSelf: top = top*ny/dy, left = left*nx/dx, width = width*nx/dx,
// height = height*ny/dy (integers, multiplication first); then the same for
// every child widget, recursively.
void ScaleControlBounds(QWidget* Control, int32_t nx, int32_t dx, int32_t ny, int32_t dy, bool SkipSelf);
inline int32_t ScalePixels(int32_t Pixels) { return Pixels; }
// Sizes a label to its text: lines split at CR or LF (one following CR, LF
// or TAB that differs from the breaking character is dropped); width = the
// widest line, height = lines x the height of "qX". A text wider than its
// screen leaves room for (the available width less the window's frame, the
// label's left offset in its window and 20 px on its right) wraps instead,
// at blanks and after "/", and the label takes the height of its lines.
void FitLabelToText(QLabel* Label);
// Every direct child widget enabled = !Disabled / = Enabled.
// Widens every caption of the placed form Form that its control cuts (see
// tNxForm::FitToFont); a form whose captions change (a shared question
// dialog) calls it after setting them. Only ever widens.
void WidenCutCaptions(QWidget* Form);
void SetChildrenDisabled(QWidget* Container, bool Disabled);
void SetChildrenEnabled(QWidget* Container, bool Enabled);
