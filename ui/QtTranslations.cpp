/*
 * Loads Qt's German catalogue from the first of three folders that has it and hands it to the
 * application.
 */
#include "ui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace zam {

bool InstallGermanQtTexts(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    for (const QString& folder :
         {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
          QStringLiteral(":/translations"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        if (translator->load(QStringLiteral("qtbase_de"), folder))
            return QCoreApplication::installTranslator(translator);
    }
    // Otherwise the unused translator would live on as a child of the application.
    delete translator;
    return false;
}

} // namespace zam
