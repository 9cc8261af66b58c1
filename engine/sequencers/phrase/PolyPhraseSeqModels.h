/*
 * Declares two models that hold a plain pointer to the same sequencer and keep no patterns of
 * their own, so the sequencer must outlive both. The pattern model adds what editing needs around
 * that pointer: cached cells with their stale flags, undo histories and one randomize series. The
 * bank model is nearly stateless and passes its work on. When a bank call changes which pattern is
 * shown or what it contains, the sequencer and its pattern model have to be told, or the cached
 * cells would go on showing the old notes.
 */
#pragma once
// The phrase sequencer's editor-facing models: the pattern model of its current phrase
// (cells, editing, loop, undo, randomize series, macros, editor state blocks) and the bank
// of its twelve phrases (selection, copy and paste, MIDI file exchange, pattern blocks).
// Both run on the editor's thread over the sequencer's editing-side patterns.

#include "engine/sequencers/common/PatternUndo.h"
#include "engine/sequencers/common/RandomizeSeries.h"
#include "engine/sequencers/models/SequencerDataModels.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

class PolyPhraseSeq;
struct PhrasePattern;

// One object serves five editor interfaces, because cells, macros, undo and randomizing must agree
// on one current pattern and share the drag and gesture state.
class PolyPhraseSeqPatternModel : public AbstractPatternDataModel,
                                  public MacroActionSequencerDataModel,
                                  public NewUndoableSequencerDataModel,
                                  public RandomizableSequencerDataModel,
                                  public EditStateBufferingDataModel {
public:
    // Size of the cell array, which is allocated once in the constructor; rebuildCells() stops
    // filling when it is reached.
    static constexpr int32_t kMaxCells = 1024;

    explicit PolyPhraseSeqPatternModel(PolyPhraseSeq* module);
    ~PolyPhraseSeqPatternModel() override;

    // AbstractPatternDataModel
    int64_t addListener(ModelListenerCallback callback, void* userData) override;
    void removeListener(ModelListenerCallback callback, void* userData) override;
    void contentsChanged() override;
    void positionChanged() override;
    int32_t rowCount() override;
    PatternRowInfo rowInfo(int32_t row) override;
    int32_t cellCount(int32_t row) override;
    int32_t valueColumn(int32_t kind) override;
    PatternCell cell(int32_t row, int32_t index) override;
    PatternCell playCell(int32_t row) override;
    PatternNoteList activeNotes() override;
    int32_t currentPattern() override;
    // Like the other edits that return a number, this gives the event's index after the edit.
    // Sorting and overlap repair can move the event, so the caller has to go on with the returned
    // value.
    int32_t setCellValue(int32_t row, int32_t index, int32_t selector, float value) override;
    bool setCellFlag(int32_t row, int32_t index, int32_t kind, bool on) override;
    int32_t setCellLength(int32_t row, int32_t index, float length) override;
    int32_t setCellStart(int32_t row, int32_t index, float start) override;
    int32_t moveCell(int32_t row, int32_t index, float start, bool keep, float pitch) override;
    int32_t deleteCell(int32_t row, int32_t index) override;
    int32_t insertCell(int32_t row, float start, float pitch) override;
    void editCommand(int32_t command) override;
    void setLoopStart(float position) override;
    void setLoopEnd(float position) override;
    void auditionNoteOn(int32_t noteOffset) override;
    void auditionNoteOff(int32_t value) override;
    float playFraction() override;
    std::vector<float> loopRange() override;
    int32_t keyRange() override;

    // MacroActionSequencerDataModel
    std::vector<MacroEntry> macroActions() override;
    void performMacro(int32_t index, float bar) override;
    void revertToImported() override;

    // NewUndoableSequencerDataModel
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

    // RandomizableSequencerDataModel
    void randomize() override;
    void randomizeBack() override;
    void randomizeForward() override;
    std::vector<RandomizeField> randomizeFields() override;
    void setRandomizeField(int32_t index, float value) override;
    int32_t randomizeSteps(bool forward) override;

    // A switch of the randomizer changed (from any thread): the next randomize starts a
    // new series.
    void requestEndOfSeries() { m_endSeries.store(true, std::memory_order_relaxed); }
    const UndoHistory& undoHistory(int32_t pattern) const;
    const RandomizeHistory& randomizeHistory() const { return m_randomize.history(); }
    int32_t gesture() const { return m_gesture; }

private:
    // Can change the pattern's contents by taking over a recording, so an index has to be checked
    // after this call and not before it.
    PhrasePattern& pattern();
    int32_t current();
    bool validEvent(int32_t index);
    void prepareEdit();
    void pushUndo();
    void rebuild();
    int32_t sorted(int32_t index);
    void rebuildCells();
    void checkEndOfSeries();
    bool takeState(const PhrasePattern& state);

    PolyPhraseSeq* m_module;
    ModelListenerList m_listeners;
    // Starts true so that the first getter builds the cells instead of showing the empty array.
    bool m_contentsStale = true;
    bool m_positionStale = true;
    // The starting value is never shown: the cells begin stale, and the getters rebuild them and
    // set the real number before reading it.
    int32_t m_shownCells = 64;
    // True between editCommand(0) and editCommand(3). While it is set, edits mark events and leave
    // sorting and overlap repair for later.
    bool m_liveDrag = false;
    int32_t m_gesture = 0;
    // One history for each of the twelve patterns, so undo in one leaves the others alone. The
    // undoHistory() index limits of 0 and 11 depend on this number.
    PatternUndo<PhrasePattern, 12> m_undo;
    // A single series, not one per pattern, which is why pasting into or clearing a pattern ends
    // it.
    RandomizeSeries<PhrasePattern> m_randomize{30};
    // The one member written from other threads. It is only a note to the editor's thread, which
    // ends the series itself at the next randomize step.
    std::atomic<bool> m_endSeries{false};
    std::vector<PatternCell> m_cells;
    PatternRowInfo m_row;
    PatternCell m_playCell;
    PatternNoteList m_active;
};

// Reaches patterns by number, not only the current one. Clipboard, saved records, MIDI writer and
// imported copies all live in the sequencer, so nothing has to be synchronised here.
class PolyPhraseSeqMultiPatternModel : public AbstractMultiPatternModel,
                                       public MidiIOMultiPatternModel,
                                       public BinaryInputMultiPatternModel {
public:
    explicit PolyPhraseSeqMultiPatternModel(PolyPhraseSeq* module) : m_module(module) {}
    virtual ~PolyPhraseSeqMultiPatternModel() = default;

    int64_t addListener(ModelListenerCallback callback, void* userData) override;
    void removeListener(ModelListenerCallback callback, void* userData) override;
    void selectionChanged() override;
    void bankChanged() override;
    const int32_t* activePatterns(int32_t* count) override;
    int32_t currentPattern() override;
    const char* patternName(int32_t index) override;
    void selectPattern(int32_t index, int32_t flags) override;
    void releasePattern() override;
    void copyPattern(int32_t index) override;
    void pastePattern(int32_t index) override;
    void clearPattern(int32_t index) override;

    void importMidiData(int32_t pattern, const uint8_t* bytes, int32_t length) override;
    void setEventList(const uint8_t* bytes, int32_t length) override;
    void importMidiFile(int32_t pattern, const char* path) override;
    // The interface demands this entry; there is nothing for it to do.
    void reserved3() override {}
    const uint8_t* exportMidi(int32_t pattern, int32_t* length) override;
    const uint8_t* exportEventList(int32_t pattern, int32_t* length) override;

    int32_t loadPatternBlock(int32_t pattern, const uint8_t* block, int32_t length, const char* name,
                             int32_t pitchOffset, float levelFactor) override;

private:
    static bool validIndex(int32_t i) { return i >= 0 && i < 12; }

    PolyPhraseSeq* m_module;
    ModelListenerList m_listeners;
    // Storage behind the pointer that activePatterns() returns.
    int32_t m_active = 0;
    std::vector<uint8_t> m_recordAnswer;
};

} // namespace Vesk::Z6
