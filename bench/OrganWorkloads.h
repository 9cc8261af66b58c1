#pragma once
// The three whole-instrument workloads, rendered through the plug-in's processor (the
// plug-in object, its router and the organ DSP with the real parts, banks and impulse
// responses) at 48 kHz in blocks of 256 unless a rate or a block is given, with all nine
// drawbars out, percussion on, the scanner at C3 and the rotor fast:
//   W1: the chord {48 52 55 60 64 67 72 76 79 84} held 4 s and released 1 s, twelve times,
//       a semitone higher each time (60 s);
//   W2: the same timing with one note (60 s);
//   W3: keys 36..96 held together for 10 s.

#include "engine/core/modules/ModuleRegistry.h"
#include "frame/organ/ZunaDSP.h"
#include "frame/organ/ZunaInitObject.h"
#include "frame/organ/ZunaPlugin.h"
#include "frame/organ/ZunaTables.h"
#include "frame/plugin/PluginObjectModel.h"
#include "framework/StreamInfo.h"
#include "frame/router/AutomationInterface.h"
#include "frame/router/Router.h"
#include "organ/chain/Convolver.h"
#include "organ/voice/PlexoPart.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace workload {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 256;
// The largest block a host gives the processor.
constexpr int32_t kMaximumBlock = 1536;

enum class Kind { Chord, OneNote, Cluster };

inline bool kindOf(const std::string& name, Kind* kind)
{
    if (name == "W1")
        *kind = Kind::Chord;
    else if (name == "W2")
        *kind = Kind::OneNote;
    else if (name == "W3")
        *kind = Kind::Cluster;
    else
        return false;
    return true;
}

struct Note {
    int64_t at; // sample
    uint8_t status;
    uint8_t key;
};

// The workload's notes in time order, and its length in samples, at rate.
inline std::vector<Note> notesOf(Kind kind, int64_t* length, float rate = kRate)
{
    std::vector<Note> notes;
    const auto second = static_cast<int64_t>(rate);
    if (kind == Kind::Cluster) {
        for (int k = 36; k <= 96; ++k)
            notes.push_back({0, 0x90, static_cast<uint8_t>(k)});
        *length = 10 * second;
        return notes;
    }
    const std::vector<int> chord = kind == Kind::Chord ? std::vector<int>{48, 52, 55, 60, 64, 67, 72, 76, 79, 84}
                                                       : std::vector<int>{60};
    for (int step = 0; step < 12; ++step) {
        const int64_t start = step * 5 * second;
        for (int k : chord)
            notes.push_back({start, 0x90, static_cast<uint8_t>(k + step)});
        for (int k : chord)
            notes.push_back({start + 4 * second, 0x80, static_cast<uint8_t>(k + step)});
    }
    *length = 60 * second;
    return notes;
}

// A host that accepts everything and records nothing.
class QuietHost : public veskPlugin::CExternalInterfaceAdapter,
                  public veskPlugin::IDSPParentInterface,
                  public veskPlugin::IAutomationInterface {
public:
    QuietHost() : veskPlugin::CExternalInterfaceAdapter(vesk::InterfaceId::Automation) {}
    bool setData(int32_t, const void*, int32_t) override { return false; }
    const void* getData(int32_t, int32_t* length) override
    {
        *length = 0;
        return nullptr;
    }
    int32_t getDataID(int32_t) override { return 0; }
    void childParameterChanged(veskPlugin::IDSPInterface*, int32_t, float) override {}
    void childNotice(veskPlugin::IDSPInterface*, int32_t) override {}
    void beginEdit(int32_t) override {}
    void performEdit(int32_t, float) override {}
    void endEdit(int32_t) override {}
    bool acceptsAutomationRequests(int32_t) override { return true; }
    void programNameChanged(const char*) override {}
    void programListChanged() override {}
};

// The plug-in, set up for the workloads at rate in blocks of block frames (1..kMaximumBlock).
class Instrument {
public:
    explicit Instrument(float rate = kRate, int32_t block = kBlock)
        : m_rate(rate), m_block(std::clamp(block, 1, kMaximumBlock))
    {
        Vesk::Z6::destroyModuleRegistry();
        organ::registerPartTypes();
        m_plugin = std::make_unique<ZunaPlugin>(&m_host);
        // As the plug-in's initialise builds the DSP side: at the default rate, the host's still
        // to come (the rate's tables wait for it), then the host's set-up.
        m_plugin->streamInfo()->setRateSettled(false);
        m_plugin->insertInterface(&m_host, vesk::InterfaceId::Automation);
        m_router = vesk::findInterface<Router>(m_plugin.get(), vesk::InterfaceId::Router);
        m_dsp = m_plugin->dsp();
        if (!m_router || !m_dsp)
            return;
        m_plugin->streamInfo()->setSampleRate(m_rate);
        m_plugin->streamInfo()->setRateSettled(true);
        if (!m_router->setStreamInfo(m_plugin->streamInfo()))
            return;
        veskPlugin::IDSPInterface* organPart = m_dsp->organPart();
        veskPlugin::IDSPInterface* cabinet = m_dsp->cabinet();
        if (!organPart || !cabinet)
            return;
        for (int32_t d = 0; d < 9; ++d)
            organPart->setParameter(vorta::Plexo::Drawbar1 + d, 1.0f); // every drawbar fully out
        organPart->setParameter(vorta::Plexo::PercSwitch, 1.0f);       // percussion on
        m_dsp->setParameter(organ::kScannerPower, 1.0f);               // scanner on
        m_dsp->setParameter(organ::kScannerMode, 1.0f);                // C3
        cabinet->setParameter(organ::Convolver::Speed, 1.0f);          // rotor fast
        m_ins.assign(2, std::vector<float>(static_cast<size_t>(m_block), 0.0f));
        m_outs.assign(2, std::vector<float>(static_cast<size_t>(m_block), 0.0f));
        m_ready = true;
    }
    ~Instrument()
    {
        m_plugin.reset();
        Vesk::Z6::destroyModuleRegistry();
    }
    bool ready() const { return m_ready; }
    ZunaDSP* dsp() const { return m_dsp; }
    float rate() const { return m_rate; }
    int32_t block() const { return m_block; }
    // One block of at most block() frames through the processor, the inputs silent.
    void process(float** outputs, int32_t frames, uint32_t* flags)
    {
        float* ins[2] = {m_ins[0].data(), m_ins[1].data()};
        m_router->process(ins, outputs, frames, flags, 0);
    }

    // Renders the whole workload, or its first samples when samples is not negative; answers a
    // checksum of the output so nothing is optimised away. Never inlined: the instruction
    // count collects inside it by name.
    __attribute__((noinline)) double render(Kind kind, int64_t samples = -1)
    {
        int64_t length = 0;
        const std::vector<Note> notes = notesOf(kind, &length, m_rate);
        if (samples >= 0)
            length = std::min(length, samples);
        size_t next = 0;
        double sum = 0.0;
        float* ins[2] = {m_ins[0].data(), m_ins[1].data()};
        float* outs[2] = {m_outs[0].data(), m_outs[1].data()};
        for (int64_t at = 0; at < length; at += m_block) {
            while (next < notes.size() && notes[next].at < at + m_block) {
                const uint8_t bytes[3] = {notes[next].status, notes[next].key, 100};
                if (!m_dsp->postMidi(bytes))
                    break; // the DSP's MIDI ring is full: the rest go with the next block
                ++next;
            }
            uint32_t flags = 0;
            const auto n = static_cast<int32_t>(std::min<int64_t>(m_block, length - at));
            m_router->process(ins, outs, n, &flags, 0);
            sum += outs[0][0] + outs[1][n - 1];
        }
        return sum;
    }

    // Lets every key go and the tails fade, so the next render starts alike.
    void settle()
    {
        float* ins[2] = {m_ins[0].data(), m_ins[1].data()};
        float* outs[2] = {m_outs[0].data(), m_outs[1].data()};
        // Let every key go and the tails fade, so the next render starts alike.
        const uint8_t allNotesOff[3] = {0xB0, 123, 0};
        m_dsp->postMidi(allNotesOff);
        for (int32_t i = 0; i < 2 * static_cast<int32_t>(m_rate) / m_block; ++i) {
            uint32_t flags = 0;
            m_router->process(ins, outs, m_block, &flags, 0);
        }
    }

    // The workload's length in audio seconds (the same at every rate).
    static double seconds(Kind kind)
    {
        int64_t length = 0;
        notesOf(kind, &length);
        return static_cast<double>(length) / kRate;
    }

private:
    float m_rate;
    int32_t m_block;
    QuietHost m_host;
    std::unique_ptr<ZunaPlugin> m_plugin;
    Router* m_router = nullptr;
    ZunaDSP* m_dsp = nullptr;
    std::vector<std::vector<float>> m_ins, m_outs;
    bool m_ready = false;
};

} // namespace workload
