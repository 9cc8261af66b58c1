#pragma once
// The editor controller's actions on MIDI assignment files (".veskMIDI", the assignments'
// own stream form): load a file chosen by the user, save the current set into a file, and
// reset to the default set (a "Default.veskMIDI" in the assignment folder, else the
// embedded default, else the assignments as the editor found them).
//
// The file dialogs open in the assignment folder. UI thread only. The actions reach the
// controller that registers them only through AssignmentFileHost, so the controller
// includes the actions and not the other way round.

#include "vqHXPI/vqQtGUI/core/Action.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

class InstanceAssignments;
class QObject;
class QWidget;

namespace AssignmentFiles {

constexpr const char* Suffix = ".veskMIDI";
constexpr const char* Filter = "MIDI Assignments (*.veskMIDI)";
constexpr const char* EmbeddedDefault = ":/MIDIAssignments/Default.veskMIDI";
// The largest assignment file: 4096 records of the longest path the tree can hold.
constexpr int64_t MaxFileBytes = 4 * 1024 * 1024;

enum class Dialog { Open, Save };
// Answers in place of the file dialogs: parent, caption, start folder, filter; the file, or
// empty for a cancelled dialog.
using FileChooser = std::function<QString(Dialog, QWidget*, const QString&, const QString&, const QString&)>;
// Replaces the platform's file dialogs (tests); an empty function restores them. Answers
// the previous chooser.
FileChooser setFileChooser(FileChooser chooser);
// Asks the user for a file in a dialog of parent's editor, without a loop of its own
// (vqWindows): `chosen` gets the file, or an empty name when the dialog is cancelled, while
// context lives; nothing when the editor closes first. A chooser answers at once.
void chooseFile(Dialog dialog, QWidget* parent, QObject* context, const QString& caption, const QString& start,
                const QString& filter, std::function<void(const QString&)> chosen);

// Replaces the file with bytes; false (the file left alone) when it cannot be written.
bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace AssignmentFiles

// What the actions need of the editor's controller, which implements it.
class AssignmentFileHost {
public:
    virtual ~AssignmentFileHost() = default;
    // The instance's assignments; null when the editor has none.
    virtual InstanceAssignments* assignments() const = 0;
    // Where the dialogs open and files are kept; empty when there is none.
    virtual QString assignmentFolder() const = 0;
    // Where "Default.veskMIDI" is looked for; empty when there is none.
    virtual QString defaultFileFolder() const = 0;
    // Reads a ".veskMIDI" file into the assignments; false when it cannot be read or the
    // assignments refused it.
    virtual bool loadAssignmentsFile(const QString& path) = 0;
    // Marks the assignments as taken from a file the user chose.
    virtual void setLoadedFromFile(bool loaded) = 0;
    // The assignments as they were when the editor's controller was built.
    virtual QByteArray startingAssignmentState() const = 0;
};

class AssignmentFileAction : public Action {
    Q_OBJECT
public:
    explicit AssignmentFileAction(AssignmentFileHost* controller) : m_controller(controller) {}

protected:
    // The widget whose signal triggered the action, as the dialogs' parent.
    QWidget* senderWidget() const;

    AssignmentFileHost* m_controller;
};

class LoadAssignmentsAction : public AssignmentFileAction {
    Q_OBJECT
public:
    using AssignmentFileAction::AssignmentFileAction;
public slots:
    bool trigger() override;
};

class SaveAssignmentsAction : public AssignmentFileAction {
    Q_OBJECT
public:
    using AssignmentFileAction::AssignmentFileAction;
public slots:
    bool trigger() override;
};

class ResetAssignmentsAction : public AssignmentFileAction {
    Q_OBJECT
public:
    using AssignmentFileAction::AssignmentFileAction;
public slots:
    bool trigger() override;
};
