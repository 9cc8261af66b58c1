#pragma once
// What the engine instance and its patches need of the shared content manager: its idle
// work, whole files by path, and the content lists that parts report. The instance owns
// the service it is given; the content manager (engine/core/content/Content.h) is the one
// the instance makes for itself when given none.

#include <cstdint>
#include <cstring>
#include <string>

namespace Vesk::Z6 {

class Z6ContentService {
public:
    virtual ~Z6ContentService() = default;
    // The patch's idle: unloads whose delay has run out.
    virtual void runDeferredUnloads() {}
    // The instance's idle: the manager's sweep.
    virtual void sweep() {}
    // The bytes of a file loaded by path; false when it cannot be loaded.
    virtual bool loadFile(const char* path, std::string& bytes) { return false; }
    // A shared item's path was replaced; true when an item took the new path.
    virtual bool replacePath(const char* oldPath, const char* newPath) { return false; }
};

// One element of the loaded- and missing-content lists that parts answer to 'Z6ls' and
// 'Z6ms'. Whoever receives a chain owns its entries and their texts.
struct ContentListEntry {
    ContentListEntry(const char* path_, const char* text_)
        : path(copy(path_ ? path_ : "")), text(text_ ? copy(text_) : nullptr)
    {
    }
    ~ContentListEntry()
    {
        delete[] path;
        delete[] text;
    }
    ContentListEntry(const ContentListEntry&) = delete;
    ContentListEntry& operator=(const ContentListEntry&) = delete;

    // Deletes the entry and every entry after it.
    static void deleteChain(ContentListEntry* entry)
    {
        while (entry) {
            ContentListEntry* next = entry->next;
            delete entry;
            entry = next;
        }
    }

    char* path;
    char* text;
    ContentListEntry* next = nullptr;

private:
    static char* copy(const char* s)
    {
        const size_t n = std::strlen(s);
        char* out = new char[n + 1];
        std::memcpy(out, s, n + 1);
        return out;
    }
};

} // namespace Vesk::Z6
