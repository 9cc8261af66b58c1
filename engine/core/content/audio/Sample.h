#pragma once
// A decoded audio file: interleaved samples in one of three layouts (data code 16: int16,
// 24: packed signed 24-bit, 32: float, all host byte order), with loop, root key, tempo,
// transient markers and the analyses stored with it. Answers as a one-zone sample map.

#include "engine/core/content/maps/SampleMap.h"
#include "engine/core/content/Z6ContentItem.h"

#include <cstdint>
#include <string>

namespace Vesk::Z6 {

class Sample : public SampleMap,
               public Z6ContentItem {
public:
    // One analysis in the chain a sample carries; deleting one deletes the rest after it.
    class Metadata {
    public:
        explicit Metadata(int32_t tag_, Metadata* next_ = nullptr) : tag(tag_), next(next_) {}
        virtual ~Metadata();
        Metadata(const Metadata&) = delete;
        Metadata& operator=(const Metadata&) = delete;
        // The block stored for this analysis: its tag, size and bytes (none by default).
        virtual const void* getBlock(int32_t& tag, int32_t& size);

        int32_t tag;
        Metadata* next;
    };

    struct Marker {
        int32_t frame;
        float beat;
    };

    Sample(const char* path, uint8_t* data, uint32_t size, IContentStore* manager);
    ~Sample() override;

    SampleZone* findZone(int32_t key, int32_t velocity) override;

    // "16 bit, 2 channel, 44100 Hz, 1.5 sec (66150 frames)" and ", 120.0 bpm" with a tempo.
    void describe(std::string& text) const;

    // Writes the sample as a WAV file and takes path as its new name; a 24-bit request turns
    // float data into dithered 24-bit integers. False when the file or its data could not be
    // written.
    bool writeWav(const char* path, bool request24Bit);

    // Frees the data and forgets the frames (a failed read leaves nothing behind).
    void clearData();
    // Replaces the markers by count + 1 zeroed entries; false for an absurd count.
    bool allocateMarkers(int32_t count);
    // Puts an analysis at the head of the chain.
    void addAnalysis(Metadata* analysis);
    Metadata* findAnalysis(int32_t tag) const;

    float sampleRate = 44100.0f;
    int32_t channels = 0;
    int32_t frames = 0;
    int8_t dataCode = 0;
    uint8_t bitsShown = 0;
    int32_t skippedFrames = 0;
    int32_t loopEnd = 0;
    int32_t loopLength = 0;
    float loopFraction = 0;
    int32_t reserved = 0;
    int32_t rootKey = 60;
    float fineTune = 0;
    float tempo = 0;
    int32_t markerCount = 0;
    Marker* markers = nullptr; // markerCount + 1 entries, the last marks the end
    int32_t hasMinf = 0;
    uint8_t* rawMetadata = nullptr;
    uint32_t rawMetadataSize = 0;
    Metadata* analyses = nullptr;
    SampleZone ownZone;
};

} // namespace Vesk::Z6
