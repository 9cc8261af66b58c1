/*
 * Runs editor commands by name: performAction finds an action in m_actions and triggers it, and
 * the page actions call back into showPageForAction, which notes the opener's name and hands over
 * to showPage. showPage saves and retires the old page, builds the new one and restores its state
 * from m_pageStates, the same map that writeState and readState carry through the editor state. A
 * full-screen page also starts a BlurThread on a grab taken before the old page goes; m_blur holds
 * that worker until the next one replaces it or the controller ends. The rest moves MIDI
 * assignments and preset files between disk and the plug-in.
 */
#include "editor/controller/BrightfoldController.h"

#include "editor/assignments/AssignmentFileActions.h"
#include "editor/controller/Page.h"
#include "editor/presets/PresetFolders.h"
#include "editor/window/EditorEdition.h"
#include "editor/window/MultiPurposeDisplay.h"
#include "frame/assignments/InstanceAssignments.h"
#include "frame/plugin/PluginObjectModel.h"
#include "frame/plugin/QDataStreamQt43.h"
#include "frame/presets/PresetFile.h"
#include "framework/DSPInterfaces.h"
#include "framework/FourCC.h"

#include <QCursor>
#include <QtEndian>
#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QTextStream>
#include <QTime>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// The assignments as the editor's controller found them; the reset's last resort.
QByteArray& fallbackState()
{
    // One state for the whole process, made on first use: each controller built with files
    // overwrites it, and a controller built without files leaves it alone.
    static QByteArray state;
    return state;
}

constexpr int32_t kPresetTextData = 3188;

} // namespace

// ---------------------------------------------------------------------------------------
// Construction

CBrightfoldController::CBrightfoldController(vesk::INode* root, veskPlugin::CPlugin* plugin,
                                             veskPlugin::IDSPInterface* parameters, InstanceAssignments* assignments,
                                             bool withFiles)
    : vesk::Node(root), m_plugin(plugin), m_parameters(parameters), m_assignments(assignments)
{
    // Only the editor's own controller takes the snapshot: a MIDI-learn controller is
    // built after the user changed things, and would make the reset restore those.
    if (withFiles)
        fallbackState() = assignments && assignments->pathRoot() ? assignments->toByteArray() : QByteArray();

    // The qualified calls name this class's registerAction outright. The function is virtual, but
    // an override in a derived class cannot run while this constructor does, so these actions
    // bypass it.
    CBrightfoldController::registerAction(QStringLiteral("ShowVersion"), new ShowVersionAction(this));
    CBrightfoldController::registerAction(QStringLiteral("ShowMissingContentPage"),
                                          new CreatePageAction(this, QString::fromLatin1(MissingContentPage)));
    CBrightfoldController::registerAction(QStringLiteral("ShowDefaultPage"), new DefaultPageAction(this));

    if (withFiles) {
        CBrightfoldController::registerAction(QStringLiteral("LoadAssignments"), new LoadAssignmentsAction(this));
        CBrightfoldController::registerAction(QStringLiteral("SaveAssignments"), new SaveAssignmentsAction(this));
        CBrightfoldController::registerAction(QStringLiteral("ResetAssignments"), new ResetAssignmentsAction(this));
        // The name must be set before the folder is prepared, because the folder's path is built
        // from it.
        m_productName = editorEdition::productName();
        prepareAssignmentFolder();
    }
}

// Runs after the constructor took its snapshot, so the fallback state holds the assignments as
// they were before "Last.veskMIDI" was read into them.
void CBrightfoldController::prepareAssignmentFolder()
{
    // The user's data folder stands in for the program folder. Nothing is made here: the
    // folder comes with the first file written into it.
    const QString folder = presetFolders::userFolder(presetFolders::dataFolders(), m_productName,
                                                     QStringLiteral("MIDIAssignments"));
    m_assignmentFolder = folder;
    m_defaultFileFolder = folder;
    if (!folder.isEmpty() && QDir(folder).exists())
        loadAssignmentsFile(folder + QStringLiteral("/Last.veskMIDI"));
}

CBrightfoldController::~CBrightfoldController()
{
    // Deleted at once rather than deferred: the page may hold a pointer to this controller, so it
    // has to go while the controller and its actions still exist.
    closeCurrentPage(false);
    m_currentPageName.clear();
    // A worker still blurring must end before the library may go.
    if (BlurThread* blur = m_blur.data()) {
        // The connections are cut before the wait, so a result finished during it is not sent on.
        blur->disconnect();
        blur->wait();
        delete blur;
    }
    for (Action* action : m_actions)
        delete action;
    m_actions.clear();
}

QByteArray CBrightfoldController::fallbackAssignmentState() { return fallbackState(); }

void CBrightfoldController::setInfoDisplay(MultiPurposeDisplay* display) { m_display = display; }

// ---------------------------------------------------------------------------------------
// Actions by name

vesk::INode::IAttribute* CBrightfoldController::getAttribute(const std::string& name)
{
    return m_actions.value(QString::fromStdString(name), nullptr);
}

bool CBrightfoldController::hasAttribute(const std::string& name)
{
    return m_actions.contains(QString::fromStdString(name));
}

void CBrightfoldController::registerAction(const QString& name, Action* action)
{
    // operator[] enters a null slot for a new name, so the first registration deletes nothing.
    // Storing the same action again keeps it; storing null deletes the old action and leaves an
    // entry that performAction ignores.
    Action*& slot = m_actions[name];
    if (slot && slot != action)
        delete slot;
    slot = action;
    if (action)
        action->setName(name);
}

void CBrightfoldController::registerPageAction(const QString& pageName)
{
    registerAction(pageName, new CreatePageAction(this, pageName));
}

void CBrightfoldController::performAction(const QString& name)
{
    // With no default page name set, the alias resolves to an empty string, and nothing happens
    // unless an action is stored under that.
    const QString resolved = name == QLatin1String(DefaultPageAlias) ? m_defaultPageName : name;
    if (Action* action = m_actions.value(resolved, nullptr))
        action->trigger();
}

void CBrightfoldController::showPageLater(const QString& name)
{
    // Only the latest name is kept: two requests before the event loop runs both end in the second
    // name. The timer is bound to this object, so it does not fire after the controller is gone.
    m_delayedActionName = name;
    QTimer::singleShot(0, this, &CBrightfoldController::onDelayTimer);
}

void CBrightfoldController::onDelayTimer() { performAction(m_delayedActionName); }

// ---------------------------------------------------------------------------------------
// Pages

Page* CBrightfoldController::showPageForAction(Action* action, const QString& pageName)
{
    // Searches by pointer because the opener name is the key the action is stored under, which may
    // differ from the page's name. It is that key that writeState stores and TogglePageAction
    // returns to.
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        if (it.value() == action) {
            m_openerName = it.key();
            return showPage(pageName);
        }
    return nullptr;
}

QImage CBrightfoldController::grabPageArea() const
{
    // Starts transparent because the page area need not paint every pixel. The caller makes sure
    // that there is a page area.
    QImage grab(m_pageArea->size(), QImage::Format_ARGB32_Premultiplied);
    grab.fill(Qt::transparent);
    m_pageArea->render(&grab, QPoint(0, 0), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return grab;
}

void CBrightfoldController::closeCurrentPage(bool deferDeletion)
{
    Page* page = m_currentPage.data();
    if (!page)
        return;
    // The order matters: the state is saved and the signal sent while the page is still whole and
    // current, and the pointer is cleared before the page goes, so code run by its deletion finds
    // no current page.
    savePageState();
    emit pageAboutToBeDestroyed();
    m_currentPage = nullptr;
    if (deferDeletion) {
        // The page may be inside one of its own widgets' signals (its close button): it
        // leaves the editor now and goes once that call has returned.
        page->hide();
        page->setParent(nullptr);
        page->deleteLater();
    } else {
        delete page;
    }
}

Page* CBrightfoldController::showPage(const QString& name)
{
    // The display takes no values while pages change, so controls being set up or restored do not
    // fill it with their values. For an empty name it stays that way on return.
    if (m_display)
        m_display->setAcceptsValues(false);

    Page* page = nullptr;
    if (m_pageArea) {
        QImage grab;
        // Taken before the close, which hides the old page. If no page was showing the grab stays
        // null, and the blur steps pass a null image through unchanged.
        if (!name.isEmpty() && m_currentPage)
            grab = grabPageArea();
        closeCurrentPage(true);
        // Changed only after the close, because savePageState files the old page's state under
        // this name.
        m_currentPageName = name;
        if (!name.isEmpty()) {
            // Null for a name without a creator; both casts below then give null as well and the
            // area stays empty.
            page = editorPages::createPage(name, m_pageArea);
            m_currentPage = page;
            if (auto* fullScreen = qobject_cast<FullScreenPage*>(page)) {
                auto* blur = new BlurThread(grab);
                // Connected before the start so the result cannot be missed. The signal is emitted
                // on the worker's thread while the page lives on the UI thread, so Qt queues the
                // call, and the connection ends with the page if that is deleted first.
                connect(blur, &BlurThread::imageGenerated, fullScreen, &FullScreenPage::setBackground);
                // The worker stays until the next full-screen page or the controller's end,
                // which wait for it and delete it: nothing of it is connected to its thread's
                // end, so nothing of ours runs on that thread after run().
                fullScreen->setUnalteredBackground(grab);
                // This blocks the UI thread until the earlier blur has finished; its result is no
                // longer wanted, since its page has already been closed.
                if (BlurThread* previous = m_blur.data()) {
                    previous->disconnect();
                    previous->wait();
                    delete previous;
                }
                m_blur = blur;
                blur->start(QThread::InheritPriority);
                fullScreen->setGeometry(0, 0, m_pageArea->width(), m_pageArea->height());
            }
            // The page gets its controller before it is shown and before its state is restored, so
            // both can rely on it.
            if (auto* wantsController = dynamic_cast<SetControllerInterface*>(page))
                wantsController->setController(this);
            if (page)
                page->show();
        }
    }

    if (m_currentPage) {
        // A page visited for the first time has no entry and keeps the state it was built with.
        auto state = m_pageStates.constFind(m_currentPageName);
        if (state != m_pageStates.cend()) {
            QDataStreamQt43 stream(state.value());
            m_currentPage->restoreState(stream);
        }
    }
    // Also emitted when no page was made, as for an empty name, so a receiver has to check
    // currentPage().
    emit pageCreated();
    if (m_display && !name.isEmpty())
        m_display->setAcceptsValues(true);
    return page;
}

void CBrightfoldController::savePageState()
{
    if (!m_currentPage)
        return;
    QByteArray bytes;
    {
        // The inner scope ends the stream before the bytes are stored in the map.
        QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
        m_currentPage->saveState(stream);
    }
    m_pageStates[m_currentPageName] = bytes;
}

void CBrightfoldController::showInfoText(const QString& text)
{
    if (m_display)
        m_display->showText(text);
}

void CBrightfoldController::showParameter(veskPlugin::IDSPInterface* module, int32_t index)
{
    if (m_display)
        m_display->someValueChanged(module, index);
}

// ---------------------------------------------------------------------------------------
// Editor state

bool CBrightfoldController::writeState(QDataStream& stream)
{
    if (!m_currentPage)
        return false;
    stream << m_openerName;
    // Must come before the count, as it can add an entry: with two states stored and an open page
    // not yet among them, the count written is 3.
    savePageState();
    // The count followed by key and value pairs is the layout in which readState reads a whole
    // QMap back, so the two must change together.
    stream << static_cast<qint32>(m_pageStates.size());
    for (auto it = m_pageStates.cbegin(); it != m_pageStates.cend(); ++it)
        stream << it.key() << it.value();
    return false;
}

bool CBrightfoldController::readState(QDataStream& stream, bool keepPage)
{
    QString name;
    stream >> name;
    QMap<QString, QByteArray> states;
    stream >> states;
    // A short or empty stream, such as writeState leaves with no page open, fails here and the
    // present states stay. The states are taken over before the page action runs, because showPage
    // restores from them.
    if (stream.status() == QDataStream::Ok)
        m_pageStates = states;
    // A stored state may only bring back a page: the name comes from the host's project
    // and must not reach the assignment actions (a reset, a file dialog).
    if (!keepPage && m_currentPageName != QLatin1String(MissingContentPage)) {
        // The alias is resolved first so that the type check sees the action that would really
        // run. A stored "ShowVersion", for instance, is no PageAction and is ignored.
        const QString resolved = name == QLatin1String(DefaultPageAlias) ? m_defaultPageName : name;
        if (qobject_cast<PageAction*>(m_actions.value(resolved, nullptr)))
            performAction(resolved);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Assignment files

bool CBrightfoldController::loadAssignmentsFile(const QString& path)
{
    if (!m_assignments)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A file larger than the largest set can be is no assignment file.
    if (file.size() > AssignmentFiles::MaxFileBytes)
        return false;
    // The size was checked before this line, so the read into memory is bounded.
    return m_assignments->readFromByteArray(file.readAll());
}

// The destructor does not call this, so the controller's owner has to ask for it while the
// assignments still exist.
void CBrightfoldController::saveLastAssignments()
{
    if (m_assignmentFolder.isEmpty() || !m_assignments)
        return;
    // loadAssignmentsFile does not raise m_loadedFromFile itself; that is left to callers of
    // setLoadedFromFile. Reading "Last.veskMIDI" at construction therefore does not set it.
    if (!m_assignments->isChanged() && !m_loadedFromFile)
        return;
    if (!QDir().mkpath(m_assignmentFolder))
        return;
    AssignmentFiles::writeFile(m_assignmentFolder + QStringLiteral("/Last.veskMIDI"), m_assignments->toByteArray());
}

// ---------------------------------------------------------------------------------------
// Preset files

void CBrightfoldController::loadItem(int, QString path, int)
{
    // A file that yields no content leaves the plug-in untouched. Otherwise the order is chunks,
    // parameter values, then the path text.
    veskRsqReader reader(editorEdition::productCode());
    std::unique_ptr<veskRsqData> content(reader.read(path));
    if (!content)
        return;
    if (m_plugin) {
        const int32_t magic = veskRsq::Magic;
        // The chunk's identifier is accepted in either byte order: one of 0x01020304 would also
        // match when stored as 0x04030201.
        const int32_t swapped = static_cast<int32_t>(qbswap(static_cast<quint32>(magic)));
        for (const auto& chunk : content->chunks)
            if (chunk.first == magic || chunk.first == swapped)
                m_plugin->setChunk(vesk::fourCC("chnk"), chunk.second.constData(),
                                   static_cast<int32_t>(chunk.second.size()));
    }
    if (!m_parameters)
        return;
    // Only the values the preset holds, and only for parameters that exist.
    const int32_t count = std::min<int32_t>(m_parameters->getParameterCount(false),
                                            static_cast<int32_t>(content->values.size()));
    // Set after the chunks, so these values come last where both cover a parameter. With 100
    // parameters and 80 values, 0 to 79 are set and the others are not touched here.
    for (int32_t i = 0; i < count; ++i)
        m_parameters->setParameter(i, content->values[static_cast<size_t>(i)]);
    QString text = path;
    text.remove(QStringLiteral(".rsq"), Qt::CaseInsensitive);
    const QByteArray bytes = text.toUtf8();
    // The extra byte passes on the terminating zero that QByteArray keeps behind its data: "Pad"
    // is sent as 4 bytes. The length counts UTF-8 bytes, not characters.
    m_parameters->setData(kPresetTextData, bytes.constData(), static_cast<int32_t>(bytes.size() + 1));
    m_parameters->setData(vesk::fourCC("plfi"), nullptr, 0);
}

// ---------------------------------------------------------------------------------------
// Page actions

bool CreatePageAction::trigger()
{
    emit triggerStart();
    // Passes itself so the controller can find the name it is stored under. The controller owns
    // the action, so it outlives the page being replaced and can still emit triggerEnd.
    m_controller->showPageForAction(this, m_pageName);
    emit triggerEnd();
    return true;
}

bool TogglePageAction::trigger()
{
    emit triggerStart();
    if (m_controller->currentPageName() == m_pageName) {
        m_controller->performAction(m_returnName);
        emit pageClosed();
    } else {
        // Read before the page is shown, because showPageForAction replaces the opener with this
        // action's own name. If "Main" opened the present page, the first trigger notes "Main" and
        // the second performs it. An empty opener keeps the name given by setReturnPage.
        if (!m_controller->openerName().isEmpty())
            m_returnName = m_controller->openerName();
        m_controller->showPageForAction(this, m_pageName);
    }
    emit triggerEnd();
    return true;
}

bool DefaultPageAction::trigger()
{
    emit triggerStart();
    // Going through performAction makes the default page's own action the opener, not
    // "ShowDefaultPage".
    m_controller->performAction(QString::fromLatin1(CBrightfoldController::DefaultPageAlias));
    emit triggerEnd();
    return true;
}

QString ShowVersionAction::versionText()
{
    QString text;
    QTextStream stream(&text);
    stream << editorEdition::productName() << " V" << editorEdition::versionText();
    stream.flush();
    return text;
}

bool ShowVersionAction::trigger()
{
    emit triggerStart();
    const QString text = versionText();
    if (m_controller->hasInfoDisplay()) {
        m_controller->showInfoText(text);
    } else {
        // Null when trigger() was called directly or by a sender that is no widget.
        QWidget* from = qobject_cast<QWidget*>(sender());
        QToolTip::showText(QCursor::pos(), text, from, QRect(0, 0, 100, 20));
    }
    emit triggerEnd();
    return true;
}

// ---------------------------------------------------------------------------------------
// Blur worker

QImage BlurThread::desaturate(const QImage& source)
{
    // Unpremultiplied pixels are needed to read the colours directly as QRgb. The caller's image
    // is not altered, since scanLine detaches the copy.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            QColor colour = QColor::fromRgba(line[x]);
            qreal h = 0, s = 0, v = 0, a = 0;
            colour.getHsvF(&h, &s, &v, &a);
            // Hue, value and alpha stay and a fifth of the saturation remains: (200, 100, 100) has
            // saturation 0.5, which becomes 0.1 and gives about (200, 180, 180). Greys have hue
            // -1, which setHsvF accepts.
            colour.setHsvF(h, s * 0.2, v, a);
            line[x] = colour.rgba();
        }
    }
    return image;
}

QImage BlurThread::blur(const QImage& source)
{
    // The null test comes first, as a null image has width 0 and would divide by zero. The rest
    // makes sure that each pixel is 4 bytes, which the pointer steps below rely on.
    if (source.isNull() || source.depth() != 32 || source.bytesPerLine() / source.width() != 4)
        return source;
    // A cone over 5 x 5 pixels: the centre weighs 1, the four corners 0.
    float weight[5][5];
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
            // The factor is 1 / sqrt(8), the inverse of the distance to a corner. The square root
            // below then gives about 0.80 at distance 1 and 0.54 at distance 2; the max keeps a
            // rounding error at the corners from reaching it as a negative number.
            const float cone = 1.0f - std::sqrt(static_cast<float>(i * i + j * j)) * 0.35355338f;
            weight[j + 2][i + 2] = std::sqrt(std::max(0.0f, cone));
        }
    const int w = source.width();
    const int h = source.height();
    // A separate image, because each pixel reads up to two rows and columns around it that must
    // still be unblurred.
    QImage result(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        uchar* out = result.scanLine(y);
        // The window is cut off at the borders: row 0 uses offsets 0 to 2, row 1 uses -1 to 2 and
        // the last row -2 to 0. The columns are treated alike.
        const int j0 = std::max(-2, -y);
        const int j1 = std::min(2, h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const int i0 = std::max(-2, -x);
            const int i1 = std::min(2, w - 1 - x);
            float sum[4] = {0, 0, 0, 0};
            float total = 0.0f;
            for (int j = j0; j <= j1; ++j) {
                const uchar* in = source.constScanLine(y + j);
                for (int i = i0; i <= i1; ++i) {
                    const float k = weight[j + 2][i + 2];
                    const uchar* p = in + 4 * (x + i);
                    for (int c = 0; c < 4; ++c)
                        sum[c] += static_cast<float>(p[c]) * k;
                    total += k;
                }
            }
            for (int c = 0; c < 4; ++c) {
                // Dividing by the weights actually used keeps the borders from darkening where the
                // window is cut. The centre pixel, with weight 1, is always included, so the total
                // is never 0.
                const long v = std::lround(sum[c] / total);
                out[4 * x + c] = static_cast<uchar>(std::clamp<long>(v, 0, 255));
            }
        }
    }
    return result;
}

void BlurThread::shade(QImage& image, int shade)
{
    if (image.isNull() || shade > 1)
        return;
    QPainter painter(&image);
    if (shade == 0) {
        // Runs from the top left to the bottom right corner: black at both ends, clear halfway.
        QLinearGradient gradient(0, 0, image.width(), image.height());
        gradient.setColorAt(0.0, QColor(0, 0, 0, 255));
        gradient.setColorAt(0.5, QColor(0, 0, 0, 0));
        gradient.setColorAt(1.0, QColor(0, 0, 0, 255));
        painter.fillRect(image.rect(), gradient);
    } else {
        // The radius is the image's full height, so the darkening depends on its shape: at 800 x
        // 400 the middle of the left and right edges is fully black, the middle of the top edge
        // about half. Beyond the radius it stays black.
        QRadialGradient gradient(image.width() * 0.5, image.height() * 0.5, image.height());
        gradient.setColorAt(0.0, QColor(0, 0, 0, 0));
        gradient.setColorAt(1.0, QColor(0, 0, 0, 255));
        painter.fillRect(image.rect(), gradient);
    }
}

QImage BlurThread::process(const QImage& source, unsigned seed)
{
    // Desaturating comes first and also delivers the 4-byte format that blur needs.
    QImage image = blur(desaturate(source));
    std::minstd_rand random(seed);
    // The remainder runs from 0 to 5 and only 0 and 1 shade, so about one background in three is
    // darkened. The same seed gives the same choice.
    shade(image, static_cast<int>(random() % 6));
    return image;
}

BlurThread::~BlurThread()
{
    // wait() orders everything run() did before this point, but through Qt's futexes, which
    // the thread sanitizer does not see; acquiring the flag run() released last states the
    // same order in a form it sees. A thread never started leaves the flag unset.
    wait();
    static_cast<void>(m_done.load(std::memory_order_acquire));
}

void BlurThread::run()
{
    const unsigned seed = static_cast<unsigned>(QTime::currentTime().msecsSinceStartOfDay());
    emit imageGenerated(process(m_source, seed));
    // Frees the grab now, because the thread object itself stays until the next full-screen page
    // or the controller's end.
    m_source = QImage();
    m_done.store(true, std::memory_order_release);
}
