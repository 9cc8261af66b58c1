/*
 * Hosts one VST 2 effect: loads its library, switches it on, feeds it blocks with their events and
 * song position, and stores or restores its state chunk. Calls to the effect go through dispatch,
 * apart from the audio itself, and its calls back arrive at hostCallback, which passes them to the
 * session held in currentSession. start must succeed before render does anything, and stop undoes
 * only the steps that start completed. render prepares a block's events and audio, and process
 * fills in the time record and runs the effect on them.
 */
#include "tools/zuna-host/Vst2Session.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zunahost {

namespace {

using EntryProc = AEffect* (*)(audioMasterCallback);

// Opens a state file. Four bytes without an ending zero, followed by the chunk's length in eight
// bytes and then the chunk.
constexpr char kStateMagic[4] = {'Z', 'H', 'V', '2'};

// The callback is a plain function and carries no session, so the process keeps one pointer to the
// session that started last. Callbacks go to that one, whichever effect makes them.
Vst2Session*& currentSession()
{
    static Vst2Session* session = nullptr;
    return session;
}

intptr_t hostCallback(AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // Answered before the session is looked up, so the version is there even when no session is
    // current.
    if (opcode == vst2::audioMasterVersion)
        return vst2::kVstVersion;
    Vst2Session* session = currentSession();
    return session ? session->answer(opcode, index, value, ptr, opt) : 0;
}

bool endsWith(const std::string& s, const char* tail)
{
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// capacity includes the ending zero. strncpy pads a short text with zeros, so ptr must have room
// for the full capacity and not just for the text.
void putText(void* ptr, const char* text, std::size_t capacity)
{
    if (!ptr)
        return;
    std::strncpy(static_cast<char*>(ptr), text, capacity - 1);
    static_cast<char*>(ptr)[capacity - 1] = 0;
}

} // namespace

// Sets why only when the answer is Unknown. A name ending in .vst3 is decided without loading, as
// such a bundle may be a directory, which dlopen cannot open; trailing slashes are dropped for
// that test alone.
ModuleFormat moduleFormat(const std::string& path, std::string& why)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    if (endsWith(trimmed, ".vst3"))
        return ModuleFormat::Vst3;
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        why = "cannot load " + path + ": " + (error ? error : "unknown error");
        return ModuleFormat::Unknown;
    }
    // Asked first, so a library that exports both entry points counts as VST 3.
    if (dlsym(handle, "GetPluginFactory")) {
        dlclose(handle); // the VST 3 module loads it again, and unloads it when done
        return ModuleFormat::Vst3;
    }
    if (dlsym(handle, "VSTPluginMain"))
        return ModuleFormat::Vst2; // stays loaded, as the session keeps it
    dlclose(handle);
    why = path + " is neither a VST 3 module (GetPluginFactory) nor a VST 2 library (VSTPluginMain)";
    return ModuleFormat::Unknown;
}

// Ends the session as well as noting the message: after a failed saveState or loadState the effect
// is closed, and render answers false until start is called again. stop leaves m_error alone, so
// the reason can still be read.
bool Vst2Session::fail(std::string message)
{
    m_error = std::move(message);
    stop();
    return false;
}

bool Vst2Session::start(const std::string& path, double sampleRate, int blockSize)
{
    // Closes an effect left from an earlier start before its pointer is overwritten.
    stop();
    m_path = path;
    m_sampleRate = sampleRate;
    m_blockSize = blockSize;
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        const char* why = dlerror();
        return fail("cannot load " + path + ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<EntryProc>(dlsym(m_library, "VSTPluginMain"));
    if (!entry)
        return fail("not a VST 2 library: VSTPluginMain is missing");
    // Must come before the entry call, because a plug-in may call the host back while it is still
    // being made, when m_effect is not yet set.
    currentSession() = this;
    m_effect = entry(&hostCallback);
    if (!m_effect)
        return fail("VSTPluginMain made no effect");
    // If this check fails, stop sends the object nothing, since m_open and m_on are still false.
    if (m_effect->magic != vst2::kEffectMagic || !m_effect->dispatcher)
        return fail("VSTPluginMain answered something that is not an effect");
    if (!m_effect->processReplacing || !(m_effect->flags & vst2::effFlagsCanReplacing))
        return fail("the effect cannot process replacing");
    // Sample rate and block size are given while the effect is open but still switched off, so
    // that it can prepare for them when effMainsChanged turns it on. The two flags record how far
    // this got, for stop.
    dispatch(vst2::effOpen);
    m_open = true;
    dispatch(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    dispatch(vst2::effSetBlockSize, 0, blockSize);
    dispatch(vst2::effSetProcessPrecision, 0, vst2::kVstProcessPrecision32);
    dispatch(vst2::effMainsChanged, 0, 1);
    dispatch(vst2::effStartProcess);
    m_on = true;
    return true;
}

void Vst2Session::stop()
{
    // Runs start's steps backwards: processing, then mains, then close. The cleared flags and
    // pointer make a second call send nothing.
    if (m_effect && m_on) {
        dispatch(vst2::effStopProcess);
        dispatch(vst2::effMainsChanged, 0, 0);
    }
    m_on = false;
    if (m_effect && m_open)
        dispatch(vst2::effClose);
    m_open = false;
    m_effect = nullptr;
    // Another session may have started since; its pointer must stay, or its plug-in would lose its
    // answers.
    if (currentSession() == this)
        currentSession() = nullptr;
    // The library stays loaded (see the header).
    m_library = nullptr;
}

// Gives 0 when there is no effect, which callers can't tell from an effect that answered 0.
intptr_t Vst2Session::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return m_effect ? m_effect->dispatcher(m_effect, opcode, index, value, ptr, opt) : 0;
}

std::string Vst2Session::text(int32_t opcode, int32_t index, std::size_t capacity)
{
    // Room past what the call may write, for plug-ins that write a little more.
    std::vector<char> buffer(std::max<std::size_t>(capacity, 256) + 64, 0);
    dispatch(opcode, index, 0, buffer.data());
    // Puts an end to the text even if the call filled the whole buffer. At most capacity
    // characters are returned: for a capacity of 8 the buffer has 320 bytes, but only the first 8
    // are looked at.
    buffer.back() = 0;
    return std::string(buffer.data(), strnlen(buffer.data(), capacity));
}

intptr_t Vst2Session::answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    switch (opcode) {
    case vst2::audioMasterGetVendorString: putText(ptr, "Veskara", vst2::kVstMaxVendorStrLen); return 1;
    case vst2::audioMasterGetProductString: putText(ptr, "zuna-host", vst2::kVstMaxProductStrLen); return 1;
    case vst2::audioMasterGetVendorVersion: return 1;
    // Hands out the session's own record, not a copy. process rewrites it in place before it calls
    // the effect, so a plug-in asking during a block reads that block's position.
    case vst2::audioMasterGetTime: return reinterpret_cast<intptr_t>(&m_time);
    case vst2::audioMasterGetSampleRate: return static_cast<intptr_t>(m_sampleRate);
    case vst2::audioMasterGetBlockSize: return m_blockSize;
    case vst2::audioMasterWantMidi:
    case vst2::audioMasterIOChanged:
    case vst2::audioMasterUpdateDisplay:
    case vst2::audioMasterNeedIdle:
    case vst2::audioMasterIdle: return 1;
    // The width arrives in index and the height in value. They are only noted here, and the answer
    // is 1 whatever the size.
    case vst2::audioMasterSizeWindow:
        m_requestedWidth = index;
        m_requestedHeight = static_cast<int>(value);
        return 1;
    case vst2::audioMasterBeginEdit:
    case vst2::audioMasterEndEdit:
    case vst2::audioMasterAutomate: {
        // The opcode is stored with the edit so that a reader can tell the start and end of a
        // gesture from a value change. The lock is the one edits() takes, as a plug-in may report
        // from a different thread than the reader's.
        const std::lock_guard<std::mutex> lock(m_editLock);
        m_edits.push_back({opcode, index, opt});
        return 1;
    }
    case vst2::audioMasterCanDo: {
        const char* what = static_cast<const char*>(ptr);
        if (!what)
            return 0;
        // Compared without regard to case; anything not in this list is answered with 0.
        for (const char* can : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents",
                                "receiveVstMidiEvent", "sizeWindow", "startStopProcess", "supplyIdle"})
            if (strcasecmp(what, can) == 0)
                return 1;
        return 0;
    }
    default: return 0;
    }
}

// Returns a copy made under the lock, so the caller can walk it while new edits arrive.
std::vector<Vst2Session::Edit> Vst2Session::edits() const
{
    const std::lock_guard<std::mutex> lock(m_editLock);
    return m_edits;
}

int64_t Vst2Session::framesFor(const MidiSequence& sequence, double tailSeconds, int64_t audioFrames) const
{
    // The tail is added to both lengths and the longer wins. At 44100 Hz, a 2 second sequence with
    // a 1 second tail needs 132300 frames, but with 100000 frames of audio the result is 144100.
    const double frames = std::max(std::ceil((sequence.lengthSeconds() + tailSeconds) * m_sampleRate),
                                   static_cast<double>(audioFrames) + std::ceil(tailSeconds * m_sampleRate));
    // Also catches NaN, for which the comparison is false.
    if (!(frames > 0.0))
        return 0;
    // The limit lies a little below 2^63, so the cast can't overflow.
    return frames >= 9.0e18 ? INT64_MAX : static_cast<int64_t>(frames);
}

void Vst2Session::process(const std::vector<VstEvent*>& events, float** inputs, float** outputs, int32_t frames,
                          int64_t position, double tempo, double quarters, double barStart, int numerator,
                          int denominator)
{
    // Read before the record is reset. The flags are zero only until a first block has filled them
    // in, and that block alone reports a transport change.
    const bool first = m_time.flags == 0;
    m_time = VstTimeInfo{};
    m_time.samplePos = static_cast<double>(position);
    m_time.sampleRate = m_sampleRate;
    m_time.ppqPos = quarters;
    m_time.tempo = tempo;
    m_time.barStartPos = barStart;
    m_time.timeSigNumerator = numerator;
    m_time.timeSigDenominator = denominator;
    m_time.flags = vst2::kVstTransportPlaying | vst2::kVstPpqPosValid | vst2::kVstTempoValid | vst2::kVstBarsValid
                   | vst2::kVstTimeSigValid | (first ? vst2::kVstTransportChanged : 0);
    // The time record is already complete here, since the plug-in may ask for it while it takes
    // the events as well as while it renders.
    if (!events.empty()) {
        // A count and that many pointers, in one block as hosts allocate it.
        std::vector<char> storage(sizeof(VstEvents) + sizeof(VstEvent*) * events.size(), 0);
        auto* block = reinterpret_cast<VstEvents*>(storage.data());
        block->numEvents = static_cast<int32_t>(events.size());
        // The pointers may run on past the array that VstEvents declares, into the extra room
        // allocated for them.
        VstEvent** slots = block->events;
        for (std::size_t i = 0; i < events.size(); ++i)
            slots[i] = events[i];
        // Sent ahead of processReplacing, so the events belong to the block that follows.
        dispatch(vst2::effProcessEvents, 0, 0, block);
    }
    const int32_t inputCount = std::max(m_effect->numInputs, 0);
    const int32_t outputCount = std::max(m_effect->numOutputs, 0);
    // Channels past the two this host plays are silence in and scratch out.
    std::vector<std::vector<float>> spare(static_cast<std::size_t>(std::max(inputCount, outputCount) + 2),
                                          std::vector<float>(static_cast<std::size_t>(std::max(frames, 1)), 0.0f));
    // One entry more than needed, so that data() points at something even for an effect without
    // inputs or outputs.
    std::vector<float*> ins(static_cast<std::size_t>(inputCount) + 1), outs(static_cast<std::size_t>(outputCount) + 1);
    for (int32_t c = 0; c < inputCount; ++c)
        ins[static_cast<std::size_t>(c)] = inputs && c < 2 ? inputs[c] : spare[static_cast<std::size_t>(c)].data();
    for (int32_t c = 0; c < outputCount; ++c)
        outs[static_cast<std::size_t>(c)] = c < 2 ? outputs[c] : spare[static_cast<std::size_t>(c)].data();
    m_effect->processReplacing(m_effect, ins.data(), outs.data(), frames);
}

bool Vst2Session::render(const MidiSequence& sequence, double tailSeconds, const BlockSink& sink,
                         const std::vector<std::vector<float>>* audio)
{
    // Nothing is put in m_error here, nor when the sink refuses a block.
    if (!m_on)
        return false;
    const std::vector<float>* left = audio && !audio->empty() ? &(*audio)[0] : nullptr;
    const std::vector<float>* right = audio && audio->size() > 1 ? &(*audio)[1] : left;
    const int64_t total = framesFor(sequence, tailSeconds, left ? static_cast<int64_t>(left->size()) : 0);
    // In quarter notes: 6/8 gives 4 / 8 * 6 = 3.
    const double barLength = 4.0 / sequence.denominator * sequence.numerator;
    const auto frameOf = [this](const MidiMessage& m) {
        return static_cast<int64_t>(std::floor(m.seconds * m_sampleRate));
    };
    std::vector<float> out[2], in[2];
    std::vector<VstMidiEvent> midi;
    std::vector<VstMidiSysexEvent> sysex;
    std::vector<VstEvent*> events;
    std::size_t next = 0;
    for (int64_t pos = 0; pos < total;) {
        // Blocks are not cut at messages; an event's place inside the block is carried by its
        // offset instead.
        const auto n = static_cast<int32_t>(std::min<int64_t>(m_blockSize, total - pos));
        midi.clear();
        sysex.clear();
        events.clear();
        // Every message of the block, with its offset; the records stay put while the
        // block's pointers are handed over.
        std::size_t last = next;
        while (last < sequence.messages.size() && frameOf(sequence.messages[last]) < pos + n)
            ++last;
        // events holds pointers into these two vectors. Without room reserved for the largest
        // possible count, a push_back could move the records and leave earlier pointers dangling.
        midi.reserve(last - next);
        sysex.reserve(last - next);
        for (; next < last; ++next) {
            const MidiMessage& m = sequence.messages[next];
            // With pos at 512 and a block of 512, a message at frame 700 gets offset 188. One that
            // lies before pos, as when the list is out of order, is played at the block's start.
            const auto offset = static_cast<int32_t>(std::clamp<int64_t>(frameOf(m) - pos, 0, n - 1));
            if (m.isSysEx()) {
                VstMidiSysexEvent e{};
                e.type = vst2::kVstSysExType;
                e.byteSize = sizeof e;
                e.deltaFrames = offset;
                e.dumpBytes = static_cast<int32_t>(m.sysex.size());
                // Points at the sequence's own bytes, so the sequence must stay unchanged during
                // the call. The cast is needed because the field is not const.
                e.sysexDump = const_cast<char*>(reinterpret_cast<const char*>(m.sysex.data()));
                sysex.push_back(e);
                events.push_back(reinterpret_cast<VstEvent*>(&sysex.back()));
                continue;
            }
            VstMidiEvent e{};
            e.type = vst2::kVstMidiType;
            e.byteSize = sizeof e;
            e.deltaFrames = offset;
            e.midiData[0] = static_cast<char>(m.bytes[0]);
            e.midiData[1] = static_cast<char>(m.bytes[1]);
            // Messages shorter than three bytes, such as a program change, get a zero in the last
            // place.
            e.midiData[2] = static_cast<char>(m.length < 3 ? 0 : m.bytes[2]);
            midi.push_back(e);
            events.push_back(reinterpret_cast<VstEvent*>(&midi.back()));
        }
        for (int c = 0; c < 2; ++c) {
            // Cleared anew for every block: an output the effect doesn't write stays silent, and
            // so does the input once the audio has ended.
            out[c].assign(static_cast<std::size_t>(n), 0.0f);
            in[c].assign(static_cast<std::size_t>(n), 0.0f);
            const std::vector<float>* source = c == 0 ? left : right;
            for (int32_t i = 0; source && i < n && static_cast<std::size_t>(pos + i) < source->size(); ++i)
                in[c][static_cast<std::size_t>(i)] = (*source)[static_cast<std::size_t>(pos + i)];
        }
        float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[2] = {out[0].data(), out[1].data()};
        const double seconds = static_cast<double>(pos) / m_sampleRate;
        const double quarters = sequence.quartersAt(seconds);
        // Tempo and position are those of the block's first frame and hold for the whole block.
        // The bar start is the last multiple of the bar length: at 7.5 quarters with bars of 3,
        // floor(2.5) * 3 = 6.
        process(events, ins, outs, n, pos, sequence.tempoAt(seconds), quarters,
                std::floor(quarters / barLength) * barLength, sequence.numerator, sequence.denominator);
        // The host's GUI loop runs between blocks: the plug-in's idle work.
        dispatch(vst2::effIdle);
        const float* block[2] = {out[0].data(), out[1].data()};
        // The channels are overwritten in the next round, so the sink must copy what it wants to
        // keep.
        if (!sink(block, n))
            return false;
        pos += n;
    }
    return true;
}

bool Vst2Session::saveState(std::vector<char>& out)
{
    if (!m_effect || !(m_effect->flags & vst2::effFlagsProgramChunks))
        return fail("the effect keeps no state chunk");
    void* chunk = nullptr;
    // The effect hands over a pointer to memory of its own and returns the size, so the bytes are
    // copied below and not freed.
    const intptr_t size = dispatch(vst2::effGetChunk, 0, 0, &chunk);
    if (size <= 0 || !chunk)
        return fail("the effect gave no state");
    out.assign(kStateMagic, kStateMagic + 4);
    const auto length = static_cast<uint64_t>(size);
    // Lowest byte first, whatever the machine's order: a size of 300 begins with 2C 01 in hex.
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    out.insert(out.end(), static_cast<const char*>(chunk), static_cast<const char*>(chunk) + size);
    return true;
}

bool Vst2Session::loadState(const std::vector<char>& in)
{
    // Twelve bytes are the four of the magic and the eight of the length.
    if (in.size() < 12 || std::memcmp(in.data(), kStateMagic, 4) != 0)
        return fail("not a zuna-host VST 2 state file");
    uint64_t length = 0;
    // Reads from the highest byte down, the reverse of the way saveState wrote them.
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | static_cast<unsigned char>(in[4 + static_cast<std::size_t>(i)]);
    // The length must match exactly, so a file cut short and one with bytes added are both turned
    // down.
    if (length != in.size() - 12 || length > INT32_MAX)
        return fail("the state file is damaged");
    // A writable copy, since dispatch takes a plain void pointer. It lives only until this
    // function returns.
    std::vector<char> chunk(in.begin() + 12, in.end());
    // Zero counts as a refusal, and dispatch also gives zero when no effect is loaded.
    if (dispatch(vst2::effSetChunk, 0, static_cast<intptr_t>(length), chunk.data()) == 0)
        return fail("the effect refused the state");
    return true;
}

} // namespace zunahost
