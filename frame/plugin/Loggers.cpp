#include "frame/plugin/Loggers.h"

#include "platform/DebugOutput.h"

#include <iostream>

namespace vesk {

namespace {

LoggerRegistry* g_registry = nullptr;

// The library's own registry exists from load; whatever registry is process-wide at unload
// is destroyed with the library.
struct LoadTimeRegistry {
    LoadTimeRegistry() { new LoggerRegistry(); }
    ~LoadTimeRegistry() { delete g_registry; }
} const loadTimeRegistry;

} // namespace

std::string loggerKeyText(LoggerKey key)
{
    auto bits = static_cast<std::uint64_t>(key);
    std::string text;
    for (int i = 0; i < 8; ++i) {
        const char c = static_cast<char>(bits & 0xFF);
        if (c == 0)
            break;
        text.insert(text.begin(), c);
        bits >>= 8;
    }
    return text;
}

void ConsoleOutputStream::write(std::string text)
{
    std::cerr << m_prefix << text << std::endl;
    // Here the debugger output is standard error too: one copy of the line is enough.
    if (platform::debugOutputGoesToStderr())
        return;
    const std::string line = m_prefix + text + "\n";
    platform::debugOutput(line.c_str());
}

LoggerRegistry::LoggerRegistry()
{
    if (LoggerRegistry* previous = g_registry) {
        g_registry = nullptr;
        m_entries = previous->m_entries; // the same cells, now owned here
        delete previous;
    }
    g_registry = this;
}

LoggerRegistry::~LoggerRegistry()
{
    if (g_registry != this)
        return;
    g_registry = nullptr;
    for (auto& [key, cell] : m_entries) {
        (void)key;
        delete *cell;
        delete cell;
    }
}

IDebugStream* LoggerRegistry::createStream(LoggerKey key)
{
    return new ConsoleOutputStream("[" + loggerKeyText(key) + "] ");
}

LoggerCell* LoggerRegistry::getEntry(LoggerKey key)
{
    auto it = m_entries.find(key);
    if (it != m_entries.end())
        return it->second;
    auto* cell = new LoggerCell(nullptr);
    m_entries.emplace(key, cell);
    return cell;
}

void LoggerRegistry::recreateStreams()
{
    for (auto& [key, cell] : m_entries) {
        delete *cell;
        *cell = nullptr;
        *cell = createStream(key);
    }
}

LoggerRegistry* loggerRegistry() { return g_registry; }

IDebugStream* loggerStream(LoggerKey key)
{
    LoggerRegistry* registry = g_registry;
    return registry ? *registry->getEntry(key) : nullptr;
}

} // namespace vesk
