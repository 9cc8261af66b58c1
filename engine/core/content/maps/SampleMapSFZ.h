#pragma once
// SFZ sample maps: a text of <group> and <region> headers with opcodes, whose regions name
// the samples to load and the key and velocity ranges that play them.

#include "engine/core/content/maps/SampleMap.h"
#include "engine/core/content/Z6ContentItem.h"

#include <cstdint>

namespace Vesk::Z6 {

// The parser's working record: one region or the current group's defaults.
struct SfzRegion {
    const char* sample = nullptr; // points into the map text
    int32_t sampleLength = 0;
    int32_t lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
    int32_t keyCenter = 60;
    int32_t transpose = 0;
    float keyTracking = 100; // cents per key; 0 leaves the pitch fixed
    float tune = 0;          // cents
    float volume = 0;        // dB
};

// Note names ("c#4" = 61, c4 = 60) or plain numbers; '-' flips the sign.
int32_t parseSfzKey(const char* text, const char* end);
// Decimal numbers with an optional point; '-' flips the sign.
float parseSfzNumber(const char* text, const char* end);

class SampleMapSFZ : public SampleMap,
                     public Z6ContentItem {
public:
    // Takes text (new uint8_t[]) and frees it after parsing; samples are loaded through
    // manager, relative paths from the map's own folder. A map without zones is useless:
    // the manager deletes it.
    SampleMapSFZ(const char* path, uint8_t* text, uint32_t length, IContentStore* manager);
    ~SampleMapSFZ() override;

    SampleZone* findZone(int32_t key, int32_t velocity) override;

    SampleZone* firstZone() const { return m_zones; }
    int32_t zoneCount() const;

private:
    void parse(const char* text, const char* end);
    void addRegion(const SfzRegion& region);
    void insertZone(SampleZone* zone);

    IContentStore* m_manager;
    SampleZone* m_zones = nullptr;
    char* m_folder = nullptr;
};

} // namespace Vesk::Z6
