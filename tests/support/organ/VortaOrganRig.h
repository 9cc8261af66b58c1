#pragma once
// A drawbar organ on the older engine for sound tests and benchmarks: the engine over a
// bank-store double holding a tonewheel table set, set up as the organ sets it up (part 1
// the drawbar part, attack and release through the controller scaling at 0), with helpers
// that play notes at exact sample positions and render in host blocks of any size; plus
// synthetic tonewheel sets. The spectral measurements the tests take are in
// tests/organ/voice/VortaOrganRig.h.

#include "organ/voice/VQVorta.h"
#include "organ/voice/bank/VortaContent.h"
#include "organ/voice/VortaPartIds.h"

#include "tests/support/organ/OrganEngineSetUp.h"
#include "tests/support/organ/VortaDoubles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace rig {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kToneBank = 0;
constexpr int32_t kToneItem = 2;

// ---------------------------------------------------------------------------------------
// Synthetic tonewheel sets

// Frequency of the wheel of MIDI note 24 + 12 j + p.
inline double wheelHz(int32_t pitchClass, int32_t octave)
{
    return 440.0 * std::pow(2.0, (24 + 12 * octave + pitchClass - 69) / 12.0);
}

enum class Wheel {
    Sine,      // one sine per wheel
    FullScale, // a square between -32768 and 32767: the largest steps a table can hold
};

constexpr int32_t kKeep = INT32_MIN;

struct SetOptions {
    float pitchOffset = 0.0f; // header value 1
    int32_t cycles = 4;       // cycles of octave 0 per loop
    double amplitude = 8000.0;
    Wheel wheel = Wheel::Sine;
    bool gaps = true; // a copy of frame 0 after each table and padding at the end
    // Overrides of a header entry, applied last: (pitch class, start, length), kKeep keeps.
    std::vector<std::array<int32_t, 3>> headerOverrides;
};

// A drawbar item: 28 int32 of header, then per pitch class a loop of frames of 8 interleaved
// 16-bit wheel samples in which octave j runs cycles x 2^j whole cycles, so every wheel
// loops seamlessly. Wheel frequencies err by at most 0.5 / loop frames.
inline std::vector<uint8_t> makeDrawbarItem(const SetOptions& o = {})
{
    constexpr int32_t kHeaderUnits = 56;
    std::vector<int32_t> frames(12);
    int64_t units = kHeaderUnits;
    for (int32_t p = 0; p < 12; ++p) {
        frames[p] = static_cast<int32_t>(std::lround(o.cycles * 44100.0 / wheelHz(p, 0)));
        units += 8LL * frames[p] + (o.gaps ? 8 : 0);
    }
    units += o.gaps ? 8 : 0;
    std::vector<int16_t> u(static_cast<size_t>(units), 0);
    int32_t header[28] = {};
    std::memcpy(&header[1], &o.pitchOffset, 4);
    int64_t start = kHeaderUnits;
    for (int32_t p = 0; p < 12; ++p) {
        const int32_t L = frames[p];
        header[4 + p] = static_cast<int32_t>(start);
        header[16 + p] = 8 * L;
        for (int32_t j = 0; j < 8; ++j) {
            const int64_t cycles = static_cast<int64_t>(o.cycles) << j;
            for (int32_t n = 0; n <= L; ++n) {
                if (n == L && !o.gaps)
                    break;
                double x;
                const int32_t m = n % L;
                if (o.wheel == Wheel::Sine) {
                    x = o.amplitude * std::sin(2.0 * kPi * static_cast<double>((cycles * m) % L) / L);
                } else {
                    x = ((cycles * m * 2) / L) % 2 == 0 ? 32767.0 : -32768.0;
                }
                u[static_cast<size_t>(start + 8LL * n + j)] = static_cast<int16_t>(std::lround(x));
            }
        }
        start += 8LL * L + (o.gaps ? 8 : 0);
    }
    for (const auto& ov : o.headerOverrides) {
        if (ov[1] != kKeep)
            header[4 + ov[0]] = ov[1];
        if (ov[2] != kKeep)
            header[16 + ov[0]] = ov[2];
    }
    std::vector<uint8_t> bytes(u.size() * 2);
    std::memcpy(bytes.data(), u.data(), bytes.size());
    std::memcpy(bytes.data(), header, sizeof header);
    return bytes;
}

// ---------------------------------------------------------------------------------------
// The organ

// Drawbar ids 25..33 in the organ's order: 16', 5 1/3', 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1',
// as semitones from the key: every footage is a tempered wheel.
constexpr int32_t kFootageSemitones[9] = {-12, 7, 0, 12, 19, 24, 28, 31, 36};

// Frequency of MIDI key k.
inline double keyHz(double k) { return 440.0 * std::pow(2.0, (k - 69.0) / 12.0); }

struct Event {
    int64_t at; // sample position
    std::function<void(VQVorta&)> apply;
};

class Organ {
public:
    explicit Organ(std::vector<uint8_t> item = makeDrawbarItem(), float rate = 44100.0f, int32_t maxBlock = 1536)
        : m_rate(rate), m_maxBlock(maxBlock)
    {
        store.add(vorta::BankKind::Drawbar, kToneBank, kToneItem, std::move(item), "Test");
        setUp(store, kToneItem);
    }
    // The organ over another store (the real one), playing item of its drawbar bank 0; the
    // store is prepared for the organ's rate.
    Organ(IVortaContent& content, int32_t item, float rate, int32_t maxBlock = 1536)
        : m_rate(rate), m_maxBlock(maxBlock)
    {
        setUp(content, item);
    }

    float rate() const { return m_rate; }
    VQVorta& e() { return *engine; }
    VQVortaElement& part() { return *engine->part(1); }

    // Drawbar settings 0..8 in the organ's order.
    void setDrawbars(const std::array<int32_t, 9>& n)
    {
        for (int32_t i = 0; i < 9; ++i)
            engine->setParameter(1, vorta::DrawbarId::Drawbar1 + i, static_cast<float>(n[i]) / 8.0f);
    }
    void setClick(float level, float length = 0.8f, float releaseLevel = 0.35f)
    {
        engine->setParameter(1, vorta::DrawbarId::ClickLevel, level);
        engine->setParameter(1, vorta::DrawbarId::ClickLength, length);
        engine->setParameter(1, vorta::DrawbarId::ReleaseClickLevel, releaseLevel);
    }
    void setPercussion(bool on, bool loud = true, bool shortDecay = true, bool third = true)
    {
        engine->setParameter(1, vorta::DrawbarId::PercussionOn, on ? 1.0f : 0.0f);
        engine->setParameter(1, vorta::DrawbarId::PercussionLevel, loud ? 1.0f : 0.0f);
        engine->setParameter(1, vorta::DrawbarId::PercussionDecay, shortDecay ? 1.0f : 0.0f);
        engine->setParameter(1, vorta::DrawbarId::PercussionThird, third ? 1.0f : 0.0f);
    }

    // Makes slot p a drawbar part on the test set, like part 1.
    void addDrawbarPart(int32_t part, const std::array<int32_t, 9>& n)
    {
        VQVorta& e = *engine;
        e.setParameter(part, vorta::DrawbarId::ToneBank, 0.0f);
        e.setParameter(part, vorta::PartId::PartType, kDrawbarType);
        e.setParameter(part, vorta::PartId::FilterType, 0.0f);
        e.setParameter(part, vorta::PartId::AmpAttack, 0.0f);
        e.setParameter(part, vorta::PartId::Muted, 0.0f);
        e.setParameter(part, vorta::DrawbarId::ToneSet, static_cast<float>(kToneItem) / 127.0f);
        for (int32_t i = 0; i < 9; ++i)
            e.setParameter(part, vorta::DrawbarId::Drawbar1 + i, static_cast<float>(n[i]) / 8.0f);
        e.setParameter(part, vorta::DrawbarId::ClickLevel, 0.0f);
        e.partCount = std::max(e.partCount, part);
    }

    // The engine's sounding entries.
    int32_t active() const { return engine->activeCount; }
    int32_t fading() const
    {
        int32_t n = 0;
        for (int32_t i = 0; i < engine->activeCount; ++i)
            n += engine->voice(engine->activeVoices[i].voice).releaseState == 2 ? 1 : 0;
        return n;
    }
    VQVortaVoice& voiceOfEntry(int32_t i) { return engine->voice(engine->activeVoices[i].voice); }

    void send(uint8_t status, int32_t d1, int32_t d2)
    {
        const uint8_t ev[4] = {status, static_cast<uint8_t>(d1), static_cast<uint8_t>(d2), 0};
        engine->handleEvent(ev, false);
    }
    void noteOn(int32_t key, int32_t velocity = 100) { send(0x90, key, velocity); }
    void noteOff(int32_t key) { send(0x80, key, 0); }

    // Renders frames samples in host blocks of the given size, applying events at their
    // exact sample positions (a block is split at an event, as the organ part does).
    // Answers the left and right channels.
    std::array<std::vector<float>, 2> render(int64_t frames, int32_t block, std::vector<Event> events = {})
    {
        std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
        std::array<std::vector<float>, 2> out{std::vector<float>(static_cast<size_t>(frames), 0.0f),
                                              std::vector<float>(static_cast<size_t>(frames), 0.0f)};
        size_t next = 0;
        for (int64_t pos = 0; pos < frames; pos += block) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, frames - pos));
            float* channels[2] = {out[0].data() + pos, out[1].data() + pos};
            int32_t done = 0;
            while (done < n) {
                while (next < events.size() && events[next].at <= pos + done)
                    events[next++].apply(*engine);
                int32_t until = n;
                if (next < events.size() && events[next].at < pos + n)
                    until = static_cast<int32_t>(events[next].at - pos);
                engine->render(channels, until - done, 0.0, done);
                done = until;
            }
        }
        m_rendered += frames;
        engine->settleVoices(); // the tests read the voices
        return out;
    }
    std::vector<float> renderLeft(int64_t frames, int32_t block = 256, std::vector<Event> events = {})
    {
        return render(frames, block, std::move(events))[0];
    }

    doubles::FakeContent store;
    std::unique_ptr<VQVorta> engine;

private:
    void setUp(IVortaContent& content, int32_t item)
    {
        engine = std::make_unique<VQVorta>(&content);
        VQVorta& e = *engine;
        e.random.seed(0x5EEDu); // the same random choices (fifth start, click noise) every time
        // The organ's fixed writes, with the effect part left out.
        for (const EngineWrite& w : kOrganSetUp)
            if (w.part != kScannerPart)
                e.setParameter(w.part, w.id, w.value);
        e.partCount = 1;
        e.hasParts = 1;
        e.setParameter(1, vorta::DrawbarId::ToneSet, static_cast<float>(item) / 127.0f);
        setDrawbars({0, 0, 0, 0, 0, 0, 0, 0, 0});
        setClick(0.0f);
        content.prepare(m_maxBlock);
        content.prepareRate(m_rate);
        e.prepare(m_rate, m_maxBlock);
    }

    float m_rate;
    int32_t m_maxBlock;
    int64_t m_rendered = 0;
};

inline Event noteOnAt(int64_t at, int32_t key, int32_t velocity = 100)
{
    return {at, [key, velocity](VQVorta& e) {
                const uint8_t ev[4] = {0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity), 0};
                e.handleEvent(ev, false);
            }};
}
inline Event noteOffAt(int64_t at, int32_t key)
{
    return {at, [key](VQVorta& e) {
                const uint8_t ev[4] = {0x80, static_cast<uint8_t>(key), 0, 0};
                e.handleEvent(ev, false);
            }};
}
inline Event controllerAt(int64_t at, int32_t number, int32_t value)
{
    return {at, [number, value](VQVorta& e) {
                const uint8_t ev[4] = {0xB0, static_cast<uint8_t>(number), static_cast<uint8_t>(value), 0};
                e.handleEvent(ev, false);
            }};
}

} // namespace rig
