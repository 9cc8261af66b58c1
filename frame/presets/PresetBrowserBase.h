#pragma once
// What the plug-in side reads of the editor's preset browser, which finds the preset files,
// numbers them and turns a chosen index into a load. The browser derives from this; the
// program-list and program-change defaults and the preset controller reach it only through
// these operations.
//
// Threads: the browser lives on the application's main thread. loadPatchByIndex is a slot,
// so that another thread can have the main thread run it (invoked by name, blocking).

#include <QObject>
#include <QString>

#include <cstdint>

namespace veskPresetBrowser {

class PresetBrowserBase : public QObject {
    Q_OBJECT
public:
    explicit PresetBrowserBase(QObject* parent = nullptr);
    ~PresetBrowserBase() override;

    // The number of entries in the item list; an entry may be missing.
    virtual int32_t itemListSize() const = 0;
    // The name of item index (below itemListSize); empty for a missing item.
    virtual QString itemName(int32_t index) const = 0;
    // The number of presets found by the last scan: the program count offered to the host.
    virtual int32_t itemCount() const = 0;
    // The index of the preset chosen last: the current program.
    virtual int32_t currentIndex() const = 0;
    // The path of a preset below the preset roots (folders, then its name); empty for an
    // index outside the list.
    virtual QString itemPath(unsigned int index) = 0;
    // The index of the first preset whose name equals name, ignoring case; 0 when none does.
    virtual int indexOfPreset(const QString& name) = 0;

public slots:
    // Chooses preset index, which loads it; false when the index is outside the list or the
    // item is missing.
    virtual bool loadPatchByIndex(unsigned int index) = 0;
};

} // namespace veskPresetBrowser
