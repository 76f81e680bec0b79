#include "ui/Fonts.h"

#include <QFontInfo>
#include <QStringList>

namespace zam {

QFont uiFont(int pixelHeight, bool bold)
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setFamilies(QStringList{QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

QString uiFontFamily()
{
    return QFontInfo(uiFont(15)).family();
}

} // namespace zam
