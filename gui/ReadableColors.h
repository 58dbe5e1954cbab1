// Colours that stay readable on whatever palette the desktop gives: the
// contrast ratio of two colours (as accessibility guidelines measure it)
// and a designed colour moved towards readability on a given ground.
#pragma once

#include <QColor>

// The contrast ratio of A and B, from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& A, const QColor& B);

// Wanted itself when it reaches Least against Ground, else Wanted made
// lighter (on a dark ground) or darker (on a light one), keeping its hue,
// until it does; black or white when nothing of its hue reaches it.
QColor ReadableOn(const QColor& Wanted, const QColor& Ground, double Least = 4.5);

// A designed light ground as a palette with Base for its ground would have
// it: Designed itself on a light palette; on a dark one the same hue, as
// far above Base in lightness as Designed lies below white (a little less),
// so rows stay told apart and dark.
QColor GroundOn(const QColor& Designed, const QColor& Base);
