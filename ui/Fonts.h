#pragma once

#include <QFont>

namespace zam {

// The windows are laid out for "Segoe UI"; where it is missing a sans with the
// same metrics takes its place, so the layout's pixel figures still hold.
QFont uiFont(int pixelHeight, bool bold = false);

// Family that uiFont() actually renders with on this system.
QString uiFontFamily();

} // namespace zam
