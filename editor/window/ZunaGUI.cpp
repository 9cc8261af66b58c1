#include "editor/window/ZunaGUI.h"

#include "editor/controller/BrightfoldController.h"
#include "editor/controller/ShowAlertAction.h"
#include "editor/presets/PresetBrowser.h"
#include "editor/presets/PresetBrowserController.h"
#include "editor/window/EditorEdition.h"
#include "editor/window/MultiPurposeDisplay.h"
#include "editor/window/Notifications.h"
#include "editor/window/ToolkitEditorParts.h"
#include "frame/info/QtApplicationSetup.h"
#include "frame/plugin/BrightfoldPlugin.h"
#include "frame/plugin/PluginObjectModel.h"
#include "framework/DSPInterfaces.h"
#include "framework/FourCC.h"
#include "vqHXPI/vqQtGUI/app/vqFonts.h"
#include "vqHXPI/vqQtGUI/core/Dispatcher.h"
#include "vqHXPI/vqQtGUI/widgets/vqButton.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include <QCoreApplication>
#include <QFont>
#include <QResizeEvent>
#include <QSettings>

namespace {

bool readTweakPageSetting()
{
    // The machine's settings, not the user's: the page is offered per installation.
    QSettings settings(QSettings::SystemScope, veskPlugin::productOrganisation(), veskPlugin::productApplicationName());
    bool number = false;
    const int value = settings.value(QLatin1String(ZunaGUI::TweakPageSetting)).toString().toInt(&number);
    return number && value != 0;
}

Dispatcher* toolkitDispatcher(CBrightfoldGUI* editor)
{
    veskEditor::IDispatcher* part = editor->dispatcher();
    return part ? qobject_cast<Dispatcher*>(part->object()) : nullptr;
}

} // namespace

ZunaGUI::ZunaGUI(veskPlugin::CPlugin* plugin) : CBrightfoldGUI(plugin, std::make_unique<ToolkitEditorParts>())
{
    m_tweakPageEnabled = readTweakPageSetting();
    if (plugin)
        m_dsp = dynamic_cast<veskPlugin::IDSPInterface*>(plugin->getInterface(vesk::InterfaceId::Router));

    CBrightfoldController* controller = pageController();
    if (controller)
        registerPageActions(controller);

    m_notificationFactory = new NotificationFactory;
    if (Dispatcher* dispatcher = toolkitDispatcher(this))
        dispatcher->setNotificationFactory(m_notificationFactory);
    else
        delete m_notificationFactory, m_notificationFactory = nullptr;

    // The texts whose forms name no family are drawn in the bundled sans face too, not in
    // the application's default, which is the host's or the machine's.
    QFont own;
    own.setFamily(vqFonts::sansFamily());
    setFont(own);

    QWidget* content = pluginFrame();
    if (content) {
        setupUi(content);
        // The layouts settle only when the editor is first shown; a page made before that
        // (a state restored while hidden) must already find the page area at its size.
        PageFrame->setGeometry(0, 0, content->width(), content->height() - Footer->maximumHeight());
        Footer->setGeometry(0, PageFrame->height(), content->width(), Footer->maximumHeight());
        setGeometry(content->geometry());
    }

    const bool organPage = editorEdition::showsOrganPage();
    if (controller && content) {
        connect(controller, &CBrightfoldController::pageCreated, this, &ZunaGUI::followShownPage);
        controller->setInfoDisplay(MultiDisplay);
        controller->setDefaultPageName(editorEdition::startPage());
        if (!organPage)
            SecondPage->setChecked(true);
        controller->setPageArea(PageFrame);
        controller->performAction(controller->defaultPageName());
        controller->setFooter(Footer);
    }

    if (content) {
        MultiDisplay->setTextFormat(QStringLiteral("%n: %v %u"));
        MultiDisplay->setHideInterval(2000);
        MultiDisplay->setHidesWhenIdle(true);

        if (organPage) {
            MultiDisplay->setGeometry(291, 4, 143, 27);
            FirstPage->setGeometry(434, 7, 55, 21);
            SecondPage->setGeometry(489, 7, 56, 21);
        } else {
            // No way to the organ's page: the display and the patch name share the field the
            // page buttons leave.
            FirstPage->hide();
            SecondPage->hide();
            MultiDisplay->setGeometry(291, 4, 254, 27);
            PatchName->setGeometry(291, 4, 254, 27);
        }
        SetupPage->setGeometry(544, 7, 55, 21);

        // The footer with the preset browser, not the one without.
        for (int index : {0, 1}) {
            RenderData& look = Footer->layer(index);
            const int intensity = index == 0 ? 255 : 0;
            if (look.drawIntensity != intensity) {
                look.drawIntensity = intensity;
                Footer->invalidate();
            }
        }
        connect(MultiDisplay, &MultiPurposeDisplay::showingInfoText, PatchName, &QWidget::setHidden);

        content->setMinimumSize(content->size());
        content->setMaximumSize(content->size());
        resize(content->size());
    }
    m_reportedSize = size();
}

ZunaGUI::~ZunaGUI() = default;

CBrightfoldController* ZunaGUI::pageController() const { return dynamic_cast<CBrightfoldController*>(controller()); }

void ZunaGUI::registerPageActions(CBrightfoldController* controller)
{
    // The effect edition has no organ: a stored editor state or a request that names the
    // organ's page (a session's, another edition's) opens the edition's own first page,
    // never drawbars and keys that play nothing.
    const QString organPage = editorEdition::showsOrganPage() ? QStringLiteral("FirstPage")
                                                              : editorEdition::startPage();
    controller->registerAction(QStringLiteral("FirstPage"), new CreatePageAction(controller, organPage));
    auto* second = new CreatePageAction(controller, QStringLiteral("SecondPage"));
    connect(second, &Action::triggerEnd, this, &ZunaGUI::checkSecondSetupPageButton);
    controller->registerAction(QStringLiteral("SecondPage"), second);
    if (m_tweakPageEnabled)
        controller->registerAction(QStringLiteral("TweakPage"),
                                   new TogglePageAction(controller, QStringLiteral("TweakPage")));
    else
        controller->registerAction(QStringLiteral("TweakPage"), new CreatePageAction(controller, organPage));
    auto* setup = new TogglePageAction(controller, QStringLiteral("SetupPage"));
    connect(setup, &TogglePageAction::pageClosed, this, &ZunaGUI::uncheckSetupPageButton);
    controller->registerAction(QStringLiteral("SetupPage"), setup);
}

void ZunaGUI::attach(void* parentWindow, int32_t x, int32_t y)
{
    if (!m_tweakPageEnabled && TweakPage)
        TweakPage->hide();
    CBrightfoldGUI::attach(parentWindow, x, y);
}

void ZunaGUI::uncheckSetupPageButton()
{
    if (SetupPage)
        SetupPage->setChecked(false);
}

void ZunaGUI::checkSecondSetupPageButton()
{
    if (!SecondPage || SecondPage->isChecked())
        return;
    SecondPage->setChecked(true);
    if (FirstPage)
        FirstPage->setChecked(false);
}

void ZunaGUI::followShownPage()
{
    CBrightfoldController* controller = pageController();
    if (!controller)
        return;
    const QString shown = controller->currentPageName();
    // A full-screen page lies over the page it came from, whose button stays lit.
    if (shown == QLatin1String("FirstPage") && FirstPage)
        FirstPage->setChecked(true);
    else if (shown == QLatin1String("SecondPage") && SecondPage)
        SecondPage->setChecked(true);
    if (SetupPage)
        SetupPage->setChecked(shown == QLatin1String("SetupPage"));
    if (TweakPage)
        TweakPage->setChecked(shown == QLatin1String("TweakPage"));
}

void ZunaGUI::saveLastAssignments()
{
    if (CBrightfoldController* controller = pageController())
        controller->saveLastAssignments();
}

void ZunaGUI::connectPresetController(PresetBrowserController* presets)
{
    if (!presets)
        return;
    presets->setEditor(this);
    Dispatcher* dispatcher = toolkitDispatcher(this);
    PresetBrowser* browser = presets->getPresetBrowser();
    if (!dispatcher || !browser || !m_notificationFactory || !m_dsp)
        return;
    // The router answers the DSP's data blocks; the notifications come from the DSP.
    auto* dsp = dynamic_cast<veskPlugin::IDSPInterface*>(dispatcher->rootNode());
    if (!dsp)
        return;
    for (int32_t id : {PresetBrowserNotificationFactory::Path, PresetBrowserNotificationFactory::Path + 1})
        if (Action* notification = m_notificationFactory->createNotification(browser, std::string(), dsp, id))
            dispatcher->connectNotification(browser, dsp, id, notification);
}

void ZunaGUI::resizeEvent(QResizeEvent* e)
{
    CBrightfoldGUI::resizeEvent(e);
    // A new size goes to the host through the processor, which resizes the host's window.
    const QSize now = e->size();
    if (now == m_reportedSize || !m_reportedSize.isValid())
        return;
    m_reportedSize = now;
    auto* instance = dynamic_cast<CBrightfoldPlugin*>(plugin());
    auto* parent = instance ? dynamic_cast<veskPlugin::IDSPParentInterface*>(instance->hostAdapter()) : nullptr;
    if (!parent)
        return;
    int32_t width = 0;
    int32_t height = 0;
    getSize(&width, &height);
    const int32_t block[2] = {width, height};
    parent->setData(vesk::fourCC("resz"), block, static_cast<int32_t>(sizeof block));
}

veskPlugin::IProductEditor* ZunaGUI::create(CBrightfoldPlugin* plugin)
{
    auto* editor = new ZunaGUI(plugin);
    if (plugin)
        editor->connectPresetController(
            dynamic_cast<PresetBrowserController*>(plugin->getInterface(vesk::InterfaceId::ProgramList)));
    return editor;
}
