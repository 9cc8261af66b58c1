#pragma once
// A polyphonic plucked-string model ("PhysicalModel"): each note excites a tuned feedback
// delay line with a sample from a loaded sample map (the body or pluck); the loop is tuned
// exactly by an all-pass fractional delay, damped by a one-pole low-pass and can be
// stretched inharmonically. The delay lines come from a RealtimeBufferCache that the idle
// path fills, sized for the lowest key, so no note ever reads outside its line.
//
// Threads: MIDI and process on the audio thread; setParameter from any thread stores and
// marks; the content path (id 3) is loaded on the patch's thread and handed over; idle tops
// up the cache.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/content/ContentHandOver.h"
#include "engine/core/modules/EngineEvents.h"
#include "engine/core/modules/VoiceInstrument.h"
#include "engine/instruments/models/RealtimeBufferCache.h"

#include <cstdint>
#include <string>

namespace Vesk::Z6 {

class SampleMap;
class content;

class PhysicalModel : public DeclaredModule<PhysicalModel, VoiceInstrument> {
public:
    enum Parameter : int32_t { Formant, Damping, Inharmonic, Content, kParameterCount };
    static constexpr int32_t kPublicCount = 3;

    PhysicalModel(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~PhysicalModel() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool waitsForContent() override { return m_loadedPath.empty(); }
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // Idle path: the cache gets the buffers the voices asked for.
    void idle() override;

    // The pool's operations: a released voice fades; a voice taken over by another part
    // gives its delay line back first.
    void releaseVoice(Z6Voice* voice, float* handover) override;
    Z6Voice* detachVoice(Z6Voice* voice) override;
    void releaseAllVoices() override;

    const RealtimeBufferCache& cache() const { return m_cache; }
    // The delay lines' length for a sample rate: 50 ms, or a period of key 0 if longer.
    static int32_t delayLength(float sampleRate);

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

private:
    // The changes marked since the last event or block; any makes the voices take them.
    void takePending();
    void noteOn(int32_t key, float fine, int32_t velocity);
    void takeContent();

    SoundingKeys m_soundingKeys;
    RealtimeBufferCache m_cache;
    content* m_manager = nullptr;
    ContentHandOver m_content;
    SampleMap* m_map = nullptr;
    std::string m_loadedPath;                          // the patch's thread
    Random15 m_random{Random15::seedFor(0x5048594Du)}; // 'PHYM'; restarted at prepare
    float m_formantShift = 0.0f;
    float m_damping = 0.955f;
    float m_inharmonic = 0.0f;
    int32_t m_changeCount = 0;
    // The amplitude's factors per sample, for the rate: held, released and muted.
    float m_heldFactor = 1.0f, m_releaseFactor = 1.0f, m_muteFactor = 1.0f;
};

} // namespace Vesk::Z6
