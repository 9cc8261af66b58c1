#pragma once
// The time-stretching loop player ("Stretcher"): one loaded sample (a drum loop, a chord
// loop, a vocal phrase) played from MIDI notes at a tempo and a pitch of its own choosing.
// The tempo follows the host (tempo sync) or a speed setting, the pitch follows the key.
// Voices read the sample as overlapping grains placed by the sample's beat and pitch
// analyses (StretchVoice), then filter, shape and pan them; the editor draws level and pan
// curves over the sample and sets the play region and loop.
//
// Threads: MIDI, parameters' derived values, process and the voices run on the audio
// thread; parameters reach it through the pending hand-over, the region and loop through a
// triple buffer, the curves through their own hand-over. A loaded sample and its analyses
// (built on the data thread, or on the idle path when a mode change needs one that is
// missing) are offered whole; the audio thread takes the offer at its next block and hands
// the one it replaced back, once no voice plays it, to be freed on a data thread. The audio
// thread neither frees nor allocates.

#include "engine/core/base/RetiringHandOver.h"
#include "engine/core/dsp/Envelope.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/modules/MonoNoteStack.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/VoiceInstrument.h"
#include "engine/loops/GrooveOffset.h"
#include "engine/loops/stretch/BreakpointCurve.h"
#include "engine/loops/stretch/StretchView.h"
#include "engine/loops/stretch/StretchVoice.h"
#include "engine/core/base/LatestValue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Vesk::Z6 {

class content;

class Stretcher : public DeclaredModule<Stretcher, VoiceInstrument> {
public:
    enum Parameter : int32_t {
        Pitch = 0,
        Fine,
        BendRange,
        Polyphony,
        Mode,
        TempoSync,
        SelfSync,
        GrooveDepth,
        Speed,
        Window,
        Transients,
        Random,
        Formant,
        KeyFormant,
        Start,
        FiltOn,
        FiltMode,
        Cutoff,
        Reso,
        FiltAttack,
        FiltHold,
        FiltDecay,
        FiltSustain,
        FiltRelease,
        FiltEnvDepth,
        FiltEnvVel,
        FiltKey,
        Attack,
        Hold,
        Decay,
        Sustain,
        Release,
        Level,
        VelSens,
        KeyPan,
        Test,
        kPublicCount,
        ContentInfo = kPublicCount,
        Content,
        ViewData,
        LevelCurve,
        PanCurve,
        LoopMode,
        UserMode,
        Tempo,
        kParameterCount
    };
    enum DataId : int32_t {
        InfoText = 36,
        Path = 37,
        View = 38,
        LevelPoints = 39,
        PanPoints = 40,
        Beats = 45,
        Sixteenths = 46,
        Overview = 47,
        ResetSecondRange = 48
    };
    enum PlayMode : int32_t { Polyphonic = 0, Monophonic, Vocoder, Cyclic, Varispeed };

    Stretcher(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();
    ~Stretcher() override;

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool waitsForContent() override
    {
        std::lock_guard<std::mutex> lock(m_dataLock);
        return m_path.empty();
    }
    void releaseVoice(Z6Voice* voice, float* handover) override;
    void transportChanged(uint32_t flags, double offset) override;
    void idle() override;

    // For a player embedded in a browser preview: loads read only the start of a sample and
    // skip the analyses varispeed does not need.
    void setPreviewLoading(bool preview);
    // Whether loads share items with the rest of the engine (on after construction).
    void setContentSharing(bool share);

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

private:
    struct Loop; // a sample reference and the analyses the voices read, freed together

    // The editor's region and loop, as the audio thread takes them.
    struct Region {
        double regionStart = 0.0, regionEnd = 1.0, loopLength = 0.0, loopEnd = 1.0;
    };

    bool load(const char* path, int32_t length);
    void offer(Loop* loop);
    Loop* makeLoop(Sample* sample, bool buildBeats, bool buildPitch);
    void freeReturned();
    void publishRegion();
    void reportToParent(int32_t index, float value);
    void updateSpeed();
    void takeLoop();
    void noteOn(const uint8_t* bytes);
    void noteOff(uint8_t key, bool fast);
    void controller(uint8_t number, uint8_t value);
    void glide(StretchVoice& v, int32_t key);
    StretchVoice* soundingVoice();
    void recomputePitch();

    content* m_manager = nullptr;
    bool m_preview = false;
    bool m_share = true;

    // Data thread.
    std::mutex m_dataLock;  // data ids may come from the editor and the host at once
    Loop* m_edit = nullptr; // the newest loaded content
    std::string m_path, m_missing, m_info;
    StretchView m_view;
    std::array<uint8_t, StretchView::kBlockBytes> m_viewBlock{};
    float m_beatsAnswer = 4.0f, m_sixteenthsAnswer = 16.0f;
    int32_t m_playAnswer = 0;
    static constexpr int32_t kDisplay[5] = {3, 2, 1, 1, 0};

    // Any thread.
    std::atomic<int32_t> m_viewChanges{0};
    std::atomic<float> m_beats{4.0f}, m_sixteenths{16.0f};
    std::atomic<int32_t> m_loadedFrames{0};
    std::atomic<float> m_loadedRate{44100.0f};
    std::atomic<double> m_playPosition{-1.0};
    std::atomic<bool> m_analysesWanted{false};
    std::atomic<int32_t> m_userModeStep{-1};
    LatestValue<Region> m_region;
    BreakpointCurve m_levelCurve{0.5f}, m_panCurve{0.5f};
    GrooveOffset m_groove;

    // Hand-over of loaded content: the data thread offers, the audio thread takes and returns.
    RetiringHandOver<Loop, 16> m_handOver;

    // Audio thread.
    Loop* m_loop = nullptr;
    StretchSettings m_settings;
    EnvelopeParams m_filterEnvelope, m_ampEnvelope;
    MonoNoteStack m_held;
    std::vector<float> m_scratch[2];
    float m_transposition = 0.0f, m_bendRange = 12.0f, m_bend = 0.0f, m_eventPitch = 0.0f;
    float m_cutoffTarget = 0.0f;
    double m_loopTempoReciprocal = 1.0 / 120.0;
    bool m_tempoSync = true, m_selfSync = false, m_sustain = false;
    Random15 m_random{Random15::seedFor(0x53545245u)}; // 'STRE'; restarted at prepare
};

} // namespace Vesk::Z6
