#pragma once

#include "ui/QtTranslations.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTemporaryFile>

#include <stdexcept>
#include <string>

namespace zam::test {

// Screens of the offscreen platform: a large one, the primary, on which the
// windows keep their form sizes, and a laptop-sized one beside it.
inline constexpr const char* LargeScreen = "Large";
inline constexpr const char* LaptopScreen = "Laptop";

// The test program's QApplication on the offscreen platform with the screens
// above, created on first use.
inline void ensureApplication() {
    if (QApplication::instance())
        return;
    // One file per test process: ctest runs several at once.
    static QTemporaryFile file(QDir::temp().filePath(QStringLiteral("zam-ui-screens-XXXXXX.json")));
    if (!file.open())
        throw std::runtime_error("cannot write the offscreen screen configuration");
    file.write(R"({"screens": [
        {"name": "Large", "x": 0, "y": 0, "width": 1280, "height": 1024},
        {"name": "Laptop", "x": 1280, "y": 0, "width": 1366, "height": 768}]})");
    file.flush();
    static std::string platform = "offscreen:configfile=" + file.fileName().toStdString();
    static int argc = 3;
    static char name[] = "tests_ui";
    static char platformOption[] = "-platform";
    static char* argv[] = {name, platformOption, platform.data(), nullptr};
    auto* app = new QApplication(argc, argv);
    // Qt's own texts in German, as the program shows them.
    InstallGermanQtTexts(*app);
}

inline QScreen* screenNamed(const char* name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == QLatin1String(name))
            return screen;
    throw std::runtime_error(std::string("no screen ") + name);
}

} // namespace zam::test
