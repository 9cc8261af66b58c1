// What Qt itself leaves behind, told to the leak checker of the sanitizer build; every test
// program and fuzz target links it.
//
// The font configuration library keeps its caches until the process exits.
//
// Qt 5's offscreen platform does not free its screens (nor their cursors and the guards
// that watch them) when the application object is deleted, and a plug-in deletes the one
// it made when its last instance goes. Qt's libraries keep no frame pointers, so the
// checker's fast unwinder sees only the first Qt function that allocated: the screens'
// constructors and the offscreen library itself, and for the cursor's object data
// QObject's constructor. That last entry cannot hide a leaked object of ours: the object
// is allocated by our own code and reported as it.
//
// Qt 5's widget module sets up its colour map and application-wide tables anew for each
// application object and never frees the previous ones: a process that makes a second
// application (several tests in one program) leaks them once per application.
//
// The sanitizer runtime looks the hook up dynamically, so it must stay visible.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n"
           "leak:QColormap::initialize\n"
           "leak:QApplicationPrivate::initialize\n";
}
