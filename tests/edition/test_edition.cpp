// The two editions of the plug-in, each built from the same sources: what tells them apart
// (identity, instance chunks, presets and their slots) and, for the effect edition, its
// sound: the host's audio through the amplifier and the rotary cabinet, the organ silent.
// Built and run once per edition (ZUNA_EDITION_FX).
#include "edition/Edition.h"

#include "frame/organ/OrganSpies.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "frame/organ/FakingRouter.h"
#include "frame/organ/HidingInstanceAssignments.h"
#include "frame/organ/ZunaDSP.h"
#include "frame/organ/ZunaInitObject.h"
#include "frame/organ/ZunaPlugin.h"
#include "frame/plugin/QDataStreamQt43.h"
#include "framework/StreamInfo.h"
#include "frame/presets/PresetFile.h"
#include "frame/presets/PresetTransfer.h"
#include "frame/router/Router.h"
#include "framework/FourCC.h"
#include "organ/voice/bank/VortaSharedBlocks.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;

#if defined(ZUNA_EDITION_FX)
constexpr bool kEffect = true;
#else
constexpr bool kEffect = false;
#endif

// ---------------------------------------------------------------------------------------
// Identity

TEST(Edition, TheIdentityValuesAreThisEditions)
{
    struct Identity {
        const char* name;
        int32_t code;
        const char* content;
        const char* startPage;
        const char* disabledKnob;
        int32_t firstPlaceholder;
        int32_t placeholders;
    };
    const Identity instrument = {"Zuna", vesk::fourCC("Zuna"), "Zuna.big", "FirstPage", "InputLevel", 20, 1};
    const Identity effect = {"ZunaFX", vesk::fourCC("Zufx"), "ZunaFX.big", "SecondPage", "Output", 2, 18};
    const Identity& expected = kEffect ? effect : instrument;
    EXPECT_STREQ(edition::productName(), expected.name);
    EXPECT_EQ(edition::productCode(), expected.code);
    EXPECT_EQ(edition::productCode(), kEffect ? veskRsq::EffectVersion : veskRsq::InstrumentVersion);
    EXPECT_STREQ(edition::contentFileName(), expected.content);
    EXPECT_STREQ(edition::startPage(), expected.startPage);
    EXPECT_STREQ(edition::disabledSecondPageKnob(), expected.disabledKnob);
    EXPECT_EQ(edition::presetPlaceholders().first, expected.firstPlaceholder);
    EXPECT_EQ(edition::presetPlaceholders().count, expected.placeholders);
}

// ---------------------------------------------------------------------------------------
// An instance with the product's parts, banks and impulse responses.

class EditionInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vesk::Z6::destroyModuleRegistry();
        organ::registerPartTypes();
        plugin = std::make_unique<ZunaPlugin>(&host);
        plugin->insertInterface(&host, vesk::InterfaceId::Automation);
        router = vesk::findInterface<Router>(plugin.get(), vesk::InterfaceId::Router);
        ASSERT_NE(router, nullptr);
        dsp = plugin->dsp();
        ASSERT_NE(dsp, nullptr);
        ASSERT_NE(dsp->cabinet(), nullptr);
        plugin->streamInfo()->setSampleRate(static_cast<float>(kRate));
        ASSERT_TRUE(router->setStreamInfo(plugin->streamInfo()));
    }
    void TearDown() override
    {
        plugin.reset();
        Vesk::Z6::destroyModuleRegistry();
    }

    // The host index of a parameter by its host name; -1 when the list has none.
    int32_t hostIndex(const char* name)
    {
        for (int32_t i = 0; i < router->getParameterCount(false); ++i)
            if (const vqParameterInfo* info = router->getParameterInfo(i))
                if (info->displayName && std::strcmp(info->displayName, name) == 0)
                    return i;
        return -1;
    }
    void setHost(const char* name, float value)
    {
        const int32_t index = hostIndex(name);
        ASSERT_GE(index, 0) << name;
        router->setParameter(index, value);
    }

    // Renders the input through the instance in host blocks of 512; answers left and right.
    void render(const std::vector<float>& input, std::vector<float>& left, std::vector<float>& right)
    {
        const auto frames = static_cast<int32_t>(input.size());
        left.assign(input.size(), 0.0f);
        right.assign(input.size(), 0.0f);
        std::vector<float> inL(512), inR(512);
        for (int32_t at = 0; at < frames; at += 512) {
            const int32_t n = std::min(512, frames - at);
            std::copy_n(input.begin() + at, n, inL.begin());
            std::copy_n(input.begin() + at, n, inR.begin());
            float* ins[2] = {inL.data(), inR.data()};
            float* outs[2] = {left.data() + at, right.data() + at};
            uint32_t flags = 0;
            router->process(ins, outs, n, &flags, 0);
        }
    }

    spies::Host host;
    std::unique_ptr<ZunaPlugin> plugin;
    Router* router = nullptr;
    ZunaDSP* dsp = nullptr;
};


// ---------------------------------------------------------------------------------------
// State and presets

// The product-name field of an instance chunk: the text after the format version.
QString chunkProductName(const QByteArray& chunk)
{
    QDataStreamQt43 in(chunk);
    qint32 version = 0;
    QString name;
    in >> version >> name;
    return in.status() == QDataStream::Ok ? name : QString();
}

// The same chunk as the other edition writes it: only the product name differs.
QByteArray withProductName(const QByteArray& chunk, const QString& name)
{
    QDataStreamQt43 in(chunk);
    qint32 version = 0;
    QString old;
    in >> version >> old;
    const QByteArray rest = chunk.mid(static_cast<int>(in.device()->pos()));
    QByteArray out;
    {
        QDataStreamQt43 stream(&out, QIODevice::WriteOnly);
        stream << version << name;
    }
    return out + rest;
}

TEST_F(EditionInstance, ChunksCarryTheProductNameAndEitherEditionsChunkLoads)
{
    const int32_t speed = hostIndex("Speed");
    ASSERT_GE(speed, 0);
    router->setParameter(speed, 1.0f);
    for (const int32_t id : {vesk::fourCC("chnk"), vesk::fourCC("midi")}) {
        int32_t length = 0;
        char* bytes = plugin->getChunk(static_cast<uint32_t>(id), &length);
        ASSERT_NE(bytes, nullptr) << id;
        const QByteArray chunk(bytes, length);
        delete[] bytes;
        EXPECT_EQ(chunkProductName(chunk), QString::fromLatin1(edition::productName())) << id;

        // A chunk the other edition wrote is read all the same: the name is not compared.
        const QByteArray other = withProductName(chunk, QString::fromLatin1(kEffect ? "Zuna" : "ZunaFX"));
        EXPECT_EQ(chunkProductName(other), QString::fromLatin1(kEffect ? "Zuna" : "ZunaFX"));
        EXPECT_TRUE(plugin->setChunk(static_cast<uint32_t>(id), other.constData(), other.size())) << id;
    }
}

// A preset carries this edition's code in every record and the values of its 32 slots; the
// other edition's reader finds nothing in it, so loading it there applies nothing.
TEST_F(EditionInstance, APresetOfOneEditionIsRefusedByTheOther)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("Test.rsq"));
    Router* slots32 = plugin->fakingRouter();
    ASSERT_EQ(slots32->getParameterCount(false), 32);
    setHost("Speed", 1.0f);
    setHost("Drive", 0.25f);
    {
        PresetTransfer transfer(plugin.get(), dsp, slots32, edition::productCode());
        ASSERT_TRUE(transfer.save(file, QStringLiteral("Test"))) << transfer.errorString().toStdString();
    }
    veskRsqReader mine(edition::productCode());
    std::unique_ptr<veskRsqData> content(mine.read(file));
    ASSERT_NE(content, nullptr);
    ASSERT_EQ(content->values.size(), 32u);
    // The amplifier and the cabinet sit in the same slots in both editions.
    EXPECT_FLOAT_EQ(content->values[22], 0.25f) << "Drive";
    EXPECT_FLOAT_EQ(content->values[24], 1.0f) << "Speed";
    for (int32_t slot = 0; slot < 32; ++slot) {
        if (FakingRouter::isPlaceholder(slot)) {
            EXPECT_EQ(content->values[static_cast<size_t>(slot)], 0.0f) << slot;
        }
    }
    const int32_t levelSlot = kEffect ? 20 : 2;
    EXPECT_FLOAT_EQ(content->values[static_cast<size_t>(levelSlot)], 1.0f) << "this edition's level at full";

    veskRsqReader other(kEffect ? veskRsq::InstrumentVersion : veskRsq::EffectVersion);
    std::unique_ptr<veskRsqData> none(other.read(file));
    EXPECT_TRUE(!none || (none->values.empty() && none->chunks.empty()));

    setHost("Speed", 0.0f);
    PresetTransfer foreign(plugin.get(), dsp, slots32, kEffect ? veskRsq::InstrumentVersion : veskRsq::EffectVersion);
    EXPECT_FALSE(foreign.load(file, QStringLiteral("Foreign")));
    EXPECT_EQ(router->getParameter(hostIndex("Speed")), 0.0f) << "nothing of it applied";
    int32_t length = 0;
    const auto* path = static_cast<const char*>(dsp->getData(3001, &length));
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "Test") << "the name of a preset that does not sound";

    PresetTransfer own(plugin.get(), dsp, slots32, edition::productCode());
    ASSERT_TRUE(own.load(file, QStringLiteral("Test"))) << own.errorString().toStdString();
    EXPECT_EQ(router->getParameter(hostIndex("Speed")), 1.0f);
}

// ---------------------------------------------------------------------------------------
// What the organ part holds

// The instrument's organ part holds the embedded banks and the tonewheel tables made for the
// host's rate; the effect edition's, which never sounds, holds neither, even when notes
// arrive and after a rate change.
TEST_F(EditionInstance, OnlyTheInstrumentHoldsTheOrgansBanksAndTables)
{
    const uint8_t on[3] = {0x90, 60, 100};
    ASSERT_TRUE(dsp->postMidi(on));
    std::vector<float> left, right;
    render(std::vector<float>(4096, 0.0f), left, right);
    plugin->streamInfo()->setSampleRate(48000.0f);
    ASSERT_TRUE(router->setStreamInfo(plugin->streamInfo()));
    render(std::vector<float>(4096, 0.0f), left, right);
    if (kEffect)
        EXPECT_EQ(vorta::SharedBlocks::liveBlocks(), 0);
    else
        EXPECT_GT(vorta::SharedBlocks::liveBlocks(), 0);
}

#if defined(ZUNA_EDITION_FX)

// ---------------------------------------------------------------------------------------
// The effect edition's sound

std::vector<float> sine(double hz, double amplitude, size_t frames)
{
    std::vector<float> x(frames);
    for (size_t n = 0; n < frames; ++n)
        x[n] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(n) / kRate));
    return x;
}

// The complex amplitude of hz in one frame (rectangular window over whole periods).
std::complex<double> phasor(const std::vector<float>& x, size_t first, size_t count, double hz)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double phase = -2.0 * kPi * hz * static_cast<double>(first + i) / kRate;
        sum += std::complex<double>(std::cos(phase), std::sin(phase)) * static_cast<double>(x[first + i]);
    }
    return 2.0 * sum / static_cast<double>(count);
}

// The strongest frequency from lo to hi Hz in a series sampled at rate (mean removed), in
// steps of 0.02 Hz; its amplitude through amplitude.
double strongestRate(const std::vector<double>& series, double rate, double lo, double hi, double* amplitude)
{
    double mean = 0.0;
    for (double v : series)
        mean += v;
    mean /= static_cast<double>(series.size());
    double best = 0.0, at = lo;
    for (double f = lo; f <= hi; f += 0.02) {
        std::complex<double> sum = 0.0;
        for (size_t i = 0; i < series.size(); ++i) {
            const double w = 0.5
                             - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(series.size()));
            const double phase = -2.0 * kPi * f * static_cast<double>(i) / rate;
            sum += std::complex<double>(std::cos(phase), std::sin(phase)) * ((series[i] - mean) * w);
        }
        const double a = 4.0 * std::abs(sum) / static_cast<double>(series.size());
        if (a > best) {
            best = a;
            at = f;
        }
    }
    *amplitude = best;
    return at;
}

// Per 10 ms frame (ten periods of 1 kHz): the level of 1 kHz and its instantaneous frequency.
struct Track {
    std::vector<double> level;
    std::vector<double> frequency;
};
Track track1k(const std::vector<float>& x, size_t first, size_t frames)
{
    constexpr size_t kFrame = 441;
    Track t;
    double previous = 0.0;
    for (size_t at = first; at + kFrame <= first + frames; at += kFrame) {
        const std::complex<double> p = phasor(x, at, kFrame, 1000.0);
        const double phase = std::arg(p);
        if (at != first) {
            double step = phase - previous;
            while (step > kPi)
                step -= 2.0 * kPi;
            while (step < -kPi)
                step += 2.0 * kPi;
            t.frequency.push_back(1000.0 + step * kRate / (2.0 * kPi * static_cast<double>(kFrame)));
        }
        previous = phase;
        t.level.push_back(std::abs(p));
    }
    return t;
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

// The horn's fast rate: the cabinet's "Fast Rate" times its horn trim (at its default, the
// horn turns 7.75 % faster than the drum).
constexpr double kHornFastHz = 6.0 * 1.0775;
constexpr double kDrumFastHz = 6.0;

TEST_F(EditionInstance, WithTheRotaryFastASineComesOutModulatedAtTheHornsRate)
{
    setHost("Speed", 1.0f); // Fast, from the start
    std::vector<float> left, right;
    render(sine(1000.0, 0.1, static_cast<size_t>(6 * kRate)), left, right);
    const size_t first = static_cast<size_t>(kRate);
    const size_t frames = static_cast<size_t>(4.41 * kRate); // a whole number of horn turns, roughly
    for (const std::vector<float>* out : {&left, &right}) {
        const Track t = track1k(*out, first, frames);
        double meanLevel = 0.0;
        for (double l : t.level)
            meanLevel += l;
        meanLevel /= static_cast<double>(t.level.size());
        ASSERT_GT(meanLevel, 0.01) << "the sine comes through";

        double am = 0.0, fm = 0.0;
        const double amRate = strongestRate(t.level, 100.0, 2.0, 12.0, &am);
        const double fmRate = strongestRate(t.frequency, 100.0, 2.0, 12.0, &fm);
        EXPECT_NEAR(amRate, kHornFastHz, 0.25) << "amplitude modulation at the horn's rate";
        EXPECT_NEAR(fmRate, kHornFastHz, 0.25) << "frequency modulation at the horn's rate";
        EXPECT_GT(am / meanLevel, 0.1) << "an audible tremolo (modulation depth)";
        EXPECT_GT(fm, 2.0) << "a Doppler swing of a few Hz";
        EXPECT_LT(fm, 40.0);
        RecordProperty("am_depth", static_cast<int>(1000.0 * am / meanLevel));
        RecordProperty("fm_hz_x100", static_cast<int>(100.0 * fm));
        RecordProperty("rate_hz_x100", static_cast<int>(100.0 * amRate));
    }
    (void)kDrumFastHz;
}

// Stopped and clean, the chain is a fixed filter: a sine keeps its pitch and a steady level,
// the same gain at -60 and at -20 dBFS, within 6 dB of where it went in ("Ext. Level" at its
// default +12 dB makes up for most of what the amplifier and the resting horn take at 1 kHz;
// measured -4.7 dB left and -5.5 dB right).
TEST_F(EditionInstance, WithTheCabinetStoppedAndTheAmpCleanASinePassesAtItsLevel)
{
    setHost("Speed", 0.5f); // Brake: the rotors stop
    setHost("Drive", 0.0f);
    ASSERT_EQ(router->getParameter(hostIndex("Ext. Level")), 1.0f);
    double gains[2][2] = {};
    const double amplitudes[2] = {0.001, 0.1};
    for (int a = 0; a < 2; ++a) {
        std::vector<float> left, right;
        render(sine(1000.0, amplitudes[a], static_cast<size_t>(7 * kRate)), left, right);
        // The horn crawls to its parking place within a few seconds; then the sound stands still.
        const size_t first = static_cast<size_t>(6 * kRate);
        for (int c = 0; c < 2; ++c) {
            const Track t = track1k(c == 0 ? left : right, first, static_cast<size_t>(kRate));
            const auto [lo, hi] = std::minmax_element(t.level.begin(), t.level.end());
            EXPECT_LT(db(*hi / *lo), 0.2) << "no tremolo left";
            double meanLevel = 0.0;
            for (double l : t.level)
                meanLevel += l;
            meanLevel /= static_cast<double>(t.level.size());
            gains[a][c] = db(meanLevel / amplitudes[a]);
            EXPECT_NEAR(gains[a][c], 0.0, 6.0) << "the sine passes at its level, channel " << c;
            for (double f : t.frequency)
                ASSERT_NEAR(f, 1000.0, 0.5) << "and at its pitch";
        }
    }
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(gains[0][c], gains[1][c], 0.1) << "a clean amplifier: the same gain at any level";
    RecordProperty("gain_left_db_x100", static_cast<int>(100.0 * gains[1][0]));
    RecordProperty("gain_right_db_x100", static_cast<int>(100.0 * gains[1][1]));
}

TEST_F(EditionInstance, TheOrganNeverSoundsWhateverMidiArrives)
{
    EXPECT_EQ(dsp->organPart()->getParameter(organ::kOrganLevel), 0.0f);
    auto* midi = vesk::findInterface<veskPlugin::IMIDIInterface>(plugin.get(), vesk::InterfaceId::MidiInput);
    ASSERT_NE(midi, nullptr);
    // Notes from the host and the on-screen keyboard, and the controllers the instrument
    // maps to the organ's level, drawbars, percussion and tonewheels (not 10: the parts take
    // it as their pan).
    for (uint8_t cc : {11, 74, 71, 91, 93, 73, 72, 5, 84, 85, 75, 79}) {
        const uint8_t bytes[3] = {0xB0, cc, 127};
        midi->midiEvent(bytes, 0, true);
    }
    for (uint8_t key : {36, 48, 60, 64, 67, 72, 84}) {
        const uint8_t on[3] = {0x90, key, 127};
        midi->midiEvent(on, 0, true);
    }
    const uint8_t keyboard[3] = {0x90, 62, 100};
    ASSERT_TRUE(dsp->postMidi(keyboard));
    EXPECT_EQ(dsp->organPart()->getParameter(organ::kOrganLevel), 0.0f);

    std::vector<float> left, right;
    render(std::vector<float>(static_cast<size_t>(2 * kRate), 0.0f), left, right);
    double peak = 0.0;
    for (size_t i = 0; i < left.size(); ++i)
        peak = std::max({peak, static_cast<double>(std::fabs(left[i])), static_cast<double>(std::fabs(right[i]))});
    EXPECT_LT(peak, 1e-5) << "below -100 dBFS: no organ";

    // With input the output is the input's alone: the same as an instance that heard no
    // MIDI renders from the same signal.
    const std::vector<float> signal = sine(1000.0, 0.1, static_cast<size_t>(2 * kRate));
    render(signal, left, right);
    spies::Host quietHost;
    ZunaPlugin quiet(&quietHost);
    quiet.insertInterface(&quietHost, vesk::InterfaceId::Automation);
    Router* quietRouter = vesk::findInterface<Router>(&quiet, vesk::InterfaceId::Router);
    ASSERT_NE(quietRouter, nullptr);
    quiet.streamInfo()->setSampleRate(static_cast<float>(kRate));
    ASSERT_TRUE(quietRouter->setStreamInfo(quiet.streamInfo()));
    std::swap(router, quietRouter);
    std::vector<float> silentLeft, silentRight, referenceLeft, referenceRight;
    render(std::vector<float>(static_cast<size_t>(2 * kRate), 0.0f), silentLeft, silentRight);
    render(signal, referenceLeft, referenceRight);
    std::swap(router, quietRouter);
    double difference = 0.0, level = 0.0;
    for (size_t i = 0; i < left.size(); ++i) {
        difference = std::max({difference, static_cast<double>(std::fabs(left[i] - referenceLeft[i])),
                               static_cast<double>(std::fabs(right[i] - referenceRight[i]))});
        level = std::max(level, static_cast<double>(std::fabs(referenceLeft[i])));
    }
    EXPECT_GT(level, 0.01);
    EXPECT_LT(difference, 1e-6) << "below -120 dBFS: nothing but the input";
}

// A host sets a new instance and bounces it a few blocks later; another instance with the
// same settings idles for as long as a session takes to load. Each is reset before its bounce
// (a host's new block size): the two bounces are the same samples, however long either idled.
TEST_F(EditionInstance, ABounceAfterAResetIsTheSameHoweverLongTheInstanceIdledBefore)
{
    const std::vector<float> signal = sine(220.0, 0.15, static_cast<size_t>(kRate / 2));
    const auto idle = [this](int blocks) {
        std::vector<float> silence(64, 0.0f), left(64), right(64);
        for (int b = 0; b < blocks; ++b) {
            float* ins[2] = {silence.data(), silence.data()};
            float* outs[2] = {left.data(), right.data()};
            uint32_t flags = 0;
            router->process(ins, outs, 64, &flags, 0);
        }
    };
    const auto set = [this] {
        setHost("Scanner Mode", 0.4f);
        setHost("Drive", 0.7f);
    };
    set();
    idle(6);
    ASSERT_TRUE(router->setStreamInfo(plugin->streamInfo()));
    std::vector<float> firstLeft, firstRight;
    render(signal, firstLeft, firstRight);

    for (int blocks : {0, 6, 678}) {
        TearDown();
        SetUp();
        set();
        idle(blocks);
        ASSERT_TRUE(router->setStreamInfo(plugin->streamInfo()));
        std::vector<float> left, right;
        render(signal, left, right);
        double difference = 0.0, level = 0.0;
        for (size_t i = 0; i < left.size(); ++i) {
            difference = std::max({difference, static_cast<double>(std::fabs(left[i] - firstLeft[i])),
                                   static_cast<double>(std::fabs(right[i] - firstRight[i]))});
            level = std::max(level, static_cast<double>(std::fabs(firstLeft[i])));
        }
        EXPECT_GT(level, 0.01) << "the bounce sounds";
        EXPECT_EQ(difference, 0.0) << "after " << blocks << " idle blocks";
    }
}

#endif

} // namespace
