// The editor's dialogs in the real instance: each opens over the editor without a loop of its
// own, so the call that opened it (a host's timer or event handler) returns at once, and the
// dialog goes when the host closes the editor (the view removed) or the instance.
#include "OrganRig.h"
#include "editor/pages/MissingContentPage.h"
#include "editor/pages/SetupPage.h"
#include "vqHXPI/vqQtGUI/widgets/vqButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace test_editor_dialogs_unit {

using namespace organrig;

// The application's dialogs, shown or not.
std::vector<QDialog*> dialogs()
{
    std::vector<QDialog*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget))
            found.push_back(dialog);
    return found;
}

QDialog* shownDialog()
{
    for (QDialog* dialog : dialogs())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

struct Opening {
    const char* what;
    const char* page; // the page action shown first, or none
    std::function<void(ZunaGUI*, Page*)> click;
};

void PrintTo(const Opening& opening, std::ostream* out) { *out << opening.what; }

const Opening kOpenings[] = {
    {"the footer's Save", nullptr, [](ZunaGUI* editor, Page*) { editor->PresetSave->click(); }},
    {"the setup page's Save", "SetupPage",
     [](ZunaGUI*, Page* page) { dynamic_cast<SetupPage*>(page)->saveButton->click(); }},
    {"the setup page's Load", "SetupPage",
     [](ZunaGUI*, Page* page) { dynamic_cast<SetupPage*>(page)->loadButton->click(); }},
    {"the missing content's Browse", "ShowMissingContentPage",
     [](ZunaGUI*, Page* page) { dynamic_cast<MissingContentPage*>(page)->browseButton->click(); }},
};

class EditorDialogs : public ::testing::TestWithParam<Opening> {
protected:
    void SetUp() override
    {
        organ = std::make_unique<Organ>();
        ASSERT_TRUE(organ->initialised);
        ASSERT_NE(organ->editor, nullptr);
        organ->editor->attach(nullptr, 0, 0);
        const Opening& opening = GetParam();
        if (opening.page)
            organ->pages()->performAction(QLatin1String(opening.page));
        organ->tick();
    }
    void TearDown() override
    {
        organ.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QDialog* left : dialogs())
            delete left;
    }

    // Clicks; a dialog that runs a loop of its own is closed from inside that loop, and the
    // answer says so.
    bool clickRanALoopOfItsOwn()
    {
        bool loop = false;
        QTimer watch;
        watch.setSingleShot(true);
        QObject::connect(&watch, &QTimer::timeout, [&loop] {
            if (QDialog* dialog = shownDialog()) {
                loop = true;
                dialog->reject();
            }
        });
        watch.start(200);
        GetParam().click(organ->editor, organ->pages()->currentPage());
        return loop;
    }

    std::unique_ptr<Organ> organ;
};

TEST_P(EditorDialogs, OpenWithoutALoopOfTheirOwnAndCloseWithTheEditor)
{
    EXPECT_FALSE(clickRanALoopOfItsOwn()) << "the click returned only once the dialog was closed";
    const QPointer<QDialog> dialog = shownDialog();
    ASSERT_FALSE(dialog.isNull()) << "the dialog is open";
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), nullptr) << "a window of its own";
    ASSERT_NE(dialog->windowHandle(), nullptr);
    EXPECT_EQ(dialog->windowHandle()->transientParent(), organ->editor->windowHandle()) << "it stands above the editor";

    // The host removes the view: the editor is hidden, its dialog closed.
    organ->editor->detach();
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull()) << "and gone";
}

TEST_P(EditorDialogs, GoWhenTheInstanceGoesWhileTheyAreOpen)
{
    EXPECT_FALSE(clickRanALoopOfItsOwn());
    const QPointer<QDialog> dialog = shownDialog();
    ASSERT_FALSE(dialog.isNull());
    organ.reset();
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(shownDialog(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, EditorDialogs, ::testing::ValuesIn(kOpenings),
                         [](const ::testing::TestParamInfo<Opening>& p) {
                             std::string name;
                             for (const char* c = p.param.what; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

} // namespace test_editor_dialogs_unit
