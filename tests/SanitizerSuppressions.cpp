// What the sanitizers must not count against us, told to their run time from every program
// of a sanitizer build (the build adds this source to each one): the test programs and fuzz
// targets, zuna-host, the generators the build runs, and so every plug-in library they load.
// The run time looks the hooks up dynamically, so they must stay visible.

// Leaks: what Qt itself leaves behind.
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
// On an X display Qt's platform theme asks the session bus for its settings through
// libdbus, which keeps a buffer of its connection until the process exits: one allocation
// by libdbus's own realloc, no frame of Qt's or ours on its stack.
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
           "leak:QApplicationPrivate::initialize\n"
           "leak:libdbus-1.so\n";
}

// Mesa's software GL driver (swrast_dri.so, which Qt's X11 platform loads through its GLX
// integration when a program's first native window is made) allocates 128 bytes in a pthread_once
// of its own set-up and never frees them; Mesa's GLX library unloads the driver when the display
// closes, so by the checker's time at exit the allocating frame lies in no module and no
// suppression can name it (with the full unwinder the stack shows swrast_dri.so under
// libGLX_mesa.so under QXcbWindow::create). Nothing of ours draws with OpenGL: the editors paint
// with Qt's raster engine. So the address sanitizer's programs, and the programs they start, run
// Qt's X11 platform without its GL integration (QT_XCB_GL_INTEGRATION=none, unless the environment
// already names one). The thread sanitizer's stage keeps the GLX path hosts take.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUNA_SANITIZER_ADDRESS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ZUNA_SANITIZER_ADDRESS)
#define ZUNA_SANITIZER_ADDRESS 1
#endif
#ifdef ZUNA_SANITIZER_ADDRESS
#include <cstdlib>
__attribute__((constructor)) static void zunaRunQtWithoutGlIntegration() { setenv("QT_XCB_GL_INTEGRATION", "none", 0); }
#endif

// What the leak checker suppressed is not listed at exit: programs whose output is checked
// (zuna-host's) would print it on their error stream.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

// Races: Debian's Qt is not instrumented, so the thread sanitizer sees nothing of how Qt
// orders its own threads (its mutexes wait on futexes, which the run time cannot see), yet
// sees the allocations, frees and copies Qt makes through the C library. Qt's global thread
// pool, which Qt starts by itself to scale and convert large images on several threads,
// then looks like a race with itself: a task allocated by QThreadPoolPrivate::enqueueTask on
// the calling thread and deleted on a pool thread, the pool's queue (a QList) grown and
// shrunk on several pool threads, with every frame of both accesses inside libQt5Core and
// libQt5Gui and no code of ours on either stack (the skin generator, which starts no
// thread, shows them when it scales its images). "called_from_lib" has the run time ignore
// the memory accesses of the C library calls those two libraries make; every access our
// own code makes, Qt's inline code compiled into it included, is still watched, and so is
// every mutex and thread Qt starts through the C library.
//
// Each thread Qt starts runs its event loop on GLib's main context (Qt's event dispatcher
// on Linux), and GLib, not instrumented either, allocates on one of those threads and frees
// on another under its own futex-based mutexes: a free in libglib-2.0 on one pool thread
// against an allocation in libglib-2.0 on another, both threads started by Qt, nothing of
// ours on either stack. The same holds for GLib as for Qt above.
//
// On an X display Qt reads the X server's events on a thread of its own (started by the
// application object through QThread) and hands them to the GUI thread through a queue of
// its own: libxcb allocates each event on the reader thread, Qt's X11 platform library frees
// it on the GUI thread, and in between the GUI thread shows it to the native event filters,
// ours among them. The hand-over is atomics inside the uninstrumented platform library, so
// the sanitizer took the allocation on the reader thread for a write that our filter's read
// and Qt's free race with: every report names libxcb's allocation on Qt's reader thread,
// and our only frame is the filter reading the event it was given on the GUI thread.
//
// libX11, which Qt's X11 platform drives beside libxcb on the same connection, is treated
// as libxcb is. The run time judges a call from a library by the address it returns to, and
// libX11 ends its unlocking functions by jumping to pthread_mutex_unlock: an unlock of a
// display's lock made in the callback by which libxcb takes the connection back from libX11
// returns straight into libxcb, and was ignored, while the lock before it in libX11 counted.
// The run time then took every closed display's lock for one destroyed while held, and the
// main thread kept it in its list of held locks, which holds 64 and drops nothing
// destroyed: after about 64 applications made and deleted (64 loads of a plug-in) the run
// time's own check stopped the program (tests/sanitizers/test_x11_client_locks.cpp). With
// libX11's own calls ignored too, its locking is invisible to the run time as a whole.
//
// That leaves the unlocks that libX11's functions jump to when another library calls
// them: GLVND's GLX library (libGLX, loaded with Mesa's when the editor's first native
// window is made) unlocks a display's lock that way, which the run time then sees as the
// unlock of a lock never taken. Mesa's GLX library likewise unlocks a mutex inside libxcb's
// connection block (allocated by xcb_connect_to_fd in Qt's platform set-up). Both mutexes
// belong to the X client libraries; our only frame is the editor's attach asking Qt for
// the window. The X extension library does the same: zuna-host's scripted user opens a
// display of its own on its own thread, and asking it for the XTest extension makes
// libXext lock and unlock that display through libX11's lock functions; the unlock returns
// into libXext. The display's lock is libX11's, made and used on that one thread only; our
// only frame is the user's query.
//
// Qt starts its threads detached, so the run time never sees them joined; when the C
// library later frees an ended thread's thread-local block (trimming its cache of stacks
// as it starts another thread) it takes that free for a race with the ended thread's last
// writes to its own thread-local storage. Both sides are the C library's thread bookkeeping
// (_dl_deallocate_tls in ld.so); the thread had ended. Likewise a library loaded where
// such a thread's stack and thread-local block lay: the run time marks a thread's block
// and its stack written when the thread starts (its stand-in frames
// __tsan_tls_initialization and __tsan_stack_initialization) and does not see the C library
// unmap the stack later, so the new library's first reads of its own constants there look
// like races with that thread's start (a table of the patch's, read as the library's next
// load made its first instance where an editor's ended thread had its stack).
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so\n"
           "called_from_lib:libQt5Gui.so\n"
           "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libQt5XcbQpa.so\n"
           "called_from_lib:libxcb.so\n"
           "called_from_lib:libX11.so\n"
           "mutex:libGLX.so\n"
           "mutex:libGLX_mesa.so\n"
           "mutex:libXext.so\n"
           "race:_dl_deallocate_tls\n"
           "race:__tsan_tls_initialization\n"
           "race:__tsan_stack_initialization\n";
}
