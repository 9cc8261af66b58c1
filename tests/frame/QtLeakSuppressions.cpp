// Qt's font set-up keeps fontconfig objects for the life of the process; the leak checker
// of the sanitizer builds is told so for suites that draw text.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
