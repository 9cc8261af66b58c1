// Every text of the organ's editor is drawn in a face the skin bundle carries, whatever fonts
// the machine has: the families the forms name ("Arial") and the default they leave to the
// style would otherwise be whatever the machine's font configuration puts in their place,
// with other widths. The test command runs this suite again under a configuration that
// gives a serif face for Arial, Helvetica and the sans default.
#include "OrganRig.h"
#include "editor/controller/Page.h"
#include "vqHXPI/vqQtGUI/app/vqContextMenu.h"
#include "vqHXPI/vqQtGUI/render/RenderData.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFontInfo>
#include <QRawFont>

#include <memory>
#include <string>
#include <vector>

namespace test_editor_fonts_unit {

using namespace organrig;

// The faces of the skin bundle, told apart by their "head" tables (version and all).
std::vector<QByteArray> bundledHeads()
{
    std::vector<QByteArray> heads;
    for (const char* name : {":/fonts/LiberationSans-Regular.ttf", ":/fonts/LiberationSans-Bold.ttf",
                             ":/fonts/DejaVuSansCondensed-Bold.ttf"}) {
        QFile file{QString::fromLatin1(name)};
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QRawFont face(file.readAll(), 12);
        if (face.isValid())
            heads.push_back(face.fontTable("head"));
    }
    return heads;
}

::testing::AssertionResult drawnInABundledFace(const QWidget* widget, const std::vector<QByteArray>& heads)
{
    // The font the widget's texts are drawn with (the render layers copy the widget's).
    const QFont font = layerFont(widget->font());
    const QRawFont used = QRawFont::fromFont(font);
    for (const QByteArray& head : heads)
        if (used.fontTable("head") == head)
            return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << widget->objectName().toStdString() << " asks for \""
                                         << font.family().toStdString() << "\" and gets \""
                                         << used.familyName().toStdString() << " " << used.styleName().toStdString()
                                         << "\" of the machine";
}

class EditorFonts : public ::testing::Test {
protected:
    void SetUp() override
    {
        organ = std::make_unique<Organ>();
        ASSERT_TRUE(organ->initialised);
        ASSERT_NE(organ->editor, nullptr);
        heads = bundledHeads();
        ASSERT_EQ(heads.size(), 3u) << "the faces travel in the skin bundle";
    }

    std::unique_ptr<Organ> organ;
    std::vector<QByteArray> heads;
};

TEST_F(EditorFonts, EveryWidgetOfTheFooterAndOfEveryPageDrawsInAFaceTheBundleCarries)
{
    for (const char* name : {"FirstPage", "SecondPage", "TweakPage", "SetupPage", "MissingContentPage"}) {
        SCOPED_TRACE(name);
        // Made where the page controller puts its pages, so that they inherit as they do there.
        std::unique_ptr<Page> page(editorPages::createPage(QLatin1String(name), organ->editor->PageFrame));
        ASSERT_NE(page, nullptr);
        const QList<QWidget*> widgets = organ->editor->findChildren<QWidget*>();
        ASSERT_GT(widgets.size(), 20);
        for (const QWidget* widget : widgets)
            EXPECT_TRUE(drawnInABundledFace(widget, heads));
    }
}

TEST_F(EditorFonts, TheMenusDrawInTheBundledFaceForArial)
{
    CBrightfoldContextMenu menu(nullptr);
    EXPECT_TRUE(drawnInABundledFace(&menu, heads));
    EXPECT_EQ(QFontInfo(menu.font()).pointSize(), 8);
}

} // namespace test_editor_fonts_unit
