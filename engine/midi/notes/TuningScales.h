#pragma once
// Retunes every note-on by an offset from a repeating scale of up to 128 steps counted from
// a root key. Two scales, A and B: one of them is used, or A for rising and B for falling
// melodies. The offset goes into the note's transposition and fine tuning, or into its fine
// tuning alone. Scales come as data blocks or from tuning files.
//
// Scales are edited on the editor's or the state's thread and reach the audio thread as a
// whole through a lock-free hand-over. setParameter from any thread stores and marks; the
// audio thread derives its settings when it next handles an event. The editor side works
// from the stored parameters and reads the last step as an atomic.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/modules/Z6MidiPart.h"
#include "engine/core/base/LatestValue.h"

#include <atomic>
#include <string>

namespace Vesk::Z6 {

class TuningScales : public DeclaredModule<TuningScales, Z6MidiPart> {
public:
    enum Parameter : int32_t { Length, Root, Depth, Mode, Select, ScaleA, ScaleB, CommentA, CommentB, ParamCount };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kPublicCount = 5;
    static constexpr int32_t kScaleSize = 129; // marker 1.0, then steps 1..128
    static constexpr int32_t kScaleFileA = 10;
    static constexpr int32_t kScaleFileB = 11;
    static constexpr int32_t kSuggestedLengthId = 12;
    static constexpr int32_t kLastStepId = 13;
    static constexpr int32_t kRotateForwardId = 14;
    static constexpr int32_t kRotateBackId = 15;

    struct Scales {
        float scale[2][kScaleSize];
    };

    TuningScales(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // 5, 6: a scale block of floats starting with the marker 1.0 in either byte order, at
    // most 129 floats; 7, 8: comments; 10, 11: a tuning file path; 14, 15: rotate.
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;

    const Scales& scales() const { return m_scales; }
    int32_t lastStep() const { return m_lastStep; }

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

private:
    bool setScale(int32_t which, const uint8_t* block, int32_t length);
    bool loadTuningFile(int32_t which, const char* path, int32_t length);
    void rotate(bool forward);
    void publish();
    // The scale length as stored, for the editor's side.
    int32_t editedLength();

    std::atomic<int32_t> m_shownStep{0};

    // The edited scales (writer side) and their hand-over to the audio thread.
    Scales m_scales;
    LatestValue<Scales> m_live;
    std::string m_comments[2];

    int32_t m_length = 12;
    int32_t m_root = 0;
    float m_depth = 1.0f;
    bool m_repitchOnly = false;
    int32_t m_selection = 0;
    int32_t m_lastKey = 0;
    int32_t m_inUse = 0;
    int32_t m_lastStep = 0;
    float m_suggestedLength = 0.086f;
    int32_t m_answer = 0;
};

} // namespace Vesk::Z6
