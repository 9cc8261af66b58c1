#pragma once
// The record simulation ("Vinyl"): a rectified, band-limited distortion of the signal
// (drive), a low rumble with occasional thumps, and crackles through a tone filter. The
// noise follows the input: it comes up while the input is present, holds for "Hold" after it
// stops and then fades with "Release"; the engine's stop message shortens both.
//
// Threads: setParameter and setData from any thread store and mark; the audio thread derives
// at the start of its next block. All noise comes from the instance's own generator.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class Vinyl : public DeclaredModule<Vinyl, Z6Effect> {
public:
    enum Parameter : int32_t {
        Drive = 0,
        Freq,
        Reso,
        Saturation,
        Wide,
        Noise,
        Density,
        Tone,
        Pops,
        Hold,
        Release,
        kParameterCount
    };

    Vinyl(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // 'Z6zz': the hold is cut to at most a second and a release above 50 % becomes 50 %.
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    float noiseLevel() const { return m_noise; }

private:
    void applyStop();

    std::atomic<bool> m_stop{false};
    Random15 m_random{Random15::seedFor(0x56494E59u)}; // 'VINY'; restarted at prepare
    bool m_restart = false;
    float m_driveAmount = 0, m_driveCoefficient = 0, m_driveDamping = 1, m_saturation = 1, m_widthSign = 1;
    float m_driveBand[2] = {}, m_driveLow[2] = {};
    float m_noiseTarget = 0, m_noise = 0;
    int32_t m_holdLength = 0, m_silence = 0;
    float m_release = 0;
    float m_intervalScale = 1, m_probability = 0.01f, m_toneBase = 0;
    int32_t m_crackleCountdown = 0;
    float m_toneBand[2] = {}, m_toneLow[2] = {};
    float m_toneCoefficient = 0, m_toneDamping = 0.5f, m_toneSpread = 0;
    float m_rumbleBand = 0, m_rumbleLow = 0, m_rumbleCoefficient = 0;
    float m_hiss = 0;
    int32_t m_thumpCountdown = 0, m_thumpMark = -1;
    float m_thump = 0, m_thumpDecay = 0, m_thumpGate = 0;
};

} // namespace Vesk::Z6
