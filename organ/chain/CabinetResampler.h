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
// Timing: down() takes stream samples and completes a core sample on the last of each group
// of k; up() turns each core sample into the group's k output samples, to be played from
// the moment that core sample completed on.
//
// A half-band runs a block at a time with both of its paths and both channels side by side
// in four lanes (path 1 left and right, then path 0), one pair of stream samples per step
// going down and one core sample per step going up; each lane does its path's arithmetic in
// the order the path alone does, so every form gives the same samples.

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
    // thread), and clears them. A factor of 1 or below needs no stage. withoutAvx: the lanes
    // as processors without AVX run them (for tests; others always do).
    void configure(int32_t factor, double baseRate, bool withoutAvx = false);
    // Empties every filter and starts a new group (audio thread: no allocation).
    void reset();
    int32_t factor() const { return m_factor; }

    // count stream samples per channel, each plus offset, down to the core: writes the core
    // samples they complete (at most count / factor() + 1) and answers how many; *first
    // receives the index of the stream sample that completes the first of them (count when
    // none does). Any count; no allocation.
    int32_t down(const float* left, const float* right, int32_t count, float offset, float* coreLeft, float* coreRight,
                 int32_t* first);
    // count core samples per channel, each plus offset, up to count x factor() stream
    // samples, in order. Any count; no allocation.
    void up(const float* left, const float* right, int32_t count, float offset, float* outLeft, float* outRight);

    // One stream sample per channel; true when it completes a core sample, written out.
    bool down(float left, float right, float& outLeft, float& outRight);
    // One core sample per channel to the factor() stream samples of its group.
    void up(float left, float right, float* outLeft, float* outRight);

    // Lanes of a half-band: [path 1 left, path 1 right, path 0 left, path 0 right].
    static constexpr int32_t kLanes = 4;
    // A block of steps of a half-band's lanes: down, pairs of stream samples (four doubles
    // each: the first sample's left and right, then the second's) to pairs at the lower rate;
    // up, pairs at the lower rate to two pairs each. coefficients: four per section;
    // state: four per section and four more.
    using Lanes = void (*)(const double* coefficients, double* state, const double* in, int32_t steps, double* out);

private:
    // Path 1 has `common` sections, path 0 as many or one more (`extra`); a lane without the
    // extra section has coefficient 0 there and its state entry unused.
    struct Halfband {
        int32_t common = 0;
        bool extra = false;
        std::vector<double> coefficients;
        std::vector<double> downState, upState;
        Lanes downLanes = nullptr, upLanes = nullptr;
        bool pending = false; // down: the first of a pair went in
        double first[2] = {};
        int32_t sections() const { return common + (extra ? 1 : 0); }
        // Down: m stream pairs to the lower rate's; answers how many it completed.
        int32_t down(const double* in, int32_t m, double* out);
        void up(const double* in, int32_t m, double* out);
        double laneStep(double* state, int32_t lane, double x) const;
    };
    struct Odd {
        int32_t factor = 1;
        std::vector<Biquad> sections;
        std::vector<double> downState, upState; // two per section and channel
        int32_t count = 0;
        void run(std::vector<double>& state, double* pair) const;
    };

    // The most stream samples one pass of down() takes or of up() gives (one group at the
    // least).
    static constexpr int32_t kPass = 64;

    int32_t m_factor = 1;
    int32_t m_phase = 0;               // stream samples since the last completed core sample
    std::vector<Halfband> m_halfbands; // from the core up
    Odd m_odd;                         // above the half-bands
    std::vector<double> m_buffers[2];  // channel pairs, kPass or factor of them each
};

} // namespace organ
