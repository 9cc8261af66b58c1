#pragma once
// The turntable scratch player ("Scratcher"): one loaded sample and 128 cue slots, one per
// MIDI key, each with a movement curve (the play position in beats) and a fader curve (the
// level). A note plays its slot's curves from their start; the curve time runs in beats of
// the host tempo, so a scratch keeps its rhythm at any tempo.
//
// Threads: process, MIDI and the parameters' laws run on the audio thread (the parameters
// through the pending hand-over). Curves and the sample are replaced from the
// host's or the editor's thread: a slot's curves are swapped atomically, and a replaced
// curve is freed on a data thread only once the audio thread has let go of it (the note
// announces the curves it reads before it reads them); a replaced sample goes through the
// content hand-over to the content manager's release queue. The audio thread neither
// frees nor allocates.

#include "engine/core/content/ContentHandOver.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/loops/scratch/ScratchCurve.h"
#include "framework/vqDSP.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Vesk::Z6 {

class Sample;
class content;

class Scratcher : public DeclaredModule<Scratcher, vqDSP> {
public:
    enum Parameter : int32_t { Level = 0, Start, Speed, Pitch, VelPitch, kPublicCount };
    static constexpr int32_t kSlots = 128;
    static constexpr int32_t kParameterCount = 6 + 3 * kSlots; // 390
    enum DataId : int32_t { Content = 5, FirstSlot = 6, CurveTable = 391, InstallCurve = 392 };

    Scratcher(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~Scratcher() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool waitsForContent() override { return m_path.empty(); }
    // Frees the curves the audio thread has let go of.
    void idle() override;

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

    // Slots 60, 62 and 64 get the factory scratches.
    void loadFactoryScratches();
    // Replaced curves still waiting to be freed.
    int32_t retiredCurveCount() const;

private:
    enum Which : int32_t { Movement = 0, Fader = 1 };

    void takeContent();
    void installCurve(int32_t slot, int32_t which, ScratchCurve* curve);
    void freeRetired();
    double readFrame(const Sample& s, int64_t frame, int32_t channel) const;

    content* m_manager = nullptr;
    ContentHandOver m_content;
    const Sample* m_sample = nullptr; // the audio thread's current sample
    std::string m_path;               // the data threads' view of the held sample

    std::atomic<ScratchCurve*> m_curves[kSlots][2] = {};
    std::string m_names[kSlots];
    std::string m_curveText;
    ScratchCurve* m_table[kSlots][2] = {};

    // The curves the sounding note reads (published before use).
    std::atomic<const ScratchCurve*> m_inUse[2] = {};
    mutable std::mutex m_retireLock;
    std::vector<ScratchCurve*> m_retired;

    ScratchCurveCursor m_movement, m_fader;
    double m_t = 0.0, m_position = 0.0;
    float m_rateFactor = 0.0f, m_pitchFactor = 1.0f, m_noteGain = 0.0f;
    float m_gain = 0.0f, m_smoothing = 0.0f;
    float m_a[2] = {}, m_b[2] = {}, m_h[2] = {};
    double m_beatsPerSecond = 2.0, m_secondsPerBeat = 0.5;
    float m_rate = 44100.0f;

    float m_levelGain = 1.0f, m_startShare = 0.0f, m_timeStep = 1.0f / 44100.0f, m_pitchOverSpeed = 1.0f;
    float m_velocityToPitch = 0.0108f;
};

} // namespace Vesk::Z6
