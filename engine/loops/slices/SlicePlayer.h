#pragma once
// The slice player ("SlicePlayer"): one audio loop cut into slices at its beats, each slice
// played by a MIDI key (key 48 plays slice 0, 49 slice 1, …) on a voice of the patch's pool,
// through a state-variable filter with its own envelope and an amplitude envelope. A slice
// can play reversed (key 47 held, or a note carrying a reverse length) or lengthened past its
// end with a short backward turn. The slice list is edited through data ids, saved as text
// and exported as a MIDI file; a preview auditions the loop slice by slice.
//
// Threads: MIDI, process and the voices run on the audio thread; parameters reach it through
// the pending hand-over and the envelopes' atomic sets. The loop and its slice list are built
// on the data thread and offered whole; the audio thread takes the offer at its next block
// and hands the list it replaced back, once no voice plays from it, to be freed (with its
// sample reference) on a data thread. The audio thread neither frees nor allocates.

#include "engine/core/base/RetiringHandOver.h"
#include "engine/core/dsp/Envelope.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/VoiceInstrument.h"
#include "engine/loops/slices/SliceList.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vesk::Z6 {

class Sample;
class content;

class SlicePlayer : public DeclaredModule<SlicePlayer, VoiceInstrument> {
public:
    enum Parameter : int32_t {
        Pitch = 0,
        Fine,
        BendRange,
        PitchEnvDepth,
        Polyphony,
        Start,
        Extension,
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
        Attack,
        Hold,
        Decay,
        Sustain,
        Release,
        Level,
        VelSens,
        Low,
        Mid,
        High,
        Snap,
        kPublicCount,
        ContentInfo = kPublicCount,
        Content,
        SliceInfo,
        OriginalTempo,
        PreviewInSync,
        PreviewLooped,
        UseRootNote,
        kParameterCount
    };
    enum DataId : int32_t {
        InfoText = 29,
        Path = 30,
        SliceText = 31,
        LengthInSixteenths = 37,
        Audition = 38,
        Preview = 39,
        ApplyTempo = 43,
        Split = 45,
        RecomputeTail = 47,
        RemoveBoundary = 48,
        ExportFirst80 = 41,
        ExportAll = 42,
        View = 44,
        Overview = 40,
        ReplacePlayed = 49,
        ResetSlices = 50,
        Reload = 51,
        Crop = 52
    };

    // The 88-byte view an editor reads.
    struct SliceView {
        const SliceRecord* slices = nullptr;
        int32_t count = 0;
        int32_t lastPlayed = -1;
        int32_t unused = -1;
        double viewStart = 0.0;
        double viewLength = 1.0;
        int32_t columns = 0;
        int32_t height = 0;
        int32_t changeCount = 0;
        int32_t zero[2] = {};
        double regionStart = 0.0;
        double regionEnd = 1.0;
        uint8_t spare[8] = {};
    };

    SlicePlayer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();
    ~SlicePlayer() override;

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
    void idle() override;

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

    // A player that auditions files loads in the content manager's preview mode (only the
    // first seconds of a sample). Set before the first load, on the data thread.
    void setPreviewLoading(bool preview) { m_previewLoading = preview; }

    struct Voice;

private:
    struct Loop; // a sample reference and its slice list, freed together

    bool load(const char* path, int32_t length);
    bool readText(const char* text, int32_t length);
    void install(std::unique_ptr<SliceList> list, Sample* sample, bool holdsSample);
    void offer(Loop* loop);
    void freeReturned();
    void takeLoop();
    void startSlice(const uint8_t* bytes, const Z6NoteEvent& e, bool extended);
    void releaseAll(bool fast);
    void light(int32_t slice, int32_t velocity);
    void sendSelf(uint8_t key, uint8_t velocity, int32_t slice);
    void previewStep();
    std::vector<int32_t> exportClasses() const;
    void recomputeTail(SliceList& list, int32_t i) const;
    bool fillOverview(void* data, int32_t length);
    void crop(double from, double to);
    void tellPatch(int32_t id, const void* data, int32_t length);

    content* m_manager = nullptr;
    bool m_previewLoading = false;

    // Data thread.
    Loop* m_edit = nullptr; // the newest list (what the editor and the text see)
    std::string m_path, m_missing, m_info, m_pendingText, m_textAnswer;
    std::vector<uint8_t> m_export;
    SliceView m_view;
    float m_loopTempo = 120.0f;
    float m_sixteenths = 0.0f;
    int32_t m_tailWindow = 44;
    int32_t m_changeCount = 0;
    int32_t m_cells[14] = {};
    int32_t m_keyRange = 0;
    int32_t m_display[5] = {3, 3, 1, 14, 2};
    std::mutex m_dataLock; // data ids may come from the editor and the host at once

    // Hand-over: the data thread offers, the audio thread takes and returns.
    RetiringHandOver<Loop, 32> m_handOver;

    // Audio thread.
    Loop* m_loop = nullptr;
    std::atomic<int32_t> m_lastPlayed{-1};
    std::atomic<int32_t> m_activity[14] = {};
    std::atomic<int32_t> m_auditionRequest{-1};
    std::atomic<int32_t> m_previewRequest{-2}; // -2 none, -1 stop, k start at slice k
    int32_t m_previewSlice = -1, m_previewCountdown = -1, m_previewVelocity = 100;
    bool m_reverse = false;
    int32_t m_nrpn = -1;
    uint8_t m_nrpnValues[6] = {255, 255, 255, 255, 255, 255};
    float m_bend = 0.0f, m_pitchOffset = 0.0f;
    std::vector<float> m_scratch[2];

public:
    // Values derived from the parameters (audio thread), read by the voices.
    struct Derived {
        float pitch = 0.0f, bendRange = 12.0f, pitchRatio = 1.0f, pitchEnvDepth = 0.0f, start = 0.0f;
        float extension = 1.0f;
        bool filterOn = true;
        int32_t filterMode = 0;
        float damping = 0.0f, cutoffTarget = 0.0f, cutoff = 0.0f, filterEnvDepth = 0.0f, level = 0.5f;
        bool bands[3] = {true, true, true};
        bool previewSync = true, previewLooped = true, useRootNote = false;
        float decayValue = 1.0f;
        int32_t changeCount = 0;
        bool cutoffSet = false;
    };
    const Derived& derived() const { return m_derived; }

private:
    Derived m_derived;
    EnvelopeParams m_filterEnvelope, m_ampEnvelope;
    double m_samplesPerBeatAtLoop = 22050.0;
};

} // namespace Vesk::Z6
