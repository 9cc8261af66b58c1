/*
 * Sends debugger text to an installed sink or, with none, to standard error. One mutex guards the
 * sink, so replacing it and writing through it cannot overlap.
 */
#include "platform/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {
std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}
DebugSink& sink()
{
    static DebugSink s;
    return s;
}
} // namespace

void debugOutput(const char* text)
{
    if (!text)
        return;
    std::lock_guard<std::mutex> lock(sinkMutex());
    // The sink runs with the mutex held, so it must not call debugOutput or setDebugSink itself:
    // std::mutex is not recursive.
    if (sink()) {
        sink()(text);
        return;
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
}

bool debugOutputGoesToStderr()
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    return !sink();
}

bool tracesWanted()
{
    const char* value = std::getenv("ZUNA_TRACE");
    return value && *value && std::strcmp(value, "0") != 0;
}

DebugSink setDebugSink(DebugSink s)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    DebugSink previous = std::move(sink());
    sink() = std::move(s);
    return previous;
}

} // namespace platform
