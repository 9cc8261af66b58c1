// The font configuration library keeps its caches until process exit; under the leak
// checker of the sanitizer builds they would read as leaks of every test that draws text.
// The sanitizer runtime looks the hook up dynamically, so it must stay visible.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
