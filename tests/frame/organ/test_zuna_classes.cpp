// The organ's classes as the host layer finds them: by name in the class registry, the
// information object registering the organ's part types ahead of the engine's library and
// making the process's Qt application, the instance building its DSP side.
#include "frame/organ/ZunaDSP.h"

#include "frame/organ/OrganSpies.h"
#include "frame/plugin/ClassRegistry.h"
#include "frame/info/PluginInfoInterface.h"
#include "frame/info/QtApplicationSetup.h"
#include "frame/organ/ZunaInitObject.h"
#include "frame/organ/ZunaPlugin.h"

#include <gtest/gtest.h>

#include "framework/FourCC.h"
#include "vqHXPI/vqQtGUI/app/vqApplication.h"
#include "vqHXPI/vqQtGUI/app/vqStyle.h"
#include "vqHXPI/vqQtGUI/render/PixmapCache.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QImage>

#include <cstring>
#include <memory>
#include <vector>

namespace {

TEST(ZunaClasses, BothClassesAreRegisteredByNameAtLoad)
{
    Vesk::Z6::destroyModuleRegistry();
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    qputenv("QT_QPA_PLATFORM", "minimal"); // the offscreen platform leaks its screen
    const QString dialogImage = QStringLiteral(":/png/DialogBackground.png");
    EXPECT_FALSE(QFile::exists(dialogImage)) << "the dialog images wait for the information object";
    std::unique_ptr<veskPlugin::CInitObject> info(vesk::createInitObjectByName("VESKInitObject"));
    ASSERT_NE(dynamic_cast<ZunaInitObject*>(info.get()), nullptr);
    auto* identity = vesk::findInterface<veskPlugin::IHXPIPluginInfoInterface>(info.get(),
                                                                               vesk::InterfaceId::PluginInfo);
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(std::strncmp(identity->getVendorNames(), "Veskara", 7), 0);
    EXPECT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(veskPlugin::ownsApplication());

    // The application is the toolkit's: its widgets get the shared style, the image
    // cache has room for the skin, clicks stay with the widget that has them, and the
    // dialogs' images are registered.
    ASSERT_NE(qobject_cast<vqApplication*>(QCoreApplication::instance()), nullptr);
    {
        vqFrame widget(nullptr);
        EXPECT_NE(qobject_cast<vqStyle*>(widget.style()), nullptr);
    }
    EXPECT_GE(pixmapCache().capacity(), 1024u);
    ASSERT_NE(vqApplication::queryHook(), nullptr);
    EXPECT_EQ(vqApplication::queryHook()(vesk::fourCC("ICKD")), 0);
    const QImage dialog(dialogImage);
    EXPECT_EQ(dialog.size(), QSize(80, 80));
    EXPECT_FALSE(QImage(QStringLiteral(":/png/VeskLogo.png")).isNull());

    // The organ's part types come first, ahead of the engine's library.
    ASSERT_GE(Vesk::Z6::moduleRegistrySize(), 3);
    const char* names[] = {"PlexoPart", "LeslieAmp", "Convolver"};
    const int32_t categories[] = {2, 4, 4};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(Vesk::Z6::moduleRegistryEntry(i)->name, names[i]);
        EXPECT_EQ(Vesk::Z6::moduleRegistryEntry(i)->category, categories[i]);
    }

    spies::Host host;
    std::unique_ptr<veskPlugin::CPlugin> instance(vesk::createPluginInstanceByName("VESKPluginInstance", &host));
    auto* plugin = dynamic_cast<ZunaPlugin*>(instance.get());
    ASSERT_NE(plugin, nullptr);
    ASSERT_NE(plugin->getInterface(vesk::InterfaceId::Router), nullptr);
    EXPECT_NE(plugin->dsp()->patch(), nullptr);
    instance.reset();

    info.reset();
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the application it made goes with it";
    EXPECT_FALSE(QFile::exists(dialogImage));
    Vesk::Z6::destroyModuleRegistry();
}

// A host that lets the last instance go and opens a new one gets a new information object
// and with it a new application object; its native filter guards modal dialogs as well.
TEST(ZunaClasses, EveryApplicationObjectItMakesGuardsModalDialogs)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    qputenv("QT_QPA_PLATFORM", "minimal");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<veskPlugin::CInitObject> info(vesk::createInitObjectByName("VESKInitObject"));
        ASSERT_NE(qobject_cast<vqApplication*>(QCoreApplication::instance()), nullptr);
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        ASSERT_NE(dispatcher, nullptr);
        // An X button press on a window that is not ours.
        std::vector<uint8_t> press(32, 0);
        press[0] = 4;
        press[1] = 1;
        const uint32_t foreign = 0x7fff0001u;
        std::memcpy(press.data() + 12, &foreign, sizeof foreign);
        long result = 0;
        EXPECT_FALSE(dispatcher->filterNativeEvent("xcb_generic_event_t", press.data(), &result));
        {
            QDialog dialog;
            dialog.setModal(true);
            dialog.show();
            QCoreApplication::processEvents();
            ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
            EXPECT_TRUE(dispatcher->filterNativeEvent("xcb_generic_event_t", press.data(), &result));
        }
        info.reset();
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
    }
    Vesk::Z6::destroyModuleRegistry();
}

} // namespace
