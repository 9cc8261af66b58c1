#pragma once
// Finds the product's preset files on disk, numbers them, builds the preset menu from their
// folder tree, and turns a menu choice, a program number or a step into loadItem. It never
// reads a preset file: its owner, the preset controller, receives loadItem and does.
//
// A preset is known three ways:
//   index        its position in the item list, the program number offered to the host;
//   preset path  its folders below the preset root, each with a trailing '/', then its name
//                ("Jazz/Warm/Full"); presets of the user root begin with "User/";
//   file path    the root folder, the preset path and the suffix.
//
// Folder numbers: every distinct folder name met in a scan gets a number from 1 up (0 is
// "Root/"); a folder code holds the numbers of an item's folders, one byte a level, the top
// level in the lowest byte.
//
// Threads: the editor's (main) thread. The recursive mutex guards the item list against the
// program-list queries, which may come from a host thread; loadItem is emitted while it is
// held, so the controller's directly connected receiver runs inside it.

#include "frame/presets/PresetBrowserBase.h"

#include <QMap>
#include <QMutex>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class QAction;
class QMenu;

class PresetBrowser : public veskPresetBrowser::PresetBrowserBase {
    Q_OBJECT
public:
    // One preset file found by a scan, with one menu action per action suffix (text: name and
    // suffix; data: the item's index). Deleting the item deletes its actions.
    struct PresetItem {
        PresetItem(int index, const QString& name, uint32_t folderCode, const QStringList& actionSuffixes);
        virtual ~PresetItem();
        PresetItem(const PresetItem&) = delete;
        PresetItem& operator=(const PresetItem&) = delete;

        QString name;
        uint32_t folderCode;
        std::vector<QAction*> actions;
    };

    // Finds the preset folders of productName (sub-folder subFolder below the maker's product
    // folder, see PresetFolders.h) and scans them; creates no folder. suffix: the preset
    // files' suffix; actionSuffixes: the texts that tell the actions of one preset apart.
    PresetBrowser(const QString& productName, const QString& suffix, const QStringList& actionSuffixes,
                  const QString& subFolder);
    ~PresetBrowser() override;

    // Program-list queries (take the lock).
    int32_t itemListSize() const override;
    QString itemName(int32_t index) const override;
    int32_t itemCount() const override;
    int32_t currentIndex() const override;
    // The preset path of an item; empty outside the list or when a folder number has no name.
    QString itemPath(unsigned int index) override;
    // The first item whose name equals name ignoring case; 0 for none or an empty name.
    int indexOfPreset(const QString& name) override;

    // Rebuilds the item list from disk and resolves every caller's current preset against it.
    // Deletes every item and its actions, so the actions of menus filled earlier are gone.
    void rescan();
    // Fills menu with the preset tree (sub-menus for folders, then the folder's presets) and
    // connects its triggered(QAction*) to itemSelected. mask: bit j shows action j of every
    // preset. False when there is no preset.
    bool fillMenu(QMenu* menu, int callerId, unsigned int mask);
    // Chooses the preset after / before the caller's current one, wrapping around; without a
    // current preset the first / the last.
    void selectNext(int callerId, unsigned int mask);
    void selectPrevious(int callerId, unsigned int mask);
    // Records the preset path the DSP now carries for callerId (0: the editor).
    void setCurrentPreset(int callerId, const QString& path);
    // Called by loadItem's receiver when it refused the chosen preset: the current program
    // stays what it was.
    void loadRefused();
    // The file of caller 0's current preset; empty without one, or when its path would leave
    // the preset root.
    QString currentPresetFile();
    // The file path for a preset path, without the suffix.
    QString absolutePath(const QString& presetPath) const;

    QString factoryRoot() const { return m_factoryRoot; }
    QString userRoot() const { return m_userRoot; }
    QString suffix() const { return m_suffix; }
    // The caller's current item: -1 when its recorded path names no item, -2 without a record.
    int currentItem(int callerId) const;

signals:
    // A preset was chosen: path is its preset path followed by the suffix, actionType the
    // index of the chosen action.
    void loadItem(int callerId, QString path, int actionType);
    // A menu action whose data names no item was chosen; name is its text.
    void loadUnknownItem(QString name);
    void fixItem(QString path);

public slots:
    bool loadPatchByIndex(unsigned int index) override;
    void itemSelected(QAction* action);

private:
    static constexpr int Levels = 4;

    void findFolders(const QString& productName);
    void setFolderName(int number, const QString& name);
    void scanFolder(const QString& path, int depth, uint32_t code);
    int buildMenu(QMenu* menu, int callerId, unsigned int mask, int level, uint32_t code, int first);
    QMenu* createSubmenu(int level, int folderNumber, QMenu* parentMenu);
    void deleteSubmenus();
    void deleteItems();
    int findItemByPath(int callerId, const QString& path);
    QString itemPathUnlocked(unsigned int index) const;

    QString m_suffix;
    QString m_factoryRoot;
    QString m_subFolder;
    QString m_userRoot;
    QString m_userPrefix;
    bool m_dirty = true;
    int m_nextFolderNumber = 0;
    std::vector<PresetItem*> m_items;
    std::vector<QString> m_folderNames;
    std::array<std::vector<QMenu*>, Levels> m_subMenus;
    std::vector<QMenu*> m_madeMenus;
    int m_lastCallerId = -1;
    QStringList m_actionSuffixes;
    bool m_showChecks = false;
    QMap<int, QString> m_currentPaths;
    QMap<int, int> m_currentItems;
    QMap<int, int> m_currentActionTypes;
    int m_menuLook = 10;
    int m_lastMenuLook = 10;
    bool m_scanning = false;
    bool m_foldersFound = false;
    bool m_loadRefused = false;
    mutable QRecursiveMutex m_mutex;
    // Read by the program list and program change from the host's threads without the lock.
    std::atomic<int> m_itemCount{0};
    std::atomic<int> m_currentIndex{0};
};
