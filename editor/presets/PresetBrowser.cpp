/*
 * Reads a factory and a user folder into a flat list of presets, shows that list as nested menus
 * and reports a chosen preset through the loadItem signal. rescan fills m_items and m_folderNames;
 * an item keeps its folder as a packed number, from which buildMenu makes the sub-menus and
 * itemPathUnlocked the path. A choice from a menu, by index or by stepping ends in itemSelected,
 * while setCurrentPreset records per caller what is loaded. m_mutex guards the list and has to be
 * recursive, because methods that hold it call others that lock it again.
 */
#include "editor/presets/PresetBrowser.h"

#include "editor/presets/PresetFolders.h"
#include "vqHXPI/vqQtGUI/app/vqContextMenu.h"
#include "vqHXPI/vqQtGUI/core/vqUtilities.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMutexLocker>

#include <algorithm>

namespace {

const QString kUserPrefix = QStringLiteral("User/");

// An empty path stays empty, since it means that there is no folder; a slash added to it would
// name the root of the file system.
QString withSlash(QString path)
{
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// Number of bytes that carry the folder code (0 for a file in the root).
int codeLength(uint32_t code)
{
    if (code == 0)
        return 0;
    if (code <= 0xFFu)
        return 1;
    if (code <= 0xFFFFu)
        return 2;
    if (code <= 0xFFFFFFu)
        return 3;
    return 4;
}

// Level 0 is the lowest byte: in 0x0502 level 0 gives 2 and level 1 gives 5.
uint32_t codeByte(uint32_t code, int level) { return (code >> (8 * level)) & 0xFFu; }

// Keeps the part of the code that belongs to the outermost count levels: lowBytes(0x0502, 1) is
// 0x02. Four bytes are handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t lowBytes(uint32_t code, int count) { return count >= 4 ? code : (code & ((1u << (8 * count)) - 1u)); }

} // namespace

// Makes one action per suffix, in the order of the suffixes, so the position of an action is its
// type in the masks and signals. The index stored in the action must be the item's place in
// m_items, because itemSelected uses it to find the item again.
PresetBrowser::PresetItem::PresetItem(int index, const QString& name_, uint32_t folderCode_,
                                      const QStringList& actionSuffixes)
    : name(name_), folderCode(folderCode_)
{
    actions.reserve(static_cast<size_t>(actionSuffixes.size()));
    for (const QString& suffix : actionSuffixes) {
        auto* action = new QAction(name + suffix, nullptr);
        action->setData(QVariant(index));
        actions.push_back(action);
    }
}

// The actions have no parent and belong to the item. Deleting a QAction also takes it out of the
// menus that show it.
PresetBrowser::PresetItem::~PresetItem()
{
    for (QAction* action : actions)
        delete action;
}

PresetBrowser::PresetBrowser(const QString& productName, const QString& suffix, const QStringList& actionSuffixes,
                             const QString& subFolder)
    : m_suffix(suffix), m_subFolder(subFolder), m_actionSuffixes(actionSuffixes)
{
    // Has to come before rescan, which returns at once while no folder is known.
    findFolders(productName);
    m_folderNames.resize(10);
    for (auto& table : m_subMenus)
        table.assign(1, nullptr);
    QMutexLocker lock(&m_mutex);
    rescan();
    m_itemCount = static_cast<int>(m_items.size());
}

PresetBrowser::~PresetBrowser()
{
    QMutexLocker lock(&m_mutex);
    deleteItems();
    deleteSubmenus();
}

void PresetBrowser::findFolders(const QString& productName)
{
    // Factory presets are read where an installation put them; the user's folder is known
    // from the start but made only by a save. Nothing is created here.
    const presetFolders::DataFolders data = presetFolders::dataFolders();
    // The order of the candidates is their priority: the first one that is a directory wins. If
    // none is, m_factoryRoot stays empty.
    for (const QString& candidate : presetFolders::factoryCandidates(data, productName, m_subFolder))
        if (QFileInfo(candidate).isDir()) {
            m_factoryRoot = withSlash(candidate);
            break;
        }
    m_userRoot = withSlash(presetFolders::userFolder(data, productName, m_subFolder));
    // The prefix is set only when the user's folder differs from the factory one, the same
    // condition under which rescan lists it separately.
    if (!m_userRoot.isEmpty() && m_userRoot != m_factoryRoot)
        m_userPrefix = kUserPrefix;
    m_foldersFound = !m_factoryRoot.isEmpty() || (!m_userRoot.isEmpty() && QFileInfo(m_userRoot).isDir());
    // No folder yet is a new user's first start (and the effect edition's, which has no
    // factory presets): the user's folder comes with the first save. Only without a place
    // for that folder either can presets never be kept.
    if (!m_foldersFound && m_userRoot.isEmpty())
        debugLog(" Error: PresetBrowser could not find PlugIns settings dir! \n");
}

void PresetBrowser::deleteItems()
{
    for (PresetItem* item : m_items)
        delete item;
    m_items.clear();
}

// Builds the list anew from disk. The old items are deleted with their actions, so an index or
// action pointer taken before the call must not be used after it. What each caller has loaded
// survives as a path and is looked up again at the end.
void PresetBrowser::rescan()
{
    // The program list reads the items from the host's threads.
    QMutexLocker lock(&m_mutex);
    // The user's folder may have been made by a save since.
    if (!m_foldersFound && !m_userRoot.isEmpty() && QFileInfo(m_userRoot).isDir())
        m_foldersFound = true;
    if (!m_foldersFound)
        return;
    m_scanning = true;
    m_currentItems.clear();
    deleteItems();
    m_folderNames.assign(10, QString());
    // Number 0 is kept for the root, since a zero byte ends a folder code; the numbers handed out
    // start at 1.
    m_nextFolderNumber = 1;
    m_folderNames[0] = QStringLiteral("Root/");
    // Without a factory root there is nothing to list (an empty path would read as the
    // process's working folder).
    if (!m_factoryRoot.isEmpty())
        scanFolder(m_factoryRoot, 0, 0);
    // The user's folder is scanned as if it were a folder named "User/" in the root. If it gets
    // number 4 and its folder "Soft" gets 5, the presets in Soft have code 0x0504 and paths
    // starting with "User/Soft/", and absolutePath recognises that prefix.
    if (!m_userRoot.isEmpty() && QFileInfo::exists(m_userRoot) && m_userRoot != m_factoryRoot) {
        const int n = m_nextFolderNumber++;
        setFolderName(n, kUserPrefix);
        scanFolder(m_userRoot, 1, static_cast<uint32_t>(n));
    }
    m_itemCount = static_cast<int>(m_items.size());
    m_showChecks = false;
    // Must be cleared before the loop below, because setCurrentPreset calls rescan while the flag
    // is set and the two would call each other without end.
    m_dirty = false;
    // The loop runs over a copy, since setCurrentPreset writes to m_currentPaths. It searches
    // again for unchanged paths too, because m_currentItems was emptied above.
    const QMap<int, QString> paths = m_currentPaths;
    for (auto it = paths.cbegin(); it != paths.cend(); ++it)
        setCurrentPreset(it.key(), it.value());
    m_scanning = false;
}

// Doubles the table until the number fits: with 10 entries, number 10 makes it 20. The lower limit
// of 1 keeps the doubling from staying at zero for ever.
void PresetBrowser::setFolderName(int number, const QString& name)
{
    size_t size = std::max<size_t>(m_folderNames.size(), 1);
    while (static_cast<size_t>(number) >= size)
        size *= 2;
    m_folderNames.resize(size);
    m_folderNames[static_cast<size_t>(number)] = name;
}

// Adds the presets below path, going into folders as it meets them. depth is the code byte that a
// folder found here receives: folder 2 in the root has code 0x02, and folder 5 inside it 0x0502.
// Since folders are listed before files and are finished before the next entry, the items of a
// folder and of those below it form one unbroken run in m_items, which buildMenu depends on.
void PresetBrowser::scanFolder(const QString& path, int depth, uint32_t code)
{
    QDir dir(path);
    if (!dir.exists() || !QFileInfo(path).isReadable())
        return;
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                    QDir::DirsFirst | QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            // The whole folder name: a name cut at a '.' would name a folder that is not there.
            const QString folderName = entry.fileName() + QLatin1Char('/');
            // A name that was seen before keeps its number wherever the folder lies. Two folders
            // "Soft" in different branches thus share a byte value, and the bytes of their parents
            // tell them apart.
            int n = -1;
            for (size_t i = 0; i < m_folderNames.size(); ++i)
                if (m_folderNames[i] == folderName) {
                    n = static_cast<int>(i);
                    break;
                }
            if (n < 0) {
                n = m_nextFolderNumber++;
                setFolderName(n, folderName);
            }
            // A folder code has one byte a level: a folder numbered past 255 cannot be coded.
            if (depth + 1 <= Levels && n <= 0xFF)
                scanFolder(entry.filePath(), depth + 1, code | (static_cast<uint32_t>(n) << (8 * depth)));
            continue;
        }
        const QString file = entry.absoluteFilePath();
        // An empty suffix lets all files through. Otherwise upper and lower case must match as
        // well.
        if (!m_suffix.isEmpty() && !file.endsWith(m_suffix, Qt::CaseSensitive))
            continue;
        // The name is the file name without the suffix, so that a dotted name still names
        // its own file.
        QString name = entry.fileName();
        if (m_suffix.isEmpty())
            name = entry.baseName();
        else
            name.chop(m_suffix.size());
        const int index = static_cast<int>(m_items.size());
        m_items.push_back(new PresetItem(index, name, code, m_actionSuffixes));
    }
}

int32_t PresetBrowser::itemListSize() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int32_t>(m_items.size());
}

QString PresetBrowser::itemName(int32_t index) const
{
    QMutexLocker lock(&m_mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_items.size() || !m_items[static_cast<size_t>(index)])
        return QString();
    return m_items[static_cast<size_t>(index)]->name;
}

int32_t PresetBrowser::itemCount() const { return m_itemCount; }

int32_t PresetBrowser::currentIndex() const { return m_currentIndex; }

QString PresetBrowser::itemPath(unsigned int index)
{
    QMutexLocker lock(&m_mutex);
    return itemPathUnlocked(index);
}

// The caller must hold m_mutex. The code is read from its lowest byte up to the first zero: with 2
// for "Jazz/" and 5 for "Soft/", code 0x0502 and the name Ballad give "Jazz/Soft/Ballad". The file
// suffix is not part of the result, and an invalid index gives an empty string.
QString PresetBrowser::itemPathUnlocked(unsigned int index) const
{
    if (index >= m_items.size() || !m_items[index])
        return QString();
    const PresetItem& item = *m_items[index];
    QString path;
    for (int level = 0; level < Levels; ++level) {
        const uint32_t number = codeByte(item.folderCode, level);
        if (number == 0)
            break;
        if (number >= m_folderNames.size())
            return QString();
        path += m_folderNames[number];
    }
    return path + item.name;
}

// Compares, without regard to case, with the text of an item's first action, which is the name
// plus the first action suffix. The first match in list order wins. 0 is returned for the first
// item and also when nothing matches, so the result alone does not show that the preset exists.
int PresetBrowser::indexOfPreset(const QString& name)
{
    QMutexLocker lock(&m_mutex);
    if (name.isEmpty())
        return 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const PresetItem* item = m_items[i];
        if (item && !item->actions.empty() && item->actions.front()->text().compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return 0;
}

// With the prefix "User/", the path "User/Soft/Ballad" becomes "Soft/Ballad" below the user's
// root; other paths are taken as relative to the factory root.
QString PresetBrowser::absolutePath(const QString& presetPath) const
{
    if (!m_userPrefix.isEmpty() && presetPath.startsWith(m_userPrefix, Qt::CaseSensitive))
        return m_userRoot + presetPath.mid(m_userPrefix.size());
    // Without a factory root a path names no file (it would read as the working folder's).
    return m_factoryRoot.isEmpty() ? QString() : m_factoryRoot + presetPath;
}

// Answers for caller 0 only, and gives an empty string when that caller has no path yet.
QString PresetBrowser::currentPresetFile()
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_currentPaths.constFind(0);
    if (it == m_currentPaths.constEnd())
        return QString();
    // The path comes from the DSP, which takes it from stored state: a ".." in it would
    // point a save outside the preset folders.
    QString path = it.value();
    // Backslashes are turned into slashes in a copy, for this check only. Whole parts are
    // compared, so a name such as "Soft..2" is still accepted.
    const QStringList parts = path.replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral("..")))
        return QString();
    return absolutePath(it.value()) + m_suffix;
}

// -2 means that nothing is recorded for the caller, -1 that its path was recorded but matches no
// listed preset.
int PresetBrowser::currentItem(int callerId) const
{
    QMutexLocker lock(&m_mutex);
    return m_currentItems.value(callerId, -2);
}

namespace {

// The look of a styled menu, tested in this order with the last match winning; 0 for a
// plain menu.
int menuLookOf(QMenu* menu)
{
    // qobject_cast of a null pointer gives null, so a missing menu counts as plain.
    int look = 0;
    if (qobject_cast<CBrightfoldContextMenu*>(menu))
        look = 1;
    if (qobject_cast<MosslineMenu*>(menu))
        look = 2;
    if (qobject_cast<FerruleMenu*>(menu))
        look = 3;
    if (qobject_cast<TesselMenu*>(menu))
        look = 5;
    if (qobject_cast<CorvaneMenu*>(menu))
        look = 6;
    if (qobject_cast<DunmoreMenu*>(menu))
        look = 4;
    if (qobject_cast<BrumelMenu*>(menu))
        look = 7;
    if (qobject_cast<SkyrelMenu*>(menu))
        look = 8;
    if (qobject_cast<ThudraMenu*>(menu))
        look = 9;
    return look;
}

} // namespace

// Reads the folders again and hangs the presets into the menu; bit j of the mask lets action type
// j appear. Returns false when there are no presets. The look is stored before the menu is built
// because createSubmenu reads it from the member.
bool PresetBrowser::fillMenu(QMenu* menu, int callerId, unsigned int mask)
{
    QMutexLocker lock(&m_mutex);
    // The sub-menus take the look of the menu they hang in; a plain menu keeps 0.
    m_menuLook = menuLookOf(menu);
    rescan();
    // An action does not know for whom the menu was opened, so itemSelected passes this remembered
    // id on with loadItem.
    m_lastCallerId = callerId;
    if (m_items.empty()) {
        if (menu)
            connect(menu, SIGNAL(triggered(QAction*)), this, SLOT(itemSelected(QAction*)));
        return false;
    }
    deleteSubmenus();
    m_showChecks = false;
    // The item has to be tested along with the type, because a failed search leaves the type of an
    // earlier match in place.
    if (m_currentItems.value(callerId, -1) >= 0 && m_currentActionTypes.value(callerId, -1) >= 0)
        m_showChecks = true;
    if (menu) {
        buildMenu(menu, callerId, mask, 0, 0, 0);
        connect(menu, SIGNAL(triggered(QAction*)), this, SLOT(itemSelected(QAction*)));
    }
    m_lastMenuLook = m_menuLook;
    return true;
}

// Handles the run of items from first on that lie in the folder code or below it, and returns the
// index of the last one used. Take the item codes 0x0502, 0x0502, 0x02, 0. The call for the root
// opens a menu for folder 2, which opens one for folder 5; that takes items 0 and 1 and returns 1.
// Folder 2 then adds item 2 and returns 2, and the root goes on with item 3.
int PresetBrowser::buildMenu(QMenu* menu, int callerId, unsigned int mask, int level, uint32_t code, int first)
{
    uint32_t currentCode = 0;
    int current = -1;
    if (m_showChecks) {
        current = m_currentItems.value(callerId, -1);
        if (current >= 0 && static_cast<size_t>(current) < m_items.size())
            currentCode = m_items[static_cast<size_t>(current)]->folderCode;
    }
    const int currentType = m_currentActionTypes.value(callerId, -1);
    const int count = static_cast<int>(m_items.size());
    int i = first;
    for (; i < count; ++i) {
        uint32_t c = m_items[static_cast<size_t>(i)]->folderCode;
        if (c == code) {
            const auto& actions = m_items[static_cast<size_t>(i)]->actions;
            // The mask has 32 bits, so a later action could not be selected by it, and the shift
            // would be undefined.
            for (size_t j = 0; j < actions.size() && j < 32; ++j) {
                if (!(mask & (1u << j)))
                    continue;
                QAction* action = actions[j];
                if (m_showChecks) {
                    action->setCheckable(true);
                    action->setChecked(current == i && currentType == static_cast<int>(j));
                } else {
                    action->setCheckable(false);
                }
                menu->addAction(action);
            }
        } else {
            int n = codeLength(c);
            // An item several levels down is cut to the next level only: seen from the root,
            // 0x0502 first leads to folder 2, and the call for that folder meets the same item
            // again.
            if (n > level + 1) {
                c = lowBytes(c, level + 1);
                n = level + 1;
            }
            // The item lies outside this folder. Returning the index before it makes the caller's
            // loop step onto this item next, so it is not lost.
            if (n <= level || lowBytes(c, level) != code)
                return i - 1;
            const auto folder = static_cast<int>(codeByte(c, level));
            if (QMenu* sub = createSubmenu(level, folder, menu)) {
                QString title = static_cast<size_t>(folder) < m_folderNames.size() ? m_folderNames[folder] : QString();
                if (title.endsWith(QLatin1Char('/')))
                    title.chop(1);
                sub->setTitle(title);
                i = buildMenu(sub, callerId, mask, level + 1, c, i);
                // addMenu does not take ownership; the sub-menu stays in m_madeMenus until
                // deleteSubmenus.
                QAction* entry = menu->addMenu(sub);
                if (m_showChecks) {
                    entry->setCheckable(true);
                    entry->setChecked(codeByte(currentCode, level) == static_cast<uint32_t>(folder));
                }
            }
        }
    }
    return i - 1;
}

QMenu* PresetBrowser::createSubmenu(int level, int folderNumber, QMenu* parentMenu)
{
    if (level < 0 || level >= Levels || folderNumber < 0)
        return nullptr;
    auto& table = m_subMenus[static_cast<size_t>(level)];
    size_t size = std::max<size_t>(table.size(), 1);
    while (static_cast<size_t>(folderNumber) >= size)
        size *= 2;
    table.resize(size, nullptr);
    QMenu* menu = m_menuLook >= 1 && m_menuLook <= 9 ? createMenuLook(m_menuLook) : nullptr;
    // Reached for a plain look and also when createMenuLook returns nothing. The new menu has no
    // parent to inherit from, so the appearance is copied from the menu it will hang in.
    if (!menu) {
        menu = new QMenu;
        if (parentMenu) {
            menu->setAutoFillBackground(parentMenu->autoFillBackground());
            menu->setPalette(parentMenu->palette());
            menu->setFont(parentMenu->font());
            menu->setWindowOpacity(parentMenu->windowOpacity());
        }
    }
    table[static_cast<size_t>(folderNumber)] = menu;
    // Folders of one name in two branches share a number and so a table entry; every menu
    // made is kept here as well, so that none outlives the next fill.
    m_madeMenus.push_back(menu);
    return menu;
}

void PresetBrowser::deleteSubmenus()
{
    // Every sub-menu made is ours, whatever its look: the menu they hung in is being
    // filled anew, so none of them is open.
    for (auto& table : m_subMenus)
        std::fill(table.begin(), table.end(), nullptr);
    for (QMenu* menu : m_madeMenus)
        delete menu;
    m_madeMenus.clear();
}

// Finds the action type from the end of the text and the item from the stored index. The suffixes
// are tried from last to first, so an empty one in first place matches only when no later one
// does: with "" and " B", the text "Ballad B" is type 1 and "Ballad" type 0.
void PresetBrowser::itemSelected(QAction* action)
{
    QMutexLocker lock(&m_mutex);
    if (!action)
        return;
    const QString text = action->text();
    int type = -1;
    for (int j = m_actionSuffixes.size() - 1; j >= 0; --j) {
        const QString& entry = m_actionSuffixes[j];
        if (entry.isEmpty() || text.endsWith(entry, Qt::CaseSensitive)) {
            type = j;
            break;
        }
    }
    if (type < 0)
        return;
    const auto index = static_cast<unsigned int>(action->data().toInt());
    // A negative index has become a very large unsigned number and ends up here too.
    if (index >= m_items.size()) {
        m_currentIndex = 0;
        emit loadUnknownItem(text);
        return;
    }
    // A preset the receiver refuses (loadRefused) does not become the current program.
    const int previous = m_currentIndex;
    m_currentIndex = static_cast<int>(index);
    // The flag is cleared before the signal and read straight after it, so a refusal counts only
    // if the receiver runs within the emit. It runs while m_mutex is held and already sees the new
    // index through currentIndex.
    m_loadRefused = false;
    emit loadItem(m_lastCallerId, itemPathUnlocked(index) + m_suffix, type);
    if (m_loadRefused)
        m_currentIndex = previous;
}

// Meant to be called from the slot that handles loadItem; after that the flag is no longer read,
// and the next selection clears it.
void PresetBrowser::loadRefused()
{
    QMutexLocker lock(&m_mutex);
    m_loadRefused = true;
}

// Takes the item's first action and passes through itemSelected, so a refusal works as it does for
// a menu choice. True means that the load was asked for, not that it was accepted.
bool PresetBrowser::loadPatchByIndex(unsigned int index)
{
    QMutexLocker lock(&m_mutex);
    if (index >= m_items.size() || !m_items[index] || m_items[index]->actions.empty())
        return false;
    itemSelected(m_items[index]->actions.front());
    return true;
}

// Steps through pairs of item and action type, types first. With three items and two types
// allowed, item 0 type 1 is followed by item 1 type 0, and item 2 type 1 wraps to item 0 type 0.
// Types missing from the mask are passed over, for at most as many rounds as there are suffixes.
void PresetBrowser::selectNext(int callerId, unsigned int mask)
{
    QMutexLocker lock(&m_mutex);
    if (m_items.empty())
        return;
    m_lastCallerId = callerId;
    if (static_cast<int>(mask) <= 0)
        return;
    if (m_dirty)
        rescan();
    const int n = static_cast<int>(m_items.size());
    if (n == 0)
        return;
    // The step starts from what setCurrentPreset recorded, not from m_currentIndex. The receiver
    // therefore has to report a loaded preset back, or the next step starts from the same place.
    int d = m_currentItems.value(callerId, -1);
    int e = (d >= 0 && m_currentActionTypes.contains(callerId)) ? m_currentActionTypes.value(callerId) : 0;
    const int k = m_actionSuffixes.size();
    for (int round = 0; round < k; ++round) {
        if (e < k - 1 && k > 1) {
            ++e;
            d = std::max(d, 0);
        } else {
            d = d + 1 >= n ? 0 : d + 1;
            e = 0;
        }
        if (e < 32 && (mask & (1u << e)))
            break;
    }
    d = std::min(std::max(d, 0), n - 1);
    const auto& actions = m_items[static_cast<size_t>(d)]->actions;
    if (e >= 0 && static_cast<size_t>(e) < actions.size())
        itemSelected(actions[static_cast<size_t>(e)]);
}

// The mirror of selectNext: the type counts down, and below type 0 comes the last type of the item
// before. With three items and two types, item 0 type 0 leads to item 2 type 1.
void PresetBrowser::selectPrevious(int callerId, unsigned int mask)
{
    QMutexLocker lock(&m_mutex);
    if (m_items.empty())
        return;
    m_lastCallerId = callerId;
    if (m_dirty)
        rescan();
    const int n = static_cast<int>(m_items.size());
    if (n == 0)
        return;
    int d = m_currentItems.value(callerId, -1);
    int e = (d >= 0 && m_currentActionTypes.contains(callerId)) ? m_currentActionTypes.value(callerId) : 0;
    if (d < 0)
        d = 0;
    const int k = m_actionSuffixes.size();
    for (int round = 0; round < k; ++round) {
        if (e < 1 || k <= 1) {
            d = d - 1 < 0 ? n - 1 : d - 1;
            // One past the last type, because the decrement below follows in each round.
            e = k;
        }
        --e;
        if (e >= 0 && e < 32 && (mask & (1u << e)))
            break;
    }
    d = std::min(std::max(d, 0), n - 1);
    const auto& actions = m_items[static_cast<size_t>(d)]->actions;
    if (e >= 0 && static_cast<size_t>(e) < actions.size())
        itemSelected(actions[static_cast<size_t>(e)]);
}

void PresetBrowser::setCurrentPreset(int callerId, const QString& path)
{
    QMutexLocker lock(&m_mutex);
    if (m_dirty)
        rescan();
    const auto it = m_currentPaths.constFind(callerId);
    // Saves the search through the list when nothing has changed. After a rescan the caller has no
    // entry in m_currentItems, so the same path is searched for again.
    if (it != m_currentPaths.constEnd() && it.value() == path && m_currentItems.contains(callerId))
        return;
    // The path is kept even if no item matches it, so a later rescan can find a preset that has
    // been saved since.
    m_currentPaths[callerId] = path;
    const int index = findItemByPath(callerId, path);
    m_currentItems[callerId] = index;
    if (index >= 0 && static_cast<size_t>(index) < m_items.size())
        m_currentIndex = index;
}

// The path must match an item's path plus one action suffix exactly, without the file suffix. A
// match also records the action type for the caller; suffixes are tried from the last, as in
// itemSelected, so both arrive at the same type.
int PresetBrowser::findItemByPath(int callerId, const QString& path)
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        const QString itemPath = itemPathUnlocked(static_cast<unsigned int>(i));
        for (int j = m_actionSuffixes.size() - 1; j >= 0; --j)
            if (itemPath + m_actionSuffixes[j] == path) {
                m_currentActionTypes[callerId] = j;
                return static_cast<int>(i);
            }
    }
    return -1;
}
