#include "frame/info/ToolkitHooks.h"

namespace veskPlugin {

namespace {

// Constant-initialised, so an installer running from another object's static initialiser
// finds it ready whatever the order of initialisation.
const ToolkitHooks* g_toolkitHooks = nullptr;

} // namespace

void setToolkitHooks(const ToolkitHooks* hooks) { g_toolkitHooks = hooks; }

const ToolkitHooks* toolkitHooks() { return g_toolkitHooks; }

} // namespace veskPlugin
