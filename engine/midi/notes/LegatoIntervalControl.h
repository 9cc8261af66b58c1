#pragma once
// Monophonic legato over a set of child parts, one per interval: each new note goes to the
// part of the interval from the previous note (recorded legato transitions, say), and the
// previous note is ended on its own part after an adjustable wait so that the two overlap.
// Intervals beyond the covered range can go to an extra part at each end.
//
// Parts in child order: 0 "Normal"; the extra down part; one per downward interval from the
// largest to -1; one per upward interval from +1 to the largest; the extra up part.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives its
// settings when it next handles an event or a block. The editor's part name is worked out
// from the stored parameters and the current part, which the audio thread publishes.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/MonoNoteStack.h"
#include "engine/core/modules/Z6MidiPart.h"

#include <atomic>

namespace Vesk::Z6 {

class LegatoIntervalControl : public DeclaredModule<LegatoIntervalControl, Z6MidiPart> {
public:
    enum Parameter : int32_t {
        NoteChokeTime,
        HasExtraLowPart,
        HasExtraHighPart,
        DownIntervals,
        UpIntervals,
        ParamCount
    };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kPartNameId = 6;
    static constexpr int32_t kValidId = 7;
    static constexpr int32_t kKeys = 128;

    LegatoIntervalControl(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t partForInterval(int32_t newKey, int32_t oldKey) const;
    bool valid() const { return m_valid; }
    int32_t currentPart() const { return m_currentPart; }

private:
    // The settings that name the parts.
    struct Layout {
        bool extraDown;
        bool extraUp;
        int32_t down;
        int32_t up;
    };

    bool handleEvent(const uint8_t* bytes, int32_t offset, bool fromHost);
    // Holds back a release that would start a return note until the next event or block,
    // so that a release of the returning key on the same sample can come first.
    bool holdsBackRelease(const uint8_t* bytes, int32_t offset, bool fromHost);
    void handleHeldRelease();
    void countChildren();
    void updateValid();
    void scheduleNoteOff(int32_t part, int32_t key, float wait);
    void cancelNoteOff(int32_t key);
    void sendToPart(int32_t part, const uint8_t* bytes, bool fromHost);
    // The interval a part stands for; false for "Normal" and the extra parts.
    static void partName(int32_t part, const Layout& layout, char* text);

    struct PendingOff {
        int32_t part = -1;
        int32_t time = 0;
        bool pending = false;
    };

    std::atomic<int32_t> m_shownPart{-1};
    std::atomic<bool> m_shownValid{false};
    float m_wait = 0.0f; // milliseconds
    bool m_extraDown = true;
    bool m_extraUp = true;
    int32_t m_down = -5;
    int32_t m_up = 5;
    int32_t m_childCount = 0;
    bool m_valid = false;
    MonoNoteStack m_stack;
    int32_t m_currentKey = -1;
    int32_t m_currentPart = -1;
    int32_t m_partOfKey[kKeys];
    PendingOff m_pending[kKeys];
    int32_t m_pendingList[kKeys] = {};
    int32_t m_pendingCount = 0;
    // A release held back on the sample it arrived; its return note's key as received.
    struct HeldRelease {
        uint8_t bytes[3] = {};
        int32_t offset = 0;
        bool fromHost = false;
        uint8_t returnKey = 0;
        bool held = false;
    };
    HeldRelease m_held;
    float m_sampleRate = 44100.0f;
    char m_text[100] = {};
    uint8_t m_validAnswer = 0;
};

} // namespace Vesk::Z6
