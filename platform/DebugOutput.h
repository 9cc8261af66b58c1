#pragma once
// Debugger output. On Windows the product wrote to the debugger; here the text goes to
// standard error. Tests install a sink to capture what was written.

#include <functional>
#include <string>

namespace platform {

// Writes text as it stands (the caller adds any line feed). Thread-safe, but it takes a
// lock and writes to a file: never call it from the audio thread.
void debugOutput(const char* text);

// True while no sink is installed, i.e. debugger output lands on standard error. Code
// that writes a line to standard error and to the debugger output uses it to avoid
// printing the line twice.
bool debugOutputGoesToStderr();

// Debug traces follow what the user and the host do (a mouse press in the editor, a bus
// arrangement the plug-in refuses): on Windows they went to places nobody watches, and here
// they reach the console only when the environment variable ZUNA_TRACE is set to anything
// but "" or "0" (read at each call, so a host's environment decides). Reports of failures
// are not traces.
bool tracesWanted();

// Replaces standard error as the destination; an empty function restores it.
// Returns the previous sink. Meant for tests.
using DebugSink = std::function<void(const std::string&)>;
DebugSink setDebugSink(DebugSink sink);

} // namespace platform
