// The form helper, the dialog and main-window bases, the Quit command,
// form creation that never raises, and the layout routines.
#include "gui/NxForm.h"

#include <QAction>
#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>

#include <algorithm>

#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_settings.h"
#include "gui/ElControls.h"

std::atomic<bool> DontLoadFormPositions{false};
std::atomic<bool> DontSaveFormPositions{false};
std::string DefaultFontName = "Small Fonts";
std::atomic<int32_t> QuitDisableCount{0};

// ---- Quit --------------------------------------------------------------------

QApplication* WidgetApplication() { return qobject_cast<QApplication*>(QCoreApplication::instance()); }

QAction* QuitAction() {
  static QPointer<QAction> Action;
  if (!Action && WidgetApplication() != nullptr) {
    Action = new QAction(QStringLiteral("Quit"), qApp);
    Action->setObjectName(QStringLiteral("actQuit"));
    Action->setShortcut(QKeySequence::Quit);
    Action->setMenuRole(QAction::QuitRole);
    QObject::connect(Action, &QAction::triggered, qApp, [] { QApplication::closeAllWindows(); });
  }
  return Action;
}

void DisableQuit() {
  if (QuitDisableCount.load() < 0)
    QuitDisableCount = 1;
  else
    ++QuitDisableCount;
  if (QAction* Quit = QuitAction()) Quit->setEnabled(false);
}

void EnableQuit() {
  if (QuitDisableCount.load() > 0 && --QuitDisableCount == 0)
    if (QAction* Quit = QuitAction()) Quit->setEnabled(true);
}

// ---- tNxForm -------------------------------------------------------------------

tNxForm::tNxForm(QWidget* Form) : QObject(Form), form_(Form) {
  setObjectName(QStringLiteral("NxFormHelper"));
  Form->installEventFilter(this);
}

std::string tNxForm::ComponentName() const {
  const QString Name = form_->objectName();
  return (Name.isEmpty() ? QString::fromLatin1(form_->metaObject()->className()) : Name).toStdString();
}

void tNxForm::DoCreate() {
  if (created_) return;
  created_ = true;
  // Before the form's own code places controls by their sizes.
  ScaleToFont();
  if (!PositionLoaded && AutoRestorePosition) LoadFormPosition(true);
}

void tNxForm::LoadFormPosition(bool ApplyPlacement) {
  if (DontLoadFormPositions) {
    StoredPosition.clear();
    PositionLoaded = true;
    return;
  }
  StoredPosition = ReadSettingsString(FormPositionKey(ComponentName()), RegistrySection, true);
  if (ApplyPlacement)
    Placement = StoredPosition.size() == 22 ? TPlacement::Designed : TPlacement::ScreenCenter;
  PositionLoaded = true;
}

bool tNxForm::IsFixedDialog() const {
  return qobject_cast<QDialog*>(form_) != nullptr &&
         (form_->minimumSize() == form_->maximumSize() ||
          form_->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
}

void tNxForm::RestoreFormPosition() {
  if (StoredPosition.empty()) return;
  const QScreen* Screen = form_->screen() ? form_->screen() : QGuiApplication::primaryScreen();
  if (!Screen) return;
  const QRect Desktop = Screen->virtualGeometry();
  const TFormBounds Current{form_->x(), form_->y(), form_->width(), form_->height()};
  const Qt::WindowStates States = form_->windowState();
  const int32_t State = States.testFlag(Qt::WindowMaximized)   ? fwsMaximized
                        : States.testFlag(Qt::WindowMinimized) ? fwsMinimized
                                                               : fwsNormal;
  const bool ApplySize = RestoreSize && (!IsFixedDialog() || RestoreDialogSize);
  const QSize Least = LeastSize();
  TFormPlacement P = PlaceStoredPosition(StoredPosition, Current, State, form_->isVisible(), ApplySize,
                                         Desktop.width(), Desktop.height(), Least.width(), Least.height());
  if (P.Maximize) {
    form_->setWindowState(form_->windowState() | Qt::WindowMaximized);
    return;
  }
  if (ApplySize && ComfortableSize.isValid()) {
    const QSize Room = Screen->availableGeometry().size();
    P.Bounds.Width = std::max(P.Bounds.Width, std::min(ComfortableSize.width(), Room.width()));
    P.Bounds.Height = std::max(P.Bounds.Height, std::min(ComfortableSize.height(), Room.height()));
  }
  if (P.Bounds.Left != Current.Left || P.Bounds.Top != Current.Top) form_->move(P.Bounds.Left, P.Bounds.Top);
  if (P.Bounds.Width != Current.Width || P.Bounds.Height != Current.Height)
    form_->resize(P.Bounds.Width, P.Bounds.Height);
}

QSize tNxForm::LeastSize() const {
  const auto* Main = qobject_cast<const QMainWindow*>(form_);
  const bool LaidOut = form_->layout() != nullptr ||
                       (Main != nullptr && Main->centralWidget() != nullptr && Main->centralWidget()->layout() != nullptr);
  if (LaidOut) return form_->minimumSizeHint().expandedTo(form_->minimumSize()).expandedTo(QSize(0, 0));
  // Called before the form is shown: what counts is what will be visible.
  // Labels are passed over: a form's own code wraps and places its texts
  // once shown, and a text may be wider than the screen until then.
  int Right = 0, Bottom = 0;
  for (const QWidget* W : form_->findChildren<QWidget*>()) {
    if (W->isWindow() || !W->isVisibleTo(form_) || qobject_cast<const QLabel*>(W) != nullptr) continue;
    bool HasVisibleChild = false;
    for (const QWidget* C : W->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (!C->isWindow() && C->isVisibleTo(form_)) HasVisibleChild = true;
    if (HasVisibleChild) continue;
    const QRect R(W->mapTo(form_, QPoint(0, 0)), W->size());
    Right = std::max(Right, R.right() + 1);
    Bottom = std::max(Bottom, R.bottom() + 1);
  }
  constexpr int kBorder = 4;
  return Right == 0 && Bottom == 0 ? QSize(0, 0) : QSize(Right + kBorder, Bottom + kBorder).expandedTo(form_->minimumSize());
}

void tNxForm::KeepFrameWherePlaced() {
  wantedFramePos_ = form_->pos();
  framePolls_ = 0;
  QTimer::singleShot(0, this, [this] { PlaceFrameAsWanted(); });
}

void tNxForm::PlaceFrameAsWanted() {
  if (!wantedFramePos_) return;
  // Until the window manager has framed the window, its position is that of
  // the client area, and a title bar that comes later lands above it: look
  // again a little later (for five seconds at most, a busy desktop's answer;
  // without a window manager there is no frame to wait for).
  if (form_->frameGeometry() == form_->geometry()) {
    if (!form_->isVisible() || ++framePolls_ > 100) {
      wantedFramePos_.reset();
      return;
    }
    QTimer::singleShot(50, this, [this] { PlaceFrameAsWanted(); });
    return;
  }
  const QPoint Wanted = *wantedFramePos_;
  wantedFramePos_.reset();
  if (form_->frameGeometry().topLeft() != Wanted) form_->move(Wanted);
}

void tNxForm::SaveFormPosition() {
  if (DontSaveFormPositions) return;
  const Qt::WindowStates States = form_->windowState();
  const int32_t State = States.testFlag(Qt::WindowMaximized)   ? fwsMaximized
                        : States.testFlag(Qt::WindowMinimized) ? fwsMinimized
                                                               : fwsNormal;
  // The frame's corner is stored (move() takes it back), with the client's
  // size; a maximised or minimised window keeps its normal bounds.
  const QPoint FrameOffset = form_->geometry().topLeft() - form_->frameGeometry().topLeft();
  const QRect Normal = State == fwsNormal
                           ? QRect(form_->frameGeometry().topLeft(), form_->size())
                           : form_->normalGeometry().translated(-FrameOffset);
  const TFormBounds B{Normal.x(), Normal.y(), Normal.width(), Normal.height()};
  WriteSettingsString(FormPositionKey(ComponentName()), FormatFormPosition(B, State), RegistrySection, true);
}

void tNxForm::StartJustShownTimer() {
  if (!justShownTimer_) {
    justShownTimer_ = new QTimer(form_);
    justShownTimer_->setSingleShot(true);
  }
  justShownTimer_->start(1000);
}

void tNxForm::FreeJustShownTimer() {
  if (justShownTimer_) {
    justShownTimer_->stop();
    delete justShownTimer_.data();
  }
  FixActivation();
}

void tNxForm::SelectAndActivate() {
  form_->raise();
  form_->activateWindow();
  form_->setFocus();
}

void tNxForm::CenterOnScreen() {
  const QScreen* Screen = form_->screen() ? form_->screen() : QGuiApplication::primaryScreen();
  if (!Screen) return;
  const QRect Area = Screen->availableGeometry();
  form_->move(Area.x() + (Area.width() - form_->width()) / 2, Area.y() + (Area.height() - form_->height()) / 2);
}

namespace {

// How much larger than the designed font Font is (1 when not larger).
double FontGrowth(const QFont& Font) {
  QFont Designed = Font;
  Designed.setPixelSize(12);  // 9 points at 96 dots per inch
  const double Now = QFontMetricsF(Font).height(), Then = QFontMetricsF(Designed).height();
  return Then > 0 && Now > Then * 1.05 ? Now / Then : 1.0;
}

// The width W's caption needs (0 for a control without one); a container
// laid out by Qt needs the width its layout asks for.
int CaptionWidth(const QWidget* W) {
  if (W->layout() != nullptr) return W->layout()->minimumSize().width();
  if (const auto* L = qobject_cast<const QLabel*>(W)) {
    // A label whose tooltip holds its text is elided on purpose.
    if (L->wordWrap() || !L->pixmap().isNull() || L->text().isEmpty() || L->toolTip() == L->text()) return 0;
    return L->sizeHint().width();
  }
  if (const auto* B = qobject_cast<const QAbstractButton*>(W)) return B->text().isEmpty() ? 0 : B->sizeHint().width();
  return 0;
}

// Widens the captions of Parent's children that do not fit, moving along
// the controls right of each on its row, then grows Parent to hold its
// children; returns how much wider Parent became.
int WidenCaptions(QWidget* Parent) {
  const QList<QWidget*> Children = Parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* Child : Children)
    if (!Child->isWindow() && Child->layout() == nullptr) WidenCaptions(Child);
  // A caption wider than the screen leaves is not widened: long texts wrap
  // (FitLabelToText) instead of pushing the window off the screen.
  const QScreen* Screen = Parent->screen() != nullptr ? Parent->screen() : QGuiApplication::primaryScreen();
  const int ScreenWidth = Screen != nullptr ? Screen->availableGeometry().width() : 1 << 20;
  for (QWidget* W : Children) {
    if (W->isWindow() || W->isHidden()) continue;
    const int Need = CaptionWidth(W) - W->width();
    if (Need <= 0 || W->mapTo(W->window(), QPoint(0, 0)).x() + W->width() + Need > ScreenWidth - 40) continue;
    const QRect Was = W->geometry();
    W->resize(W->width() + Need, W->height());
    for (QWidget* Other : Children) {
      if (Other == W || Other->isWindow()) continue;
      const QRect G = Other->geometry();
      const bool SameRow = G.top() < Was.bottom() && G.bottom() > Was.top();
      if (SameRow && G.left() >= Was.right() - 1) Other->move(G.left() + Need, G.top());
    }
  }
  int Right = 0;
  for (QWidget* W : Children)
    if (!W->isWindow() && !W->isHidden()) Right = std::max(Right, W->geometry().right() + 1);
  const int Grow = Right + 4 - Parent->width();
  if (Grow > 0 && !Parent->isWindow() && Parent->parentWidget() != nullptr &&
      Parent->parentWidget()->layout() == nullptr) {
    Parent->resize(Parent->width() + Grow, Parent->height());
    return Grow;
  }
  return Grow > 0 ? Grow : 0;
}

}  // namespace

void WidenCutCaptions(QWidget* Form) {
  if (Form == nullptr || Form->layout() != nullptr) return;
  const int Wider = WidenCaptions(Form);
  if (Wider > 0) Form->resize(Form->width() + Wider, Form->height());
}

void tNxForm::ScaleToFont() {
  if (form_->layout() != nullptr) return;
  if (auto* Main = qobject_cast<QMainWindow*>(form_); Main != nullptr && Main->centralWidget() != nullptr &&
                                                      Main->centralWidget()->layout() != nullptr)
    return;
  const double Growth = FontGrowth(form_->font());
  if (Growth <= 1.0) return;
  constexpr int kDenominator = 1000;
  const int Numerator = static_cast<int>(Growth * kDenominator + 0.5);
  ScaleControlBounds(form_, Numerator, kDenominator, Numerator, kDenominator, true);
  form_->resize(form_->width() * Numerator / kDenominator, form_->height() * Numerator / kDenominator);
}

void tNxForm::KeepOnScreen() {
  const QScreen* Screen = form_->screen() ? form_->screen() : QGuiApplication::primaryScreen();
  if (!Screen || form_->isMaximized() || form_->isFullScreen()) return;
  const QRect Area = Screen->availableGeometry();
  // The frame the window manager adds (none known before the first show).
  const QRect Frame = form_->frameGeometry();
  const int ExtraW = Frame.width() - form_->width(), ExtraH = Frame.height() - form_->height();
  const QSize Room(Area.width() - ExtraW, Area.height() - ExtraH);
  if (form_->minimumSize() != form_->maximumSize()) {
    // Never below the least size the screen has room for.
    const QSize Fitted = form_->size().boundedTo(Room).expandedTo(LeastSize().boundedTo(Room));
    if (Fitted != form_->size()) form_->resize(Fitted);
  }
  int X = form_->frameGeometry().x(), Y = form_->frameGeometry().y();
  X = std::max(Area.left(), std::min(X, Area.right() + 1 - form_->frameGeometry().width()));
  Y = std::max(Area.top(), std::min(Y, Area.bottom() + 1 - form_->frameGeometry().height()));
  if (X != form_->frameGeometry().x() || Y != form_->frameGeometry().y()) form_->move(X, Y);
}

bool tNxForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched != form_) return false;
  try {
    switch (Event->type()) {
      case QEvent::Show:
        if (Event->spontaneous()) break;
        DoCreate();
        WidenCutCaptions(form_);
        restoreWasOn_ = AutoRestorePosition;
        if (restoreWasOn_) RestoreFormPosition();
        if (Placement == TPlacement::ScreenCenter) CenterOnScreen();
        KeepOnScreen();
        KeepFrameWherePlaced();
        break;
      case QEvent::ShowToParent:
        // After the form's own show handler: it may have switched the restore on.
        if (!restoreWasOn_ && AutoRestorePosition) {
          RestoreFormPosition();
          if (Placement == TPlacement::ScreenCenter) CenterOnScreen();
          KeepOnScreen();
          KeepFrameWherePlaced();
        }
        restoreWasOn_ = true;
        break;
      case QEvent::WindowTitleChange: {
        // Captions padded with blanks (" Choices ") read as a stray gap in
        // a title bar: every form shows its caption trimmed.
        const QString Title = form_->windowTitle();
        if (Title != Title.trimmed()) form_->setWindowTitle(Title.trimmed());
        break;
      }
      case QEvent::Close:
        wantedFramePos_.reset();
        FreeJustShownTimer();
        if (form_->isVisible() && AutoSavePosition) {
          SaveFormPosition();
          savedOnClose_ = true;
        }
        break;
      case QEvent::Hide:
        if (Event->spontaneous()) break;
        wantedFramePos_.reset();
        FreeJustShownTimer();
        if (AutoSavePosition && !savedOnClose_) SaveFormPosition();
        savedOnClose_ = false;
        break;
      default:
        break;
    }
  } catch (const std::exception& E) {
    try {
      HandleCaughtException(E, "Form " + ComponentName());
    } catch (...) {
    }
  }
  return false;
}

tNxForm* FindNxForm(QWidget* Form) {
  return Form ? Form->findChild<tNxForm*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// ---- Form classes ----------------------------------------------------------------

TNxDialog::TNxDialog(QWidget* Parent) : QDialog(Parent), nx_(new tNxForm(this)) {}

int TNxDialog::exec() {
  DisableQuit();
  int Result = QDialog::Rejected;
  try {
    setEnabled(true);
    Result = QDialog::exec();
  } catch (...) {
    EnableQuit();
    throw;
  }
  EnableQuit();
  return Result;
}

TNxMainWindow::TNxMainWindow(QWidget* Parent) : QMainWindow(Parent), nx_(new tNxForm(this)) {}

void ReportFormCreationFailure(const std::exception& E, const std::string& ClassName) {
  try {
    HandleCaughtException(E, "Trying to create new form " + ClassName);
  } catch (...) {
  }
}

// ---- Layout routines ---------------------------------------------------------------

void MakeImagesTransparent(QWidget* Form) {
  if (!Form) return;
  for (TImage* Image : Form->findChildren<TImage*>()) {
    Image->setAutoFillBackground(false);
    Image->setAttribute(Qt::WA_TranslucentBackground);
    QPixmap Picture = Image->pixmap();
    if (Picture.isNull() || Picture.hasAlpha()) continue;
    const QImage Pixels = Picture.toImage();
    Picture.setMask(Picture.createMaskFromColor(Pixels.pixelColor(0, Pixels.height() - 1)));
    Image->setPixmap(Picture);
  }
}

void SetDefaultFontArial(QWidget*) { DefaultFontName = "Arial"; }

void ScaleControlBounds(QWidget* Control, int32_t nx, int32_t dx, int32_t ny, int32_t dy, bool SkipSelf) {
  if (!Control || dx == 0 || dy == 0) return;
  if (!SkipSelf) {
    const QRect G = Control->geometry();
    Control->setGeometry(G.x() * nx / dx, G.y() * ny / dy, G.width() * nx / dx, G.height() * ny / dy);
  }
  for (QWidget* Child : Control->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    ScaleControlBounds(Child, nx, dx, ny, dy, false);
}

namespace {
// Set on a label that FitLabelToText wrapped although it did not wrap before.
constexpr const char* kWrappedToScreen = "wrappedToScreen";
}  // namespace

void FitLabelToText(QLabel* Label) {
  if (!Label) return;
  const QString Text = Label->text();
  QStringList Lines;
  QString Line;
  for (int I = 0; I < Text.size(); ++I) {
    const QChar C = Text[I];
    if (C == u'\r' || C == u'\n') {
      Lines << Line;
      Line.clear();
      if (I + 1 < Text.size()) {
        const QChar N = Text[I + 1];
        if ((N == u'\r' || N == u'\n' || N == u'\t') && N != C) ++I;
      }
      continue;
    }
    Line += C;
  }
  Lines << Line;
  const QFontMetrics Metrics(Label->font());
  int Width = 0;
  for (const QString& L : Lines) Width = std::max(Width, Metrics.horizontalAdvance(L));
  const QScreen* Screen = Label->screen() ? Label->screen() : QGuiApplication::primaryScreen();
  if (Screen != nullptr) {
    const QWidget* Window = Label->window();
    const int Frame = Window->frameGeometry().width() - Window->width();
    const int Room = Screen->availableGeometry().width() - Frame - Label->mapTo(Window, QPoint(0, 0)).x() - 20;
    if (Width > Room && Room > 0) {
      // A long path or message: wrapped lines within the screen.
      if (!Label->wordWrap()) Label->setProperty(kWrappedToScreen, true);
      Label->setWordWrap(true);
      Label->resize(Room, Label->heightForWidth(Room));
      return;
    }
  }
  // A shared dialog's label wrapped for an earlier text: one line a line again.
  if (Label->property(kWrappedToScreen).toBool()) {
    Label->setProperty(kWrappedToScreen, QVariant());
    Label->setWordWrap(false);
  }
  Label->resize(Width, static_cast<int>(Lines.size()) * Metrics.boundingRect(QStringLiteral("qX")).height());
}

void SetChildrenDisabled(QWidget* Container, bool Disabled) { SetChildrenEnabled(Container, !Disabled); }

void SetChildrenEnabled(QWidget* Container, bool Enabled) {
  if (!Container) return;
  for (QWidget* Child : Container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    Child->setEnabled(Enabled);
}
