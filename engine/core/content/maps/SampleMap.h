#pragma once
// Key and velocity lookup shared by single samples and multi-sample maps.

#include <cstdint>

namespace Vesk::Z6 {

class Sample;

// One zone of a map. A zone that belongs to a map holds one reference to its sample.
struct SampleZone {
    Sample* sample = nullptr;
    int32_t rootKey = 60;  // 0: the pitch does not follow the key
    float pitchOffset = 0; // semitones
    float gain = 1.0f;     // linear
    int32_t reserved0 = 0;
    uint8_t lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
    int32_t reserved1 = 0;
    SampleZone* next = nullptr;
};

class SampleMap {
public:
    virtual ~SampleMap() = default;
    // The zone that plays key at velocity, or null.
    virtual SampleZone* findZone(int32_t key, int32_t velocity) = 0;
};

} // namespace Vesk::Z6
