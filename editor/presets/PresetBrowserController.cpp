#include "editor/presets/PresetBrowserController.h"

#include "edition/Edition.h"
#include "editor/presets/PresetBrowser.h"
#include "frame/plugin/BrightfoldPlugin.h"
#include "frame/presets/PresetFile.h"
#include "frame/presets/PresetTransfer.h"
#include "framework/FourCC.h"
#include "framework/vqDSP.h"
#include "vqHXPI/vqQtGUI/app/vqContextMenu.h"
#include "vqHXPI/vqQtGUI/app/vqWindows.h"
#include "vqHXPI/vqQtGUI/core/vqUtilities.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>

#include <cstring>

namespace {

constexpr int32_t kPresetPathData = 3001;
const QString kPresetSuffix = QStringLiteral(".rsq");

// Callers other than the editor (0) show the second and third action of a preset.
unsigned int maskFor(int callerId) { return callerId != 0 ? 6u : 1u; }

class ControllerAction : public Action {
public:
    ControllerAction(PresetBrowserController* controller, int callerId) : m_controller(controller), m_callerId(callerId)
    {
    }

protected:
    PresetBrowserController* m_controller;
    int m_callerId;
};

class OpenPatchMenuAction : public ControllerAction {
public:
    using ControllerAction::ControllerAction;
    bool trigger() override
    {
        auto* widget = qobject_cast<QWidget*>(sender());
        if (!widget || !widget->parentWidget())
            return false;
        const QPoint p = widget->parentWidget()->mapToGlobal(widget->pos());
        emit triggerStart();
        m_controller->openPresetMenu(QPoint(p.x() + 3, p.y() + widget->height() - 3), m_callerId);
        emit triggerEnd();
        return true;
    }
};

class PatchStepAction : public ControllerAction {
public:
    PatchStepAction(PresetBrowserController* controller, int callerId, bool forward)
        : ControllerAction(controller, callerId), m_forward(forward)
    {
    }
    bool trigger() override
    {
        emit triggerStart();
        if (m_forward)
            m_controller->getPresetBrowser()->selectNext(m_callerId, maskFor(m_callerId));
        else
            m_controller->getPresetBrowser()->selectPrevious(m_callerId, maskFor(m_callerId));
        emit triggerEnd();
        return true;
    }

private:
    bool m_forward;
};

class SavePatchAction : public ControllerAction {
public:
    using ControllerAction::ControllerAction;
    bool trigger() override
    {
        auto* widget = qobject_cast<QWidget*>(sender());
        if (!widget)
            return false;
        emit triggerStart();
        m_controller->savePreset(widget);
        emit triggerEnd();
        return true;
    }
};

// Makes folder and its missing parents; answers the folders it made, outermost first.
QStringList makeFolder(const QString& folder)
{
    QStringList missing;
    for (QString path = QDir::cleanPath(folder); !path.isEmpty() && !QFileInfo::exists(path);) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    QStringList made;
    for (const QString& path : missing) {
        if (!QDir().mkdir(path))
            break;
        made << path;
    }
    return made;
}

} // namespace

// Takes back the folders a save made for its dialog when nothing was saved into them, once
// the save's last step has let go of them.
struct PresetBrowserController::MadeFolders {
    QStringList folders;
    ~MadeFolders()
    {
        for (auto it = folders.crbegin(); it != folders.crend(); ++it)
            if (!QDir().rmdir(*it))
                break;
    }
};

BaseActionController::BaseActionController(vesk::INode* parent) : vesk::Node(parent) {}

BaseActionController::~BaseActionController()
{
    for (Action* action : qAsConst(m_actions))
        delete action;
    m_actions.clear();
}

vesk::INode::IAttribute* BaseActionController::getAttribute(const std::string& name)
{
    return m_actions.value(QString::fromStdString(name), nullptr);
}

bool BaseActionController::hasAttribute(const std::string& name)
{
    return m_actions.contains(QString::fromStdString(name));
}

bool BaseActionController::registerAction(const QString& name, Action* action)
{
    Action*& slot = m_actions[name];
    if (slot != action)
        delete slot;
    slot = action;
    return true;
}

void BaseActionController::triggerAction(const QString& name)
{
    if (Action* action = m_actions.value(name, nullptr))
        action->trigger();
}

PresetBrowserController::PresetBrowserController(vesk::INode* parent, CBrightfoldPlugin* plugin,
                                                 const QString& productName)
    : BaseActionController(parent), m_plugin(plugin), m_productCode(edition::productCode())
{
    const std::pair<const char*, Action*> actions[] = {
        {"OpenPatchMenu", new OpenPatchMenuAction(this, 0)},
        {"PresetRight", new PatchStepAction(this, 0, true)},
        {"PresetLeft", new PatchStepAction(this, 0, false)},
        {"SavePatch", new SavePatchAction(this, 0)},
    };
    for (const auto& [name, action] : actions) {
        action->setName(QString::fromLatin1(name));
        registerAction(QString::fromLatin1(name), action);
    }

    m_browser = new PresetBrowser(productName, kPresetSuffix, QStringList{QString()}, QStringLiteral("Presets"));
    connect(m_browser, SIGNAL(loadItem(int, QString, int)), this, SLOT(loadItem(int, QString, int)),
            Qt::DirectConnection);
    m_saveFolder = !m_browser->userRoot().isEmpty() ? m_browser->userRoot() : m_browser->factoryRoot();
}

PresetBrowserController::~PresetBrowserController()
{
    m_dspProxy.detach();
    // The editor deletes the menu with it; one still here outlived its editor.
    if (m_presetMenu && !m_presetMenu->parent())
        delete m_presetMenu.data();
    m_presetMenu.clear();
    delete m_browser;
    m_browser = nullptr;
}

veskPresetBrowser::IPresetControllerAssembly* PresetBrowserController::create(vqDSP* dsp, CBrightfoldPlugin* plugin,
                                                                              const QString& productName)
{
    return new PresetBrowserController(dsp, plugin, productName);
}

void PresetBrowserController::setDSP(vqDSP* dsp)
{
    if (dsp == m_dsp)
        return;
    m_dspProxy.detach();
    m_dsp = dsp;
    m_dspProxy.setModule(dsp);
    m_dspProxy.setTarget(&m_pathObserver);
    if (dsp)
        m_dspProxy.attach();
}

void PresetBrowserController::PathObserver::notify(vqDSP*, int32_t kind, int32_t index, float, void*, int32_t)
{
    if (kind == vqObserver::KindState && index == kPresetPathData)
        m_owner->followDspPath();
}

void PresetBrowserController::followDspPath()
{
    if (!m_dsp || !m_browser)
        return;
    int32_t length = 0;
    const auto* text = static_cast<const char*>(m_dsp->getData(kPresetPathData, &length));
    if (!text || length <= 0)
        return;
    m_browser->setCurrentPreset(0,
                                QString::fromUtf8(text, static_cast<int>(strnlen(text, static_cast<size_t>(length)))));
}

veskPresetBrowser::PresetBrowserBase* PresetBrowserController::presetBrowser() { return m_browser; }

QMenu* PresetBrowserController::createPresetMenu(QWidget* parent)
{
    // The editor's, but no child widget of it: see vqWindows.
    auto* menu = new CBrightfoldContextMenu(nullptr);
    vqWindows::adopt(parent, menu);
    return menu;
}

void PresetBrowserController::openPresetMenu(const QPoint& position, int callerId)
{
    if (m_presetMenu) {
        m_presetMenu->clear();
        disconnect(m_presetMenu.data(), nullptr, m_browser, nullptr);
    } else {
        m_presetMenu = createPresetMenu(m_editor);
    }
    if (!m_browser->fillMenu(m_presetMenu.data(), callerId, maskFor(callerId)))
        return;
    m_presetMenu->popup(position);
}

void PresetBrowserController::loadItem(int, QString path, int)
{
    PresetTransfer transfer(m_plugin, m_dsp, m_router, m_productCode);
    const QString file = m_browser->absolutePath(path);
    if (file.isEmpty() || !transfer.load(file, path))
        m_browser->loadRefused();
}

Qt::KeyboardModifiers PresetBrowserController::keyboardModifiers() const { return asyncKeyboardModifiers(); }

void PresetBrowserController::askSaveFileName(QWidget* parent, const QString& start,
                                              std::function<void(const QString&)> chosen)
{
    auto* dialog = new QFileDialog(nullptr, tr("Save Setting"), start, tr("Settings (*.rsq)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    connect(dialog, &QDialog::finished, this, [dialog, chosen = std::move(chosen)](int result) {
        chosen(result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString());
    });
    vqWindows::openDialog(parent, dialog);
}

void PresetBrowserController::confirmOverwrite(QWidget* parent, std::function<void(bool)> answered)
{
    // No is the default: a stray Return must not replace a preset.
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Confirm overwrite"),
                                QStringLiteral("A file with such name already exists. Do you want to overwrite it?"),
                                QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    connect(box, &QDialog::finished, this, [box, answered = std::move(answered)](int) {
        answered(box->standardButton(box->clickedButton()) == QMessageBox::Yes);
    });
    vqWindows::openDialog(parent, box);
}

void PresetBrowserController::reportSaveFailure(QWidget* parent, const QString& file, const QString& reason)
{
    vqWindows::openDialog(
        parent,
        new QMessageBox(QMessageBox::Warning, tr("Save Setting"),
                        tr("The setting could not be saved to %1.\n%2").arg(QDir::toNativeSeparators(file), reason),
                        QMessageBox::Ok));
}

void PresetBrowserController::savePreset(QWidget* parent)
{
    QString file;
    QString suggestion;
    if (keyboardModifiers() & Qt::ShiftModifier) {
        file = m_browser->currentPresetFile();
        if (!file.isEmpty() && !QFileInfo::exists(file))
            file.clear();
    } else {
        const QString current = m_browser->currentPresetFile();
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            suggestion = current.mid(slash + 1);
    }
    if (!file.isEmpty()) {
        saveInto(parent, file, nullptr);
        return;
    }
    // The user's preset folder is made when the user saves, so that the dialog opens in it.
    auto made = std::make_shared<MadeFolders>();
    if (!m_saveFolder.isEmpty() && m_saveFolder == m_browser->userRoot())
        made->folders = makeFolder(m_saveFolder);
    askSaveFileName(parent, m_saveFolder + suggestion,
                    [this, owner = QPointer<QWidget>(parent), made](const QString& chosen) {
                        if (!chosen.isEmpty())
                            saveInto(owner, chosen, made);
                    });
}

void PresetBrowserController::saveInto(QWidget* parent, QString file, std::shared_ptr<MadeFolders> made)
{
    // A backslash is an ordinary character of a file name here, and stays one: read as a
    // separator, a typed name such as a\..\..\x would put the preset outside the folder
    // the dialog was in.
    if (!file.endsWith(kPresetSuffix, Qt::CaseSensitive))
        file += kPresetSuffix;
    // A file whose name begins with a dot is hidden, and the preset list never shows one:
    // saved, the preset would be lost to the user.
    if (QFileInfo(file).fileName().startsWith(QLatin1Char('.'))) {
        reportSaveFailure(parent, file,
                          tr("A preset whose name begins with a dot would be hidden from the preset list."));
        return;
    }
    if (!QFileInfo::exists(file)) {
        writePreset(parent, file);
        return;
    }
    confirmOverwrite(parent, [this, owner = QPointer<QWidget>(parent), file, made](bool replace) {
        if (replace)
            writePreset(owner, file);
    });
}

void PresetBrowserController::writePreset(QWidget* parent, const QString& file)
{
    // A file inside the factory root is named by its path below it, so that it resolves and
    // is ticked like any listed preset; anything else keeps the user prefix. The suffix stays
    // for the transfer, which takes it off once.
    QString presetPath;
    const QString root = m_browser->factoryRoot();
    if (!root.isEmpty() && file.startsWith(root, Qt::CaseSensitive)) {
        presetPath = file.mid(root.size());
    } else {
        presetPath = file;
        if (!m_saveFolder.isEmpty())
            presetPath.remove(m_saveFolder, Qt::CaseSensitive);
        presetPath.prepend(QStringLiteral("User/"));
    }

    // The DSP takes the new path before its state is written; a failed write puts the old
    // one back, so that a failure does not read as a saved preset.
    QByteArray previous;
    bool hadPrevious = false;
    if (m_dsp) {
        int32_t length = 0;
        if (const auto* text = static_cast<const char*>(m_dsp->getData(kPresetPathData, &length)); text && length > 0) {
            previous = QByteArray(text, length - 1);
            hadPrevious = true;
        }
    }
    PresetTransfer transfer(m_plugin, m_dsp, m_router, m_productCode);
    const bool written = transfer.save(file, presetPath);
    if (!written && hadPrevious && m_dsp)
        m_dsp->setData(kPresetPathData, previous.constData(), previous.size() + 1);
    m_browser->rescan();
    // Only now: the host builds its program list when it hears the end of the save.
    transfer.endSave();
    if (!written)
        reportSaveFailure(parent, file, transfer.errorString());
}

void PresetBrowserController::programChange(int index)
{
    if (index == m_lastProgram)
        return;
    if (m_lastProgram == 127 && index == 0) {
        m_browser->selectNext(0, 1);
        m_lastProgram = 0;
    } else if (m_lastProgram == 0 && index == 127) {
        m_browser->selectPrevious(0, 1);
        m_lastProgram = 127;
    } else {
        if (m_lastProgram < index)
            m_browser->selectNext(0, 1);
        else
            m_browser->selectPrevious(0, 1);
        m_lastProgram = index;
    }
}
