#pragma once

#include <QFont>

class QLabel;

namespace zam {

// The windows are laid out for "Segoe UI"; where it is missing a sans with the
// same metrics takes its place, so the layout's pixel figures still hold.
QFont uiFont(int pixelHeight, bool bold = false);

// Family that uiFont() actually renders with on this system.
QString uiFontFamily();

// Gives a label `font` and its text's width; where the substitute font runs
// wider than `maxWidth`, first its letter spacing and then its size shrink
// until the text fits (down to a floor, so it stays legible).
void fitLabelToWidth(QLabel& label, const QFont& font, int maxWidth);

} // namespace zam
