// Figures of what the organ sounds like, for comparing builds: each drawbar's pitch against
// equal temperament (every tonewheel set), the percussion's level and decay, the key click's
// level and length, the scanner's vibrato depth and rate and its chorus's beat, and the rotary
// cabinet's level modulation at both rotor speeds with each rotor's rate. The organ part is
// measured at its own output (the scanner included); the rotary through the whole instrument.
// A rate is the strongest line of its modulation's spectrum. 48 kHz.
//
// usage: organ_sound_figures
#include "bench/OrganWorkloads.h"

#include "organ/voice/PlexoPart.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = workload::kRate;

double keyHz(double key) { return 440.0 * std::pow(2.0, (key - 69.0) / 12.0); }

void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * kPi / static_cast<double>(len);
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

// The strongest frequency between lo and hi Hz in count samples from first of x sampled at
// rate (Hann window, zero-padded eightfold, refined by a parabola on the log magnitudes).
double peakHz(const std::vector<float>& x, size_t first, size_t count, double lo, double hi, double rate = kRate)
{
    size_t n = 1;
    while (n < 8 * count)
        n <<= 1;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < count; ++i)
        a[i] = x[first + i] * (0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(count)));
    fft(a);
    const double bin = rate / static_cast<double>(n);
    size_t best = std::max<size_t>(static_cast<size_t>(lo / bin), 1);
    for (size_t i = best; i * bin <= hi; ++i)
        if (std::abs(a[i]) > std::abs(a[best]))
            best = i;
    const double l = std::log(std::abs(a[best - 1])), c = std::log(std::abs(a[best])),
                 r = std::log(std::abs(a[best + 1]));
    return (static_cast<double>(best) + 0.5 * (l - r) / (l - 2.0 * c + r)) * bin;
}

// Amplitude of the component at hz in count samples from first (Hann window).
double amplitude(const std::vector<float>& x, size_t first, size_t count, double hz)
{
    std::complex<double> sum = 0.0;
    double weights = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(count));
        sum += std::polar(static_cast<double>(x[first + i]) * w,
                          -2.0 * kPi * hz * static_cast<double>(first + i) / kRate);
        weights += w;
    }
    return 2.0 * std::abs(sum) / weights;
}

double dB(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

// The instrument with its organ part reachable alone.
class Rig {
public:
    Rig() : m_part(dynamic_cast<PlexoPart*>(m_instrument.dsp()->organPart())) {}
    bool ready() { return m_instrument.ready() && m_part; }
    PlexoPart& part() { return *m_part; }
    ZunaDSP& dsp() { return *m_instrument.dsp(); }

    // Only the given drawbars (organ order), percussion off, no click, scanner off.
    void plain(const std::vector<int32_t>& bars, int32_t set)
    {
        for (int32_t d = 0; d < 9; ++d)
            m_part->setParameter(vorta::Plexo::Drawbar1 + d, 0.0f);
        for (int32_t d : bars)
            m_part->setParameter(vorta::Plexo::Drawbar1 + d, 1.0f);
        m_part->setParameter(vorta::Plexo::Tonewheels, static_cast<float>(set) / 4.0f);
        m_part->setParameter(vorta::Plexo::PercSwitch, 0.0f);
        m_part->setParameter(vorta::Plexo::KeyClick, 0.0f);
        scanner(0.0f, 0.0f);
    }
    // The scanner's power and mode, which the DSP hands the organ with its next block.
    void scanner(float power, float mode)
    {
        dsp().setParameter(organ::kScannerPower, power);
        dsp().setParameter(organ::kScannerMode, mode);
        render(256, true);
    }
    // The organ part's left output with a key held from the start.
    std::vector<float> organ(int32_t key, size_t frames)
    {
        render(256, false); // the part takes the settings written since its last block
        const uint8_t on[4] = {0x10, static_cast<uint8_t>(key), 100, 0};
        m_part->midiEvent(on, 0, false);
        std::vector<float> out = render(frames, false);
        const uint8_t off[4] = {0x10, static_cast<uint8_t>(key), 0, 0};
        m_part->midiEvent(off, 0, false);
        render(static_cast<size_t>(kRate), false);
        return out;
    }
    // The whole instrument's left output with a key held from the start.
    std::vector<float> instrument(int32_t key, size_t frames)
    {
        const uint8_t on[3] = {0x90, static_cast<uint8_t>(key), 100};
        dsp().postMidi(on);
        std::vector<float> out = render(frames, true);
        const uint8_t off[3] = {0x80, static_cast<uint8_t>(key), 0};
        dsp().postMidi(off);
        render(static_cast<size_t>(2 * kRate), true);
        return out;
    }

private:
    std::vector<float> render(size_t frames, bool whole)
    {
        std::vector<float> left(frames), l(256), r(256);
        for (size_t at = 0; at < frames; at += 256) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(256, frames - at));
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            float* io[2] = {l.data(), r.data()};
            uint32_t flags = 0;
            if (whole)
                m_instrument.process(io, n, &flags);
            else
                m_part->process(io, io, n, &flags, 0);
            std::copy(l.begin(), l.begin() + n, left.begin() + static_cast<std::ptrdiff_t>(at));
        }
        return left;
    }

    workload::Instrument m_instrument;
    PlexoPart* m_part;
};

const char* const kSets[5] = {"Dirty", "Used", "New", "Syn1", "Syn2"};
const char* const kBars[9] = {"16'", "5 1/3'", "8'", "4'", "2 2/3'", "2'", "1 3/5'", "1 1/3'", "1'"};
constexpr int32_t kSemitones[9] = {-12, 7, 0, 12, 19, 24, 28, 31, 36};

// The lowest and highest of a modulated series.
struct Swing {
    double lo = 1e30, hi = 0.0;
};

Swing swingOf(const std::vector<double>& v)
{
    Swing s;
    for (double e : v) {
        s.lo = std::min(s.lo, e);
        s.hi = std::max(s.hi, e);
    }
    return s;
}

// The rate of a series' modulation between lo and hi Hz, the series sampled at rate: the
// strongest line of its spectrum, its mean taken out. (Counting its rises through the mean
// counts every ripple on the way too.)
double modulationHz(const std::vector<double>& v, double rate, double lo, double hi)
{
    double mean = 0.0;
    for (double e : v)
        mean += e / static_cast<double>(v.size());
    std::vector<float> centred(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        centred[i] = static_cast<float>(v[i] - mean);
    return peakHz(centred, 0, centred.size(), lo, hi, rate);
}

// The level's modulation of a signal: its envelope over 20 ms windows, as peak-to-peak dB and
// its rate between lo and hi Hz.
void modulation(const std::vector<float>& x, size_t first, double lo, double hi, double* depth, double* rate)
{
    const size_t window = static_cast<size_t>(0.02 * kRate);
    std::vector<double> env;
    for (size_t at = first; at + window <= x.size(); at += window) {
        double e = 0.0;
        for (size_t i = 0; i < window; ++i)
            e += static_cast<double>(x[at + i]) * x[at + i];
        env.push_back(std::sqrt(e / window));
    }
    const Swing s = swingOf(env);
    *depth = dB(s.hi / s.lo);
    *rate = modulationHz(env, kRate / static_cast<double>(window), lo, hi);
}

} // namespace

int main()
{
    Rig rig;
    if (!rig.ready()) {
        std::fprintf(stderr, "the organ was not built\n");
        return 1;
    }
    const size_t second = static_cast<size_t>(kRate);

    std::printf("Footages at key 48: cents from equal temperament (worst of the nine), per set\n");
    for (int32_t set = 0; set < 5; ++set) {
        double worst = 0.0;
        const char* at = "";
        for (int32_t d = 0; d < 9; ++d) {
            rig.plain({d}, set);
            const std::vector<float> out = rig.organ(48, 3 * second);
            const double expected = keyHz(48 + kSemitones[d]);
            const double found = peakHz(out, second / 2, 2 * second, expected * 0.97, expected * 1.03);
            const double cents = 1200.0 * std::log2(found / expected);
            if (std::fabs(cents) > std::fabs(worst)) {
                worst = cents;
                at = kBars[d];
            }
        }
        std::printf("  %-5s %+.3f cents (%s)\n", kSets[set], worst, at);
    }

    std::printf(
        "Percussion, key 60 under the 8', set New: level of its line re the 8' at 20 ms, decay time constant\n");
    for (int32_t second_ = 0; second_ < 2; ++second_)
        for (int32_t loud = 0; loud < 2; ++loud)
            for (int32_t shortDecay = 0; shortDecay < 2; ++shortDecay) {
                rig.plain({2}, 2);
                rig.part().setParameter(vorta::Plexo::PercSwitch, 1.0f);
                rig.part().setParameter(vorta::Plexo::PercLevel, loud ? 1.0f : 0.0f);
                rig.part().setParameter(vorta::Plexo::PercDecay, shortDecay ? 1.0f : 0.0f);
                rig.part().setParameter(vorta::Plexo::PercHarmonic, second_ ? 1.0f : 0.0f);
                const std::vector<float> out = rig.organ(60, 2 * second);
                const double eight = amplitude(out, second, 8192, keyHz(60));
                const size_t w = 1024;
                // The percussion sounds on the 4' or the 2 2/3': the stronger of the two.
                double hz = keyHz(72);
                if (amplitude(out, static_cast<size_t>(0.02 * kRate), w, keyHz(79))
                    > amplitude(out, static_cast<size_t>(0.02 * kRate), w, hz))
                    hz = keyHz(79);
                const double a1 = amplitude(out, static_cast<size_t>(0.02 * kRate), w, hz);
                const double a2 = amplitude(out, static_cast<size_t>(0.12 * kRate), w, hz);
                const double tau = 0.1 / std::log(a1 / a2);
                std::printf("  PercLoudSoft %d PercShortLong %d Perc2nd %d: on the %s, %+.2f dB, %.1f ms\n", loud,
                            shortDecay, second_, hz > keyHz(75) ? "2 2/3'" : "4'", dB(a1 / eight), 1000.0 * tau);
            }

    std::printf(
        "Key click under the 8', set New, keys 60 to 71: level above 2 kHz over its first 5 ms re the 8' (mean)\n");
    {
        double sum = 0.0;
        for (int32_t key = 60; key < 72; ++key) {
            rig.plain({2}, 2);
            rig.part().setParameter(vorta::Plexo::KeyClick, 1.0f);
            std::vector<float> out = rig.organ(key, second);
            const double eight = amplitude(out, second / 2, 8192, keyHz(key));
            // Four poles of high-pass at 2 kHz.
            for (double q : {0.5411961, 1.3065630}) {
                const double w0 = 2.0 * kPi * 2000.0 / kRate, alpha = std::sin(w0) / (2.0 * q), c = std::cos(w0);
                const double a0 = 1.0 + alpha, b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, a1 = -2.0 * c / a0,
                             a2 = (1.0 - alpha) / a0;
                double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
                for (float& v : out) {
                    const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
                    x2 = x1;
                    x1 = v;
                    y2 = y1;
                    y1 = y;
                    v = static_cast<float>(y);
                }
            }
            double energy = 0.0;
            const size_t n = static_cast<size_t>(0.005 * kRate);
            for (size_t i = 0; i < n; ++i)
                energy += static_cast<double>(out[i]) * out[i];
            sum += dB(std::sqrt(2.0 * energy / static_cast<double>(n)) / eight);
        }
        std::printf("  %+.2f dB\n", sum / 12.0);
    }

    std::printf("Scanner, key 69 under the 8', set Syn1: V3 vibrato depth and rate; C3 level beat\n");
    {
        rig.plain({2}, 3);
        rig.scanner(1.0f, 0.8f); // V3
        std::vector<float> out = rig.organ(69, 3 * second);
        // The frequency over eight periods at a time, from rising zero crossings.
        std::vector<double> crossings;
        for (size_t i = second; i + 1 < out.size(); ++i)
            if (out[i] < 0.0f && out[i + 1] >= 0.0f)
                crossings.push_back(static_cast<double>(i) + out[i] / (out[i] - out[i + 1]));
        std::vector<double> hz;
        for (size_t i = 8; i < crossings.size(); ++i)
            hz.push_back(8.0 * kRate / (crossings[i] - crossings[i - 8]));
        const Swing swing = swingOf(hz);
        // The frequency on a grid of 1 ms, each value of eight periods placed at their middle.
        std::vector<double> grid;
        const double step = kRate / 1000.0;
        for (size_t j = 0; j + 1 < hz.size(); ++j) {
            const double t0 = 0.5 * (crossings[j] + crossings[j + 8]);
            const double t1 = 0.5 * (crossings[j + 1] + crossings[j + 9]);
            for (double t = 0.5 * (crossings[0] + crossings[8]) + step * static_cast<double>(grid.size()); t < t1;
                 t += step)
                grid.push_back(hz[j] + (hz[j + 1] - hz[j]) * std::max(0.0, (t - t0) / (t1 - t0)));
        }
        std::printf("  V3: %.1f cents peak to peak at %.2f Hz\n", 1200.0 * std::log2(swing.hi / swing.lo),
                    modulationHz(grid, 1000.0, 2.0, 20.0));
        rig.scanner(1.0f, 1.0f); // C3
        out = rig.organ(69, 3 * second);
        double depth = 0.0, rate = 0.0;
        modulation(out, second, 2.0, 20.0, &depth, &rate);
        std::printf("  C3: level beats %.2f dB peak to peak\n", depth);
    }

    std::printf("Rotary cabinet, key 69 under the 8', set Syn1, through the instrument: level modulation\n");
    double depths[2] = {};
    for (int32_t fast = 1; fast >= 0; --fast) {
        rig.plain({2}, 3);
        rig.dsp().cabinet()->setParameter(organ::Convolver::Speed, fast ? 1.0f : 0.0f);
        std::vector<float> out = rig.instrument(69, 10 * second);
        double rate = 0.0;
        modulation(out, 4 * second, 0.3, 12.0, &depths[fast], &rate);
    }
    // Each rotor's rate from a key it carries alone; their lines lie 8 % apart, which 20 s of
    // each resolve at the slow speed.
    for (int32_t fast = 1; fast >= 0; --fast) {
        rig.dsp().cabinet()->setParameter(organ::Convolver::Speed, fast ? 1.0f : 0.0f);
        double horn = 0.0, drum = 0.0, depth = 0.0;
        rig.plain({2}, 3);
        modulation(rig.instrument(93, 24 * second), 4 * second, 0.3, 12.0, &depth, &horn);
        rig.plain({0}, 3);
        modulation(rig.instrument(45, 24 * second), 4 * second, 0.3, 12.0, &depth, &drum);
        std::printf("  %s: %.2f dB peak to peak; horn %.2f Hz (key 93 under the 8'), drum %.2f Hz (key 45 under the "
                    "16')\n",
                    fast ? "fast" : "slow", depths[fast], horn, drum);
    }
    return 0;
}
