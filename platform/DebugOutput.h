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

// Replaces standard error as the destination; an empty function restores it.
// Returns the previous sink. Meant for tests.
using DebugSink = std::function<void(const std::string&)>;
DebugSink setDebugSink(DebugSink sink);

} // namespace platform
