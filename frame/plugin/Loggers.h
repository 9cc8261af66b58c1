#pragma once
// Named diagnostic output streams. Code that wants to write diagnostic lines under a name
// asks the process-wide registry for the cell of its logger key and writes through the
// stream the cell holds, when it holds one. The cell keeps its address until the
// process-wide registry is destroyed, across a replacement of the registry.

#include <cstdint>
#include <map>
#include <string>

namespace vesk {

// Up to eight characters in one integer, written the way a four-character code is written:
// the first character in the most significant non-zero byte.
using LoggerKey = std::int64_t;

constexpr LoggerKey loggerKey(const char* name)
{
    std::uint64_t key = 0;
    for (int i = 0; i < 8 && name[i]; ++i)
        key = (key << 8) | static_cast<unsigned char>(name[i]);
    return static_cast<LoggerKey>(key);
}

// The name a key stands for: its bytes from the least significant upward, cut at the first
// zero byte, reversed. A key whose lowest byte is zero has the empty text.
std::string loggerKeyText(LoggerKey key);

class IDebugStream {
public:
    virtual ~IDebugStream() = default;
    virtual void write(std::string text) = 0;
};

// Writes "prefix text" with an end of line to standard error and to the debugger output.
class ConsoleOutputStream : public IDebugStream {
public:
    explicit ConsoleOutputStream(std::string prefix) : m_prefix(std::move(prefix)) {}
    void write(std::string text) override;
    const std::string& prefix() const { return m_prefix; }

private:
    std::string m_prefix;
};

// A cell holds the logger's stream, or null while the logger is off.
using LoggerCell = IDebugStream*;

class LoggerRegistry {
public:
    // Adopts the cells of the process-wide registry, if any, deletes that registry and
    // becomes the process-wide one.
    LoggerRegistry();
    LoggerRegistry(const LoggerRegistry&) = delete;
    LoggerRegistry& operator=(const LoggerRegistry&) = delete;
    // The process-wide registry deletes every stream and cell; any other frees only its map.
    virtual ~LoggerRegistry();

    // A new stream for the key, owned by the caller, or null for a logger that stays off.
    // This registry always answers a stream prefixed "[" + key text + "] ".
    virtual IDebugStream* createStream(LoggerKey key);
    // The key's cell, created holding null on the first request. Never creates a stream.
    virtual LoggerCell* getEntry(LoggerKey key);

    // Replaces the stream of every cell, in ascending key order, with createStream's answer.
    void recreateStreams();
    std::size_t entryCount() const { return m_entries.size(); }

private:
    std::map<LoggerKey, LoggerCell*> m_entries;
};

// The process-wide registry; null before load and after the information object that
// replaced it was destroyed.
LoggerRegistry* loggerRegistry();

// The stream of a logger when it is on, else null (also when no registry exists).
IDebugStream* loggerStream(LoggerKey key);

} // namespace vesk
