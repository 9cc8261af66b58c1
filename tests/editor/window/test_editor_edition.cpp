// What the editor takes from the edition it is built for: the texts that carry the product's
// name, the page it opens on, and the second page's knob that this edition does not use.
// Built for both editions; each checks its own row.
#include "edition/Edition.h"
#include "editor/controller/BrightfoldController.h"
#include "editor/pages/SecondPage.h"
#include "editor/window/EditorEdition.h"
#include "vqHXPI/vqQtGUI/widgets/vqPoti.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

namespace editor_edition_unit {

namespace {

// Widgets can't be built without a QApplication, so a widget test calls this first. An existing
// instance is reused, since Qt allows only one per process; one made here is never deleted and
// lasts until the process ends.
QApplication& app()
{
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "editor-edition-test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = qobject_cast<QApplication*>(QCoreApplication::instance())
                                        ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                        : new QApplication(argc, argv);
    return *instance;
}

struct EditionRow {
    const char* productName;
    const char* contentFile;
    const char* startPage;
    bool showsOrganPage;
    // Both knob fields are object names for findChild, so they must match the page's widgets
    // exactly.
    const char* greyedKnob;
    const char* usedKnob;
    const char* version;
};

#if defined(ZUNA_EDITION_FX) && ZUNA_EDITION_FX
// ZUNA_EDITION_FX defined as 0 takes the other row, just as when it is undefined.
const EditionRow kEdition = {"ZunaFX", "ZunaFX.big", "SecondPage",           false,
                             "Output", "InputLevel", "ZunaFX V1.4.0.82a3f41"};
#else
const EditionRow kEdition = {"Zuna", "Zuna.big", "FirstPage", true, "InputLevel", "Output", "Zuna V1.4.0.82a3f41"};
#endif

TEST(EditorEdition, AnswersTheEditionsOwnValues)
{
    EXPECT_EQ(editorEdition::productName(), QLatin1String(kEdition.productName));
    // Ties the editor's text to the edition's own, while the literal above catches both changing
    // together.
    EXPECT_EQ(editorEdition::productName(), QLatin1String(edition::productName()));
    EXPECT_EQ(editorEdition::productCode(), edition::productCode());
    EXPECT_EQ(editorEdition::contentFileName(), QLatin1String(kEdition.contentFile));
    EXPECT_EQ(editorEdition::startPage(), QLatin1String(kEdition.startPage));
    EXPECT_EQ(editorEdition::showsOrganPage(), kEdition.showsOrganPage);
    EXPECT_EQ(editorEdition::disabledSecondPageKnob(), QLatin1String(kEdition.greyedKnob));
    EXPECT_EQ(ShowVersionAction::versionText(), QLatin1String(kEdition.version));
}

TEST(EditorEdition, TheSecondPageGreysOutAndDisablesTheKnobTheEditionDoesNotUse)
{
    app();
    // Declared before page so that it is destroyed after it; a parent destroyed first would delete
    // its child, and the unique_ptr would delete it again.
    QWidget area;
    std::unique_ptr<Page> page(SecondPage::create(&area));
    ASSERT_TRUE(page);
    auto* greyed = page->findChild<vqPoti*>(QLatin1String(kEdition.greyedKnob));
    auto* used = page->findChild<vqPoti*>(QLatin1String(kEdition.usedKnob));
    // findChild gives null when the name or the type doesn't match, so stop before dereferencing.
    ASSERT_TRUE(greyed && used);
    EXPECT_FALSE(greyed->isEnabled());
    EXPECT_EQ(greyed->layer(0).drawIntensity, 128);
    // A disabled parent would make the greyed knob report disabled too; this knob staying enabled
    // at 256, against 128, shows that only the one is affected.
    EXPECT_TRUE(used->isEnabled());
    EXPECT_EQ(used->layer(0).drawIntensity, 256);
}

} // namespace

} // namespace editor_edition_unit
