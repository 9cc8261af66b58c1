#pragma once
// Undo and redo of the pattern a module's editor works on, for an editor that reaches it
// through NewUndoableSequencerDataModel. The module keeps the histories and answers through
// canUndoEdited(), canRedoEdited() and undoOrRedo(redo), which it makes reachable to this
// model.

#include "engine/sequencers/models/SequencerDataModels.h"

namespace Vesk::Z6 {

template <class Module>
class EditedPatternUndoModel : public NewUndoableSequencerDataModel {
public:
    explicit EditedPatternUndoModel(Module* module) : m_module(module) {}
    virtual ~EditedPatternUndoModel() = default;
    bool canUndo() override { return m_module->canUndoEdited(); }
    bool canRedo() override { return m_module->canRedoEdited(); }
    void undo() override { m_module->undoOrRedo(false); }
    void redo() override { m_module->undoOrRedo(true); }

private:
    Module* m_module;
};

} // namespace Vesk::Z6
