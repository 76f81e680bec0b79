#pragma once

#include <QPixmap>
#include <QString>

namespace zam {

// The formatted texts of the main window's two information pages (rich text).
QString AllgemeinPageText();
QString InfoPageText();

// The maker's logo as shown in the main window's top right corner.
QPixmap MakerLogo(int width, int height);

} // namespace zam
