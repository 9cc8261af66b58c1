#pragma once
// The editor's page controller. It is a node of the editor's node tree ("BF_Controller"),
// so widgets bound by target reach its named actions ("./BF_Controller/SetupPage"). It
// shows one page at a time in the page area, gives full-screen pages a desaturated, blurred
// copy of what was on screen as their background (made on a worker thread), keeps each
// page's state between visits and, through the editor state, from one editor to the next.
// With assignment files it also holds the MIDI assignment folder and the load, save and
// reset actions of the assignments, and "Last.veskMIDI" in that folder.
//
// UI thread only; the blur worker works on its own copy of the grab and hands its result
// back through a queued signal. A running worker is waited for when the controller ends.

#include "editor/assignments/AssignmentFileActions.h"
#include "editor/controller/Page.h"
#include "frame/editor/EditorParts.h"
#include "framework/Node.h"
#include "vqHXPI/vqQtGUI/core/Action.h"

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>

class BlurThread;
class InstanceAssignments;
class MultiPurposeDisplay;
class QDataStream;
class QWidget;

namespace veskPlugin {
class CPlugin;
class IDSPInterface;
} // namespace veskPlugin

class CBrightfoldController : public QObject,
                              public vesk::Node,
                              public veskEditor::IPageController,
                              public AssignmentFileHost {
    Q_OBJECT
public:
    // The special action name that stands for the default page.
    static constexpr const char* DefaultPageAlias = "_defaultpage_";
    static constexpr const char* MissingContentPage = "MissingContentPage";

    // root: the node the controller's node hangs below; plugin and parameters receive
    // preset chunks and values in loadItem (may be null); assignments: the instance's
    // (may be null); withFiles: the assignment folder and its three actions.
    CBrightfoldController(vesk::INode* root, veskPlugin::CPlugin* plugin, veskPlugin::IDSPInterface* parameters,
                          InstanceAssignments* assignments, bool withFiles);
    ~CBrightfoldController() override;

    // Node: the action stored under the name, or null (nothing is entered for an unknown
    // name).
    IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;

    virtual bool readState(QDataStream& stream, bool keepPage) override;
    virtual bool writeState(QDataStream& stream) override;
    // Stores the action under the name (owned); an action stored there before is deleted.
    virtual void registerAction(const QString& name, Action* action);
    // "_defaultpage_" stands for the default page; a name without an action does nothing.
    virtual void performAction(const QString& name);

    // Shows the page from a zero-delay timer.
    void showPageLater(const QString& name) override;
    // Shows the page for the action stored under some name, which becomes the opener
    // name; null (and nothing done) for an action not stored here.
    Page* showPageForAction(Action* action, const QString& pageName);
    // Closes the current page (after saving its state) and shows the page of that name;
    // an empty name or one without a creator leaves the page area empty.
    Page* showPage(const QString& name);
    void showInfoText(const QString& text) override;
    void savePageState();

    void setDefaultPageName(const QString& name) { m_defaultPageName = name; }
    void setPageArea(QWidget* area) { m_pageArea = area; }
    void setFooter(QWidget* footer) { m_footer = footer; }
    void setInfoDisplay(MultiPurposeDisplay* display);

    Page* currentPage() const { return m_currentPage; }
    QString currentPageName() const override { return m_currentPageName; }
    QString openerName() const { return m_openerName; }
    QString defaultPageName() const override { return m_defaultPageName; }
    QWidget* pageArea() const { return m_pageArea; }
    QWidget* footer() const { return m_footer; }
    MultiPurposeDisplay* infoDisplay() const { return m_display; }
    InstanceAssignments* assignments() const override { return m_assignments; }
    Action* action(const QString& name) const { return m_actions.value(name, nullptr); }
    const QMap<QString, QByteArray>& pageStates() const { return m_pageStates; }
    // The blur worker of the last full-screen page while it runs.
    BlurThread* blurThread() const { return m_blur.data(); }

    // MIDI assignment files.
    QString assignmentFolder() const override { return m_assignmentFolder; }
    QString defaultFileFolder() const override { return m_defaultFileFolder; }
    void setAssignmentFolder(const QString& folder) { m_assignmentFolder = folder; }
    void setDefaultFileFolder(const QString& folder) { m_defaultFileFolder = folder; }
    QString productName() const { return m_productName; }
    // Reads a ".veskMIDI" file into the assignments; false when it cannot be read or the
    // assignments refused it (they then stay as they were).
    bool loadAssignmentsFile(const QString& path) override;
    // Writes "Last.veskMIDI" into the assignment folder when something changed since it
    // was read or a file was loaded; the folder is made when missing.
    void saveLastAssignments();
    void setLoadedFromFile(bool loaded) override { m_loadedFromFile = loaded; }
    bool loadedFromFile() const { return m_loadedFromFile; }
    // The assignments as they were when the editor's controller was built.
    static QByteArray fallbackAssignmentState();
    QByteArray startingAssignmentState() const override { return fallbackAssignmentState(); }

    // IPageController
    QObject* object() override { return this; }
    vesk::INode* node() override { return this; }
    void triggerAction(const QString& name) override { performAction(name); }
    void registerPageAction(const QString& pageName) override;
    bool hasInfoDisplay() const override { return m_display != nullptr; }
    void showParameter(veskPlugin::IDSPInterface* module, int32_t index) override;

signals:
    void pageCreated();
    void pageAboutToBeDestroyed();

public slots:
    // Loads a preset file into the plug-in (chunks and parameter values).
    void loadItem(int callerId, QString path, int actionIndex);
    void onDelayTimer();

private:
    QImage grabPageArea() const;
    void closeCurrentPage(bool deferDeletion);
    void prepareAssignmentFolder();

    veskPlugin::CPlugin* m_plugin;
    veskPlugin::IDSPInterface* m_parameters;
    QPointer<Page> m_currentPage;
    QString m_currentPageName;
    QString m_openerName;
    QString m_defaultPageName;
    QString m_delayedActionName;
    QPointer<QWidget> m_pageArea;
    QPointer<QWidget> m_footer;
    QString m_defaultFileFolder;
    QString m_assignmentFolder;
    QString m_productName;
    MultiPurposeDisplay* m_display = nullptr;
    QObject* m_contentLocationHandler = nullptr;
    InstanceAssignments* m_assignments;
    QMap<QString, QByteArray> m_pageStates;
    QMap<QString, Action*> m_actions;
    bool m_loadedFromFile = false;
    QPointer<BlurThread> m_blur;
};

// An action of the controller that shows a page; the only actions a stored editor state
// may name.
class PageAction : public Action {
    Q_OBJECT
public:
    PageAction(CBrightfoldController* controller, const QString& pageName)
        : m_controller(controller), m_pageName(pageName)
    {
    }
    const QString& pageName() const { return m_pageName; }

protected:
    CBrightfoldController* m_controller;
    QString m_pageName;
};

class CreatePageAction : public PageAction {
    Q_OBJECT
public:
    using PageAction::PageAction;
public slots:
    bool trigger() override;
};

// Shows its page, or, when that page is showing, returns to the page whose action opened
// it before and reports pageClosed().
class TogglePageAction : public PageAction {
    Q_OBJECT
public:
    using PageAction::PageAction;
    virtual void setReturnPage(const QString& name) { m_returnName = name; }
    const QString& returnPage() const { return m_returnName; }
signals:
    void pageClosed();
public slots:
    bool trigger() override;

private:
    QString m_returnName;
};

class DefaultPageAction : public PageAction {
    Q_OBJECT
public:
    explicit DefaultPageAction(CBrightfoldController* controller) : PageAction(controller, QString()) {}
public slots:
    bool trigger() override;
};

// Shows the product's name and version in the information display, or as a tool tip at
// the pointer without one.
class ShowVersionAction : public Action {
    Q_OBJECT
public:
    explicit ShowVersionAction(CBrightfoldController* controller) : m_controller(controller) {}
    static QString versionText();
public slots:
    bool trigger() override;

private:
    CBrightfoldController* m_controller;
};

// Turns a grab of the page area into the background of a full-screen page: desaturated,
// blurred by a 5 x 5 cone and sometimes shaded, on its own thread, then handed over by
// imageGenerated.
class BlurThread : public QThread {
    Q_OBJECT
public:
    explicit BlurThread(const QImage& source) : m_source(source) {}
    // Waits for the thread to end.
    ~BlurThread() override;
    // The whole treatment, on the calling thread; seed picks the shading.
    static QImage process(const QImage& source, unsigned seed);
    static QImage desaturate(const QImage& source);
    // Unchanged unless the image has exactly 4 bytes per pixel.
    static QImage blur(const QImage& source);
    // shade 0: corner-to-corner darkening, 1: vignette, 2..5: none.
    static void shade(QImage& image, int shade);

signals:
    void imageGenerated(QImage image);

protected:
    void run() override;

private:
    QImage m_source;
    // Set last by run(): see the destructor.
    std::atomic<bool> m_done{false};
};
