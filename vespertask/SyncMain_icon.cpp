// The status item's icon: the program's icon as installed beside the
// .desktop file, else the same picture drawn here.
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStandardPaths>

#include <sys/stat.h>

#include "foundation/NxAnsiStringUtils_markup.h"
#include "vespertask/SyncMain.h"

namespace vespertask {

namespace {

const char* const kIconName = "corvelle-synchronizer";

bool ReadableFile(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

// The installed scalable icon: under the installation's own share/ first
// (bin/../share), then the data folders of the desktop.
std::string InstalledIconFile() {
  const std::string Relative = std::string("icons/hicolor/scalable/apps/") + kIconName + ".svg";
  const std::string Program = CommandLineProgram();
  const size_t Slash = Program.rfind('/');
  if (Slash != std::string::npos) {
    const std::string Prefix = Program.substr(0, Slash) + "/../share/";
    if (ReadableFile(Prefix + Relative)) return Prefix + Relative;
  }
  const QString Found = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QString::fromStdString(Relative));
  return Found.toStdString();
}

// The program's picture (a blue rounded square with two white turning
// arrows) at Size pixels.
QPixmap DrawnIcon(int Size) {
  QPixmap Pixmap(Size, Size);
  Pixmap.fill(Qt::transparent);
  QPainter Painter(&Pixmap);
  Painter.setRenderHint(QPainter::Antialiasing);
  Painter.scale(Size / 128.0, Size / 128.0);
  Painter.setPen(Qt::NoPen);
  Painter.setBrush(QColor(0x1f, 0x5f, 0x8b));
  Painter.drawRoundedRect(QRectF(8, 8, 112, 112), 20, 20);
  Painter.setBrush(Qt::white);
  // Each arrow: an arc band of a quarter and a half turn and its head.
  for (const int Turn : {0, 180}) {
    Painter.save();
    Painter.translate(64, 64);
    Painter.rotate(Turn);
    QPainterPath Band;
    Band.arcMoveTo(QRectF(-30, -30, 60, 60), 200);
    Band.arcTo(QRectF(-30, -30, 60, 60), 200, -150);
    Band.arcTo(QRectF(-18, -18, 36, 36), 50, 150);
    Band.closeSubpath();
    Painter.drawPath(Band);
    QPainterPath Head;
    Head.moveTo(10, -34);
    Head.lineTo(36, -34);
    Head.lineTo(36, -8);
    Head.closeSubpath();
    Painter.drawPath(Head);
    Painter.restore();
  }
  return Pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  if (QImageReader::supportedImageFormats().contains("svg")) {
    const std::string File = InstalledIconFile();
    if (!File.empty()) {
      const QIcon Installed(QString::fromStdString(File));
      if (!Installed.pixmap(32, 32).isNull()) return Installed;
    }
  }
  if (QIcon::hasThemeIcon(QString::fromLatin1(kIconName))) return QIcon::fromTheme(QString::fromLatin1(kIconName));
  QIcon Drawn;
  for (const int Size : {16, 22, 24, 32, 48, 64, 128}) Drawn.addPixmap(DrawnIcon(Size));
  return Drawn;
}

QIcon WithConflictMark(const QIcon& Icon) {
  QIcon Marked;
  for (const int Size : {16, 22, 24, 32, 48, 64}) {
    QPixmap Pixmap = Icon.pixmap(Size, Size);
    if (Pixmap.isNull()) Pixmap = DrawnIcon(Size);
    QPainter Painter(&Pixmap);
    Painter.setRenderHint(QPainter::Antialiasing);
    const qreal D = Size * 0.55;
    const QRectF Dot(Size - D, Size - D, D, D);
    Painter.setPen(QPen(QColor(0x80, 0x40, 0x00), Size / 32.0 + 0.5));
    Painter.setBrush(QColor(0xF5, 0xA6, 0x23));
    Painter.drawEllipse(Dot.adjusted(0.5, 0.5, -0.5, -0.5));
    QFont Font = Painter.font();
    Font.setBold(true);
    Font.setPixelSize(static_cast<int>(D * 0.8));
    Painter.setFont(Font);
    Painter.setPen(Qt::black);
    Painter.drawText(Dot, Qt::AlignCenter, QStringLiteral("!"));
    Painter.end();
    Marked.addPixmap(Pixmap);
  }
  return Marked;
}

}  // namespace vespertask
