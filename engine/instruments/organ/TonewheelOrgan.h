#pragma once
// The engine's own drawbar organ ("TonewheelOrgan"; not the plug-in's organ part): plays a
// tonewheel content file of twelve groups (pitch classes) of eight interleaved 16-bit
// wheel streams (octaves), looped, mixed with integer weights, rendered at the content's
// own rate into a ring and read out at the output rate. The weights come from the held
// keys and the nine drawbars (each drawbar's wheel for each key), plus the leakage, which
// lets every wheel sound a little. Mono, added to both outputs.
//
// Threads: MIDI and process on the audio thread; setParameter from any thread stores and
// marks; the content path (id 11) is loaded and checked on the patch's thread and handed
// over.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/HeldNotes.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/content/ContentHandOver.h"
#include "engine/core/modules/EngineEvents.h"
#include "engine/instruments/organ/TonewheelContent.h"
#include "framework/vqDSP.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vesk::Z6 {

class content;

class TonewheelOrgan : public DeclaredModule<TonewheelOrgan, vqDSP> {
public:
    enum Parameter : int32_t {
        Drawbar1,
        Drawbar2,
        Drawbar3,
        Drawbar4,
        Drawbar5,
        Drawbar6,
        Drawbar7,
        Drawbar8,
        Drawbar9,
        Leakage,
        KeyClick,
        Content,
        kParameterCount
    };
    static constexpr int32_t kPublicCount = 11;
    static constexpr int32_t kDrawbars = 9;
    // The ring holds a block at up to this many content samples per output sample; faster
    // content (or bend) plays at this rate.
    static constexpr float kMaximumRate = 8.0f;

    TonewheelOrgan(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~TonewheelOrgan() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool waitsForContent() override { return m_loadedPath.empty(); }
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t weight(int32_t group, int32_t slot) const { return m_weights[group][slot]; }
    int32_t loopPosition(int32_t group) const { return m_positions[group]; }
    int32_t leakage() const { return m_leakage; }

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

private:
    void takeContent();
    void updateWeights();
    bool renderGroups(float* out, int32_t n);

    content* m_manager = nullptr;
    ContentHandOver m_content;
    std::string m_loadedPath; // the patch's thread
    TonewheelContent m_wheels;
    bool m_haveContent = false;

    HeldNotes m_keys;
    SoundingKeys m_soundingKeys;
    int32_t m_seenKeys = -1;
    std::unique_ptr<float[]> m_ring;
    int32_t m_ringSize = 0;
    int32_t m_write = 0, m_read = 0;
    float m_phase = 0.0f, m_last = 0.0f;
    bool m_sounding = false; // the last samples rendered into the ring carry sound
    float m_sampleRate = 44100.0f;
    float m_rateRatio = 1.0f;
    float m_pitchFactor = 1.0f;
    int32_t m_gains[kDrawbars] = {};
    int32_t m_leakage = 0;
    int32_t m_weights[TonewheelContent::kGroups][TonewheelContent::kSlots] = {};
    int32_t m_positions[TonewheelContent::kGroups] = {};
    bool m_weightsDirty = true;
};

} // namespace Vesk::Z6
