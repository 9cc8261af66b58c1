#pragma once
// Moves the instance's state into and out of preset files for the preset controller: a
// preset holds the instance's wrapped 'chnk' state under 'Kexo' and the value of every
// host parameter of the parameter router (the preset router) in the value list.
//
// Loading a preset, once its file has read whole:
//   1. the DSP takes the preset path (data 3001: the path without ".rsq", zero-terminated);
//   2. every 'Kexo' record (in either byte order) goes to the instance as 'chnk';
//   3. the values go to the parameter router by host index, which then resends every host
//      value to the host as a change made on the DSP side;
//   4. the DSP takes the preset path again, and 'plfi' through the router ends the load.
// A file that cannot be read, holds no record of this edition, or whose state the instance
// refuses or finds to come from a newer version, changes nothing.
//
// UI thread only.

#include <QString>

#include <cstdint>

class Router;

namespace veskPlugin {
class CPlugin;
class IDSPParentInterface;
} // namespace veskPlugin

class PresetTransfer {
public:
    // dsp: the organ DSP (preset path texts); router: the parameter router whose host
    // indices the value list follows; version: the product code of the records.
    PresetTransfer(veskPlugin::CPlugin* plugin, veskPlugin::IDSPParentInterface* dsp, Router* router, int32_t version);

    // file: the preset file; presetPath: its path below the preset roots with the suffix (a
    // path without one is taken whole). False (with errorString) when nothing was applied.
    bool load(const QString& file, const QString& presetPath);
    // Writes the current state into file under presetPath. False when the file could not be
    // written; an existing file then keeps its old content.
    bool save(const QString& file, const QString& presetPath);
    // Ends a save with 'plfi' to the DSP, which tells the host the current preset's name and
    // has it build its program list again: call it once the preset list holds the new file.
    void endSave();

    const QString& errorString() const { return m_error; }

    // The preset path as the DSP takes it: without the ".rsq" (in any case) that ends it.
    static QString presetName(const QString& presetPath);

private:
    void sendPath(const QByteArray& text);

    veskPlugin::CPlugin* m_plugin;
    veskPlugin::IDSPParentInterface* m_dsp;
    Router* m_router;
    int32_t m_version;
    QString m_error;
};
