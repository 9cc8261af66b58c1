/*
 * Adapts the drum sequencer to two abstract editor interfaces, one for a step grid and one for a
 * pattern bank. Neither class keeps pattern data: each holds a pointer to the sequencer and asks
 * it when called, so the models stay in step with it without copying. Changes reach the editor
 * through each model's listener list. Operations a fixed step grid has no use for are answered
 * here with -1, an empty list or nothing at all.
 */
#pragma once
// The drum sequencer's editor-facing models: the grid of the current pattern (ten rows of 16
// or 12 steps with a play cursor per row) and the bank of 16 patterns with names, selection,
// chaining, copy, paste and clear. They run on the editor's thread and reach the sequencer's
// editing side directly; what changes playback goes through its hand-over.

#include "engine/sequencers/models/SequencerDataModels.h"


namespace Vesk::Z6 {

// A forward declaration is enough because only pointers are kept; the models' .cpp includes the
// full class.
class SimpleDrumSequencer;

class SimpleDrumSeqPatternModel : public AbstractPatternDataModel {
public:
    explicit SimpleDrumSeqPatternModel(SimpleDrumSequencer* owner) : m_owner(owner) {}
    virtual ~SimpleDrumSeqPatternModel() = default;

    int64_t addListener(ModelListenerCallback callback, void* userData) override;
    void removeListener(ModelListenerCallback callback, void* userData) override;
    void contentsChanged() override;
    void positionChanged() override;
    int32_t rowCount() override { return 10; }
    PatternRowInfo rowInfo(int32_t row) override;
    int32_t cellCount(int32_t row) override;
    int32_t valueColumn(int32_t) override { return -1; }
    PatternCell cell(int32_t row, int32_t index) override;
    PatternCell playCell(int32_t row) override;
    PatternNoteList activeNotes() override { return {}; }
    int32_t currentPattern() override;
    int32_t setCellValue(int32_t row, int32_t index, int32_t selector, float value) override;
    bool setCellFlag(int32_t row, int32_t index, int32_t kind, bool on) override;
    // Steps have a fixed place and length, so free moves, resizes, inserts and deletes are refused
    // with -1 and change nothing.
    int32_t setCellLength(int32_t, int32_t, float) override { return -1; }
    int32_t setCellStart(int32_t, int32_t, float) override { return -1; }
    int32_t moveCell(int32_t, int32_t, float, bool, float) override { return -1; }
    int32_t deleteCell(int32_t, int32_t) override { return -1; }
    int32_t insertCell(int32_t, float, float) override { return -1; }
    void editCommand(int32_t) override {}
    void setLoopStart(float) override {}
    void setLoopEnd(float) override {}
    void auditionNoteOn(int32_t) override {}
    void auditionNoteOff(int32_t) override {}
    float playFraction() override { return -1.0f; }
    std::vector<float> loopRange() override { return {}; }

    void notify(int kind) { m_listeners.notify(kind); }

private:
    // Not owned: the destructor leaves it alone, so the sequencer has to outlive the model.
    SimpleDrumSequencer* m_owner;
    ModelListenerList m_listeners;
};

class SimpleDrumSeqMultiPatternModel : public AbstractMultiPatternModel {
public:
    explicit SimpleDrumSeqMultiPatternModel(SimpleDrumSequencer* owner) : m_owner(owner) {}
    virtual ~SimpleDrumSeqMultiPatternModel() = default;

    int64_t addListener(ModelListenerCallback callback, void* userData) override;
    void removeListener(ModelListenerCallback callback, void* userData) override;
    void selectionChanged() override { m_listeners.notify(0); }
    void bankChanged() override { m_listeners.notify(1); }
    const int32_t* activePatterns(int32_t* count) override;
    int32_t currentPattern() override;
    const char* patternName(int32_t index) override;
    void selectPattern(int32_t index, int32_t flags) override;
    void releasePattern() override {}
    void copyPattern(int32_t index) override;
    void pastePattern(int32_t index) override;
    void clearPattern(int32_t index) override;

    void notify(int kind) { m_listeners.notify(kind); }

private:
    SimpleDrumSequencer* m_owner;
    ModelListenerList m_listeners;
    // Sized for a full chain, since chained may write all 16 slots; activePatterns hands out this
    // buffer.
    int32_t m_active[16] = {};
    // The longest name, such as 14 - C#4, takes 8 characters and the terminator.
    char m_name[16] = {};
};

} // namespace Vesk::Z6
