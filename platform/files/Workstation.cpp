/*
 * Turns the host name and the local clock into texts for display and for file names, and gives the
 * program's path. Nothing is cached, so two calls can give different times.
 */
#include "platform/files/Workstation.h"

#include "platform/files/Os.h"
#include "tools/Text.h"

#include <ctime>

namespace zam {

namespace {

std::string localTimeNow(const char* format) {
    const std::tm local = os::localTime(std::time(nullptr));
    // Both formats below give 19 characters, which fit with their closing zero.
    char text[32] = {};
    std::strftime(text, sizeof text, format, &local);
    return text;
}

} // namespace

std::string workstationName() {
    const std::string name = os::hostName();
    return name.empty() ? "unbekannt" : name;
}

std::string workstationFileName() {
    std::string text = workstationName();
    for (char& c : text)
        if (c == '/' || c == '\\' || c == ' ')
            c = '_';
    return text;
}

std::string programFile() {
    std::error_code ec;
    return utf8Text(os::programPath(ec));
}

std::string displayTimeNow() {
    return localTimeNow("%d.%m.%Y %H:%M:%S");
}

std::string fileNameTimeNow() {
    return localTimeNow("%Y-%m-%d_%H-%M-%S");
}

} // namespace zam
