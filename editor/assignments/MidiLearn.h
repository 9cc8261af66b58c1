#pragma once
// The MIDI-learn entries of a parameter's context menu. The editor frame builds one
// CBrightfoldMidiLearn for the parameter whose menu was asked for (replacing the one
// before) and lets it fill the styled menu: a disabled title with the parameter's name, a
// separator, then "Learn MIDI CC", "Forget MIDI CC [n]", "Set Min", "Set Max" and
// "Invert Range". Each entry is an action on the instance's MIDI assignments.
//
// Forget, Set Min, Set Max and Invert Range act on the parameter's first assignment
// (slots 0 to 131, each chain from its head); whether they are offered is decided when the
// menu is built. A "Learn Key" action is built too but offered nowhere. UI thread only.

#include "editor/controller/BrightfoldController.h"
#include "frame/editor/EditorParts.h"

#include <QList>

#include <cstdint>

class InstanceAssignments;
class QMenu;

namespace veskPlugin {
class IDSPInterface;
}

class MidiLearnAction : public Action {
    Q_OBJECT
public:
    MidiLearnAction(InstanceAssignments* assignments, veskPlugin::IDSPInterface* dsp, int32_t parameter);
    bool isValid() const { return m_valid; }

protected:
    // Marks the assignments changed (read when "Last.veskMIDI" is written).
    void markChanged();

    InstanceAssignments* m_assignments;
    veskPlugin::IDSPInterface* m_dsp;
    int32_t m_parameter;
    bool m_valid;
};

// The next control change becomes the parameter's only controller.
class StartMidiLearnAction : public MidiLearnAction {
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
public slots:
    bool trigger() override;
};

class ForgetMidiCCAction : public MidiLearnAction {
    Q_OBJECT
public:
    ForgetMidiCCAction(InstanceAssignments* assignments, veskPlugin::IDSPInterface* dsp, int32_t parameter);
    // The name, followed by a blank and the controller's number when there is one.
    void setName(const QString& name) override;
    int32_t slot() const { return m_slot; }
public slots:
    bool trigger() override;

private:
    int32_t m_slot;
};

// The controller's value 0 (Set Min) or 127 (Set Max) gives the parameter's present value.
class SetMinAction : public MidiLearnAction {
    Q_OBJECT
public:
    SetMinAction(InstanceAssignments* assignments, veskPlugin::IDSPInterface* dsp, int32_t parameter);
public slots:
    bool trigger() override;
};

class SetMaxAction : public MidiLearnAction {
    Q_OBJECT
public:
    SetMaxAction(InstanceAssignments* assignments, veskPlugin::IDSPInterface* dsp, int32_t parameter);
public slots:
    bool trigger() override;
};

class InvertAction : public MidiLearnAction {
    Q_OBJECT
public:
    InvertAction(InstanceAssignments* assignments, veskPlugin::IDSPInterface* dsp, int32_t parameter);
public slots:
    bool trigger() override;
};

// The next note sets the parameter to the step of its key number.
class BeginKeyLearnAction : public MidiLearnAction {
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
public slots:
    bool trigger() override;
};

class CBrightfoldMidiLearn : public CBrightfoldController,
                             public veskEditor::IMidiLearn {
    Q_OBJECT
public:
    // root: the editor controller's node, below which this one hangs.
    CBrightfoldMidiLearn(vesk::INode* root, veskPlugin::IDSPInterface* dsp, InstanceAssignments* assignments,
                         int32_t parameter);
    ~CBrightfoldMidiLearn() override;

    // Also lists the action for the menu.
    void registerAction(const QString& name, Action* action) override;
    void fillContextMenu(QMenu* menu) override;

    const QList<Action*>& menuActions() const { return m_menuActions; }
    BeginKeyLearnAction* keyLearnAction() const { return m_keyLearn; }

private:
    veskPlugin::IDSPInterface* m_dsp;
    InstanceAssignments* m_learnAssignments;
    int32_t m_parameter;
    QList<Action*> m_menuActions;
    BeginKeyLearnAction* m_keyLearn = nullptr;
};
