#pragma once
// The interfaces through which a pattern editor reaches a sequencer's patterns. A sequencer
// hands its model objects out through its data interface; the editor then works only
// through these interfaces, on its own thread, without locks. Each sequencer implements the
// subset that suits it. The operations are declared in their fixed slot order.
//
// The interfaces hold no data and no code, except that keyRange answers 127, that
// endRandomizeSeries clears the randomize-started flag, and that the edit-state store is
// EditStateBufferingDataModel. None is deleted through an interface: a model is created and
// destroyed by its module, and the editor only borrows it.

#include "engine/core/editing/EditStateBuffer.h"
#include "engine/sequencers/models/PatternRecords.h"

#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

// One pattern.
class AbstractPatternDataModel {
public:
    virtual int64_t addListener(ModelListenerCallback callback, void* userData) = 0; // 0
    virtual void removeListener(ModelListenerCallback callback, void* userData) = 0; // 1
    // Marks the cells and play data stale and tells the listeners (kind 1).
    virtual void contentsChanged() = 0; // 2
    // Marks the play cells and active notes stale and tells the listeners (kind 0).
    virtual void positionChanged() = 0;              // 3
    virtual int32_t rowCount() = 0;                  // 4
    virtual PatternRowInfo rowInfo(int32_t row) = 0; // 5
    virtual int32_t cellCount(int32_t row) = 0;      // 6
    // The index in a cell's values that holds a value kind, -1 when the model has none.
    virtual int32_t valueColumn(int32_t kind) = 0;            // 7
    virtual PatternCell cell(int32_t row, int32_t index) = 0; // 8
    virtual PatternCell playCell(int32_t row) = 0;            // 9
    virtual PatternNoteList activeNotes() = 0;                // 10
    virtual int32_t currentPattern() = 0;                     // 11
    // Editing: each answers the event's new index (setCellFlag: true; deleteCell: -1).
    virtual int32_t setCellValue(int32_t row, int32_t index, int32_t selector, float value) = 0;   // 12
    virtual bool setCellFlag(int32_t row, int32_t index, int32_t kind, bool on) = 0;               // 13
    virtual int32_t setCellLength(int32_t row, int32_t index, float length) = 0;                   // 14
    virtual int32_t setCellStart(int32_t row, int32_t index, float start) = 0;                     // 15
    virtual int32_t moveCell(int32_t row, int32_t index, float start, bool keep, float pitch) = 0; // 16
    virtual int32_t deleteCell(int32_t row, int32_t index) = 0;                                    // 17
    virtual int32_t insertCell(int32_t row, float start, float pitch) = 0;                         // 18
    // 0 begin a live drag, 1 cancel it, 2 commit, 3 end it, 4 start a new edit gesture.
    virtual void editCommand(int32_t command) = 0; // 19
    // Loop ends as fractions of 16 beats (PatternLoop).
    virtual void setLoopStart(float position) = 0;       // 20
    virtual void setLoopEnd(float position) = 0;         // 21
    virtual void auditionNoteOn(int32_t noteOffset) = 0; // 22
    virtual void auditionNoteOff(int32_t value) = 0;     // 23
    virtual float playFraction() = 0;                    // 24
    // {loop start / 16, loop end / 16}.
    virtual std::vector<float> loopRange() = 0; // 25
    virtual int32_t keyRange() { return 127; }  // 26

protected:
    AbstractPatternDataModel() = default;
    ~AbstractPatternDataModel() = default;
};

// A sequencer's bank of patterns.
class AbstractMultiPatternModel {
public:
    virtual int64_t addListener(ModelListenerCallback callback, void* userData) = 0; // 0
    virtual void removeListener(ModelListenerCallback callback, void* userData) = 0; // 1
    virtual void selectionChanged() = 0;                                             // 2
    virtual void bankChanged() = 0;                                                  // 3
    // The patterns in play (count out).
    virtual const int32_t* activePatterns(int32_t* count) = 0;    // 4
    virtual int32_t currentPattern() = 0;                         // 5
    virtual const char* patternName(int32_t index) = 0;           // 6
    virtual void selectPattern(int32_t index, int32_t flags) = 0; // 7
    virtual void releasePattern() = 0;                            // 8
    virtual void copyPattern(int32_t index) = 0;                  // 9
    virtual void pastePattern(int32_t index) = 0;                 // 10
    virtual void clearPattern(int32_t index) = 0;                 // 11

protected:
    AbstractMultiPatternModel() = default;
    ~AbstractMultiPatternModel() = default;
};

// Standard MIDI File exchange of a bank.
class MidiIOMultiPatternModel {
public:
    // A negative pattern index means all patterns.
    virtual void importMidiData(int32_t pattern, const uint8_t* bytes, int32_t length) = 0; // 0
    virtual void setEventList(const uint8_t* bytes, int32_t length) = 0;                    // 1
    virtual void importMidiFile(int32_t pattern, const char* path) = 0;                     // 2
    virtual void reserved3() = 0;                                                           // 3
    // Bytes owned by the module, valid until the next export; null when there are none.
    virtual const uint8_t* exportMidi(int32_t pattern, int32_t* length) = 0;      // 4
    virtual const uint8_t* exportEventList(int32_t pattern, int32_t* length) = 0; // 5

protected:
    MidiIOMultiPatternModel() = default;
    ~MidiIOMultiPatternModel() = default;
};

class BinaryInputMultiPatternModel {
public:
    virtual int32_t loadPatternBlock(int32_t pattern, const uint8_t* block, int32_t length, const char* name,
                                     int32_t pitchOffset, float levelFactor) = 0; // 0

protected:
    BinaryInputMultiPatternModel() = default;
    ~BinaryInputMultiPatternModel() = default;
};

// Undo and redo of the current pattern (UndoHistory).
class NewUndoableSequencerDataModel {
public:
    virtual bool canUndo() = 0; // 0
    virtual bool canRedo() = 0; // 1
    virtual void undo() = 0;    // 2
    virtual void redo() = 0;    // 3

protected:
    NewUndoableSequencerDataModel() = default;
    ~NewUndoableSequencerDataModel() = default;
};

// Randomize series over a RandomizeHistory.
class RandomizableSequencerDataModel {
public:
    virtual void randomize() = 0;                                   // 0
    virtual void randomizeBack() = 0;                               // 1
    virtual void randomizeForward() = 0;                            // 2
    virtual std::vector<RandomizeField> randomizeFields() = 0;      // 3
    virtual void setRandomizeField(int32_t index, float value) = 0; // 4
    virtual int32_t randomizeSteps(bool forward) = 0;               // 5
    // The next randomize starts a new series from the pattern as it is.
    virtual void endRandomizeSeries() { m_randomizeStarted = false; } // 6

    bool randomizeStarted() const { return m_randomizeStarted; }

protected:
    RandomizableSequencerDataModel() = default;
    ~RandomizableSequencerDataModel() = default;

    bool m_randomizeStarted = false;
};

class MacroActionSequencerDataModel {
public:
    virtual std::vector<MacroEntry> macroActions() = 0; // 0
    // The chord model reads bar as a bar number; the others ignore it.
    virtual void performMacro(int32_t index, float bar) = 0; // 1
    virtual void revertToImported() = 0;                     // 2

protected:
    MacroActionSequencerDataModel() = default;
    ~MacroActionSequencerDataModel() = default;
};

} // namespace Vesk::Z6
