// The drawbar voice over the embedded tonewheel sets, measured as sound: no aliasing or
// imaging at any playing rate, every drawbar at its footage, and the vector table reading
// playing the same samples as the scalar reference.
#include "VortaOrganRig.h"

#include "organ/voice/bank/VQVortaContent.h"
#include "organ/voice/voices/DrawbarKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using rig::Organ;

const char* const kSetNames[5] = {"Dirty", "Used", "New", "Soft", "Square"};

// The embedded drawbar bank, loaded once.
class EmbeddedSets {
public:
    static std::vector<uint8_t> item(int32_t index)
    {
        static VQVortaContent* store = nullptr;
        if (!store) {
            store = new VQVortaContent();
            if (!store->loadEmbeddedContainer())
                return {};
        }
        const VQVortaBank* bank = store->getBank(0, VQVortaKind::Drawbar);
        if (!bank || index >= bank->itemCount())
            return {};
        const VQVortaItemPart& part = bank->item(index)->data;
        if (!part.data())
            return {};
        return std::vector<uint8_t>(part.data(), part.data() + part.loadedSize);
    }
};

// A four-term Blackman-Harris window (side lobes at -92 dB), magnitudes per bin.
std::vector<double> windowedSpectrum(const std::vector<float>& x, size_t first, size_t count)
{
    std::vector<std::complex<double>> a(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = 2.0 * rig::kPi * static_cast<double>(i) / static_cast<double>(count);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        a[i] = x[first + i] * w;
    }
    rig::fft(a);
    std::vector<double> m(count / 2);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = std::abs(a[i]);
    return m;
}

// ---------------------------------------------------------------------------------------
// Aliasing

// A line the set makes itself: a wheel (every wheel of the set, the leakage lines among
// them), a harmonic of one, or for the sets with an eccentric shaft a wheel line moved by
// the shaft's rate (half the class's lowest wheel) once or twice.
bool ownLine(double hz, bool shaft, double tolerance)
{
    for (int32_t p = 0; p < 12; ++p) {
        const double shaftHz = rig::wheelHz(p, 0) / 2.0;
        for (int32_t j = 0; j < 8; ++j) {
            const double wheel = rig::wheelHz(p, j);
            for (int32_t h = 1; h * wheel < hz + 2.0 * shaftHz + tolerance; ++h) {
                for (int32_t m = shaft ? -2 : 0; m <= (shaft ? 2 : 0); ++m) {
                    const double line = h * wheel + m * shaftHz;
                    if (std::fabs(hz - line) <= tolerance + line * 0.0006) // a cent of tuning
                        return true;
                }
            }
        }
    }
    return false;
}

// The strongest line the set does not make, in dB below the strongest line, with the top
// key of the manual and every drawbar out: it reads the highest wheels of all three tables,
// and every foreign line is an alias or an image of the reading.
double foreignLineDb(std::vector<uint8_t> item, double rate, bool shaft, double* at)
{
    Organ organ(std::move(item), static_cast<float>(rate));
    organ.setDrawbars({8, 8, 8, 8, 8, 8, 8, 8, 8});
    const size_t count = rate > 50000.0 ? 131072 : 65536;
    const size_t first = static_cast<size_t>(0.1 * rate);
    const std::vector<float> out = organ.renderLeft(static_cast<int64_t>(first + count), 256, {rig::noteOnAt(0, 96)});
    const std::vector<double> m = windowedSpectrum(out, first, count);
    const double binHz = rate / static_cast<double>(count);
    const double strongest = *std::max_element(m.begin(), m.end());
    double worst = 0.0;
    *at = 0.0;
    for (size_t i = 3; i + 3 < m.size(); ++i) {
        const bool peak = m[i] >= m[i - 1] && m[i] > m[i + 1];
        if (!peak || m[i] <= worst || 20.0 * std::log10(m[i] / strongest) < -120.0)
            continue;
        const double hz = static_cast<double>(i) * binHz;
        if (hz < 20.0 || ownLine(hz, shaft, 3.0 * binHz))
            continue;
        worst = m[i];
        *at = hz;
    }
    return 20.0 * std::log10(std::max(worst, 1e-30) / strongest);
}

struct AliasCase {
    int32_t set;
    double rate;
};

class Aliasing : public ::testing::TestWithParam<AliasCase> {};

TEST_P(Aliasing, EveryLineTheSetDoesNotMakeIsEightyDecibelsDown)
{
    const AliasCase c = GetParam();
    std::vector<uint8_t> item = EmbeddedSets::item(c.set);
    ASSERT_FALSE(item.empty());
    double at = 0.0;
    const double dB = foreignLineDb(std::move(item), c.rate, c.set <= 1 /* "Dirty" and "Used" */, &at);
    RecordProperty("strongest_foreign_line_dB", std::to_string(dB));
    EXPECT_LE(dB, -80.0) << kSetNames[c.set] << " at " << c.rate << " Hz: a line at " << at << " Hz";
}

// The measurement itself: a set of plain sines sampled at 44.1 kHz, read at 48 kHz, shows
// its images.
TEST(AliasingMeasurement, SeesTheImagesOfATableSampledAtTheOldRate)
{
    rig::SetOptions options;
    options.pitchOffset = 0.0049098f;
    double at = 0.0;
    EXPECT_GT(foreignLineDb(rig::makeDrawbarItem(options), 48000.0, false, &at), -60.0);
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
        std::vector<uint8_t> item = EmbeddedSets::item(set);
        ASSERT_FALSE(item.empty());
        Organ organ(std::move(item), static_cast<float>(rate));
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

// The 1 3/5' reads the top wheels of the generator's 91: it sounds its own wheel up to
// key 86 (the F sharp of octave 7) and the wheel an octave below from key 87 on, where the
// other footages' fold-back points say the generator ends.
TEST_P(Footages, TheOneAndThreeFifthsFoldsBackWhereTheWheelsEnd)
{
    const int32_t set = GetParam();
    constexpr double rate = 48000.0;
    for (int32_t key : {84, 86, 87, 91}) {
        std::vector<uint8_t> item = EmbeddedSets::item(set);
        ASSERT_FALSE(item.empty());
        Organ organ(std::move(item), static_cast<float>(rate));
        organ.setDrawbars({0, 0, 0, 0, 0, 0, 8, 0, 0});
        const std::vector<float> out = organ.renderLeft(static_cast<int64_t>(rate), 256, {rig::noteOnAt(0, key)});
        const rig::Spectrum spectrum(out, 4800, 32768, rate, 262144);
        const double wheel = rig::keyHz(key + 28 > 114 ? key + 16 : key + 28);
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
    events.push_back({12000, [](VQVorta& e) { e.setParameter(1, 26, 0.0f); }}); // 5 1/3' in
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

} // namespace
