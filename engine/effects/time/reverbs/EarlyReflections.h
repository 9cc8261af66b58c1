#pragma once
// The early-reflection front end of the algorithmic reverbs. Per channel one half-second
// line takes the dry signal; from it come eight weighted reflection taps laid out by a
// room-type table (the early reflections) and one plain tap that feeds the late reverb
// after the pre-delay plus the extra reverb delay. Two lines (left, right) in the stereo
// reverb, five (L, R, C, Ls, Rs) in the surround reverb, each width with its own table.
// A change of the layout is hidden by a short fade of both outputs: out, switch, in.
//
// Threads: the owner calls the setters where its parameter changes are applied (its audio
// thread) and process on the audio thread. The busy flag keeps a half-written pending
// layout from being applied.

#include "engine/core/dsp/FloatBuffer.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

// One room type of a table: per line eight tap times (seconds) and gains.
template <int Lines>
struct EarlyReflectionRoom {
    float time[Lines][8];
    float gain[Lines][8];
};

// The tables: index 0 (Off) is empty. The two-line gains are the stored ones (the type
// scale applies); the five-line gains are effective.
extern const EarlyReflectionRoom<2> kStereoReflectionRooms[16];
extern const EarlyReflectionRoom<5> kSurroundReflectionRooms[16];
// The two-line table's type scale.
float stereoReflectionScale(int32_t type);

template <int Lines>
class EarlyReflections {
public:
    static constexpr int32_t kTaps = 8;
    static constexpr int32_t kTypes = 16;

    EarlyReflections() { prepare(44100.0f); }

    // Sizes the lines for the rate (as for 32000 below it; the delays, taps and fade count at
    // the real rate) and starts with no delay and type Off, applied at once; ready afterwards.
    void prepare(float rate);
    // v: the squared normalised parameter (0..1); delay = trunc(rate x 0.249 x v).
    void setPreDelay(float v);
    void setReverbDelay(float v);
    void setSpread(float x);
    void setType(int32_t type);
    // Channels are read and overwritten with the late-reverb feed; reflections receive the
    // early reflections (left alone while no taps are active).
    void process(float* const* channels, float* const* reflections, int32_t frames);
    void clear();

    // Cleared by the owner while it re-sends its parameters after a stream change (then
    // every setter applies at once), set again afterwards.
    void setReady(bool ready) { m_ready = ready; }
    bool fading() const { return m_fading; }
    // Every change applied and no fade running: an owner may skip its blocks in silence.
    bool settled() const { return !m_fading && m_applied == m_changes.load(std::memory_order_acquire); }
    bool tapsActive() const { return m_tapsActive; }
    int32_t lineLength() const { return m_length; }
    int32_t feedOffset(int32_t line) const { return m_lines[line].feed; }
    int32_t tapOffset(int32_t line, int32_t tap) const { return m_lines[line].tapOffset[tap]; }
    // The delay in samples setPreDelay and setReverbDelay take for v.
    int32_t delaySamples(float v) const;

private:
    struct Line {
        FloatBuffer buffer;
        int32_t write = 0;
        int32_t preDelay = 0, reverbDelay = 0;
        int32_t pendingOffset[kTaps] = {};
        float pendingGain[kTaps] = {};
        bool hasTaps = false;
        int32_t feed = 0;
        int32_t tapOffset[kTaps] = {};
        float gain[kTaps] = {};
        bool active = false;
    };

    void buildTaps();
    void apply(Line& line);
    void changed();

    float m_rate = 44100.0f;
    float m_spread = 1.0f;
    int32_t m_type = 0;
    int32_t m_length = 0; // N
    float m_fadeGain = 0, m_fadeOffset = 0, m_fadeSlope = 0;
    bool m_fading = false;
    std::atomic<int32_t> m_changes{0};
    int32_t m_applied = 0;
    float m_position = 0, m_fadeStep = 0, m_fadeTarget = -0.2f;
    std::atomic<bool> m_busy{false};
    bool m_ready = false, m_tapsActive = true, m_fadeOut = false;
    Line m_lines[Lines];
};

extern template class EarlyReflections<2>;
extern template class EarlyReflections<5>;

} // namespace Vesk::Z6
