#include "console/WriteKillSeam.h"

#include "platform/files/FileSystem.h"
#include "tools/Text.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace zam {

namespace {

const char* NameOf(FileWrite kind) {
    switch (kind) {
    case FileWrite::Write:
        return "write";
    case FileWrite::Truncate:
        return "truncate";
    case FileWrite::Rename:
        return "rename";
    case FileWrite::Remove:
        return "remove";
    case FileWrite::Sync:
        return "sync";
    }
    return "?";
}

} // namespace

void InstallWriteKillSeam() {
    const char* killAt = std::getenv("ZAM_WRITE_KILL_AT");
    const char* log = std::getenv("ZAM_WRITE_LOG");
    if (!killAt && !log)
        return;
    const unsigned long kill = killAt ? std::strtoul(killAt, nullptr, 10) : 0;
    std::shared_ptr<std::ofstream> out;
    if (log)
        out = std::make_shared<std::ofstream>(utf8Path(log), std::ios::binary | std::ios::trunc);
    setFileWriteObserver([kill, out, calls = 0ul](FileWrite kind, const std::filesystem::path& path) mutable {
        // A sync changes nothing that a kill could leave half done.
        if (kind == FileWrite::Sync)
            return;
        if (++calls == kill)
            os::killThisProcess();
        if (out)
            *out << NameOf(kind) << ' ' << utf8Text(path) << std::endl;
    });
}

} // namespace zam
