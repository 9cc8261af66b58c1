#pragma once
// The rotary cabinet's rate conversion: its core runs at a base rate of 44.1 or 48 kHz, and
// a stream at k times that rate is brought down to the core and back up around it.
//
// k = 2^m x q (q odd) runs as stages. Each factor of 2 is a polyphase half-band filter of
// two allpass paths, one per phase, working at the lower rate of its pair (elliptic, so the
// passband is flat to within its stopband's square and the delay is a few samples); an odd
// factor above 1 is a Chebyshev type II low-pass at the higher rate of its pair. Every stage
// passes the audible band (to 20 kHz) and holds what would fold into it, or be imaged out of
// it, 100 dB down (96 dB for an odd factor). The filters are designed in configure.
//
// Timing: down() takes stream samples one by one and completes a core sample on the last of
// each group of k; up() turns that core sample into the group's k output samples, to be
// played from that moment on.

#include <cstdint>
#include <vector>

namespace organ {

// Allpass coefficients of a half-band low-pass H(z) = (A0(z^2) + z^-1 A1(z^2)) / 2, each
// path a chain of first-order sections (a + z^-1) / (1 + a z^-1) at the lower rate:
// the even-numbered coefficients (ascending) are path 0's, the odd-numbered path 1's.
// transition: the width of the transition band as a fraction of the higher rate, centred on
// a quarter of it; the fewest coefficients whose stopband lies attenuationDb down.
std::vector<double> designHalfband(double transition, double attenuationDb);
// |H| at frequency (a fraction of the higher rate) for those coefficients.
double halfbandMagnitude(const std::vector<double>& coefficients, double frequency);

// One second-order section y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 (a first-order one has
// b2 = a2 = 0).
struct Biquad {
    double b0, b1, b2, a1, a2;
};
// A Chebyshev type II low-pass at rate: at most passDb down to passHz, at least
// attenuationDb down from stopHz; unity at DC.
std::vector<Biquad> designChebyshev2(double passHz, double stopHz, double rate, double attenuationDb, double passDb);
double biquadsMagnitude(const std::vector<Biquad>& sections, double frequency, double rate);

class CabinetResampler {
public:
    // The audible band every stage passes and protects.
    static constexpr double kPassband = 20000.0;
    static constexpr double kHalfbandAttenuation = 100.0;
    static constexpr double kOddAttenuation = 96.0;

    // Designs the stages for a stream at factor x baseRate, allocating (off the audio
    // thread), and clears them. A factor of 1 or below needs no stage.
    void configure(int32_t factor, double baseRate);
    // Empties every filter and starts a new group (audio thread: no allocation).
    void reset();
    int32_t factor() const { return m_factor; }

    // One stream sample per channel; true when it completes a core sample, written out.
    bool down(float left, float right, float& outLeft, float& outRight);
    // One core sample per channel to the factor() stream samples of its group.
    void up(float left, float right, float* outLeft, float* outRight);

private:
    // An allpass chain run on both channels at once: the state holds, per channel side by
    // side, each section's previous input and last the chain's previous output.
    struct Chain {
        std::vector<double> coefficients;
        std::vector<double> state;
        void run(double* pair);
    };
    struct Halfband {
        Chain downPath[2], upPath[2];
        bool pending = false; // down: the first of a pair went in
        double first[2] = {};
    };
    struct Odd {
        int32_t factor = 1;
        std::vector<Biquad> sections;
        std::vector<double> downState, upState; // two per section and channel
        int32_t count = 0;
        void run(std::vector<double>& state, double* pair) const;
    };

    int32_t m_factor = 1;
    std::vector<Halfband> m_halfbands; // from the core up
    Odd m_odd;                         // above the half-bands
    std::vector<double> m_scratch[2];  // factor channel pairs each
};

} // namespace organ
