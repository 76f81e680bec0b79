// crash-installation copy FROM TO: copies an installation and points its
//   VARNEX.INI at the copy.
// crash-installation compare EXPECTED ACTUAL: prints the first differences of
//   two installations (tables through the table layer, other files by bytes,
//   the listing); exit status 0 when equal, 1 when not.
// For scripts/crash-test.sh, which kills runs at random moments.

#include "support/DemoInstallations.h"
#include "support/InstallationSnapshot.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string_view>

namespace {

// An installation as its VARNEX.INI names it: by its absolute path.
std::filesystem::path Installation(const char* argument) {
    const std::filesystem::path path = std::filesystem::absolute(argument).lexically_normal();
    return path.has_filename() ? path : path.parent_path(); // without a trailing separator
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc == 4 ? argv[1] : "";
    try {
        if (command == "copy") {
            zam::test::copyInstallation(Installation(argv[2]), Installation(argv[3]));
            return 0;
        }
        if (command == "compare") {
            const auto differences =
                zam::test::Differences(zam::test::ReadInstallation(Installation(argv[2])),
                                       zam::test::ReadInstallation(Installation(argv[3])));
            for (const std::string& line : differences)
                std::cout << line << '\n';
            return differences.empty() ? 0 : 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "crash-installation: " << e.what() << '\n';
        return 2;
    }
    std::cerr << "Aufruf: crash-installation copy VON NACH | compare ERWARTET VORHANDEN\n";
    return 2;
}
