#pragma once
// What the information objects ask of the widget toolkit at start-up: the process's
// application object, the application's query hook and room in the image cache. The
// toolkit sits above the frame, so the frame only holds the hooks; the editor layer fills
// them when the plug-in's library loads. A program without the editor layer (a frame-only
// test) leaves them empty, and the information objects skip what is missing: it gets a
// plain Qt application.

#include <cstddef>
#include <cstdint>

class QCoreApplication;

namespace veskPlugin {

struct ToolkitHooks {
    // Makes the toolkit's application object (a createApplicationIfNone factory).
    QCoreApplication* (*makeApplication)(int& argc, char** argv);
    // Installs the hook the application asks whether a click on a child widget's own
    // window goes to its top-level window.
    void (*setQueryHook)(intptr_t (*hook)(int32_t code));
    // Makes room for at least count images in the image cache.
    void (*reserveImages)(size_t count);
};

// Installs hooks (null removes them); the caller keeps them alive. Called from static
// initialisers, before any information object is made.
void setToolkitHooks(const ToolkitHooks* hooks);
// The installed hooks, or null.
const ToolkitHooks* toolkitHooks();

} // namespace veskPlugin
