#include "ui/Fonts.h"

#include <QFontInfo>
#include <QLabel>
#include <QStringList>

#include <algorithm>

namespace zam {

QFont uiFont(int pixelHeight, bool bold) {
    QFont font(QStringLiteral("Segoe UI"));
    font.setFamilies(
        QStringList{QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

QString uiFontFamily() {
    return QFontInfo(uiFont(15)).family();
}

void fitLabelToWidth(QLabel& label, const QFont& font, int maxWidth) {
    const int smallest = font.pixelSize() * 4 / 5;
    QFont fitted = font;
    for (int size = font.pixelSize(); size >= smallest; --size) {
        for (const qreal spacing : {100.0, 97.5, 95.0}) {
            fitted.setPixelSize(size);
            fitted.setLetterSpacing(QFont::PercentageSpacing, spacing);
            label.setFont(fitted);
            if (label.sizeHint().width() <= maxWidth) {
                label.adjustSize();
                return;
            }
        }
    }
    // Past the floor the text is cut rather than run into its neighbour.
    label.resize(std::min(label.sizeHint().width(), maxWidth), label.sizeHint().height());
}

} // namespace zam
