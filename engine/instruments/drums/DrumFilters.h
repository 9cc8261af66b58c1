#pragma once
// Filters of the drum voice: a four-stage ladder with a one-shot cutoff sweep, and biquad
// sections (low-pass, high-pass, first-order high-pass) in direct form II.

namespace Vesk::Z6::Drums {

class DrumLadder {
public:
    enum Tap { LowPass24 = 0, LowPass18, LowPass12, LowPass6, BandPass, HighPass6Inverted };

    // rate is the rate the filter is stepped at (the sample rate, or half of it where a caller
    // steps it twice per sample); cutoff, resonance and decay are 0..1, depth scales the sweep
    // in log-cutoff units; mix blends dry (0) to filtered (1). Clears every state.
    void setup(float rate, int tap, float cutoff, float resonance, float decay, float depth, bool mono,
               float mix) noexcept;

    // The cutoff coefficients from the current sweep value. Cheap but not free: callers run it
    // at set-up and, while the sweep moves, every few samples.
    void updateCoefficients() noexcept;

    // One sample; right is ignored (and outRight copies the left) for a mono filter.
    void process(float left, float right, bool sweepMayMove, float& outLeft, float& outRight) noexcept;

    float sweep() const noexcept { return m_env; }
    float g() const noexcept { return m_g; }
    float k() const noexcept { return m_k; }
    // The peak of the tuned cutoff: exp(log-cutoff + depth x sweep), as the coefficients use it.
    float tunedCutoff() const noexcept;

private:
    struct Channel {
        float uPrev = 0.0f, y1 = 0.0f, y2 = 0.0f, y3 = 0.0f, y4 = 0.0f;
    };
    float channel(Channel& c, float x) noexcept;

    int m_tap = 0;
    float m_logCutoff = 0.0f;
    float m_res = 0.0f;
    float m_env = 1.0f;
    bool m_firstStep = true;
    float m_smooth = 0.0f;
    float m_depth = 0.0f;
    bool m_mono = true;
    float m_mix = 1.0f;
    float m_g = 0.0f;
    float m_k = 0.0f;
    float m_dither = 1e-8f;
    Channel m_left, m_right;
};

class DrumBiquad {
public:
    // Frequencies are kept between 1 Hz and just under Nyquist and Q above 0.01, so every
    // set-up gives a stable section.
    void setLowPass(float freq, float q, float sampleRate) noexcept;
    void setHighPass(float freq, float q, float sampleRate) noexcept;
    void setFirstOrderHighPass(float freq, float sampleRate) noexcept;
    // The Q a component's 0..1 resonance stands for.
    static float qFromResonance(float r) noexcept { return 10.0f * r + 0.5f; }

    void clear() noexcept { m_t1 = m_t2 = 0.0; }
    // Coefficients and state are doubles: a section tuned a few hertz above 0 (the swing
    // clip's high-pass at its lowest) has its poles so close to 1 that float coefficients
    // put them on or past the unit circle, and the direct form's state swells by 1 / w^2
    // on a steady offset, so float rounding of it grows into a loud noise or a runaway.
    float process(float x) noexcept
    {
        const double t = x - m_a1 * m_t1 - m_a2 * m_t2;
        const double y = m_b0 * t + m_b1 * m_t1 + m_b2 * m_t2;
        m_t2 = m_t1;
        m_t1 = t;
        return static_cast<float>(y);
    }

    float b0() const noexcept { return static_cast<float>(m_b0); }
    float b1() const noexcept { return static_cast<float>(m_b1); }
    float b2() const noexcept { return static_cast<float>(m_b2); }
    float a1() const noexcept { return static_cast<float>(m_a1); }
    float a2() const noexcept { return static_cast<float>(m_a2); }

private:
    double m_b0 = 1.0, m_b1 = 0.0, m_b2 = 0.0, m_a1 = 0.0, m_a2 = 0.0;
    double m_t1 = 0.0, m_t2 = 0.0;
};

} // namespace Vesk::Z6::Drums
