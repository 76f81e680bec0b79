#include "ui/InfoPages.h"

#include "ui/Fonts.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace zam {

namespace {

// Blue of headings and lead-ins, red of the warning word.
constexpr const char* Blue = "#004a99";
constexpr const char* Red = "#d90000";

QString Page(const QString& body) {
    return QStringLiteral("<html><body style=\"font-size:11pt\">%1</body></html>").arg(body);
}

// Paragraphs without the rich text's default spacing, so that empty lines
// space the text as on the product's forms.
QString Para(const QString& text) {
    return QStringLiteral("<p style=\"margin:0px\">%1</p>").arg(text);
}

const QString EmptyLine = QStringLiteral("<p style=\"margin:0px\">&nbsp;</p>");
const QString ListStart = QStringLiteral("<ul style=\"margin-top:0px; margin-bottom:0px\">");

QString Heading(const QString& text, int points) {
    return QStringLiteral(
               "<p style=\"margin-top:0px; margin-bottom:8px\"><span style=\"color:%1; font-size:%2pt; "
               "font-weight:bold\">%3</span></p>")
        .arg(QLatin1String(Blue))
        .arg(points)
        .arg(text);
}

QString LeadIn(const QString& lead, const QString& text) {
    return QStringLiteral("<li><span style=\"color:%1; font-weight:bold\">%2</span>: %3</li>")
        .arg(QLatin1String(Blue), lead, text);
}

} // namespace

QString AllgemeinPageText() {
    return Page(Heading(QStringLiteral("Tool zur vorübergehenden Umstellung der Mehrwertsteuer"), 14) +
                Para(QStringLiteral(
                    "Mit diesem Programm können Sie die von der Regierung beschlossene Reduzierung der "
                    "Mehrwertsteuer von 19 auf 16 Prozent und von 7 auf 5 Prozent ab dem 01.07.2020 "
                    "durchführen:")) +
                EmptyLine + ListStart +
                QStringLiteral("<li>Stellen Sie die Auswahl auf &quot;Umstellung der Mehrwertsteuer...</li>"
                               "<li>Wählen Sie den oder die Mandaten aus, die umgestellt werden sollen.<br>"
                               "(Ausgelagerte Mandanten bitte <b>NICHT</b> umstellen!)</li>"
                               "<li>Betätigen Sie den Schalter &quot;Umstellung starten&quot;</li>"
                               "</ul>") +
                EmptyLine +
                Para(QStringLiteral(
                    "Für die Rückumstellung (voraussichtlich zum 01.01.2021) stellen Sie die Auswahl auf "
                    "&quot;Rückumstellung auf...&quot; und gehen wie oben beschrieben weiter vor.")));
}

QString InfoPageText() {
    const QString recomputed =
        QStringLiteral("Die MwSt-Sätze werden geändert und alle Bruttopreise neu berechnet.");
    return Page(
        Heading(QStringLiteral("Das Programm tauscht die Mehrwertsteuersätze folgender Werte aus:"), 12) +
        ListStart +
        LeadIn(QStringLiteral("Stamm-Artikel / Datanorm-Artikel"),
               recomputed +
                   QStringLiteral(" Bei den Stamm-Artikeln gilt dies auch für die kundenspezifischen "
                                  "Preise sowie für die Staffelpreise.")) +
        LeadIn(QStringLiteral("Leistungen"), recomputed) +
        LeadIn(QStringLiteral("Stammdaten Löhne/Versandkosten/Gerätekosten"), recomputed) +
        LeadIn(QStringLiteral("Wartungsverträge"), QStringLiteral("Die MwSt-Sätze werden geändert")) +
        LeadIn(QStringLiteral("Im Wartungsmodul hinterlegte Artikel und Leistungen"),
               QStringLiteral("Die MwSt-Sätze werden geändert.")) +
        QStringLiteral("</ul>") + EmptyLine +
        Para(QStringLiteral("<span style=\"color:%1; font-weight:bold\">WICHTIG:</span> Sind die "
                            "Mehrwertsteuerschlüssel für 16% bzw. 5% nicht angelegt, werden diese "
                            "<b>automatisch</b> unter Stammdaten - Steuerschlüssel eingetragen.")
                 .arg(QLatin1String(Red))) +
        Para(QStringLiteral(
            "Mit <b>Bruttopreise beibehalten</b> bleiben die Bruttopreise, und die Nettopreise "
            "werden neu berechnet; die Datanorm-Artikel behalten ihre Nettopreise (die "
            "Listenpreise des Großhändlers).")));
}

QPixmap MakerLogo(int width, int height) {
    QPixmap logo(width, height);
    logo.fill(Qt::white);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing);

    // A rounded tile in the band's blue carrying the maker's short name.
    const QRectF tile(2, 2, width - 4, height - 4);
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, QColor(88, 137, 189));
    fill.setColorAt(1, QColor(0, 74, 153));
    QPainterPath path;
    path.addRoundedRect(tile, 10, 10);
    p.fillPath(path, fill);

    p.setFont(uiFont(height * 9 / 20, true));
    p.setPen(Qt::white);
    const QRectF upper(tile.left(), tile.top(), tile.width(), tile.height() * 0.68);
    p.drawText(upper, Qt::AlignCenter, QStringLiteral("zam"));

    p.fillRect(QRectF(tile.left() + 16, upper.bottom() - 2, tile.width() - 32, 3), QColor(255, 176, 32));
    p.setFont(uiFont(height / 7));
    p.drawText(QRectF(tile.left(), upper.bottom() + 2, tile.width(), tile.bottom() - upper.bottom() - 4),
               Qt::AlignCenter, QStringLiteral("Software für das Handwerk"));
    return logo;
}

} // namespace zam
