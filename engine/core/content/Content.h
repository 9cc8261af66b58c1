#pragma once
// The engine's shared content manager. Modules load files by path and get a reference-
// counted item back: a decoded Sample for audio files, or the raw bytes of any other file.
// Items loaded with sharing are listed: a second load of the same path returns the same
// item. An item whose holders have all let go waits a few idle sweeps, and a load of its
// path in that time revives it; after that it is unloaded.
//
// Threads: loads, sweeps and destruction run on the thread that drives the engine's idle
// (the UI thread) without locks. The audio thread never releases an item itself: it hands
// it to releaseFromAudioThread, a fixed single-producer/single-consumer ring the sweep
// drains, so that the audio thread neither frees nor allocates.

#include "engine/core/content/ContentStore.h"
#include "engine/core/instance/ContentService.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vesk::Z6 {

class ContentListener;
class Z6ContentItem;
class Z6PathHandler;

class content : public Z6ContentService,
                public IContentStore {
public:
    static constexpr int32_t kAudioReleaseSlots = 1024;
    static constexpr int32_t kMaxRawSize = 10000000;
    static constexpr float kPreviewSeconds = 20.0f;
    // A waiting item is deleted by the sweep that takes its count below this.
    static constexpr int32_t kLowestWaitingCount = -4;
    static constexpr int32_t kRegionPathCapacity = 1024;

    // handler: owned; a DefaultZ6PathHandler when null.
    explicit content(Z6PathHandler* handler = nullptr);
    ~content() override;
    content(const content&) = delete;
    content& operator=(const content&) = delete;

    // The item for path, or null. A path whose first byte is 0x01 describes a host region:
    // it is assembled from the host's files and written as a WAV file into the session
    // folder that the path handler names. share: list the item so later loads share it. preview:
    // audio is cut to its first 20 seconds, open failures are not reported and the
    // "loaded" notice waits for a full load. The caller owns one reference and gives it
    // back with Z6ContentItem::release (or releaseFromAudioThread).
    Z6ContentItem* load(const char* path, bool share, bool preview) override;

    // Audio thread: queues one release for the next sweep. False when the ring is full;
    // the caller keeps its reference and tries again later.
    bool releaseFromAudioThread(Z6ContentItem* item);

    // Idle work: drains the audio thread's releases and counts down waiting items.
    void sweep() override;

    // Z6ContentService
    void runDeferredUnloads() override { sweep(); }
    bool loadFile(const char* path, std::string& bytes) override;
    bool replacePath(const char* oldPath, const char* newPath) override;

    // Not owned; null for none.
    void setListener(ContentListener* listener) { m_listener = listener; }
    // Owned; null installs the default handler.
    void setPathHandler(Z6PathHandler* handler);
    Z6PathHandler* pathHandler() const { return m_pathHandler.get(); }

    // Loading modules set these just before their load.
    void setWideFormats(bool allowed) { m_wideFormats = allowed ? 1 : 0; }
    bool wideFormats() const { return m_wideFormats != 0; }
    void setRexLayout(uint8_t layout) { m_rexLayout = layout; }
    uint8_t rexLayout() const { return m_rexLayout; }

    // Called by Z6ContentItem::release when a listed item lost its last holder.
    void itemDropped() override { ++m_changeCount; }

    // Observation.
    Z6ContentItem* firstItem() const { return m_items; }
    int32_t listedCount() const;
    int64_t totalBytes() const { return m_total; }

private:
    Z6ContentItem* registerItem(Z6ContentItem* item, bool share, bool preview);
    Z6ContentItem* renderRegion(const char* description, bool share);
    Z6ContentItem* loadRaw(class Z6File* file, const char* path, int32_t size);
    void notify(int kind, const char* path);
    void unloadItem(Z6ContentItem* item);

    std::unique_ptr<Z6PathHandler> m_pathHandler;
    ContentListener* m_listener = nullptr;
    uint8_t m_rexLayout = 1;
    uint8_t m_wideFormats = 1;
    Z6ContentItem* m_items = nullptr;
    int64_t m_total = 0;
    int64_t m_reportedTotal = 0;
    int32_t m_changeCount = 0;
    int32_t m_seenChangeCount = 0;
    int32_t m_sweepCount = 0;
    // Audio-thread releases: written at m_releaseWrite by the audio thread only, read at
    // m_releaseRead by the sweep only.
    Z6ContentItem* m_releaseRing[kAudioReleaseSlots] = {};
    std::atomic<uint32_t> m_releaseWrite{0};
    std::atomic<uint32_t> m_releaseRead{0};
};

} // namespace Vesk::Z6
