#pragma once
// Makes repeated notes alternate, for instance between sample layers an instrument plays in
// turn or between parts. A current alternation moves on by one for each note-on that comes
// at least the minimum time after the last change, falls back to the first after a
// timeout, and can wrap after a set number. It is written into each note-on for the
// instrument ("Zones") or picks the one child part that gets the note ("Parts").
//
// Threads: setParameter from any thread stores and marks (a reset is a request); the audio
// thread derives its settings when it next handles an event or a block. The current
// alternation reaches the editor as an atomic.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6MidiPart.h"

#include <atomic>

namespace Vesk::Z6 {

class AlternationControl : public DeclaredModule<AlternationControl, Z6MidiPart> {
public:
    enum Parameter : int32_t {
        MinTime,
        MaxTime,
        FirstAlt,
        NumAlt,
        Reset,
        Dest,
        LoKey,
        HiKey,
        SyncMinTime,
        SyncMaxTime,
        ParamCount
    };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kRandomFirst = 8;
    static constexpr int32_t kAlternationDataId = 11;

    AlternationControl(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    void setParameter(int32_t index, float value) override;
    // MinTime and MaxTime report the tempo list while synced.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double offset) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t currentAlternation() const { return m_current; }
    int32_t minimumTime() const { return m_minTime; }
    int32_t timeout() const { return m_timeout; }
    void resetAlternation(int32_t counter);

private:
    int32_t timeInSamples(int32_t index, float value, bool synced) const;
    void applyTimes();
    void takeParameters();
    void handleEvent(const uint8_t* bytes, int32_t offset, bool fromHost);

    std::atomic<bool> m_resetRequested{false};
    std::atomic<int32_t> m_shownCurrent{0};

    int32_t m_minTime = 0;
    int32_t m_timeout = 0;
    int32_t m_elapsed = 0;
    int32_t m_first = 0;
    int32_t m_resetAfter = 0;
    int32_t m_current = 0;
    int32_t m_seriesStart = 0; // where the current run started (a draw when the first is random)
    int32_t m_lowKeyBelow = -1;
    int32_t m_highKeyAbove = 128;
    bool m_toParts = false;
    bool m_syncMin = false;
    bool m_syncMax = false;
    int32_t m_childCount = 0;
    int32_t m_answer = 0;
    vqParameterInfo m_timeRecords[2];
    Random15 m_random{Random15::seedFor(0x414C5443u)}; // 'ALTC'; restarted at prepare
};

} // namespace Vesk::Z6
