#include "editor/assignments/AssignmentFileActions.h"

#include "frame/assignments/InstanceAssignments.h"
#include "vqHXPI/vqQtGUI/app/vqWindows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QSaveFile>

#include <cstdio>

namespace AssignmentFiles {

namespace {

FileChooser& chooser()
{
    static FileChooser current;
    return current;
}

} // namespace

FileChooser setFileChooser(FileChooser replacement)
{
    FileChooser previous = std::move(chooser());
    chooser() = std::move(replacement);
    return previous;
}

void chooseFile(Dialog dialog, QWidget* parent, QObject* context, const QString& caption, const QString& start,
                const QString& filter, std::function<void(const QString&)> chosen)
{
    if (chooser()) {
        chosen(chooser()(dialog, parent, caption, start, filter));
        return;
    }
    auto* files = new QFileDialog(nullptr, caption, start, filter);
    if (dialog == Dialog::Open)
        files->setFileMode(QFileDialog::ExistingFile);
    else
        files->setAcceptMode(QFileDialog::AcceptSave);
    QObject::connect(files, &QDialog::finished, context, [files, chosen = std::move(chosen)](int result) {
        chosen(result == QDialog::Accepted ? files->selectedFiles().value(0) : QString());
    });
    vqWindows::openDialog(parent, files);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // Written beside and moved over the old file at once: an old set is never left half
    // overwritten.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace AssignmentFiles

QWidget* AssignmentFileAction::senderWidget() const { return qobject_cast<QWidget*>(sender()); }

namespace {

QString translated(const char* text) { return QCoreApplication::translate("CBrightfoldController", text); }

} // namespace

bool LoadAssignmentsAction::trigger()
{
    emit triggerStart();
    // The folder is made only once something is written into it.
    const QString folder = m_controller->assignmentFolder();
    const QString start = !folder.isEmpty() && QDir(folder).exists() ? folder : QString();
    AssignmentFileHost* host = m_controller;
    AssignmentFiles::chooseFile(AssignmentFiles::Dialog::Open, senderWidget(), this,
                                translated("Load MIDI Assignments"), start, translated(AssignmentFiles::Filter),
                                [host](const QString& file) {
                                    // Only a file the assignments took counts as loaded: a
                                    // refused one must not replace "Last.veskMIDI".
                                    if (!file.isEmpty() && host->loadAssignmentsFile(file))
                                        host->setLoadedFromFile(true);
                                });
    emit triggerEnd();
    return true;
}

bool SaveAssignmentsAction::trigger()
{
    emit triggerStart();
    // Saving is what the folder is for: it is made now, so the dialog opens in it.
    const QString folder = m_controller->assignmentFolder();
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    AssignmentFileHost* host = m_controller;
    AssignmentFiles::chooseFile(AssignmentFiles::Dialog::Save, senderWidget(), this,
                                translated("Save MIDI Assignments"), folder, translated(AssignmentFiles::Filter),
                                [host](QString file) {
                                    if (file.isEmpty() || !host->assignments())
                                        return;
                                    if (!file.endsWith(QLatin1String(AssignmentFiles::Suffix)))
                                        file += QLatin1String(AssignmentFiles::Suffix);
                                    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
                                    AssignmentFiles::writeFile(file, host->assignments()->toByteArray());
                                });
    emit triggerEnd();
    return true;
}

bool ResetAssignmentsAction::trigger()
{
    emit triggerStart();
    const QString folderDefault = m_controller->defaultFileFolder() + QStringLiteral("/Default.veskMIDI");
    const bool inFolder = !m_controller->defaultFileFolder().isEmpty() && QFile::exists(folderDefault);
    // A default the assignments refuse gives way to the next one; otherwise the reset would
    // leave the set as it was.
    bool reset = inFolder && m_controller->loadAssignmentsFile(folderDefault);
    if (!reset && QFile::exists(QLatin1String(AssignmentFiles::EmbeddedDefault)))
        reset = m_controller->loadAssignmentsFile(QLatin1String(AssignmentFiles::EmbeddedDefault));
    InstanceAssignments* assignments = m_controller->assignments();
    if (!reset) {
        std::printf(inFolder ? "%s is damaged, reverting to the startup state.\n"
                             : "%s not found, reverting to the startup state.\n",
                    folderDefault.toLocal8Bit().constData());
        std::fflush(stdout);
        reset = assignments && assignments->readFromByteArray(m_controller->startingAssignmentState());
    }
    // The set the user reset to is kept for the next instance, as a learned one is; else
    // the "Last.veskMIDI" it replaced would come back.
    if (reset && assignments)
        assignments->setChanged(true);
    emit triggerEnd();
    return true;
}
