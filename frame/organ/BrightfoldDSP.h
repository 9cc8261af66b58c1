#pragma once
// The product line's DSP: an engine instance that builds its one patch from the engine
// configuration of the embedded description document, answers InterfaceId::Router as a
// component, carries the current preset's name and path, and takes MIDI from the editor's
// on-screen keyboard (here accepted and dropped; the organ DSP queues it).
//
// Preset texts (UI thread): data 3000 the name, 3001 the path (its last component becomes
// the name, so both are announced), 'prst' the path followed by 'plfi', which tells the
// host the program name.

// The engine's part records have a field that Qt's "slots" keyword macro would rename.
#pragma push_macro("slots")
#undef slots
#include "engine/core/instance/Z6Instance.h"
#pragma pop_macro("slots")
#include "frame/organ/AsyncMidiInterface.h"
#include "framework/InterfaceComponent.h"

#include <string>

namespace veskPlugin {
class IAutomationInterface;
class IStreamInfoInterface;
} // namespace veskPlugin

class CBrightfoldDSP : public Vesk::Z6::Z6Instance,
                       public vesk::CInterfaceComponent,
                       public veskPlugin::IDSPAsyncMidiInterface {
public:
    static constexpr int32_t PresetNameData = 3000;
    static constexpr int32_t PresetPathData = 3001;

    // parent: the host side (a vqDSP_Parent when it is one); streamInfo: a vqStreamInfo when
    // it is one. Either may end up null.
    CBrightfoldDSP(veskPlugin::IDSPParentInterface* parent, veskPlugin::IStreamInfoInterface* streamInfo);
    ~CBrightfoldDSP() override;

    // The patch built from the description document, or null when it could not be built.
    Vesk::Z6::Z6Patch* patch() const { return m_patch; }
    void setAutomation(veskPlugin::IAutomationInterface* automation) { m_automation = automation; }
    // What the patch refused or left out while it was built.
    const std::string& patchMessage() const { return m_patchMessage; }

    // 'prst' alone.
    int32_t getDataID(int32_t position) override;
    // 3000, 3001 and 'prst' answer the texts when set (length with the terminating zero);
    // everything else the engine instance.
    const void* getData(int32_t id, int32_t* length) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    // Drains the queued MIDI, then runs the engine instance.
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    bool postMidi(const uint8_t* bytes) override;
    void drainMidi() override;

    // Handles the preset texts and 'plfi'; false for any other id.
    bool setPresetText(int32_t id, const void* data, int32_t length);
    const std::string* presetName() const { return m_hasName ? &m_name : nullptr; }
    const std::string* presetPath() const { return m_hasPath ? &m_path : nullptr; }

protected:
    // process after the drain: the engine instance alone, for a subclass that drains its
    // MIDI itself.
    void processInstance(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
    {
        Z6Instance::process(inputs, outputs, frames, flags, offset);
    }

    Vesk::Z6::Z6Patch* m_patch = nullptr;

private:
    void storeText(std::string& text, bool& set, const void* data, int32_t length);

    veskPlugin::IAutomationInterface* m_automation = nullptr;
    std::string m_name;
    std::string m_path;
    bool m_hasName = false;
    bool m_hasPath = false;
    std::string m_patchMessage;
};
