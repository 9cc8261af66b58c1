/*
 * Offers the MIDI learn commands for one parameter of one DSP object and lists them in a context
 * menu. Each action holds the same assignments, DSP and parameter, and decides in its constructor
 * whether it is valid; the menu greys out an entry by that flag. A triggered action changes the
 * shared assignments, then marks them changed. The learn controller builds the actions, keeps its
 * own list of those for the menu and connects one menu entry to each.
 */
#include "editor/assignments/MidiLearn.h"

#include "frame/assignments/InstanceAssignments.h"
#include "framework/DSPInterfaces.h"

#include <QAction>
#include <QMenu>

// ---------------------------------------------------------------------------------------
// Actions

MidiLearnAction::MidiLearnAction(InstanceAssignments* assignments, veskPlugin::IDSPInterface* dsp, int32_t parameter)
    : m_assignments(assignments), m_dsp(dsp), m_parameter(parameter), m_valid(assignments && dsp)
{
}

// The null check matters for forgetting, which gets here without testing m_valid.
void MidiLearnAction::markChanged()
{
    if (m_assignments)
        m_assignments->setChanged(true);
}

bool StartMidiLearnAction::trigger()
{
    if (!m_valid)
        return false;
    emit triggerStart();
    m_assignments->startLearn(m_dsp, m_parameter);
    emit triggerEnd();
    markChanged();
    return true;
}

namespace {

// Answers -1 for a null pointer as well as for no assignment, so constructors can call it before
// anything has been checked.
int32_t firstSlot(InstanceAssignments* assignments, veskPlugin::IDSPInterface* dsp, int32_t parameter)
{
    return assignments && dsp ? assignments->slotOfFirst(dsp, parameter) : -1;
}

} // namespace

ForgetMidiCCAction::ForgetMidiCCAction(InstanceAssignments* assignments, veskPlugin::IDSPInterface* dsp,
                                       int32_t parameter)
    : MidiLearnAction(assignments, dsp, parameter), m_slot(firstSlot(assignments, dsp, parameter))
{
    // A learn that waits is something to forget too: the entry takes it back.
    if (m_slot < 0 && !(assignments && dsp && assignments->learnPendingFor(dsp, parameter)))
        m_valid = false;
}

// The slot found at construction becomes part of the name: with slot 7, "Forget MIDI CC" turns
// into "Forget MIDI CC 7"; with -1 the name stays as given.
void ForgetMidiCCAction::setName(const QString& name)
{
    Action::setName(m_slot != -1 ? name + QLatin1Char(' ') + QString::number(m_slot) : name);
}

bool ForgetMidiCCAction::trigger()
{
    // Without an assignment there is nothing to forget. A learn of the parameter that still
    // waits goes as well; otherwise the next controller would assign it again.
    if (m_assignments && m_dsp) {
        m_assignments->cancelLearn(m_dsp, m_parameter);
        // Looked up afresh, since the assignments may have changed after the constructor stored
        // m_slot.
        const int32_t slot = m_assignments->slotOfFirst(m_dsp, m_parameter);
        if (slot >= 0) {
            m_slot = slot;
            m_assignments->removeFirst(m_dsp, m_parameter);
        }
    }
    emit dspStateChanged();
    markChanged();
    return true;
}

SetMinAction::SetMinAction(InstanceAssignments* assignments, veskPlugin::IDSPInterface* dsp, int32_t parameter)
    : MidiLearnAction(assignments, dsp, parameter)
{
    // There is no range to edit without an assignment, so the base class's test of the two
    // pointers is not enough here.
    if (firstSlot(assignments, dsp, parameter) < 0)
        m_valid = false;
}

bool SetMinAction::trigger()
{
    if (!m_valid)
        return false;
    const float value = m_dsp->getParameter(m_parameter);
    // The parameter's present value becomes the lower end. m_valid dates from construction and the
    // assignment may have gone since, so the signal and the changed mark depend on editFirst's
    // answer. Nothing here compares min with max.
    if (m_assignments->editFirst(m_dsp, m_parameter, [value](CBrightfoldAssignment& a) {
            a.min = value;
            a.untouchedDefault = 0;
        })) {
        emit dspStateChanged();
        markChanged();
    }
    return true;
}

SetMaxAction::SetMaxAction(InstanceAssignments* assignments, veskPlugin::IDSPInterface* dsp, int32_t parameter)
    : MidiLearnAction(assignments, dsp, parameter)
{
    if (firstSlot(assignments, dsp, parameter) < 0)
        m_valid = false;
}

bool SetMaxAction::trigger()
{
    if (!m_valid)
        return false;
    const float value = m_dsp->getParameter(m_parameter);
    // Works as Set Min does, with the parameter's present value as the upper end.
    if (m_assignments->editFirst(m_dsp, m_parameter, [value](CBrightfoldAssignment& a) {
            a.max = value;
            a.untouchedDefault = 0;
        })) {
        emit dspStateChanged();
        markChanged();
    }
    return true;
}

InvertAction::InvertAction(InstanceAssignments* assignments, veskPlugin::IDSPInterface* dsp, int32_t parameter)
    : MidiLearnAction(assignments, dsp, parameter)
{
    if (firstSlot(assignments, dsp, parameter) < 0)
        m_valid = false;
}

bool InvertAction::trigger()
{
    if (!m_valid)
        return false;
    // Swapping the ends reverses the range: 0.2 to 0.9 becomes 0.9 to 0.2, so min may lie above
    // max afterwards. A second trigger restores the ends, but untouchedDefault stays 0.
    if (m_assignments->editFirst(m_dsp, m_parameter, [](CBrightfoldAssignment& a) {
            std::swap(a.min, a.max);
            a.untouchedDefault = 0;
        })) {
        emit dspStateChanged();
        markChanged();
    }
    return true;
}

// Needs just the assignments and the DSP, not an existing assignment, as with learning a
// controller.
bool BeginKeyLearnAction::trigger()
{
    if (!m_valid)
        return false;
    emit triggerStart();
    m_assignments->startKeyLearn(m_dsp, m_parameter);
    emit triggerEnd();
    markChanged();
    return true;
}

// ---------------------------------------------------------------------------------------
// The learn controller

CBrightfoldMidiLearn::CBrightfoldMidiLearn(vesk::INode* root, veskPlugin::IDSPInterface* dsp,
                                           InstanceAssignments* assignments, int32_t parameter)
    : CBrightfoldController(root, nullptr, nullptr, assignments, false),
      m_dsp(dsp),
      m_learnAssignments(assignments),
      m_parameter(parameter)
{
    // The order of these calls is the order of the menu entries.
    registerAction(QStringLiteral("Learn MIDI CC"), new StartMidiLearnAction(assignments, dsp, parameter));
    registerAction(QStringLiteral("Forget MIDI CC"), new ForgetMidiCCAction(assignments, dsp, parameter));
    registerAction(QStringLiteral("Set Min"), new SetMinAction(assignments, dsp, parameter));
    registerAction(QStringLiteral("Set Max"), new SetMaxAction(assignments, dsp, parameter));
    registerAction(QStringLiteral("Invert Range"), new InvertAction(assignments, dsp, parameter));
    // Not passed to registerAction, so it stays out of the context menu and this class has to
    // delete it.
    m_keyLearn = new BeginKeyLearnAction(assignments, dsp, parameter);
    m_keyLearn->setName(QStringLiteral("Learn Key"));
}

CBrightfoldMidiLearn::~CBrightfoldMidiLearn()
{
    delete m_keyLearn;
    // Drops the pointers without deleting the actions they point to.
    m_menuActions.clear();
}

void CBrightfoldMidiLearn::registerAction(const QString& name, Action* action)
{
    // Kept here as well as in the base class, because fillContextMenu walks this list.
    m_menuActions.append(action);
    CBrightfoldController::registerAction(name, action);
}

void CBrightfoldMidiLearn::fillContextMenu(QMenu* menu)
{
    if (!menu || !m_dsp)
        return;
    const vqParameterInfo* info = m_dsp->getParameterInfo(m_parameter);
    // Parameters of kinds 1 and 3 get no learn entries; leaving before the title is added keeps
    // the menu as it was.
    if (!info || info->kind == 1 || info->kind == 3)
        return;
    QAction* title = menu->addAction(QString::fromUtf8(info->displayName ? info->displayName : ""));
    // Disabled, so the parameter's name serves as a heading that cannot be chosen.
    title->setEnabled(false);
    menu->addSeparator();
    for (Action* action : m_menuActions) {
        // The list takes any Action, but validity is known just for the learn actions; others are
        // skipped.
        auto* learn = qobject_cast<MidiLearnAction*>(action);
        if (!learn)
            continue;
        // Created without a parent, so a failed connection can simply delete it below.
        auto* entry = new QAction(learn->name(), nullptr);
        entry->setEnabled(learn->isValid());
        if (connect(entry, &QAction::triggered, learn, &MidiLearnAction::trigger)) {
            // The menu does not own what it lists: the entry goes with the learn controller.
            entry->setParent(this);
            menu->addAction(entry);
        } else {
            delete entry;
        }
    }
}
