// Contrast ratios and readable variants of designed colours.
#include "gui/ReadableColors.h"

#include <algorithm>
#include <cmath>

namespace {

double Luminance(const QColor& C) {
  const auto Channel = [](double V) { return V <= 0.03928 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4); };
  return 0.2126 * Channel(C.redF()) + 0.7152 * Channel(C.greenF()) + 0.0722 * Channel(C.blueF());
}

}  // namespace

double ContrastRatio(const QColor& A, const QColor& B) {
  const double L1 = Luminance(A), L2 = Luminance(B);
  return (std::max(L1, L2) + 0.05) / (std::min(L1, L2) + 0.05);
}

QColor ReadableOn(const QColor& Wanted, const QColor& Ground, double Least) {
  if (ContrastRatio(Wanted, Ground) >= Least) return Wanted;
  const bool DarkGround = Luminance(Ground) < 0.18;
  const QColor End = DarkGround ? QColor(Qt::white) : QColor(Qt::black);
  // Blend towards white or black in small steps: the first that reads wins.
  for (int Step = 1; Step <= 20; ++Step) {
    const double T = Step / 20.0;
    const QColor Mixed = QColor::fromRgbF(static_cast<float>(Wanted.redF() + (End.redF() - Wanted.redF()) * T),
                                          static_cast<float>(Wanted.greenF() + (End.greenF() - Wanted.greenF()) * T),
                                          static_cast<float>(Wanted.blueF() + (End.blueF() - Wanted.blueF()) * T));
    if (ContrastRatio(Mixed, Ground) >= Least) return Mixed;
  }
  return End;
}

QColor GroundOn(const QColor& Designed, const QColor& Base) {
  const float BaseLight = Base.toHsl().lightnessF();
  if (BaseLight >= 0.5f) return Designed;
  const QColor H = Designed.toHsl();
  const float Light = std::clamp(BaseLight + (1.0f - H.lightnessF()) * 0.6f, 0.0f, 1.0f);
  return QColor::fromHslF(H.hslHueF(), H.hslSaturationF(), Light);
}
