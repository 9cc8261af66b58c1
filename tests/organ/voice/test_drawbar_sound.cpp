// The drawbar voice over the embedded tonewheel sets, measured as sound: no line the set
// does not make at any key, registration or rate, every drawbar at its footage, the top
// wheels where the readers ask for them, and the vector table reading playing the same
// samples as the scalar reference.
#include "VortaOrganRig.h"

#include "organ/voice/bank/VQVortaContent.h"
#include "organ/voice/voices/DrawbarKernels.h"
#include "organ/voice/voices/DrawbarLanes.h"
#include "organ/voice/VortaPartIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace drawbar_sound_unit {

namespace {

using rig::Organ;
namespace DrawbarId = vorta::DrawbarId;
namespace PartId = vorta::PartId;

const char* const kSetNames[5] = {"Dirty", "Used", "New", "Soft", "Square"};

// The embedded bank as the organ loads it, once for the program; an organ over it plays
// the tables the store makes for the organ's rate.
class EmbeddedSets {
public:
    static VQVortaContent& store()
    {
        static VQVortaContent* s = [] {
            auto* created = new VQVortaContent();
            created->loadEmbeddedContainer();
            return created;
        }();
        return *s;
    }
    // An item's own bytes (as the bank holds them).
    static std::vector<uint8_t> item(int32_t index)
    {
        const VQVortaBank* bank = store().getBank(0, VQVortaKind::Drawbar);
        if (!bank || index >= bank->itemCount())
            return {};
        const VQVortaItemPart& part = bank->item(index)->data;
        if (!part.data())
            return {};
        return std::vector<uint8_t>(part.data(), part.data() + part.loadedSize);
    }
};

// ---------------------------------------------------------------------------------------
// Lines the sets do not make

// A Kaiser window (beta 18), the twiddles of a complex transform of half the size with its bit
// reversal, and the twiddles that unpack it into the real transform. Made once per size: every
// key's spectrum shares them, and the window alone cost more than the transforms.
struct SpectrumTables {
    explicit SpectrumTables(size_t size)
    {
        const size_t half = size / 2;
        auto i0 = [](double v) {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 300 && term > sum * 1e-17; ++k) {
                term *= v * v / 4.0 / (static_cast<double>(k) * k);
                sum += term;
            }
            return sum;
        };
        constexpr double beta = 18.0;
        window.resize(size);
        for (size_t i = 0; i < size; ++i) {
            const double r = 2.0 * static_cast<double>(i) / static_cast<double>(size - 1) - 1.0;
            window[i] = i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0(beta);
        }
        cos.resize(half / 2);
        sin.resize(half / 2);
        for (size_t k = 0; k < half / 2; ++k) {
            cos[k] = std::cos(2.0 * rig::kPi * static_cast<double>(k) / static_cast<double>(half));
            sin[k] = -std::sin(2.0 * rig::kPi * static_cast<double>(k) / static_cast<double>(half));
        }
        unpackCos.resize(half);
        unpackSin.resize(half);
        for (size_t k = 0; k < half; ++k) {
            unpackCos[k] = std::cos(2.0 * rig::kPi * static_cast<double>(k) / static_cast<double>(size));
            unpackSin[k] = -std::sin(2.0 * rig::kPi * static_cast<double>(k) / static_cast<double>(size));
        }
        reverse.resize(half);
        size_t bits = 0;
        while ((size_t{1} << bits) < half)
            ++bits;
        for (size_t i = 0; i < half; ++i) {
            size_t r = 0;
            for (size_t b = 0; b < bits; ++b)
                r |= ((i >> b) & 1) << (bits - 1 - b);
            reverse[i] = r;
        }
    }

    static const SpectrumTables& of(size_t size)
    {
        static std::map<size_t, std::unique_ptr<SpectrumTables>> made;
        auto& tables = made[size];
        if (!tables)
            tables = std::make_unique<SpectrumTables>(size);
        return *tables;
    }

    std::vector<double> window, cos, sin, unpackCos, unpackSin;
    std::vector<size_t> reverse;
};

// Welch's averaged spectrum of a real signal under a Kaiser window (beta 18: side lobes below
// -140 dB, the main lobe about six bins either side): windows of size samples, each half a
// window on from the one before; magnitudes per bin (the root of the mean power). Averaging
// evens out the tables' rounding noise, so that a line stands out of it. The transform is a
// plain radix-2 one, quick enough unoptimised.
class WelchSpectrum {
public:
    explicit WelchSpectrum(size_t size)
        : m_t(SpectrumTables::of(size)), m_half(size / 2), m_re(m_half), m_im(m_half), m_power(m_half, 0.0)
    {
    }

    // Adds the windows of x from first on, count of them.
    void add(const std::vector<float>& x, size_t first, int32_t count)
    {
        for (int32_t w = 0; w < count; ++w) {
            transform(&x[first + static_cast<size_t>(w) * m_half]);
            ++m_windows;
        }
    }

    std::vector<double> magnitudes() const
    {
        std::vector<double> m(m_half);
        for (size_t k = 0; k < m_half; ++k)
            m[k] = std::sqrt(m_power[k] / std::max(m_windows, 1));
        return m;
    }

private:
    void transform(const float* x)
    {
        for (size_t n = 0; n < m_half; ++n) {
            const size_t r = m_t.reverse[n];
            m_re[r] = x[2 * n] * m_t.window[2 * n];
            m_im[r] = x[2 * n + 1] * m_t.window[2 * n + 1];
        }
        double* re = m_re.data();
        double* im = m_im.data();
        for (size_t len = 2; len <= m_half; len <<= 1) {
            const size_t step = m_half / len;
            for (size_t i = 0; i < m_half; i += len) {
                for (size_t k = 0; k < len / 2; ++k) {
                    const double c = m_t.cos[k * step], s = m_t.sin[k * step];
                    const size_t a = i + k, b = a + len / 2;
                    const double tr = re[b] * c - im[b] * s;
                    const double ti = re[b] * s + im[b] * c;
                    re[b] = re[a] - tr;
                    im[b] = im[a] - ti;
                    re[a] += tr;
                    im[a] += ti;
                }
            }
        }
        for (size_t k = 0; k < m_half; ++k) {
            const size_t j = k == 0 ? 0 : m_half - k;
            const double er = 0.5 * (re[k] + re[j]), ei = 0.5 * (im[k] - im[j]);
            const double orr = 0.5 * (im[k] + im[j]), oi = -0.5 * (re[k] - re[j]);
            const double c = m_t.unpackCos[k], s = m_t.unpackSin[k];
            const double xr = er + orr * c - oi * s;
            const double xi = ei + orr * s + oi * c;
            m_power[k] += xr * xr + xi * xi;
        }
    }

    const SpectrumTables& m_t;
    size_t m_half;
    std::vector<double> m_re, m_im, m_power;
    int32_t m_windows = 0;
};

// The wheels (MIDI notes) a key reads under a registration with a weight that is not zero:
// the readers' slots as the voice places them, after the fold-back at the top keys.
std::vector<int32_t> soundingWheels(int32_t key, const std::array<int32_t, 9>& bars)
{
    const int32_t R = std::clamp(key, 36, 120);
    const int32_t S = R % 12, o = R / 12;
    const int32_t F = (S + 7) % 12;
    const int32_t b = o - 3 + (S + 7 > 11 ? 1 : 0);
    const int32_t T = (F + 9) % 12;
    const int32_t b3 = std::min(b + (F + 9 > 11 ? 1 : 0), 5);
    // Weights in the voice's order 16' 8' 4' 2' 1' 5 1/3' 2 2/3' 1 1/3' 1 3/5', from the
    // organ's order 16' 5 1/3' 8' 4' 2 2/3' 2' 1 3/5' 1 1/3' 1'.
    int32_t w[9] = {bars[0], bars[2], bars[3], bars[5], bars[8], bars[1], bars[4], bars[7], bars[6]};
    if (R > 78) {
        w[3] += w[4];
        w[4] = 0;
    }
    if (R > 90) {
        w[2] += w[3];
        w[3] = 0;
    }
    if (R > 102) {
        w[1] += w[2];
        w[2] = 0;
    }
    if (R > 114) {
        w[0] += w[1];
        w[1] = 0;
    }
    if (R > 83) {
        w[6] += w[7];
        w[7] = 0;
    }
    if (R > 95) {
        w[6] += w[5];
        w[5] = 0;
    }
    const int32_t fifthSlot = 1 + b - (R > 95 ? 1 : 0) - (R > 107 ? 1 : 0) - (R > 119 ? 1 : 0);
    // A slot past the frame's eighth reads the next frame's.
    auto wheel = [](int32_t pitchClass, int32_t slot) { return 24 + 12 * (slot % 8) + pitchClass; };
    std::vector<int32_t> wheels;
    for (int32_t j = 0; j < 5; ++j)
        if (w[j] != 0)
            wheels.push_back(wheel(S, o - 3 + j));
    for (int32_t j = 0; j < 3; ++j)
        if (w[5 + j] != 0)
            wheels.push_back(wheel(F, fifthSlot + j));
    if (w[8] != 0)
        wheels.push_back(wheel(T, 2 + b3));
    return wheels;
}

// Whether a line at hz is one the set makes: a harmonic of a sounding wheel, a wheel of the
// generator (the used sets' leakage), or for the sets with an eccentric shaft one of those
// moved by the rate of a sounding wheel's shaft (half its class's lowest wheel).
bool madeBySet(double hz, const std::vector<int32_t>& wheels, bool shaft, double tolerance)
{
    auto near = [&](double line) { return std::fabs(hz - line) <= tolerance + line * 1e-4; };
    std::vector<double> moves{0.0};
    if (shaft)
        for (int32_t w : wheels)
            for (double sign : {-1.0, 1.0})
                moves.push_back(sign * rig::wheelHz(w % 12, 0) / 2.0);
    for (double move : moves) {
        const double at = hz - move;
        for (int32_t w : wheels) {
            const double f = rig::keyHz(w);
            const double h = std::max(1.0, std::round(at / f));
            if (near(h * f + move))
                return true;
        }
        for (int32_t n = 24; n <= 119; ++n)
            if (near(rig::keyHz(n) + move))
                return true;
    }
    return false;
}

// Lines below this are not looked at (the rendering's own floor lies lower still).
constexpr double kFloorDb = -120.0;

struct ForeignLine {
    double dB = kFloorDb; // re the 8' line
    double hz = 0.0;
};

// The strongest line the set does not make while one key sounds under a registration, in dB
// re the key's 8' line (over four windows of about 0.7 s).
ForeignLine foreignLine(Organ& organ, int32_t key, const std::array<int32_t, 9>& bars, bool shaft)
{
    const double rate = organ.rate();
    const size_t size = rate > 50000.0 ? 65536 : 32768;
    constexpr int32_t windows = 4;
    const size_t first = static_cast<size_t>(0.05 * rate);
    organ.setDrawbars(bars);
    const std::vector<float> out = organ.renderLeft(static_cast<int64_t>(first + (windows + 1) * size / 2), 256,
                                                    {rig::noteOnAt(0, key)});
    WelchSpectrum spectrum(size);
    spectrum.add(out, first, windows);
    const std::vector<double> m = spectrum.magnitudes();
    const double binHz = rate / static_cast<double>(size);
    const double tolerance = 8.0 * binHz;
    const std::vector<int32_t> wheels = soundingWheels(key, bars);

    double reference = 0.0;
    const double eightFoot = rig::keyHz(key);
    for (size_t i = static_cast<size_t>((eightFoot - tolerance) / binHz); i * binHz <= eightFoot + tolerance; ++i)
        reference = std::max(reference, m[i]);
    ForeignLine worst;
    for (size_t i = 8; i + 8 < m.size(); ++i) {
        const bool peak = m[i] >= m[i - 1] && m[i] > m[i + 1];
        const double hz = static_cast<double>(i) * binHz;
        if (!peak || hz < 20.0)
            continue;
        const double dB = rig::dB(m[i] / reference);
        if (dB <= worst.dB || madeBySet(hz, wheels, shaft, tolerance))
            continue;
        worst = {dB, hz};
    }
    return worst;
}

struct AliasCase {
    int32_t set;
    double rate;
};

class Aliasing : public ::testing::TestWithParam<AliasCase> {};

// Every key of the middle five octaves with the 8' alone and with every drawbar out: each
// reads its wheels through the tables made for the rate, and a foreign line would be an
// image or an alias of the reading (or a wheel out of tune).
TEST_P(Aliasing, NoLineTheSetDoesNotMakeStandsAboveMinusNinetyDecibels)
{
    const AliasCase c = GetParam();
    const std::array<int32_t, 9> registrations[2] = {{0, 0, 8, 0, 0, 0, 0, 0, 0}, {8, 8, 8, 8, 8, 8, 8, 8, 8}};
    ForeignLine worst;
    int32_t worstKey = 0;
    for (int32_t key = 36; key <= 96; ++key) {
        for (const auto& bars : registrations) {
            Organ organ(EmbeddedSets::store(), c.set, static_cast<float>(c.rate));
            const ForeignLine line = foreignLine(organ, key, bars, c.set <= 1 /* "Dirty" and "Used" */);
            EXPECT_LE(line.dB, -90.0) << kSetNames[c.set] << " at " << c.rate << " Hz, key " << key
                                      << (bars[0] ? " full" : " 8'") << ": a line at " << line.hz << " Hz";
            if (line.dB > worst.dB) {
                worst = line;
                worstKey = key;
            }
        }
    }
    RecordProperty("strongest_foreign_line_dB", std::to_string(worst.dB));
    std::printf("%s at %.0f Hz: strongest foreign line %.1f dB (key %d, %.1f Hz)\n", kSetNames[c.set], c.rate, worst.dB,
                worstKey, worst.hz);
}

// The measurement itself: a set of plain sines sampled at 44.1 kHz, read at 48 kHz from its own
// table (no tables made for the rate), shows its images.
TEST(AliasingMeasurement, SeesTheImagesOfATableReadBetweenItsFrames)
{
    rig::SetOptions options;
    options.pitchOffset = 0.0049098f;
    Organ organ(rig::makeDrawbarItem(options), 48000.0f);
    EXPECT_GT(foreignLine(organ, 96, {8, 8, 8, 8, 8, 8, 8, 8, 8}, false).dB, -60.0);
}

std::vector<AliasCase> aliasCases()
{
    std::vector<AliasCase> cases;
    for (int32_t set = 0; set < 5; ++set)
        for (double rate : {44100.0, 48000.0, 88200.0, 96000.0})
            cases.push_back({set, rate});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EverySetAndRate, Aliasing, ::testing::ValuesIn(aliasCases()),
                         [](const ::testing::TestParamInfo<AliasCase>& p) {
                             return std::string(kSetNames[p.param.set]) + "_"
                                    + std::to_string(static_cast<int>(p.param.rate));
                         });

// ---------------------------------------------------------------------------------------
// Footages

// Each drawbar alone on key 48 sounds at its footage's ratio to the 8' (16' 0.5, 5 1/3'
// 1.5, 8' 1, 4' 2, 2 2/3' 3, 2' 4, 1 3/5' 5, 1 1/3' 6, 1' 8), as the set's tempered wheels
// give it: within a cent of equal temperament, and so within 14 cents of the pure ratio.
class Footages : public ::testing::TestWithParam<int32_t> {};

TEST_P(Footages, EveryDrawbarSoundsAtItsRatioToTheEightFoot)
{
    const int32_t set = GetParam();
    const double ratios[9] = {0.5, 1.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0};
    const char* const names[9] = {"16'", "5 1/3'", "8'", "4'", "2 2/3'", "2'", "1 3/5'", "1 1/3'", "1'"};
    constexpr double rate = 48000.0;
    constexpr int32_t key = 48;
    const double eightFoot = rig::keyHz(key);
    for (int32_t d = 0; d < 9; ++d) {
        Organ organ(EmbeddedSets::store(), set, static_cast<float>(rate));
        std::array<int32_t, 9> bars{};
        bars[static_cast<size_t>(d)] = 8;
        organ.setDrawbars(bars);
        const std::vector<float> out = organ.renderLeft(static_cast<int64_t>(rate), 256, {rig::noteOnAt(0, key)});
        const rig::Spectrum spectrum(out, 4800, 32768, rate, 262144);
        const double expected = eightFoot * ratios[d];
        const double found = spectrum.peakHz(expected * 0.95, expected * 1.05);
        const double tempered = rig::keyHz(key + rig::kFootageSemitones[d]);
        const double cents = 1200.0 * std::log2(found / tempered);
        EXPECT_LE(std::fabs(cents), 1.0) << kSetNames[set] << " " << names[d] << ": " << found << " Hz";
        EXPECT_NEAR(found / eightFoot, ratios[d], ratios[d] * 0.0082) << kSetNames[set] << " " << names[d];
    }
}

INSTANTIATE_TEST_SUITE_P(EverySet, Footages, ::testing::Range(0, 5),
                         [](const ::testing::TestParamInfo<int32_t>& p) { return kSetNames[p.param]; });

// The 1 3/5' reads the top slot of the third reader's class from key 87 on: the sets hold
// all 96 wheels the readers ask for, so it sounds its own wheel (key + 28) up to key 91,
// where the reader stays on the top slot and the footage folds back an octave.
TEST_P(Footages, TheOneAndThreeFifthsSoundsItsOwnWheelUpToKey91)
{
    const int32_t set = GetParam();
    constexpr double rate = 48000.0;
    for (int32_t key : {84, 86, 87, 89, 91, 92}) {
        Organ organ(EmbeddedSets::store(), set, static_cast<float>(rate));
        organ.setDrawbars({0, 0, 0, 0, 0, 0, 8, 0, 0});
        const std::vector<float> out = organ.renderLeft(static_cast<int64_t>(rate), 256, {rig::noteOnAt(0, key)});
        const rig::Spectrum spectrum(out, 4800, 32768, rate, 262144);
        const double wheel = rig::keyHz(key <= 91 ? key + 28 : key + 16);
        const double found = spectrum.peakHz(800.0, 12000.0);
        EXPECT_NEAR(found, wheel, wheel * 0.001) << kSetNames[set] << " key " << key;
    }
}

// ---------------------------------------------------------------------------------------
// Scalar and vector reading

// A performance that passes every branch of the reading: a chord over the whole manual with
// percussion and key click, a drawbar pulled while it sounds (the glide), a pitch bend
// (fractions that move), keys released and pressed again, at a rate that never reads whole
// frames.
std::vector<float> perform(vorta::DrawbarReadKernel kernel, std::vector<uint8_t> item)
{
    Organ organ(std::move(item), 48000.0f);
    organ.setDrawbars({8, 6, 8, 4, 3, 2, 5, 1, 8});
    organ.setPercussion(true, true, true, false);
    organ.setClick(0.655f);
    auto force = [kernel](VQVorta& e) {
        for (int32_t i = 0; i < e.activeCount; ++i)
            e.voice(e.activeVoices[i].voice).drawbarRead = kernel;
    };
    auto play = [force](int64_t at, int32_t key) {
        return rig::Event{at, [force, key](VQVorta& e) {
                              const uint8_t on[4] = {0x90, static_cast<uint8_t>(key), 100, 0};
                              e.handleEvent(on, false);
                              force(e);
                          }};
    };
    std::vector<rig::Event> events;
    int64_t at = 0;
    for (int32_t key : {36, 43, 52, 60, 67, 76, 84, 91, 96}) {
        events.push_back(play(at, key));
        at += 997;
    }
    events.push_back({12000, [](VQVorta& e) { e.setParameter(1, DrawbarId::Drawbar2, 0.0f); }}); // 5 1/3' in
    events.push_back({20000, [](VQVorta& e) {
                          const uint8_t bend[4] = {0xE0, 0x00, 0x50, 0};
                          e.handleEvent(bend, false);
                      }});
    events.push_back(rig::noteOffAt(30000, 60));
    events.push_back(play(32000, 61));
    return organ.renderLeft(48000, 256, std::move(events));
}

double peak(const std::vector<float>& x)
{
    double p = 0.0;
    for (float v : x)
        p = std::max(p, static_cast<double>(std::fabs(v)));
    return p;
}

TEST(DrawbarReading, VectorFormsPlayTheScalarReferencesSamples)
{
    struct Form {
        const char* name;
        vorta::DrawbarReadKernel kernel;
        bool runs;
    };
    __builtin_cpu_init();
    const Form forms[] = {
        {"sse2", vorta::drawbarReadSse2, true},
        {"avx2", vorta::drawbarReadAvx2, __builtin_cpu_supports("avx2") != 0},
    };
    for (int32_t set : {1, 3}) {
        const std::vector<float> reference = perform(vorta::drawbarReadScalar, EmbeddedSets::item(set));
        ASSERT_GT(peak(reference), 0.01);
        for (const Form& form : forms) {
            if (!form.runs)
                continue;
            const std::vector<float> out = perform(form.kernel, EmbeddedSets::item(set));
            double difference = 0.0;
            for (size_t i = 0; i < out.size(); ++i)
                difference = std::max(difference, static_cast<double>(std::fabs(out[i] - reference[i])));
            EXPECT_LE(20.0 * std::log10(std::max(difference, 1e-30) / peak(reference)), -100.0)
                << form.name << " on " << kSetNames[set];
        }
    }
    // A synthetic set of full-scale squares, whose steps need every bit of the reading.
    rig::SetOptions full;
    full.wheel = rig::Wheel::FullScale;
    full.pitchOffset = 0.3f;
    const std::vector<float> reference = perform(vorta::drawbarReadScalar, rig::makeDrawbarItem(full));
    for (const Form& form : forms) {
        if (form.runs) {
            EXPECT_EQ(perform(form.kernel, rig::makeDrawbarItem(full)), reference) << form.name << ", full scale";
        }
    }
}

// ---------------------------------------------------------------------------------------
// Voices side by side

// A key going down at sample at; with scalar, every voice sounding then reads alone by the
// scalar reference.
rig::Event keyDown(bool scalar, int64_t at, int32_t key)
{
    return rig::Event{at, [scalar, key](VQVorta& e) {
                          const uint8_t on[4] = {0x90, static_cast<uint8_t>(key), 100, 0};
                          e.handleEvent(on, false);
                          for (int32_t i = 0; scalar && i < e.activeCount; ++i)
                              e.voice(e.activeVoices[i].voice).drawbarRead = vorta::drawbarReadScalar;
                      }};
}

// The largest difference of out from reference, in dB below the reference's peak.
double differenceDb(const std::vector<float>& out, const std::vector<float>& reference)
{
    double difference = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
        difference = std::max(difference, static_cast<double>(std::fabs(out[i] - reference[i])));
    return 20.0 * std::log10(std::max(difference, 1e-30) / peak(reference));
}

// Voices started at odd samples (control updates out of step), percussion, clicks at the
// start and the release, a drawbar gliding, a pitch bend, releases that fade: rendered with
// every voice reading alone by the scalar reference, and as the engine chooses (voices of one
// part side by side in vector lanes, a voice alone with eight samples side by side, where the
// processor has them).
std::vector<float> performMany(bool scalar, Organ& organ, float filterType, int32_t keys)
{
    organ.setDrawbars({8, 6, 8, 4, 3, 2, 5, 1, 8});
    organ.setPercussion(true, true, true, false);
    organ.setClick(0.655f);
    organ.e().setParameter(1, PartId::FilterType, filterType);
    organ.e().setParameter(1, PartId::Cutoff, 0.6f);
    organ.e().setParameter(1, PartId::Resonance, 0.3f);
    std::vector<rig::Event> events;
    for (int32_t k = 0; k < keys; ++k)
        events.push_back(keyDown(scalar, 37 * k + (k % 3) * 1001, 36 + 3 * k));
    events.push_back({12000, [](VQVorta& e) { e.setParameter(1, DrawbarId::Drawbar2, 0.0f); }}); // 5 1/3' in
    events.push_back({20000, [](VQVorta& e) {
                          const uint8_t bend[4] = {0xE0, 0x00, 0x50, 0};
                          e.handleEvent(bend, false);
                      }});
    for (int32_t k = 0; k < keys; k += 3)
        events.push_back(rig::noteOffAt(26000 + 13 * k, 36 + 3 * k));
    if (keys > 1)
        events.push_back(keyDown(scalar, 32000, 61));
    return organ.renderLeft(48000, 256, std::move(events));
}

TEST(DrawbarLanes, VoicesSideBySidePlayWhatEachPlaysAlone)
{
    if (!vorta::drawbarLanesAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    // Every filter type (each taps the filter elsewhere), on an embedded set's own table (read
    // between frames), on its tables for the rate (whole frames until the bend) and on
    // full-scale squares whose frame steps are too wide for the lanes' 16-bit reading.
    rig::SetOptions full;
    full.wheel = rig::Wheel::FullScale;
    full.pitchOffset = 0.3f;
    enum Set { Own, ForTheRate, FullScale };
    for (int32_t type = 0; type <= 8; ++type) {
        for (Set set : {Own, ForTheRate, FullScale}) {
            for (int32_t keys : {20, 1}) {
                if (set == FullScale && type % 4 != 0)
                    continue;
                const float filterType = static_cast<float>(type) / 15.0f;
                auto render = [&](bool scalar) {
                    std::unique_ptr<Organ> organ;
                    if (set == ForTheRate)
                        organ = std::make_unique<Organ>(EmbeddedSets::store(), 1, 48000.0f);
                    else
                        organ = std::make_unique<Organ>(set == Own ? EmbeddedSets::item(1) : rig::makeDrawbarItem(full),
                                                        48000.0f);
                    return performMany(scalar, *organ, filterType, keys);
                };
                const std::vector<float> reference = render(true);
                ASSERT_GT(peak(reference), 0.01);
                EXPECT_LE(differenceDb(render(false), reference), -100.0)
                    << "filter type " << type << ", set " << set << ", " << keys << " keys";
            }
        }
    }
}

// Voices of one part that tap the filter at the same place, some inverted and some not: the
// part's filter type changes between keys, and each voice keeps the type it started with.
TEST(DrawbarLanes, VoicesTappingAlikeButInvertedOtherwisePlayWhatEachPlaysAlone)
{
    if (!vorta::drawbarLanesAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    // Each pair taps the same filter value, the second inverted: band (4, 6), high (5, 7).
    for (const auto& types : {std::pair<int32_t, int32_t>{4, 6}, {6, 4}, {5, 7}}) {
        auto render = [&](bool scalar) {
            Organ organ(EmbeddedSets::store(), 1, 48000.0f);
            organ.setDrawbars({8, 6, 8, 4, 3, 2, 5, 1, 8});
            organ.e().setParameter(1, PartId::Cutoff, 0.6f);
            organ.e().setParameter(1, PartId::Resonance, 0.3f);
            auto typeAt = [](int64_t at, int32_t type) {
                return rig::Event{at, [type](VQVorta& e) {
                                      e.setParameter(1, PartId::FilterType, static_cast<float>(type) / 15.0f);
                                  }};
            };
            std::vector<rig::Event> events{typeAt(0, types.first)};
            for (int32_t k = 0; k < 5; ++k)
                events.push_back(keyDown(scalar, 64 * k, 48 + 2 * k));
            events.push_back(typeAt(4000, types.second));
            for (int32_t k = 0; k < 5; ++k)
                events.push_back(keyDown(scalar, 4096 + 64 * k, 49 + 2 * k));
            return organ.renderLeft(16000, 256, std::move(events));
        };
        const std::vector<float> reference = render(true);
        ASSERT_GT(peak(reference), 0.01);
        EXPECT_LE(differenceDb(render(false), reference), -100.0)
            << "filter types " << types.first << " then " << types.second;
    }
}

// ---------------------------------------------------------------------------------------
// Control updates side by side

struct ControlRow {
    const char* name;
    int32_t keys;    // voices of one part, sharing lanes
    int32_t spacing; // samples between their key-downs (0: a chord)
    bool percussion;
    float click;                // the click level (0: none)
    int32_t filter;             // filter type in fifteenths (0: the organ's, the filter unheard)
    float resonance;            // 1: the filter's own energy holds its damping back
    bool release;               // every other key goes up part-way, its envelope turning in the lanes
    bool bend;                  // the pitch and the cutoff's exponentials taken again
    int32_t aloneEvery;         // every n-th voice updates through itself beside the others (0: none)
    bool fullScale;             // full-scale squares read between frames, too steep for the lanes' reading
    bool oneFrameLoops = false; // sine tables of one frame each: the bend steps past a whole loop
};

// The rows' voices, each control update through the voice itself (scalar) or side by side
// in the lanes, in calls of 200 samples, so that the updates fall anywhere in a call.
std::vector<float> performControl(const ControlRow& row, bool scalar)
{
    rig::SetOptions full;
    full.wheel = rig::Wheel::FullScale;
    full.pitchOffset = 0.3f;
    rig::SetOptions oneFrame;
    oneFrame.pitchOffset = 0.07f; // a step just under a frame before the bend, over it after
    for (int32_t pitchClass = 0; pitchClass < 12; ++pitchClass)
        oneFrame.headerOverrides.push_back({pitchClass, rig::kKeep, 8});
    std::unique_ptr<Organ> made = row.fullScale ? std::make_unique<Organ>(rig::makeDrawbarItem(full), 48000.0f)
                                  : row.oneFrameLoops
                                      ? std::make_unique<Organ>(rig::makeDrawbarItem(oneFrame), 48000.0f)
                                      : std::make_unique<Organ>(EmbeddedSets::store(), 1, 48000.0f);
    Organ& organ = *made;
    VQVorta& e = organ.e();
    organ.setDrawbars({8, 6, 8, 4, 3, 2, 5, 1, 8});
    organ.setPercussion(row.percussion, true, true, true);
    organ.setClick(row.click);
    e.setParameter(1, PartId::FilterType, static_cast<float>(row.filter) / 15.0f);
    e.setParameter(1, PartId::Cutoff, 0.6f);
    e.setParameter(1, PartId::Resonance, row.resonance);
    e.setParameter(1, PartId::FilterEnvAmount, 0.8f); // the filter envelope moves the cutoff
    e.setParameter(1, PartId::LfoRate, 0.9f);         // a fast LFO: its halves end every few blocks
    std::vector<rig::Event> events;
    for (int32_t k = 0; k < row.keys; ++k) {
        const int32_t key = 43 + 5 * k;
        const bool alone = scalar || (row.aloneEvery > 0 && k % row.aloneEvery == 0);
        events.push_back({row.spacing * k, [key, alone](VQVorta& engine) {
                              const uint8_t on[4] = {0x90, static_cast<uint8_t>(key), 100, 0};
                              engine.handleEvent(on, false);
                              for (int32_t i = 0; i < engine.activeCount; ++i)
                                  if (engine.activeVoices[i].key == key)
                                      engine.voice(engine.activeVoices[i].voice).laneControl = !alone;
                          }});
        if (row.release && k % 2 == 1)
            events.push_back(rig::noteOffAt(7000 + 3 * k, key));
    }
    if (row.bend)
        events.push_back({5000, [](VQVorta& engine) {
                              const uint8_t bend[4] = {0xE0, 0x00, 0x50, 0};
                              engine.handleEvent(bend, false);
                          }});
    return organ.renderLeft(14000, 200, std::move(events));
}

// The control update side by side computes what each voice's own computes, operation for
// operation: the lanes play the same samples either way, for every number of lanes, voices
// starting out of step, envelopes and LFO halves turning, clicks and percussion, resonant
// filters, voices beside them that update through themselves, and stretches the lanes read
// again with the scalar reference.
TEST(DrawbarLanes, ControlUpdatesSideBySideComputeWhatEachVoiceComputes)
{
    if (!vorta::drawbarLanesAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    const ControlRow rows[] = {
        // name, keys, spacing, percussion, click, filter, resonance, release, bend, alone every, full scale, one-frame
        // loops
        {"one", 1, 0, true, 0.655f, 4, 0.3f, true, true, 0, false},
        {"two", 2, 0, false, 0.0f, 1, 0.3f, false, false, 0, false},
        {"three odd", 3, 37, true, 0.655f, 4, 1.0f, true, false, 0, false},
        {"four", 4, 0, true, 0.0f, 0, 0.3f, true, true, 0, false},
        {"four full scale", 4, 0, true, 0.655f, 4, 0.3f, true, true, 0, true},
        {"five odd", 5, 101, false, 0.655f, 5, 0.3f, false, true, 0, false},
        {"six resonant", 6, 0, true, 0.655f, 2, 1.0f, true, true, 0, false},
        {"seven odd", 7, 13, true, 0.655f, 6, 0.3f, true, true, 2, false},
        {"eight", 8, 0, true, 0.655f, 4, 0.3f, true, true, 0, false},
        {"eight odd", 8, 29, false, 0.655f, 1, 1.0f, true, false, 0, false},
        {"eight odd full scale", 8, 29, true, 0.655f, 0, 0.3f, true, true, 3, true},
        {"eight beside", 8, 0, true, 0.0f, 4, 0.3f, false, true, 3, false},
        {"twelve", 12, 5, true, 0.655f, 4, 0.3f, true, true, 0, false},
        // Bent up, a voice steps more than its one-frame loop per sample and leaves the lanes.
        {"eight leaving", 8, 0, false, 0.0f, 0, 0.3f, false, true, 3, false, true},
    };
    for (const ControlRow& row : rows) {
        const std::vector<float> reference = performControl(row, true);
        ASSERT_GT(peak(reference), 0.01) << row.name;
        const std::vector<float> lanes = performControl(row, false);
        size_t first = 0;
        while (first < lanes.size() && lanes[first] == reference[first])
            ++first;
        EXPECT_EQ(first, lanes.size()) << row.name << ": the first sample that differs";
    }
}

// Each voice's update in the lanes takes the block's pair of global LFO values that its own
// update takes, in small blocks with the groups kept from pass to pass and in long ones.
TEST(DrawbarLanes, UpdatesSideBySideReadTheGlobalLfosAsEachVoiceReadsThem)
{
    if (!vorta::drawbarLanesAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    auto lfoStates = [](bool alone, int32_t block) {
        Organ organ(EmbeddedSets::store(), 1, 48000.0f);
        VQVorta& e = organ.e();
        e.setParameter(0, vorta::Global::LfoARate, 0.7f);
        e.setParameter(0, vorta::Global::LfoBRate, 0.4f);
        e.setParameter(0, vorta::Global::LfoADepth, 0.3f);
        e.setParameter(0, vorta::Global::LfoBDepth, 0.6f);
        organ.setDrawbars({8, 6, 8, 4, 3, 2, 5, 1, 8});
        std::vector<rig::Event> events;
        for (int32_t k = 0; k < 10; ++k)
            events.push_back({13 * k, [k, alone](VQVorta& engine) {
                                  const uint8_t on[4] = {0x90, static_cast<uint8_t>(43 + 3 * k), 100, 0};
                                  engine.handleEvent(on, false);
                                  for (int32_t i = 0; i < engine.activeCount; ++i)
                                      engine.voice(engine.activeVoices[i].voice).laneControl = !alone;
                              }});
        organ.renderLeft(9001, block, std::move(events));
        std::vector<double> state;
        for (int32_t i = 0; i < organ.active(); ++i) {
            const VQVortaVoice& v = organ.voiceOfEntry(i);
            for (double x : {double(v.globalLfo1), double(v.globalLfo2), double(v.lfoBufferRead - v.lfoBufferStart)})
                state.push_back(x);
        }
        return state;
    };
    for (int32_t block : {32, 256}) {
        const std::vector<double> own = lfoStates(true, block);
        ASSERT_EQ(own.size(), 30u) << "block " << block;
        ASSERT_NE(own[0], own[1]) << "block " << block << ": the two LFOs apart";
        EXPECT_EQ(lfoStates(false, block), own) << "block " << block;
    }
}

// ---------------------------------------------------------------------------------------
// Lane groups carried from pass to pass

struct CarryRow {
    const char* name;
    int32_t block;   // the host's block
    int32_t keys;    // chord keys, a semitone and a fourth apart by turns
    bool percussion; // its level decays to nothing in the lanes
    bool drawbars;   // a drawbar moves part-way: the voices glide one by one, alone
    bool release;    // a key goes up and another comes down while the rest sound on
    bool bend;       // a pitch bend while they sound
    bool tuning;     // a pitch class retuned while it sounds (the engine moves its voices)
    int64_t frames = 24000;
};

// The organ with the row's playing, the lane groups carried from pass to pass or, when fresh,
// every group loaded again from its voices in every pass; then what read takes of it.
template <typename Read>
auto playCarry(const CarryRow& row, bool fresh, Read read, bool uncached = false)
{
    Organ organ(EmbeddedSets::store(), 1, 48000.0f);
    if (uncached)
        organ.e().drawbarLanes.reset();
    organ.setDrawbars({8, 6, 8, 4, 3, 2, 5, 1, 8});
    organ.setPercussion(row.percussion, true, true, true);
    organ.setClick(0.655f);
    std::vector<rig::Event> events;
    for (int32_t k = 0, key = 43; k < row.keys; ++k, key += k % 2 == 1 ? 1 : 5)
        events.push_back(rig::noteOnAt(11 * k, key));
    if (row.drawbars)
        events.push_back({3000, [](VQVorta& e) { e.setParameter(1, DrawbarId::Drawbar4, 0.25f); }});
    if (row.release) {
        events.push_back(rig::noteOffAt(5000, 43));
        events.push_back(rig::noteOnAt(5003, 90));
    }
    if (row.bend)
        events.push_back(rig::Event{7000, [](VQVorta& e) {
                                        const uint8_t bend[4] = {0xE0, 0x00, 0x50, 0};
                                        e.handleEvent(bend, false);
                                    }});
    if (row.tuning)
        events.push_back({9000, [](VQVorta& e) { e.setScaleTuning(7, 30.0f); }});
    if (fresh)
        for (int64_t at = 0; at < row.frames; at += row.block)
            events.push_back({at, [](VQVorta& e) { e.voicesTouched(); }});
    std::vector<float> left = organ.renderLeft(row.frames, row.block, std::move(events));
    return read(organ, std::move(left));
}

std::vector<float> performCarry(const CarryRow& row, bool fresh)
{
    return playCarry(row, fresh, [](Organ&, std::vector<float> left) { return left; });
}

// The running state of every sounding voice, as a reader between renders finds it; uncached,
// of an engine without lane groups kept from pass to pass (every voice holds its own state).
std::vector<double> carriedVoiceStates(const CarryRow& row, bool uncached)
{
    return playCarry(
        row, false,
        [](Organ& organ, const std::vector<float>&) {
            std::vector<double> state;
            for (int32_t i = 0; i < organ.active(); ++i) {
                const VQVortaVoice& v = organ.voiceOfEntry(i);
                for (double x : {double(v.phaseAccumulator), double(v.readPosition),     double(v.fifthPosition),
                                 double(v.thirdPosition),    double(v.lowState),         double(v.bandState),
                                 double(v.highOut),          double(v.stage2Low),        double(v.stage2Band),
                                 double(v.previousInput),    double(v.clickFilterState), double(v.leftGain),
                                 double(v.rightGain),        double(v.ampLevel),         double(v.env1Level),
                                 double(v.percLevel),        double(v.percKeyWeight),    double(v.frequencyRatio),
                                 double(v.glidePitch),       double(v.lfo.phase),        double(v.clickCountdown),
                                 double(v.controlCountdown), double(v.phaseIncrement)})
                    state.push_back(x);
                // Where its drawbar glide looks next and the frames it has spent there, and its
                // global LFO read and values.
                state.push_back(v.glideIndex);
                state.push_back(v.glideCredit);
                state.push_back(static_cast<double>(v.lfoBufferRead - v.lfoBufferStart));
                state.push_back(v.globalLfo1);
                state.push_back(v.globalLfo2);
            }
            return state;
        },
        uncached);
}

// A lane group that takes up its lanes from the pass before, instead of loading them from its
// voices, plays the same samples: in small host blocks and odd ones, with one group and two, as
// percussion dies away, as drawbars glide voice by voice, while keys come and go and when the
// engine retunes sounding voices. So does a lone voice that takes up its run from the call before.
TEST(DrawbarLanes, GroupsCarriedFromPassToPassPlayWhatGroupsLoadedAgainPlay)
{
    if (!vorta::drawbarLanesAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    const CarryRow rows[] = {
        // name, block, keys, percussion, drawbars, release, bend, tuning, frames
        {"chord of five in 32", 32, 5, true, false, false, false, true},
        {"chord of ten in 32", 32, 10, true, true, true, true, false},
        {"chord of ten in 37", 37, 10, true, true, true, false, true},
        {"chord of ten in 17, bent", 17, 10, false, false, false, true, false},
        {"chord of sixteen in 64", 64, 16, false, true, true, true, true},
        {"chord of three in 1000", 1000, 3, true, true, false, true, false},
        {"chord of eight in 32, a key fading", 32, 8, true, false, true, false, false},
        {"chord of ten in 48, a drawbar gliding", 48, 10, false, true, false, false, false},
        {"chord of ten in 32 held while its percussion ends", 32, 10, true, false, false, false, false, 96000},
        // One key renders by itself, its run kept from call to call; the release leaves it
        // sharing lanes with the next key until it fades, then the next renders by itself.
        {"one key in 32", 32, 1, true, true, true, true, true},
        {"one key in 17, bent", 17, 1, true, true, false, true, false},
        {"one key in 37, retuned", 37, 1, false, false, true, false, true},
        {"one key in 32 held while its percussion ends", 32, 1, true, false, false, false, false, 96000},
    };
    for (const CarryRow& row : rows) {
        const std::vector<float> reference = performCarry(row, true);
        ASSERT_GT(peak(reference), 0.01) << row.name;
        const std::vector<float> carried = performCarry(row, false);
        size_t first = 0;
        while (first < carried.size() && carried[first] == reference[first])
            ++first;
        EXPECT_EQ(first, carried.size()) << row.name << ": the first sample that differs";
        // Lanes that stay their voices' home between renders give every reader the whole state.
        const std::vector<double> loadedStates = carriedVoiceStates(row, true);
        ASSERT_FALSE(loadedStates.empty()) << row.name;
        EXPECT_EQ(carriedVoiceStates(row, false), loadedStates) << row.name;
    }
}

// A held chord without sustain decays to silence in small blocks, its voices turning to released
// in their lane groups, the groups kept from pass to pass: its voices leave the engine in the
// very passes they leave when every group loads again from its voices, the engine finding them
// silent from the levels the lanes hold. So does a single key, its run kept from call to call.
TEST(DrawbarLanes, AChordDecayingInCarriedGroupsLeavesInTheSamePasses)
{
    if (!vorta::drawbarLanesAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    constexpr int32_t kBlock = 32;
    constexpr int64_t kFrames = 48000;
    for (const int32_t keys : {10, 1}) {
        auto play = [keys](bool fresh, std::vector<int32_t>& sounding) {
            Organ organ(EmbeddedSets::store(), 1, 48000.0f);
            organ.setDrawbars({8, 6, 8, 4, 3, 2, 5, 1, 8});
            organ.e().setParameter(1, PartId::AmpSustain, 0.0f);
            organ.e().setParameter(1, PartId::AmpDecay, 0.25f);
            std::vector<rig::Event> events;
            for (int32_t k = 0; k < keys; ++k)
                events.push_back(rig::noteOnAt(7 * k, 48 + 4 * k));
            for (int64_t at = 0; at < kFrames; at += kBlock)
                events.push_back({at, [fresh, &sounding](VQVorta& e) {
                                      sounding.push_back(e.activeCount);
                                      if (fresh)
                                          e.voicesTouched();
                                  }});
            return organ.renderLeft(kFrames, kBlock, std::move(events));
        };
        std::vector<int32_t> loadedSounding, carriedSounding;
        const std::vector<float> reference = play(true, loadedSounding);
        ASSERT_GT(peak(reference), 0.01) << keys << " keys";
        // The decay lasts many passes, and ends within the render.
        ASSERT_EQ(loadedSounding[6000 / kBlock], keys);
        ASSERT_EQ(loadedSounding.back(), 0) << keys << " keys";
        const std::vector<float> carried = play(false, carriedSounding);
        EXPECT_EQ(carriedSounding, loadedSounding) << keys << " keys";
        size_t first = 0;
        while (first < carried.size() && carried[first] == reference[first])
            ++first;
        EXPECT_EQ(first, carried.size()) << keys << " keys: the first sample that differs";
    }
}

} // namespace

} // namespace drawbar_sound_unit
