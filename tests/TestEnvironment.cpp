// Linked into every test program.
#include "platform/paradox/ParadoxStore.h"

// Leaks inside system libraries that the tests do not own are not the
// project's (LeakSanitizer reads this at start).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace {

// Tables opened by directory are Paradox tables, as in the tool.
const bool paradoxDriver = (zam::registerParadoxDriver(), true);

} // namespace
