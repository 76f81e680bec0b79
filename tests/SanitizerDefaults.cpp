// Linked into every test program: leaks inside system libraries that the tests
// do not own are not the project's (LeakSanitizer reads this at start).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}
