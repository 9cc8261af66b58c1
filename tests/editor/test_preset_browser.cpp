// The preset browser over a temporary folder tree: the order of the presets (the program
// numbers), their paths and names, the menu built from the folders, stepping, and the
// current preset of each caller.
#include "PresetTestSupport.h"
#include "editor/presets/PresetBrowser.h"
#include "editor/presets/PresetFolders.h"
#include "platform/DebugOutput.h"
#include "vqHXPI/vqQtGUI/app/vqContextMenu.h"

#include <QAction>
#include <QDirIterator>
#include <QMenu>

#include <memory>

namespace {

// One emission of loadItem. The path is relative to the preset root and still carries its suffix.
struct Load {
    int caller;
    QString path;
    int type;
};

// Fixture that writes fourteen files, of which the browser lists nine. Left out are the file in
// the fifth folder level, the one with a capital suffix, the two hidden by a leading dot in their
// file or folder name, and the text file. The item numbers in the tests depend on this set, so a
// file added here shifts them.
class PresetBrowserTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* file : {"A/One.rsq", "A/Two.rsq", "A/Common/Deep.rsq", "B/Common/Other.rsq", "B/Three.rsq",
                                 "L1/L2/L3/L4/Four.rsq", "L1/L2/L3/L4/L5/TooDeep.rsq", "Root1.rsq", "Default.rsq",
                                 "Warm.v2.rsq", "Bad.RSQ", ".hidden.rsq", "notes.txt", ".Secret/Hidden.rsq"})
            folders.writePreset(file);
    }

    // A browser whose loads are recorded and, as the DSP's path announcement would, made
    // the caller's current preset.
    std::unique_ptr<PresetBrowser> make(bool followLoads = true)
    {
        auto browser = std::make_unique<PresetBrowser>("Zuna", ".rsq", QStringList{QString()}, "Presets");
        // The lambda keeps a plain pointer because the owning one is returned to the caller. Qt
        // drops the connection when the browser is destroyed. The lambda also writes to the
        // fixture, so a browser must not outlive it.
        PresetBrowser* raw = browser.get();
        QObject::connect(raw, &PresetBrowser::loadItem, [this, raw, followLoads](int caller, QString path, int type) {
            loads.push_back({caller, path, type});
            // setCurrentPreset takes the path without its suffix, so the four characters of ".rsq"
            // are cut: "A/One.rsq" becomes "A/One".
            if (followLoads)
                raw->setCurrentPreset(caller, path.chopped(4));
        });
        QObject::connect(raw, &PresetBrowser::loadUnknownItem, [this](QString name) { unknown.push_back(name); });
        return browser;
    }

    QStringList paths(PresetBrowser& browser)
    {
        // Collected in index order, so the result is also the list of program numbers.
        QStringList out;
        for (int i = 0; i < browser.itemCount(); ++i)
            out << browser.itemPath(static_cast<unsigned>(i));
        return out;
    }

    PresetFolders folders;
    std::vector<Load> loads;
    QStringList unknown;
};

// At each level the sub-folders come before the files: "A/Common/Deep" precedes "A/One", and the
// root's own three presets follow everything in A, B and L1. Four lies in the fourth folder level,
// the deepest that is read.
TEST_F(PresetBrowserTree, ListsSubFoldersFirstDepthFirstAndSkipsHiddenForeignAndTooDeepFiles)
{
    auto browser = make();
    EXPECT_EQ(browser->factoryRoot(), folders.root());
    const QStringList expected = {"A/Common/Deep",    "A/One",   "A/Two", "B/Common/Other", "B/Three",
                                  "L1/L2/L3/L4/Four", "Default", "Root1", "Warm.v2"};
    EXPECT_EQ(paths(*browser), expected);
    EXPECT_EQ(browser->itemCount(), 9);
    EXPECT_EQ(browser->itemListSize(), 9);
    EXPECT_EQ(browser->itemName(8), "Warm.v2") << "a dotted name keeps all of its name";
    // Valid indices run from 0 to 8. The index equal to the count gives an empty text for the name
    // and for the path.
    EXPECT_EQ(browser->itemName(9), QString());
    EXPECT_EQ(browser->itemPath(9), QString());
    // absolutePath leaves the suffix off, so a caller appends it. The ".v2" must survive this,
    // since cutting at the last dot would name a file that does not exist.
    EXPECT_EQ(browser->absolutePath("Warm.v2") + ".rsq", folders.root() + "Warm.v2.rsq");
    EXPECT_TRUE(QFileInfo::exists(browser->absolutePath(browser->itemPath(3)) + ".rsq"));
}

// The search compares the name without its folders: "THREE" finds "B/Three" at 4. A miss and an
// empty name both answer 0, which is also the number of the first preset, so a caller that must
// tell them apart has to look at the item it got.
TEST_F(PresetBrowserTree, FindsPresetsByNameIgnoringCase)
{
    auto browser = make();
    EXPECT_EQ(browser->indexOfPreset("default"), 6);
    EXPECT_EQ(browser->indexOfPreset("THREE"), 4);
    EXPECT_EQ(browser->indexOfPreset("Nothing"), 0);
    EXPECT_EQ(browser->indexOfPreset(QString()), 0);
}

TEST_F(PresetBrowserTree, LoadingByIndexEmitsThePathWithTheSuffix)
{
    // Loads are not followed here, so the current index of 3 comes from the load request itself
    // and not from a preset path reported back.
    auto browser = make(false);
    EXPECT_TRUE(browser->loadPatchByIndex(3));
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].path, "B/Common/Other.rsq");
    EXPECT_EQ(loads[0].type, 0);
    EXPECT_EQ(browser->currentIndex(), 3);

    EXPECT_FALSE(browser->loadPatchByIndex(9)) << "the index equal to the count";
    EXPECT_EQ(loads.size(), 1u);
}

// The browser has to follow its loads here, so that each step starts from the preset loaded before
// it. The items visited are 0, 1, 0, 8 and 0: the third and fourth steps go back, and the fifth
// wraps forward from the last of nine.
TEST_F(PresetBrowserTree, StepsOnAndBackWithWrapAround)
{
    auto browser = make();
    browser->selectNext(0, 1);
    browser->selectNext(0, 1);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].path, "A/Common/Deep.rsq") << "no current preset: the first";
    EXPECT_EQ(loads[1].path, "A/One.rsq");
    browser->selectPrevious(0, 1);
    browser->selectPrevious(0, 1);
    ASSERT_EQ(loads.size(), 4u);
    EXPECT_EQ(loads[2].path, "A/Common/Deep.rsq");
    EXPECT_EQ(loads[3].path, "Warm.v2.rsq") << "back from the first: the last";
    browser->selectNext(0, 1);
    EXPECT_EQ(loads.back().path, "A/Common/Deep.rsq") << "on from the last: the first";
    EXPECT_EQ(browser->currentIndex(), 0);

    // A caller without a current preset steps back to the last.
    auto fresh = make();
    fresh->selectPrevious(0, 1);
    // Both browsers record into the same list, so the newest entry is the one that belongs to this
    // browser.
    EXPECT_EQ(loads.back().path, "Warm.v2.rsq");
}

// Each caller has its own current preset, while the program number is one value shared by them.
// Loads are not followed, so the numbers checked come from the explicit calls alone.
TEST_F(PresetBrowserTree, KeepsTheCurrentPresetPerCaller)
{
    auto browser = make(false);
    browser->setCurrentPreset(0, "B/Three");
    browser->setCurrentPreset(2, "A/One");
    EXPECT_EQ(browser->currentItem(0), 4);
    EXPECT_EQ(browser->currentItem(2), 1);
    // Two negative answers differ in meaning: -2 for a caller that never set a preset, and -1,
    // further down, for one whose path names no item.
    EXPECT_EQ(browser->currentItem(5), -2);
    EXPECT_EQ(browser->currentIndex(), 1) << "the last path that named an item";
    // Caller 0's preset decides this file, although caller 2 set its own later and the shared
    // index already points to "A/One".
    EXPECT_EQ(browser->currentPresetFile(), folders.root() + "B/Three.rsq");

    // Each step starts from its caller's own item: 4 to 5 for caller 0, 1 to 2 for caller 2.
    browser->selectNext(0, 1);
    browser->selectNext(2, 1);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].path, "L1/L2/L3/L4/Four.rsq");
    EXPECT_EQ(loads[0].caller, 0);
    EXPECT_EQ(loads[1].path, "A/Two.rsq");
    EXPECT_EQ(loads[1].caller, 2);

    // A path that names nothing: no current item, the program number stays.
    browser->setCurrentPreset(0, "/Default");
    EXPECT_EQ(browser->currentItem(0), -1);
    // Item 2 is "A/Two", reached by caller 2's step. The unknown path given for caller 0 cleared
    // that caller's item and left the shared number alone.
    EXPECT_EQ(browser->currentIndex(), 2) << "the preset chosen last";
}

// A current preset is tied to what it names and not to its number. Removing "A/One" at position 1
// moves "Root1" from 7 to 6. Once its own file is gone the caller has no item, and nine files less
// two leaves seven.
TEST_F(PresetBrowserTree, ARescanResolvesCurrentPresetsAgain)
{
    auto browser = make(false);
    browser->setCurrentPreset(0, "Root1");
    EXPECT_EQ(browser->currentItem(0), 7);
    ASSERT_TRUE(QFile::remove(folders.root() + "A/One.rsq"));
    browser->rescan();
    EXPECT_EQ(browser->currentItem(0), 6) << "the same preset at its new position";
    ASSERT_TRUE(QFile::remove(folders.root() + "Root1.rsq"));
    browser->rescan();
    EXPECT_EQ(browser->currentItem(0), -1);
    EXPECT_EQ(browser->itemCount(), 7);
}

// A Shift-save writes over the file this call names, so a path that climbs out of the preset root
// must give an empty answer. The preset controller then opens its dialog instead.
TEST_F(PresetBrowserTree, CurrentPresetFileRefusesAPathLeavingTheRoot)
{
    auto browser = make(false);
    EXPECT_EQ(browser->currentPresetFile(), QString()) << "no current preset";
    browser->setCurrentPreset(0, "../../escape");
    EXPECT_EQ(browser->currentPresetFile(), QString());
    // The literal stands for single backslashes, so this checks climbing written with the other
    // separator, after a folder that does exist.
    browser->setCurrentPreset(0, "A/..\\..\\escape");
    EXPECT_EQ(browser->currentPresetFile(), QString());
}

// The menu's entries: sub-menus by title, presets by text; checked entries marked with '*'.
QStringList entries(QMenu* menu)
{
    // Turns a menu level into plain texts that can be compared in one go: a ticked folder reads
    // "[B]*" and a ticked preset "Other*".
    QStringList out;
    for (QAction* action : menu->actions())
        out << (action->menu() ? "[" + action->text() + "]" : action->text()) + (action->isChecked() ? "*" : "");
    return out;
}

QMenu* submenu(QMenu* menu, const QString& title)
{
    // A preset whose text equals the title is passed over, because it has no sub-menu. The result
    // is null when no folder matches, and the menu passed in must not be null.
    for (QAction* action : menu->actions())
        if (action->menu() && action->text() == title)
            return action->menu();
    return nullptr;
}

TEST_F(PresetBrowserTree, TheMenuMirrorsTheFolderTreeAndTicksTheCurrentPreset)
{
    auto browser = make(false);
    browser->setCurrentPreset(0, "B/Common/Other");
    QMenu menu;
    ASSERT_TRUE(browser->fillMenu(&menu, 0, 1));
    // The top level has the order of the item list, folders first. B is ticked because the current
    // preset lies below it.
    EXPECT_EQ(entries(&menu), (QStringList{"[A]", "[B]*", "[L1]", "Default", "Root1", "Warm.v2"}));
    QMenu* a = submenu(&menu, "A");
    QMenu* b = submenu(&menu, "B");
    ASSERT_TRUE(a && b);
    // A folder entry compares only its own level's number: A's "Common" shares it.
    EXPECT_EQ(entries(a), (QStringList{"[Common]*", "One", "Two"}));
    EXPECT_EQ(entries(b), (QStringList{"[Common]*", "Three"}));
    ASSERT_NE(submenu(b, "Common"), nullptr);
    EXPECT_EQ(entries(submenu(b, "Common")), QStringList{"Other*"});
    QMenu* l4 = submenu(submenu(submenu(submenu(&menu, "L1"), "L2"), "L3"), "L4");
    ASSERT_NE(l4, nullptr);
    EXPECT_EQ(entries(l4), QStringList{"Four"}) << "the fifth level is not entered";

    // A choice in the menu comes back as a load.
    menu.actions().at(4)->trigger();
    // The three folders take positions 0 to 2 and "Default" takes 3, so position 4 is "Root1". The
    // load carries caller 0, the number handed to fillMenu.
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].path, "Root1.rsq");
    EXPECT_EQ(loads[0].caller, 0);
    // The choice sets the program number at once, even though this browser does not follow its
    // loads.
    EXPECT_EQ(browser->currentIndex(), 7);

    // Refilling rebuilds the sub-menus (the old ones are gone) without doubling the load.
    menu.clear();
    // Cuts the menu's signals to the browser before the second fill. The single load counted below
    // then has to come from what that fill connected.
    QObject::disconnect(&menu, nullptr, browser.get(), nullptr);
    ASSERT_TRUE(browser->fillMenu(&menu, 0, 1));
    EXPECT_EQ(entries(&menu).size(), 6);
    menu.actions().at(3)->trigger();
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1].path, "Default.rsq");
}

// Look 0 is a plain QMenu and 1 to 9 come from createMenuLook. The class names are compared at two
// depths, since the look has to pass from the menu to "A" and from "A" on to "Common".
TEST_F(PresetBrowserTree, FolderMenusTakeTheLookOfTheMenuTheyHangIn)
{
    auto browser = make(false);
    for (int look = 0; look <= 9; ++look) {
        std::unique_ptr<QMenu> menu(look == 0 ? new QMenu : createMenuLook(look));
        ASSERT_NE(menu, nullptr) << look;
        ASSERT_TRUE(browser->fillMenu(menu.get(), 0, 1));
        QMenu* a = submenu(menu.get(), "A");
        ASSERT_NE(a, nullptr) << look;
        // metaObject() gives the class the object was really made as, although both pointers are
        // of type QMenu.
        EXPECT_STREQ(a->metaObject()->className(), menu->metaObject()->className()) << look;
        QMenu* common = submenu(a, "Common");
        ASSERT_NE(common, nullptr) << look;
        EXPECT_STREQ(common->metaObject()->className(), menu->metaObject()->className()) << look;
        QObject::disconnect(menu.get(), nullptr, browser.get(), nullptr);
    }
}

TEST_F(PresetBrowserTree, AnActionNamingNoItemLoadsNothing)
{
    auto browser = make(false);
    QAction stray("Lost", nullptr);
    // 42 lies outside the nine items, so the action's text is announced through loadUnknownItem
    // and no load follows. The null action after it is ignored without any announcement, which is
    // why the list holds just "Lost".
    stray.setData(42);
    browser->itemSelected(&stray);
    browser->itemSelected(nullptr);
    EXPECT_TRUE(loads.empty());
    EXPECT_EQ(unknown, QStringList{"Lost"});
    EXPECT_EQ(browser->currentIndex(), 0);
}

TEST(PresetBrowserEmpty, AnEmptyRootOffersNothing)
{
    PresetFolders folders;
    // Makes the preset root without putting a file in it. The root is then found but has no items,
    // unlike the next test, where no root is found at all.
    ASSERT_TRUE(QDir().mkpath(folders.root()));
    PresetBrowser browser("Zuna", ".rsq", QStringList{QString()}, "Presets");
    int loads = 0;
    QObject::connect(&browser, &PresetBrowser::loadItem, [&loads] { ++loads; });
    EXPECT_EQ(browser.factoryRoot(), folders.root());
    EXPECT_FALSE(QFileInfo::exists(folders.userRoot())) << "the user's folder is made by a save only";
    EXPECT_EQ(browser.itemCount(), 0);
    QMenu menu;
    EXPECT_FALSE(browser.fillMenu(&menu, 0, 1));
    EXPECT_TRUE(menu.actions().isEmpty());
    // With no items there is nothing to wrap round to, so both steps must leave the load count at
    // 0. Index 0 is refused by the same rule as index 9 of nine: it equals the count.
    browser.selectNext(0, 1);
    browser.selectPrevious(0, 1);
    EXPECT_FALSE(browser.loadPatchByIndex(0));
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(browser.indexOfPreset("Default"), 0);
}

TEST(PresetBrowserEmpty, WithoutAnyPresetFolderNothingIsScanned)
{
    PresetFolders folders;
    // Data folders that cannot hold the maker's folders, and no home.
    folders.setVariable("XDG_DATA_DIRS", "/proc/no-such-folder");
    // A null text unsets the variable. Both places for the user's folder have to go, since HOME is
    // used when the data home is missing.
    folders.setVariable("XDG_DATA_HOME", QString());
    folders.setVariable("HOME", QString());
    PresetBrowser browser("Zuna", ".rsq", QStringList{QString()}, "Presets");
    EXPECT_EQ(browser.factoryRoot(), QString());
    EXPECT_EQ(browser.userRoot(), QString());
    EXPECT_EQ(browser.absolutePath("Default"), QString()) << "no path names a file in the working folder";
    EXPECT_EQ(browser.itemCount(), 0);
    QMenu menu;
    EXPECT_FALSE(browser.fillMenu(&menu, 0, 1));
}

// What a new browser says on the debug output. No preset folder yet is the ordinary first
// start (a new user, or the effect edition, which has no factory presets): it says nothing.
// Only when there is nowhere to keep the user's presets either does it report the missing
// folder.
struct FirstStartCase {
    const char* what;
    const char* product;
    bool instrumentPresetsInstalled; // Veskara/Zuna/Presets in the system data folder
    const char* home;                // '@' stands for the temporary folder; null: unset
    bool reported;
};

// GoogleTest finds this overload by the argument's type and prints the case's words on a failure,
// in place of the raw bytes of the struct.
void PrintTo(const FirstStartCase& c, std::ostream* os) { *os << c.what; }

class PresetBrowserFirstStart : public ::testing::TestWithParam<FirstStartCase> {};

TEST_P(PresetBrowserFirstStart, ReportsAMissingFolderOnlyWhenPresetsCouldNeverBeKept)
{
    const FirstStartCase& c = GetParam();
    PresetFolders folders;
    if (c.instrumentPresetsInstalled)
        folders.writePreset("Default.rsq");
    // With the data home unset, HOME alone decides whether there is a place for the user's
    // presets.
    folders.setVariable("XDG_DATA_HOME", QString());
    folders.setVariable("HOME", c.home ? QString(c.home).replace("@", folders.dir.path()) : QString());
    std::string said;
    // The sink writes into a local string, so it must be put back before the test returns. Nothing
    // between here and that call may leave early, which is why only a non-fatal check stands
    // there. The inner block ends the browser's life first, so its destructor is heard too.
    const platform::DebugSink previous = platform::setDebugSink([&said](const std::string& text) { said += text; });
    {
        PresetBrowser browser(c.product, ".rsq", QStringList{QString()}, "Presets");
        // One item is expected only for "Zuna" with the presets installed. "ZunaFX" finds nothing
        // in the instrument's folder.
        EXPECT_EQ(browser.itemCount(), QString(c.product) == "Zuna" && c.instrumentPresetsInstalled ? 1 : 0);
    }
    platform::setDebugSink(previous);
    // The whole output is compared, so a message given twice, or an extra one, fails as well.
    EXPECT_EQ(said, c.reported ? " Error: PresetBrowser could not find PlugIns settings dir! \n" : "");
}

// The report needs both conditions: nothing installed for the product, and no place for the user's
// presets. "/" counts as no home. In the third case ZunaFX has no presets of its own but does have
// a home, so it stays silent; in the last, the installed presets are enough.
INSTANTIATE_TEST_SUITE_P(
    Folders, PresetBrowserFirstStart,
    ::testing::Values(FirstStartCase{"a new user, nothing installed", "Zuna", false, "@/home", false},
                      FirstStartCase{"a new user with the presets installed", "Zuna", true, "@/home", false},
                      FirstStartCase{"the effect edition beside the instrument's presets", "ZunaFX", true, "@/home",
                                     false},
                      FirstStartCase{"no home, nothing installed", "Zuna", false, nullptr, true},
                      FirstStartCase{"the root as home, nothing installed", "ZunaFX", false, "/", true},
                      FirstStartCase{"no home, but the presets installed", "Zuna", true, nullptr, false}));

// Where factory presets are read from, which folder takes the user's presets, and that
// finding them creates nothing: not the folders searched, not a missing home, nothing at the
// file-system root.
struct FolderCase {
    const char* what;
    const char* presetsIn; // the data folder the factory presets lie in, below the temporary folder
    const char* dataDirs;  // XDG_DATA_DIRS, '@' standing for the temporary folder
    const char* dataHome;  // XDG_DATA_HOME (null: unset)
    const char* home;      // HOME (null: unset)
    const char* factory;   // the factory root found ("" none)
    const char* user;      // the user's folder ("" none)
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }

class PresetBrowserFolders : public ::testing::TestWithParam<FolderCase> {};

QStringList tree(const QString& base)
{
    QStringList entries;
    // Hidden entries are included, so that a new ".local" would show up. The list is sorted
    // because the iterator promises no order, and two listings have to compare equal when nothing
    // changed.
    QDirIterator it(base, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next().mid(base.size());
    entries.sort();
    return entries;
}

TEST_P(PresetBrowserFolders, FindsTheFactoryRootAndTheUsersFolderAndCreatesNothing)
{
    const FolderCase& c = GetParam();
    PresetFolders folders;
    const QString base = folders.dir.path();
    // Null stays null, so setVariable still unsets the variable; '@' becomes the temporary folder.
    auto expand = [&](const char* text) -> QString { return text ? QString(text).replace("@", base) : QString(); };
    // "home/user" is made and "home/gone" is not. The cases with a missing home rely on that.
    for (const char* sub : {"usr/local/share", "usr/share", "home/user"})
        QDir(base).mkpath(sub);
    const QString presets = base + "/" + c.presetsIn + "/Veskara/Zuna/Presets/";
    ASSERT_TRUE(QDir().mkpath(presets));
    veskRsqWriter writer(veskRsq::InstrumentVersion);
    veskRsqData content;
    ASSERT_TRUE(writer.writeFile(content, presets + "Default.rsq"));
    folders.setVariable("XDG_DATA_DIRS", expand(c.dataDirs));
    folders.setVariable("XDG_DATA_HOME", expand(c.dataHome));
    folders.setVariable("HOME", expand(c.home));
    // The snapshot comes after the test's own folders and file, and before the browser, so a
    // difference can only be something made while the browser was looking.
    const QStringList before = tree(base);
    // "/Documents" lies outside the temporary folder, so the listing cannot cover it. Its earlier
    // state is kept because the machine may already have one.
    const bool rootHadDocuments = QFileInfo::exists("/Documents");

    PresetBrowser browser("Zuna", ".rsq", QStringList{QString()}, "Presets");
    EXPECT_EQ(browser.factoryRoot(), expand(c.factory));
    EXPECT_EQ(browser.userRoot(), expand(c.user));
    EXPECT_EQ(browser.itemCount(), QString(c.factory).isEmpty() ? 0 : 1);
    EXPECT_EQ(tree(base), before);
    EXPECT_EQ(QFileInfo::exists("/Documents"), rootHadDocuments);
}

// With no data home the user's folder is below HOME in ".local/share", which in the second case is
// also where the factory presets lie, so both roots are equal. The last case names a data home
// outright, yet gets no user folder because it lies inside a home that does not exist.
INSTANTIATE_TEST_SUITE_P(
    DataFolders, PresetBrowserFolders,
    ::testing::Values(FolderCase{"system presets in the second data folder", "usr/share",
                                 "@/usr/local/share:@/usr/share", "@/data", "@/home/user",
                                 "@/usr/share/Veskara/Zuna/Presets/", "@/data/Veskara/Zuna/Presets/"},
                      FolderCase{"a user installation: the factory root is the user's folder", "home/user/.local/share",
                                 "@/usr/local/share", nullptr, "@/home/user",
                                 "@/home/user/.local/share/Veskara/Zuna/Presets/",
                                 "@/home/user/.local/share/Veskara/Zuna/Presets/"},
                      FolderCase{"a missing home is not made and takes no user folder", "usr/share", "@/usr/share",
                                 nullptr, "@/home/gone", "@/usr/share/Veskara/Zuna/Presets/", ""},
                      FolderCase{"no home at all", "usr/share", "@/usr/share", nullptr, nullptr,
                                 "@/usr/share/Veskara/Zuna/Presets/", ""},
                      FolderCase{"the root as home", "usr/share", "@/usr/share", nullptr, "/",
                                 "@/usr/share/Veskara/Zuna/Presets/", ""},
                      FolderCase{"a data home inside a missing home", "usr/share", "@/usr/share",
                                 "@/home/gone/.local/share", "@/home/gone", "@/usr/share/Veskara/Zuna/Presets/", ""}));

// The answer is what stands before "lib" or "lib64", with "share" added: "/usr/lib64/vst/Zuna.so"
// gives "/usr/share". A library below ".vst3" in a home, in a build folder or without a folder has
// no such part and gives an empty answer.
TEST(PresetFolders, TheInstallationsDataFolderComesFromWhereTheLibraryLies)
{
    const struct {
        const char* library;
        const char* data;
    } cases[] = {
        {"/usr/local/lib/vst3/Zuna.vst3/Contents/x86_64-linux/Zuna.so", "/usr/local/share"},
        {"/opt/zuna/lib/vst/Zuna.so", "/opt/zuna/share"},
        {"/usr/lib64/vst/Zuna.so", "/usr/share"},
        {"/home/user/.vst3/Zuna.vst3/Contents/x86_64-linux/Zuna.so", ""},
        {"/work/build/Zuna-vst2/Zuna.so", ""},
        {"Zuna.so", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(presetFolders::installDataFolderOf(c.library), QString(c.data)) << c.library;
}

} // namespace
