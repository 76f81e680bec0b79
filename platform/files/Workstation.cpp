#include "platform/files/Workstation.h"

#include <unistd.h>

#include <ctime>

namespace zam {

namespace {

std::string localTimeNow(const char* format) {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, format, &local);
    return text;
}

} // namespace

std::string workstationName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "unbekannt";
    return name;
}

std::string workstationFileName() {
    std::string text = workstationName();
    for (char& c : text)
        if (c == '/' || c == '\\' || c == ' ')
            c = '_';
    return text;
}

std::string displayTimeNow() {
    return localTimeNow("%d.%m.%Y %H:%M:%S");
}

std::string fileNameTimeNow() {
    return localTimeNow("%Y-%m-%d_%H-%M-%S");
}

} // namespace zam
