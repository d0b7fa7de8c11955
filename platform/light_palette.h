#pragma once

#include <QPalette>

class QFont;
class QImage;
class QRect;
class QStyle;

// The window's own colours: white with black text, whatever the desktop's colour scheme, for
// every control in it (texts, text boxes, the list, the slider and the progress bar). Every
// text reaches at least 4.5:1 against what is drawn behind it, greyed text and the selected
// row included. Message boxes and dialogs keep the desktop's colours.
QPalette LightPalette();

// The contrast of two colours as the Web Content Accessibility Guidelines measure it, from 1
// (the same) to 21 (black on white).
double ContrastRatio(const QColor &one, const QColor &other);

// How a text drawn in area stands out: the contrast between the colour most of the area shows
// (what is behind the text) and the colour that stands out most against it (the text's own).
double TextContrast(const QImage &image, const QRect &area);

// A style that draws the controls' texts readably with palette and font, for a window of its
// own colours: null when style does (the desktop's style is kept), else a new one the caller
// owns. A dark variant such as Adwaita-Dark paints push buttons dark whatever the palette says,
// and Adwaita draws a progress bar's text in a faint grey; the light sibling of a dark variant
// takes its place where it reads, else Fusion.
QStyle *LightStyleInstead(const QStyle *style, const QPalette &palette, const QFont &font);
