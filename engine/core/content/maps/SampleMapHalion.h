#pragma once
// Multi-sample maps stored as VST preset files (".fxp") whose chunk holds "HaSm" zone
// records: each names its sample file and gives its ranges, root key, pitch and gain.

#include "engine/core/content/maps/SampleMap.h"
#include "engine/core/content/Z6ContentItem.h"

#include <cstdint>

namespace Vesk::Z6 {

class SampleMapHalion : public SampleMap,
                        public Z6ContentItem {
public:
    // Takes bytes (new uint8_t[]) and frees them after parsing; samples load through
    // manager from the map's folder. A map without zones is deleted by the manager.
    SampleMapHalion(const char* path, uint8_t* bytes, uint32_t length, IContentStore* manager);
    ~SampleMapHalion() override;

    SampleZone* findZone(int32_t key, int32_t velocity) override;

    SampleZone* firstZone() const { return m_zones; }
    int32_t zoneCount() const;

    // Which of the four sample locations succeeded last, for every map of the process.
    static int32_t rememberedLocation();

private:
    // False when the record cannot give a zone.
    bool readZone(SampleZone& zone, const uint8_t* record, uint32_t available, uint32_t recordLength,
                  const char* folder);
    void insertZone(SampleZone* zone);

    IContentStore* m_manager;
    SampleZone* m_zones = nullptr;
};

} // namespace Vesk::Z6
