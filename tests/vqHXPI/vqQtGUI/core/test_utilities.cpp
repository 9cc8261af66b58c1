// Display texts, the debug log, the redraw walk and the folder search.

#include "vqHXPI/vqQtGUI/core/vqUtilities.h"

#include "framework/DSPInterfaces.h"
#include "framework/ParameterType.h"
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QWidget>

#include <cstring>
#include <map>
#include <string>

namespace utilities_unit {

namespace {

// A value type that counts how often it is asked.
class CountingType : public vqParameterType {
public:
    // Stands in for a real type so that the tests can see how often a text is asked for. Its
    // values are ten times the input, which makes 0.25 show as 2.5 and tells them from a plain
    // percent display.
    CountingType() : vqParameterType("%.1f", "dB", 0, 0, 1) {}
    void formatValue(char* text, float value) const override
    {
        ++valueCalls;
        std::snprintf(text, TextCapacity, "%.1f", double(value) * 10.0);
    }
    void formatUnit(char* text, float) const override
    {
        ++unitCalls;
        std::strcpy(text, "dB");
    }
    // Mutable because the formatting methods are const and still have to count.
    mutable int valueCalls = 0;
    mutable int unitCalls = 0;
};

} // namespace

TEST(FormatValueText, FillsUnitAndValueFromTheType)
{
    CountingType type;
    // The value appears twice in the pattern but is asked for once, and both places get the same
    // text.
    EXPECT_EQ(formatValueText("%v %u / %v", &type, 0.25).toStdString(), "2.5 dB / 2.5");
    EXPECT_EQ(type.valueCalls, 1);
    EXPECT_EQ(type.unitCalls, 1);
    EXPECT_EQ(formatValueText("Level", &type, 0.5).toStdString(), "Level");
    EXPECT_EQ(type.valueCalls, 1); // not asked without a placeholder
    EXPECT_EQ(type.unitCalls, 1);
}

TEST(FormatValueText, WithoutTypeShowsPercent)
{
    // Without a type the value itself is shown as a percentage and the unit stays empty, so "[%u]"
    // leaves just the brackets.
    EXPECT_EQ(formatValueText("%v", nullptr, 0.5).toStdString(), "50 %");
    EXPECT_EQ(formatValueText("[%u]", nullptr, 0.5).toStdString(), "[]");
}

TEST(FormatParameterText, NamesFromTheRecordOrDashes)
{
    CountingType type;
    // "%n" takes the display name, "%N" the short name before it. Without a record they differ
    // too: "--" and "---".
    const vqParameterInfo info{0, "D1_Drawbar", 0, 0.0f, "Drawbar 16'", &type, nullptr, 0, nullptr};
    EXPECT_EQ(formatParameterText(&info, "%n (%N): %v %u", 0.5).toStdString(), "Drawbar 16' (D1_Drawbar): 5.0 dB");
    EXPECT_EQ(formatParameterText(nullptr, "%n: %v %u", 0.5).toStdString(), "--: - ");
    EXPECT_EQ(formatParameterText(nullptr, "%N", 0.5).toStdString(), "---");
}

TEST(DebugLog, WritesTheTextAsItStandsCutTo511)
{
    std::string written;
    // The sink captures a local by reference, so the previous one must be put back before this
    // test returns.
    auto previous = platform::setDebugSink([&](const std::string& text) { written += text; });
    debugLog("value %d of %s", 3, "four");
    EXPECT_EQ(written, "value 3 of four");
    written.clear();
    const std::string longText(700, 'x');
    debugLog("%s", longText.c_str());
    // 700 characters go in and 511 come out: an overlong text is cut, not dropped, and no line end
    // is added.
    EXPECT_EQ(written.size(), 511u);
    platform::setDebugSink(previous);
}

TEST(JoinPath, SeparatorOnlyBetweenTwoTexts)
{
    const QString sep = QDir::separator();
    EXPECT_EQ(joinPath("a", "b"), "a" + sep + "b");
    EXPECT_EQ(joinPath("", "b"), "b");
    EXPECT_EQ(joinPath("a", ""), "a");
    // Two empty texts give an empty path and not a lone separator, which would mean the root
    // folder.
    EXPECT_EQ(joinPath("", ""), "");
}

namespace {

// Shell folders pointing into a temporary tree.
class FolderSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // The resolver captures the fixture, so TearDown has to put the old one back before the
        // fixture goes. A folder without an entry gives an empty path, which stands for a folder
        // that cannot be found.
        previous = setShellFolderResolver([this](ShellFolder f) -> QString {
            auto it = bases.find(f);
            return it == bases.end() ? QString() : it->second;
        });
        for (auto f : {ShellFolder::ProgramFilesX86, ShellFolder::ProgramFiles, ShellFolder::CommonAppData,
                       ShellFolder::RoamingAppData, ShellFolder::LocalAppData, ShellFolder::PersonalDocuments}) {
            // These are just path texts. No folder is created here, so each test decides with make
            // which candidates exist.
            bases[f] = root.path() + "/" + QString::number(int(f));
        }
    }
    void TearDown() override { setShellFolderResolver(previous); }

    QString base(ShellFolder f) const { return bases.at(f); }
    void make(const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }

    QTemporaryDir root;
    std::map<ShellFolder, QString> bases;
    ShellFolderResolver previous;
};

} // namespace

TEST_F(FolderSearch, FirstExistingCandidateInTheKindsOrder)
{
    const QString x86 = base(ShellFolder::ProgramFilesX86) + "/Veskara/Zuna/Presets";
    const QString plain = base(ShellFolder::ProgramFiles) + "/Veskara/Zuna/Presets";
    // The second candidate is created first. It is found while the first is missing, then loses to
    // it once both exist, which shows that the order decides.
    make(plain);
    EXPECT_EQ(locateCompanyFolder("Zuna", "Presets", 6, false), plain);
    make(x86);
    EXPECT_EQ(locateCompanyFolder("Zuna", "Presets", 6, false), x86);
    // Kind 5 looks only in local application data.
    EXPECT_EQ(locateCompanyFolder("Zuna", "Presets", 5, false),
              base(ShellFolder::LocalAppData) + "/Veskara/Zuna/Presets");
    // Kinds 0 and 1 name the vendor alone.
    make(base(ShellFolder::PersonalDocuments) + "/Veskara");
    // Product and subfolder are passed but must not appear in the result.
    EXPECT_EQ(locateVendorFolder(1, "Veskara", "Zuna", "x", false), base(ShellFolder::PersonalDocuments) + "/Veskara");
}

TEST_F(FolderSearch, FallbackIsTheFirstCandidateOrTheFirstWithAnExistingBase)
{
    // No candidate exists, and without the last argument the first one is returned all the same.
    // With it set, a candidate counts just if its base folder exists, so the next call gives an
    // empty text.
    EXPECT_EQ(locateVendorFolder(2, "Veskara", "Zuna", "", false),
              base(ShellFolder::ProgramFilesX86) + "/Veskara/Zuna");
    EXPECT_EQ(locateVendorFolder(2, "Veskara", "Zuna", "", true), "");
    make(base(ShellFolder::CommonAppData));
    // The base alone is enough: "Veskara/Zuna" below it has not been created, and the path is
    // still returned.
    EXPECT_EQ(locateVendorFolder(2, "Veskara", "Zuna", "", true), base(ShellFolder::CommonAppData) + "/Veskara/Zuna");
    // A kind whose folders all fail, an unknown kind and an empty relative path.
    bases.clear();
    EXPECT_EQ(locateVendorFolder(2, "Veskara", "Zuna", "", false), "");
    EXPECT_EQ(locateVendorFolder(7, "Veskara", "Zuna", "", false), "");
    EXPECT_EQ(locateVendorFolder(0, "", "Zuna", "", false), "");
}

TEST(ShellFolders, FollowTheXdgHomes)
{
    // The environment belongs to the whole process, so the old value is kept and put back for the
    // tests that follow.
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/tmp/xdg-data-test");
    EXPECT_EQ(shellFolderPath(ShellFolder::LocalAppData), "/tmp/xdg-data-test");
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(shellFolderPath(ShellFolder::LocalAppData), QDir::homePath() + "/.local/share");
    if (!oldData.isEmpty())
        qputenv("XDG_DATA_HOME", oldData);
    EXPECT_EQ(shellFolderPath(ShellFolder::CommonDocuments), "");
    EXPECT_EQ(shellFolderPath(ShellFolder::ProgramFiles), "/opt");
}

namespace {

class CountingWidget : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    // Draws nothing; the count is the one trace of an update, which arrives when the events are
    // processed.
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// Arguments and object are static for the same reason: the application refers to them for as long
// as the process runs.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

} // namespace

TEST(UpdateWidgetsInRect, UpdatesOnlyWidgetsTouchingTheRectangle)
{
    app();
    QWidget root;
    root.resize(200, 100);
    auto* left = new CountingWidget(&root);
    left->setGeometry(0, 0, 50, 50);
    auto* inner = new CountingWidget(left);
    inner->setGeometry(10, 10, 10, 10);
    auto* right = new CountingWidget(&root);
    right->setGeometry(120, 0, 50, 50);
    auto* hidden = new CountingWidget(&root);
    hidden->setGeometry(0, 0, 50, 50);
    root.show();
    // Showing the root shows its children too, so this one can be hidden just afterwards. It
    // covers the same place as left, so visibility alone keeps it from being updated.
    hidden->hide();
    QApplication::processEvents();
    // Showing the window has caused paints of its own; they are processed and cleared first, so
    // that later counts come from the call under test.
    left->paints = inner->paints = right->paints = hidden->paints = 0;

    // Started below the root, so that the root's own repaint does not hide the walk.
    auto reset = [&] {
        QApplication::processEvents();
        left->paints = inner->paints = right->paints = hidden->paints = 0;
    };
    // The rectangle is in the root's coordinates. It lies inside left and also inside inner, which
    // covers 10 to 19 both ways, so the walk has to go down into children.
    for (QWidget* start : {static_cast<QWidget*>(left), static_cast<QWidget*>(right), static_cast<QWidget*>(hidden)})
        updateWidgetsInRect(&root, start, QRect(15, 15, 2, 2));
    QApplication::processEvents();
    EXPECT_GT(left->paints, 0);
    EXPECT_GT(inner->paints, 0);
    EXPECT_EQ(right->paints, 0);
    EXPECT_EQ(hidden->paints, 0);

    // One pixel beyond the right edge still counts; the child outside is skipped.
    reset();
    // left covers x from 0 to 49, so 50 is the first column outside and is still accepted; 51
    // below is not.
    updateWidgetsInRect(&root, left, QRect(50, 40, 1, 1));
    QApplication::processEvents();
    EXPECT_GT(left->paints, 0);
    EXPECT_EQ(right->paints, 0);
    reset();
    updateWidgetsInRect(&root, left, QRect(51, 40, 1, 1));
    QApplication::processEvents();
    EXPECT_EQ(left->paints, 0);
}

TEST(AsyncKeyboardModifiers, NothingHeldOffscreen)
{
    app();
    // The three named modifiers are masked out, so the test holds even if one of them is down; any
    // other bit in the answer fails it.
    EXPECT_EQ(asyncKeyboardModifiers() & ~(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier), Qt::NoModifier);
}

} // namespace utilities_unit
