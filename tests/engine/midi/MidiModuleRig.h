#pragma once
// A rig for MIDI modules: an engine instance with one patch that holds the module under test
// and recording child parts below it, driven like a host drives the plug-in: blocks of a
// chosen size, host MIDI split into the blocks at its sample times, the song position
// advanced after every block, tempo and transport changes through transportChanged.
//
// The recorders ("MidiRec", an instrument) log every MIDI event they receive with its
// absolute sample time and every piece of audio they are asked to render. The time of an
// event is the end of the last piece the recorder rendered in the current block (or the
// block's start): exactly the sample at which an instrument would start the note.

#include "engine/core/instance/Z6Instance.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/patch/Z6Patch.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace miditest {

using namespace Vesk::Z6;

// One event as a recorder received it.
struct Received {
    int64_t time = 0; // absolute sample
    std::string part; // the recorder's id
    std::vector<uint8_t> bytes;
    double position = 0.0; // the stream's song position when it arrived

    uint8_t status() const { return bytes.empty() ? 0 : bytes[0]; }
    uint8_t key() const { return bytes.size() > 1 ? bytes[1] : 0; }
    uint8_t velocity() const { return bytes.size() > 2 ? bytes[2] : 0; }
    bool isEngineNoteOn() const { return (status() & 0xF0) == 0x10 || (status() & 0xF0) == 0x60; }
    bool isNoteOn() const { return isEngineNoteOn() || ((status() & 0xF0) == 0x90 && velocity() > 0); }
    bool isNoteOff() const { return (status() & 0xF0) == 0x80 || ((status() & 0xF0) == 0x90 && velocity() == 0); }
    bool isController(uint8_t number) const { return (status() & 0xF0) == 0xB0 && key() == number; }
    int32_t readInt(size_t at) const
    {
        int32_t v = 0;
        if (bytes.size() >= at + 4)
            std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    float readFloat(size_t at) const
    {
        float v = 0.0f;
        if (bytes.size() >= at + 4)
            std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    int32_t transpose() const { return readInt(4); }
    float fineTune() const { return readFloat(8); }
    float gain() const { return readFloat(12); }
    uint8_t trigger() const { return bytes.size() > 16 ? bytes[16] : 0; }
    int32_t alternation() const { return readInt(28); }
    // The key an instrument plays: key plus transposition for engine note-ons.
    int32_t soundingKey() const { return isEngineNoteOn() ? key() + transpose() : key(); }
};

struct Piece {
    int64_t start = 0; // absolute sample
    int32_t frames = 0;
    int32_t offset = 0; // inside the host block
    std::string part;
    double position = 0.0;
};

struct Recording {
    std::vector<Received> events;
    std::vector<Piece> pieces;
    int64_t blockStart = 0;
    int32_t blockSerial = 0;

    void clear()
    {
        events.clear();
        pieces.clear();
    }
    std::vector<Received> noteOns(const std::string& part = "") const { return filter(part, true); }
    std::vector<Received> noteOffs(const std::string& part = "") const { return filter(part, false); }
    std::vector<Received> of(const std::string& part) const
    {
        std::vector<Received> out;
        for (const Received& r : events)
            if (r.part == part)
                out.push_back(r);
        return out;
    }

private:
    std::vector<Received> filter(const std::string& part, bool on) const
    {
        std::vector<Received> out;
        for (const Received& r : events)
            if ((part.empty() || r.part == part) && (on ? r.isNoteOn() : r.isNoteOff()))
                out.push_back(r);
        return out;
    }
};

inline Recording& recording()
{
    static Recording r;
    return r;
}

// A silent instrument that records what reaches it.
class MidiRecorder : public vqDSP {
public:
    MidiRecorder(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* info) : vqDSP(parent, info) {}

    void process(float**, float**, int32_t frames, uint32_t*, int32_t offset) override
    {
        sync();
        Recording& r = recording();
        r.pieces.push_back({r.blockStart + offset, frames, offset, getName(), position()});
        m_now = r.blockStart + offset + frames;
    }
    bool handleMidiEvent(const uint8_t* bytes, int32_t, bool) override
    {
        sync();
        const uint8_t kind = bytes[0] & 0xF0;
        size_t n = 3;
        if (kind == EventKind::NoteOn || kind == EventKind::KeyPitchOffset)
            n = 32;
        else if (kind == EventKind::ExtendedNoteOn)
            n = sizeof(Z6NoteEvent);
        else if (kind == EventKind::Pitch)
            n = 12;
        else if (bytes[0] < 0x80)
            n = 4; // internal events of other modules
        recording().events.push_back({m_now, getName(), std::vector<uint8_t>(bytes, bytes + n), position()});
        return true;
    }

private:
    void sync()
    {
        if (m_serial != recording().blockSerial) {
            m_serial = recording().blockSerial;
            m_now = recording().blockStart;
        }
    }
    double position() { return getStreamInfo() ? getStreamInfo()->getPosition() : 0.0; }

    int32_t m_serial = -1;
    int64_t m_now = 0;
};

template <class T>
vqDSP* makeModule(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* info)
{
    return new T(parent, info);
}

class MidiRig {
public:
    explicit MidiRig(float rate = 48000.0f, double bpm = 120.0, int32_t maximumBlock = 4096)
    {
        registerModuleType("MidiRec", makeModule<MidiRecorder>, PartCategory::Instrument);
        info.setSampleRate(rate);
        info.setMaxBlockSize(maximumBlock);
        info.setInputCount(2);
        info.setOutputCount(2);
        info.setTempo(bpm);
        info.setBarLength(4.0);
        instance = std::make_unique<Z6Instance>(nullptr, &info);
        instance->prepare(&info);
        recording().clear();
        recording().blockStart = 0;
    }

    // A patch of the module (with the given attributes and parameter elements) over
    // `children` recorders "rec0", "rec1", ...; null when the patch was refused.
    Z6Patch* load(const std::string& type, int children = 1, const std::string& body = "",
                  const std::string& attributes = "")
    {
        std::string text = "<Z6Patch Version=\"1.0\"><Z6Part Type=\"" + type + "\" id=\"m\" Name=\"m\" Children=\""
                           + std::to_string(children) + "\"" + attributes
                           + (body.empty() ? "/>" : ">" + body + "</Z6Part>");
        for (int i = 0; i < children; ++i)
            text += "<Z6Part Type=\"MidiRec\" id=\"rec" + std::to_string(i) + "\" Name=\"rec" + std::to_string(i)
                    + "\"/>";
        text += "</Z6Patch>";
        patch = instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
        if (patch)
            instance->setPatch(0, patch);
        // The instance takes a new patch over at its next block: run one sample of warm-up
        // and start the timeline after it.
        runBlock(1);
        m_now = 0;
        info.setPosition(0.0);
        recording().clear();
        recording().blockStart = 0;
        ++recording().blockSerial;
        return patch;
    }

    vqDSP* module() const { return patch ? patch->getPartModule(0) : nullptr; }
    template <class T>
    T* moduleAs() const
    {
        return dynamic_cast<T*>(module());
    }

    // Host MIDI at an absolute sample (at or after now).
    void at(int64_t time, std::vector<uint8_t> bytes)
    {
        bytes.resize(std::max<size_t>(bytes.size(), 8), 0);
        m_pending.insert(std::upper_bound(m_pending.begin(), m_pending.end(), time,
                                          [](int64_t t, const Timed& e) { return t < e.time; }),
                         Timed{time, std::move(bytes)});
    }
    void now(std::vector<uint8_t> bytes) { at(m_now, std::move(bytes)); }
    void noteOn(int64_t time, uint8_t key, uint8_t velocity = 100) { at(time, {0x90, key, velocity}); }
    void noteOff(int64_t time, uint8_t key) { at(time, {0x80, key, 0}); }
    void controller(int64_t time, uint8_t number, uint8_t value) { at(time, {0xB0, number, value}); }

    // Runs the host for frames samples in blocks of `block`; host MIDI splits a block at its
    // time as the plug-in's processor does.
    void run(int64_t frames, int32_t block)
    {
        const int64_t end = m_now + frames;
        while (m_now < end) {
            int64_t n = std::min<int64_t>(block, end - m_now);
            deliverDue();
            if (!m_pending.empty() && m_pending.front().time > m_now && m_pending.front().time < m_now + n)
                n = m_pending.front().time - m_now;
            runBlock(static_cast<int32_t>(n));
        }
        deliverDue();
    }
    // Runs the given sequence of block sizes once.
    void runBlocks(const std::vector<int32_t>& sizes)
    {
        for (int32_t n : sizes)
            run(n, n);
    }

    void setTempo(double bpm)
    {
        info.setTempo(bpm);
        instance->transportChanged(veskPlugin::TransportFlag::TempoChanged, 0.0);
    }
    void start()
    {
        info.setPlaying(true);
        instance->transportChanged(veskPlugin::TransportFlag::Started, 0.0);
    }
    void stop()
    {
        info.setPlaying(false);
        instance->transportChanged(veskPlugin::TransportFlag::Stopped, 0.0);
    }

    int64_t nowSample() const { return m_now; }
    // The left output channel of the last block run.
    std::vector<float> lastLeft() const
    {
        return std::vector<float>(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(m_out.size() / 2));
    }

    veskPlugin::vqStreamInfo info;
    std::unique_ptr<Z6Instance> instance;
    Z6Patch* patch = nullptr;

private:
    struct Timed {
        int64_t time;
        std::vector<uint8_t> bytes;
    };

    void deliverDue()
    {
        Recording& r = recording();
        r.blockStart = m_now;
        ++r.blockSerial;
        while (!m_pending.empty() && m_pending.front().time <= m_now) {
            instance->midiEvent(m_pending.front().bytes.data(), 0, true);
            m_pending.erase(m_pending.begin());
        }
    }
    void runBlock(int32_t n)
    {
        Recording& r = recording();
        r.blockStart = m_now;
        ++r.blockSerial;
        if (n > 0) {
            m_in.assign(2 * static_cast<size_t>(n), 0.0f);
            m_out.assign(2 * static_cast<size_t>(n), 0.0f);
            float* ins[2] = {m_in.data(), m_in.data() + n};
            float* outs[2] = {m_out.data(), m_out.data() + n};
            uint32_t flags = 0;
            instance->process(ins, outs, n, &flags, 0);
        }
        info.advance(n);
        m_now += n;
    }

    int64_t m_now = 0;
    std::vector<Timed> m_pending;
    std::vector<float> m_in, m_out;
};

} // namespace miditest
