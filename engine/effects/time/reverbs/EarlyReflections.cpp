/*
 * Runs each channel through a delay line of its own, sums eight weighted taps of it as early
 * reflections and overwrites the channel with one further tap, the feed for the late reverb.
 * Setters write only the pending half of a Line; apply copies it to the live half that process
 * reads. While m_ready is false the setter makes that copy itself. Afterwards it only counts a
 * change, and process fades both outputs out, copies at a block end and fades back in. Setters
 * depend on the rate and line length that prepare sets.
 */
#include "engine/effects/time/reverbs/EarlyReflections.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

// The two-line engine's room types (stored gains; the type scale applies).
const EarlyReflectionRoom<2> kStereoReflectionRooms[16] = {
    {}, // Off
    {   // Booth
     {{0.011667f, 0.012104f, 0.014188f, 0.016604f, 0.019771f, 0.022958f, 0.024542f, 0.034000f},
      {0.010333f, 0.010604f, 0.012792f, 0.013542f, 0.013875f, 0.020604f, 0.023146f, 0.032125f}},
     {{0.416268f, 0.347038f, -0.121492f, 0.150680f, 0.127512f, 0.142088f, -0.175008f, 0.097736f},
      {0.234724f, 0.251800f, 0.202096f, 0.148612f, 0.158508f, 0.186660f, 0.090272f, 0.097400f}}},
    {// Club
     {{0.015354f, 0.017000f, 0.017771f, 0.019125f, 0.023063f, 0.023667f, 0.028396f, 0.036292f},
      {0.015438f, 0.017042f, 0.018104f, 0.018750f, 0.019042f, 0.023000f, 0.028750f, 0.032000f}},
     {{0.142212f, 0.116127f, 0.303697f, 0.161227f, 0.222043f, -0.154325f, 0.159932f, 0.236285f},
      {0.206032f, 0.129550f, 0.253185f, -0.248278f, 0.236557f, 0.258487f, 0.255235f, 0.163282f}}},
    {// Room
     {{0.011771f, 0.012958f, 0.013979f, 0.020958f, 0.021521f, 0.025271f, 0.030563f, 0.041729f},
      {0.012250f, 0.013646f, 0.014729f, 0.019750f, 0.020729f, 0.027667f, 0.034833f, 0.040208f}},
     {{0.364812f, -0.176834f, 0.209927f, 0.169460f, 0.166943f, -0.137109f, 0.169656f, -0.134915f},
      {0.356097f, 0.116431f, 0.087108f, 0.261856f, -0.252970f, 0.163517f, 0.100359f, 0.128103f}}},
    {// Small Chamber
     {{0.022063f, 0.030354f, 0.030417f, 0.032813f, 0.039563f, 0.043646f, 0.043729f, 0.044625f},
      {0.026125f, 0.028792f, 0.029375f, 0.030938f, 0.032083f, 0.039563f, 0.042750f, 0.042813f}},
     {{-0.125781f, -0.360678f, -0.165621f, -0.123345f, 0.137124f, 0.157440f, 0.121092f, 0.111846f},
      {0.204930f, 0.264588f, -0.220860f, 0.139353f, 0.142599f, 0.165432f, 0.208506f, 0.215586f}}},
    {// Medium Chamber
     {{0.020146f, 0.020375f, 0.023000f, 0.024813f, 0.025125f, 0.029479f, 0.039813f, 0.042104f},
      {0.019354f, 0.019479f, 0.024188f, 0.026000f, 0.026271f, 0.030396f, 0.035458f, 0.042750f}},
     {{0.262191f, -0.238296f, 0.276132f, -0.333654f, -0.184977f, 0.151050f, 0.151746f, -0.172632f},
      {-0.340503f, 0.222903f, -0.136494f, -0.126945f, -0.169479f, 0.169674f, -0.138714f, -0.109677f}}},
    {// Large Chamber
     {{0.021292f, 0.021667f, 0.026708f, 0.034208f, 0.038604f, 0.040750f, 0.041479f, 0.043042f},
      {0.019292f, 0.019625f, 0.024875f, 0.025083f, 0.031667f, 0.031896f, 0.032250f, 0.043792f}},
     {{-0.267375f, -0.501264f, 0.142107f, -0.216330f, 0.322197f, 0.211893f, 0.341289f, 0.177672f},
      {-0.286827f, 0.202125f, -0.181182f, 0.171441f, -0.179109f, 0.196389f, -0.179937f, 0.301386f}}},
    {// Small Studio
     {{0.012188f, 0.017667f, 0.018813f, 0.019313f, 0.025542f, 0.026938f, 0.028125f, 0.036625f},
      {0.013708f, 0.015438f, 0.015688f, 0.017708f, 0.018167f, 0.030458f, 0.042354f, 0.053563f}},
     {{0.180549f, 0.347706f, -0.248955f, -0.240780f, 0.236928f, -0.224709f, -0.214347f, 0.182229f},
      {0.286827f, 0.286827f, -0.251547f, -0.278688f, -0.199581f, 0.219087f, 0.229677f, 0.224967f}}},
    {// Large Studio
     {{0.024583f, 0.032771f, 0.032813f, 0.032917f, 0.034333f, 0.034688f, 0.034875f, 0.035292f},
      {0.024563f, 0.024646f, 0.034729f, 0.034833f, 0.035167f, 0.037604f, 0.040479f, 0.040875f}},
     {{0.066670f, 0.626482f, -0.134567f, 0.062148f, 0.073018f, 0.049938f, -0.084613f, 0.096813f},
      {0.182783f, -0.111928f, 0.112315f, -0.080805f, 0.077793f, 0.070135f, 0.686950f, 0.081270f}}},
    {// Scoring Stage
     {{0.023688f, 0.025667f, 0.027042f, 0.027500f, 0.034479f, 0.037729f, 0.040063f, 0.042354f},
      {0.023021f, 0.024375f, 0.028417f, 0.032896f, 0.035438f, 0.039208f, 0.041000f, 0.043938f}},
     {{0.216808f, 0.204448f, 0.349208f, 0.246368f, -0.295520f, -0.217560f, -0.186888f, -0.201176f},
      {0.265377f, 0.241312f, -0.249666f, -0.184536f, -0.258576f, -0.137272f, -0.149992f, -0.146752f}}},
    {// Philharmonic
     {{0.017292f, 0.021229f, 0.030333f, 0.032229f, 0.032479f, 0.037313f, 0.043167f, 0.046667f},
      {0.018938f, 0.023875f, 0.033417f, 0.036521f, 0.037521f, 0.041813f, 0.042417f, 0.047125f}},
     {{0.161795f, 0.199570f, 0.173365f, 0.322100f, 0.234675f, 0.209875f, 0.129260f, 0.116805f},
      {-0.261195f, -0.445570f, -0.237120f, 0.118160f, 0.139145f, -0.156300f, 0.149265f, -0.145535f}}},
    {// Concert Hall
     {{0.029833f, 0.033479f, 0.033813f, 0.037375f, 0.041104f, 0.047500f, 0.049896f, 0.056708f},
      {0.028396f, 0.031042f, 0.032625f, 0.033104f, 0.036083f, 0.038667f, 0.049896f, 0.056688f}},
     {{0.341945f, 0.188350f, 0.321710f, 0.195195f, 0.106650f, -0.070300f, 0.069975f, 0.130455f},
      {0.122508f, 0.325435f, 0.398080f, -0.246300f, 0.160495f, 0.159210f, 0.098165f, 0.107265f}}},
    {// Church
     {{0.027042f, 0.030521f, 0.040667f, 0.043021f, 0.046375f, 0.050896f, 0.052896f, 0.057271f},
      {0.029292f, 0.032604f, 0.029375f, 0.042688f, 0.044167f, 0.050896f, 0.052833f, 0.057313f}},
     {{0.052195f, 0.334835f, 0.277427f, 0.139523f, -0.066320f, 0.228637f, 0.142774f, 0.078458f},
      {0.050483f, 0.096525f, 0.310918f, 0.111338f, -0.068176f, 0.250118f, 0.104867f, -0.113802f}}},
    {// Opera House
     {{0.020100f, 0.031125f, 0.043958f, 0.045917f, 0.061646f, 0.082125f, 0.091583f, 0.109667f},
      {0.020104f, 0.032979f, 0.043063f, 0.044729f, 0.060042f, 0.061667f, 0.082188f, 0.109583f}},
     {{0.168929f, 0.127635f, 0.185340f, 0.128220f, -0.101500f, 0.257315f, 0.137550f, -0.131815f},
      {-0.159940f, 0.143040f, 0.146540f, -0.227230f, 0.126465f, -0.128665f, 0.303715f, -0.208675f}}},
    {// Vintage 1
     {{0.034f, 0.048f, 0.082f, 0.094f, 0.104f, 0.0f, 0.0f, 0.0f},
      {0.034f, 0.066f, 0.082f, 0.090f, 0.098f, 0.0f, 0.0f, 0.0f}},
     {{0.3f, 0.2f, 0.2f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f}, {0.3f, 0.16f, 0.2f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f}}},
    {// Vintage 2
     {{0.100f, 0.130f, 0.162f, 0.174f, 0.184f, 0.0f, 0.0f, 0.0f},
      {0.100f, 0.148f, 0.162f, 0.170f, 0.178f, 0.0f, 0.0f, 0.0f}},
     {{0.2f, 0.16f, 0.16f, 0.16f, 0.16f, 0.0f, 0.0f, 0.0f}, {0.2f, 0.1f, 0.16f, 0.16f, 0.16f, 0.0f, 0.0f, 0.0f}}},
};

// Types 14 and 15 get the smaller factor: a stored 0.3 in type 14 becomes about 0.424, while
// 0.416268 in type 1 becomes about 0.833.
float stereoReflectionScale(int32_t type) { return type >= 14 ? 1.41253f : 2.0f; }

namespace {

// Declared without a body, so another line count needs a table and a specialisation of its own.
// The index is used unchecked; buildTaps passes only 1 to 15.
template <int Lines>
const EarlyReflectionRoom<Lines>& roomOf(int32_t type);

template <>
const EarlyReflectionRoom<2>& roomOf<2>(int32_t type)
{
    return kStereoReflectionRooms[type];
}

template <>
const EarlyReflectionRoom<5>& roomOf<5>(int32_t type)
{
    return kSurroundReflectionRooms[type];
}

template <int Lines>
float scaleOf(int32_t type)
{
    return Lines == 2 ? stereoReflectionScale(type) : 1.0f;
}

} // namespace

// A rate that is not finite or not positive becomes 44100, and the cap at 768000 bounds a line at
// 384002 samples. m_ready stays false during the setter calls, so each goes straight to apply and
// no fade is left pending.
template <int Lines>
void EarlyReflections<Lines>::prepare(float rate)
{
    m_rate = std::isfinite(rate) && rate > 0.0f ? std::min(rate, 768000.0f) : 44100.0f;
    // Below 32 kHz the line keeps the 32 kHz length; the delays and taps still count at the
    // real rate, and so does the fade, so their times hold.
    m_length = 2 + static_cast<int32_t>(0.5f * std::max(m_rate, 32000.0f));
    for (Line& l : m_lines) {
        l.buffer.resize(m_length, 1);
        l.write = 0;
    }
    m_fadeGain = m_fadeOffset = m_fadeSlope = 0.0f;
    m_fading = false;
    m_changes.store(0, std::memory_order_relaxed);
    m_applied = 0;
    m_position = 0.0f;
    // The target lies below zero so that the position, clamped at 0, gets there in finite time;
    // process tests for exactly 0. Aiming at 0 itself would only creep towards it.
    m_fadeTarget = -0.2f;
    // The position crosses zero once its distance to the target has shrunk from 1.2 to 0.2. At
    // 44100 Hz the step is about 0.00203, which takes roughly 880 samples or 20 ms.
    m_fadeStep = 89.37601f / m_rate;
    m_busy.store(false, std::memory_order_relaxed);
    m_ready = false;
    // Applying type Off below does not touch this flag, so until process first switches a layout
    // the reflections are written with zero gains instead of being left alone.
    m_tapsActive = true;
    m_fadeOut = false;
    m_type = 0;
    m_spread = 1.0f;
    setPreDelay(0.0f);
    setReverbDelay(0.0f);
    setType(0);
    m_ready = true;
}

// The pre-delay moves the taps and the feed, the reverb delay only the feed. At 44100 Hz, 2196
// samples of pre-delay and 1098 of reverb delay put the feed at 3294, and a tap pending at 514
// reads at 2710. The clamp to the last index keeps every offset within the single wrap that
// process does.
template <int Lines>
void EarlyReflections<Lines>::apply(Line& line)
{
    const int32_t last = m_length - 1;
    line.feed = std::min(line.preDelay + line.reverbDelay, last);
    for (int32_t k = 0; k < kTaps; ++k) {
        line.tapOffset[k] = std::min(line.preDelay + line.pendingOffset[k], last);
        line.gain[k] = line.pendingGain[k];
    }
    line.active = line.hasTaps;
}

template <int Lines>
void EarlyReflections<Lines>::changed()
{
    if (!m_ready) {
        for (Line& l : m_lines)
            apply(l);
        return;
    }
    // A count instead of a flag: a change that arrives after the switch, during the fade back in,
    // still differs from m_applied and starts another fade.
    m_changes.fetch_add(1, std::memory_order_release);
}

// At 44100 Hz v = 1 gives 10980 samples. Two full delays add up to 0.498 s and so fit the
// half-second line; the upper clamp matters for v above 1.
template <int Lines>
int32_t EarlyReflections<Lines>::delaySamples(float v) const
{
    // Clamped while still a float: an absurd value would overflow the conversion.
    const float samples = m_rate * 0.249f * (std::isfinite(v) ? v : 0.0f);
    return static_cast<int32_t>(std::clamp(samples, 0.0f, static_cast<float>(m_length - 1)));
}

template <int Lines>
void EarlyReflections<Lines>::setPreDelay(float v)
{
    m_busy.store(true, std::memory_order_relaxed);
    const int32_t d = delaySamples(v);
    for (Line& l : m_lines)
        l.preDelay = d;
    // Lowered before the change is counted, so that process can act on the new count at its next
    // block end instead of finding the layout still busy.
    m_busy.store(false, std::memory_order_release);
    changed();
}

template <int Lines>
void EarlyReflections<Lines>::setReverbDelay(float v)
{
    m_busy.store(true, std::memory_order_relaxed);
    const int32_t d = delaySamples(v);
    for (Line& l : m_lines)
        l.reverbDelay = d;
    m_busy.store(false, std::memory_order_release);
    changed();
}

// Rebuilds all taps from m_type and m_spread together, since either setter changes only one of
// them. A type outside 1 to 15 counts as Off and gives zero offsets and gains.
template <int Lines>
void EarlyReflections<Lines>::buildTaps()
{
    const bool on = m_type >= 1 && m_type < kTypes;
    const float scale = on ? scaleOf<Lines>(m_type) : 0.0f;
    // The floor of 0.01 keeps the room's pattern at zero spread, only a hundred times shorter,
    // instead of piling all the taps on one sample.
    const float spread = 0.99f * m_spread + 0.01f;
    for (int32_t line = 0; line < Lines; ++line) {
        Line& l = m_lines[line];
        for (int32_t k = 0; k < kTaps; ++k) {
            if (on) {
                const EarlyReflectionRoom<Lines>& room = roomOf<Lines>(m_type);
                // Type 1 has its first left tap at 0.011667 s: 514 samples at 44100 Hz with full
                // spread, 5 with none.
                l.pendingOffset[k] = std::max(static_cast<int32_t>(m_rate * room.time[line][k] * spread), 0);
                l.pendingGain[k] = room.gain[line][k] * scale;
            } else {
                l.pendingOffset[k] = 0;
                l.pendingGain[k] = 0.0f;
            }
        }
        l.hasTaps = on;
    }
}

template <int Lines>
void EarlyReflections<Lines>::setSpread(float x)
{
    m_busy.store(true, std::memory_order_relaxed);
    m_spread = std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 1.0f;
    buildTaps();
    m_busy.store(false, std::memory_order_release);
    changed();
}

template <int Lines>
void EarlyReflections<Lines>::setType(int32_t type)
{
    m_busy.store(true, std::memory_order_relaxed);
    m_type = type;
    buildTaps();
    m_busy.store(false, std::memory_order_release);
    changed();
}

// Empties the sound but keeps the live and pending layouts, the change count and m_fading, so a
// layout change still waiting is carried out later.
template <int Lines>
void EarlyReflections<Lines>::clear()
{
    for (Line& l : m_lines) {
        l.buffer.clear();
        l.write = 0;
    }
    m_fadeGain = m_fadeOffset = m_fadeSlope = 0.0f;
}

template <int Lines>
void EarlyReflections<Lines>::process(float* const* channels, float* const* reflections, int32_t frames)
{
    const int32_t n = m_length;
    for (int32_t i = 0; i < frames; ++i) {
        float gain = 1.0f;
        if (m_fading) {
            // Once at 0 the position stays there for the rest of the block, since the next step
            // would be negative. The gain then holds at silence after a fade out, or at full level
            // after a fade in.
            m_position = std::max(m_position + (m_fadeTarget - m_position) * m_fadeStep, 0.0f);
            m_fadeGain = m_position * m_fadeSlope + m_fadeOffset;
            gain = m_fadeGain;
        }
        for (int32_t c = 0; c < Lines; ++c) {
            Line& l = m_lines[c];
            float* buffer = l.buffer.data;
            const int32_t w = l.write;
            // The write index runs downwards, so a larger offset is an older sample. Offsets are
            // at most n - 1, which is why one subtraction is enough to wrap.
            auto at = [&](int32_t offset) {
                int32_t r = w + offset;
                if (r > n - 1)
                    r -= n;
                return buffer[r];
            };
            // Stored before any read: offset 0 then returns the current sample, and the input is
            // kept before the same channel slot is overwritten with the feed.
            buffer[w] = channels[c][i];
            const float feed = at(l.feed);
            if (m_tapsActive) {
                float sum = 0.0f;
                for (int32_t k = 0; k < kTaps; ++k)
                    sum += l.gain[k] * at(l.tapOffset[k]);
                reflections[c][i] = sum * gain;
            }
            channels[c][i] = feed * gain;
            l.write = w - 1 < 0 ? n - 1 : w - 1;
        }
    }
    // Layout changes take effect at block ends behind a fade.
    if (!m_fading) {
        // Tested once per block, so several setter calls between two blocks share one fade.
        if (m_applied != m_changes.load(std::memory_order_acquire) && !m_busy.load(std::memory_order_acquire)) {
            m_fading = true;
            m_fadeOut = true;
            m_fadeOffset = 0.0f;
            m_fadeSlope = 1.0f;
            m_position = 1.0f;
        }
    } else if (m_position == 0.0f) {
        if (m_fadeOut) {
            // If a setter is still writing, the fade rests at silence and the switch is tried
            // again at the next block end.
            if (!m_busy.load(std::memory_order_acquire)) {
                // The count is taken before the copy; a change counted later stays unapplied and
                // gets a fade of its own.
                m_applied = m_changes.load(std::memory_order_acquire);
                for (Line& l : m_lines)
                    apply(l);
                // buildTaps gives every line the same hasTaps, so the first line speaks for all.
                m_tapsActive = m_lines[0].active;
                // The same falling position now drives the fade in: the gain is 1 - position and
                // rises from 0 to 1.
                m_fadeOffset = 1.0f;
                m_fadeSlope = -1.0f;
                m_fadeOut = false;
                m_position = 1.0f;
            }
        } else {
            m_fading = false;
        }
    }
}

template class EarlyReflections<2>;
template class EarlyReflections<5>;

} // namespace Vesk::Z6
