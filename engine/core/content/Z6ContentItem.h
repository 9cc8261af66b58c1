#pragma once
// Base of every loaded item: a file's bytes, a decoded sample, a map or a tuning block.
// Items are reference counted by their holders. An item listed by a content manager stays
// listed when its count reaches 0 and waits for the manager's sweeps; an unlisted item is
// deleted by its last release. Counts are touched on the UI thread only; the audio thread
// hands its releases to the manager's release queue.

#include <cstdint>

namespace Vesk::Z6 {

class IContentStore;

class Z6ContentItem {
public:
    enum Kind : uint8_t { Raw = 0, SampleKind = 1 };

    // Copies path (none when null), takes data (allocated with new uint8_t[]). Count 1.
    Z6ContentItem(const char* path, uint8_t* data, uint32_t size, IContentStore* manager);
    virtual ~Z6ContentItem();
    Z6ContentItem(const Z6ContentItem&) = delete;
    Z6ContentItem& operator=(const Z6ContentItem&) = delete;

    // One holder lets go. A listed item at 0 or below stays for its manager's sweep; an
    // unlisted one is deleted at once. A null item is ignored.
    static void release(Z6ContentItem* item);

    // Replaces the name by a copy of path (none when null).
    void setName(const char* path);

    char* name = nullptr;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    uint8_t kind = Raw;
    Z6ContentItem* next = nullptr;
    IContentStore* owner = nullptr;
    int32_t referenceCount = 1;
    uint8_t noticePending = 0;
};

} // namespace Vesk::Z6
