#pragma once
// The host never talks to the DSP directly but to a Router, which presents one flat list of
// host parameters: first the DSP's public parameters under their own indices, then extra
// router parameters that stand for parameters of modules inside the DSP. It passes
// processing, data blocks, MIDI, idle and stream information through, turns editor gestures
// into the host's begin, perform and end edit, and keeps the automation state of every host
// index for the editor's lights. It owns the DSP it is attached to.
//
// Threads: process runs on the audio thread; setParameter and getParameter come from either
// (host automation on the audio thread; the controller, states and presets on the UI
// thread): the modules behind it store a value at once and take it over on the audio thread
// at their next block. The slots, setData, setStreamInfo and the automation states run on
// the UI thread.

#include "frame/router/AutomationInterface.h"
#include "frame/router/RouterParameterInfo.h"
#include "framework/InterfaceComponent.h"
#include "framework/Observer.h"
#include "framework/RouterDispatcher.h"
#include "framework/vqDSP.h"

#include <QObject>

#include <atomic>
#include <vector>

class Router : public QObject,
               public vqObserver,
               public vesk::CInterfaceComponent,
               public veskPlugin::IDSPInterface,
               public veskPlugin::IMIDIInterface {
    Q_OBJECT
public:
    // parent: the host adapter that hears the DSP's own changes and notices; may be null.
    explicit Router(veskPlugin::IDSPParentInterface* parent);
    // Deletes the router parameters, then releases the DSP.
    ~Router() override;

    // Takes the DSP (releasing one attached before) and joins its observer chain.
    void attachDsp(vqDSP* module);
    // Appends an extra host parameter (owned); answers its position among the extras.
    int32_t addParameter(RouterParameterInfo* parameter);
    // Host index of a parameter handle: the index for a public DSP parameter, else P plus the
    // position of the first extra with that target; -1 when there is none.
    int32_t routerIndexOf(const vqDSP::vqParameter& handle);
    int32_t routerIndexOfParameter(veskPlugin::IDSPInterface* module, int32_t index);
    // Another host index that stands for the same module parameter as hostIndex (a DSP
    // parameter published a second time as an extra), the first such; -1 when there is none.
    int32_t sameParameterIndex(int32_t hostIndex);
    // Stores the state (growing the list as needed) and shows it through the dispatcher.
    void setAutomationState(int32_t hostIndex, int32_t state);
    // Sends every host value to the parent as a change made on the DSP side (after a preset
    // load); extras report their target's own value.
    virtual void resendParametersToHost();

    void setDispatcher(IRouterDispatcher* dispatcher) { m_dispatcher = dispatcher; }
    IRouterDispatcher* dispatcher() const { return m_dispatcher; }
    void setAutomation(veskPlugin::IAutomationInterface* automation) { m_automation = automation; }
    veskPlugin::IAutomationInterface* automation() const { return m_automation; }
    veskPlugin::IDSPInterface* dsp() const { return m_dsp; }
    veskPlugin::IDSPParentInterface* parentInterface() const { return m_parent; }
    int32_t extraCount() const { return static_cast<int32_t>(m_extras.size()); }
    RouterParameterInfo* extra(int32_t position) const;
    int32_t touchCount() const { return m_touchCount; }
    const std::vector<int32_t>& automationStates() const { return m_automationStates; }

    // IDSPParentInterface
    // 'elck': byte 1 silences the editor's widgets, any other byte wakes them (answers
    // false); every other id goes to the DSP.
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    int32_t getDataID(int32_t position) override;
    void childParameterChanged(veskPlugin::IDSPInterface* child, int32_t index, float value) override;
    void childNotice(veskPlugin::IDSPInterface* child, int32_t code) override;

    // IDSPInterface
    void release() override;
    bool setStreamInfo(veskPlugin::IStreamInfoInterface* info) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset) override;
    int32_t reserved10() override;
    int32_t reserved11() override;
    int32_t getParameterCount(bool all) override;
    // Refuses a value that is not a finite number; clamps others to 0..1.
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    float getParameterOffset(int32_t index, int32_t* valid) override;
    bool isParameterAutomatable(int32_t index) override;
    int32_t indexOfChildParameter(veskPlugin::IDSPInterface* child, int32_t index) override;

    // IMIDIInterface (and vqObserver::idle): passed to the DSP.
    bool midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void idle() override;
    const uint8_t* getMidiOutput(int32_t position, int32_t blockLength, int32_t* length, int32_t* offset) override;

    // vqObserver: kind-2 notices of the DSP's modules go to the parent as child notices
    // under their host index; the DSP's release notice makes the router let go of it.
    void notify(vqDSP* source, int32_t kind, int32_t index, float value, void* data, int32_t extra) override;
    bool wantsImmediate() override { return false; }

public slots:
    void touchParameter(veskPlugin::IDSPInterface* module, long index);
    void editParameter(veskPlugin::IDSPInterface* module, long index, float value);
    void releaseParameter(veskPlugin::IDSPInterface* module, long index);
    void activateCompareLight();
    void resendAutomationState(veskPlugin::IDSPInterface* module, long index);
    void resetAutomationLightsFromCache();
    void onSomeValueChanged(veskPlugin::IDSPInterface* module, long index);

protected:
    // Lets go of the DSP without releasing it, for a router whose DSP outlives it.
    void forgetDsp();

private:
    struct HostTarget {
        int32_t hostIndex = -1;
        int32_t extra = -1; // position among the extras, or -1
    };
    int32_t publicCount();
    // The gestures' mapping: public DSP parameter, the DSP's own child mapping, then extras.
    HostTarget mapToHost(veskPlugin::IDSPInterface* module, long index);
    void dropLookupCache() { m_lookupModule = nullptr; }

    IRouterDispatcher* m_dispatcher = nullptr;
    veskPlugin::IAutomationInterface* m_automation = nullptr;
    veskPlugin::IDSPInterface* m_dsp = nullptr;
    veskPlugin::IDSPParentInterface* m_parent;
    std::vector<RouterParameterInfo*> m_extras;
    int32_t m_touchCount = 0;
    std::vector<int32_t> m_automationStates;
    std::atomic<bool> m_quiet{false};

    vqDSP* m_module = nullptr;                           // the attached DSP as a module
    veskPlugin::IMIDIInterface* m_midi = nullptr;        // and as a MIDI receiver
    veskPlugin::IDSPInterface* m_lookupModule = nullptr; // onSomeValueChanged's last lookup
    long m_lookupIndex = 0;
    int32_t m_lookupResult = -1;
};
