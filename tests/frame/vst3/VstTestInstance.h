#pragma once
// A plug-in instance for the VST 3 processor and controller tests (and the test bundle),
// standing in for the organ's until the organ assembly exists. Registered by class name as
// "VESKPluginInstance", with an information object as "VESKInitObject".
//
// The instance builds, on the first request for the router (InterfaceId::Router), a Router
// over a DSP that records everything reaching it in one ordered log. In tone mode the DSP
// also plays a sine per held note, so that a host's render has a measurable level, scaled by
// the last universal master volume message. The MIDI input (InterfaceId::MidiInput) hands
// MIDI to the router and gives back what the DSP queued as output.

#include "frame/plugin/BrightfoldPlugin.h"
#include "frame/info/PluginInfoInterface.h"
#include "frame/plugin/PluginObjectModel.h"
#include "frame/router/Router.h"
#include "framework/vqDSP.h"

#include <map>
#include <string>
#include <vector>

namespace vsttest {

class RecordingDsp : public vqDSP {
public:
    static constexpr int32_t kPublicCount = 12;
    static constexpr int32_t kTotalCount = 14;

    RecordingDsp();

    // What arrived, in order: "render N", "midi 90 3C 3F", "param I V", "data TAG N",
    // "transport F J".
    std::vector<std::string> log;
    std::vector<int32_t> chunks;  // length of every process call
    std::vector<int32_t> dataIds; // listed by getDataID
    std::map<int32_t, std::string> blocks;
    std::vector<std::vector<uint8_t>> midiOut; // handed back once, then cleared
    bool tone = false;
    int toneChannels = 2;      // in tone mode: 1 plays the left channel only
    int toneFirstChannel = 0;  // in tone mode: 1 leaves the left channel silent
    float masterVolume = 1.0f; // in tone mode: set by a universal master volume message
    bool notAutomatable5 = false;
    // A change the DSP side makes itself, reported to the router as a module would.
    void changeFromDsp(int32_t index, float value);
    Router* router = nullptr;

    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    int32_t getDataID(int32_t position) override;
    void process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset) override;
    void setParameter(int32_t index, float value) override;
    bool isParameterAutomatable(int32_t index) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void transportChanged(uint32_t flags, double offset) override;
    bool prepare(veskPlugin::vqStreamInfo* info) override;

    // Inputs seen by the last process call, for the input-mapping tests.
    const float* lastInputs[2] = {nullptr, nullptr};
    float lastInputSample[2] = {0.0f, 0.0f};
    float sampleRate = 44100.0f;
    int prepareCount = 0;
    // Whether the last process call ran with denormals flushed to zero.
    bool flushedDenormals = false;

private:
    struct Voice {
        int key;
        double phase;
        double step;
        float gain;
    };
    std::vector<Voice> m_voices;
};

class MidiInput : public vesk::CInterfaceComponent,
                  public veskPlugin::IMIDIInterface {
public:
    MidiInput() : vesk::CInterfaceComponent(vesk::InterfaceId::MidiInput) {}
    void setTarget(Router* router, RecordingDsp* dsp)
    {
        m_router = router;
        m_dsp = dsp;
    }
    bool midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void idle() override {}
    const uint8_t* getMidiOutput(int32_t position, int32_t blockLength, int32_t* length, int32_t* offset) override;

private:
    Router* m_router = nullptr;
    RecordingDsp* m_dsp = nullptr;
    std::vector<uint8_t> m_current;
};

// An editor as the host layer sees it: a size, a state block, host values and idles.
class Editor : public vesk::CInterfaceComponent,
               public veskPlugin::IHXPIGUIInterface {
public:
    Editor() : vesk::CInterfaceComponent(vesk::InterfaceId::Editor) {}
    void release() override {}
    int32_t getSize(int32_t* w, int32_t* h) override
    {
        *w = width;
        *h = height;
        return height;
    }
    void reserved3() override {}
    void reserved4() override {}
    void storeValue(int32_t value) override { stored = value; }
    void attach(void*, int32_t, int32_t) override {}
    void detach() override {}
    void idle() override { ++idles; }
    void setParameterFromHost(int32_t index, float value) override { hostValues.push_back({index, value}); }
    void setAutomationState(int32_t, int32_t) override {}
    int32_t parameterAt(int32_t, int32_t) override { return -1; }
    void redraw(int32_t, int32_t, int32_t, int32_t) override {}
    void reserved13() override {}
    void setPressHook(void*) override {}
    bool setEditorState(const void* data, int32_t length, bool keep) override
    {
        state.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
        keepPage = keep;
        ++stateSets;
        return true;
    }
    const void* getEditorState(int32_t* length) override
    {
        *length = static_cast<int32_t>(state.size());
        return state.empty() ? nullptr : state.data();
    }
    void reserved17() override {}
    void reserved18() override {}
    void reserved19() override {}

    int32_t width = 640;
    int32_t height = 480;
    int32_t stored = -1;
    int idles = 0;
    int stateSets = 0;
    bool keepPage = true;
    std::string state;
    std::vector<std::pair<int32_t, float>> hostValues;
};

class Instance : public CBrightfoldPlugin {
public:
    explicit Instance(veskPlugin::CExternalInterfaceAdapter* adapter);
    ~Instance() override;

    // Builds the router and DSP on the first request for InterfaceId::Router.
    vesk::CInterfaceComponent* getInterface(const int& id) override;

    Router* router() const { return m_router; }
    Editor* testEditor() { return &m_editor; }
    RecordingDsp* recordingDsp() const { return m_dsp; }
    int ticks = 0;
    void timerTick() override;

    // Every instance alive, in creation order.
    static std::vector<Instance*>& alive();
    // The settings new instances take.
    static bool& toneMode();
    static bool& withEditor();

protected:
    veskPlugin::IInstanceAction* createAlertAction(const QString& title, const QString& text) override;

private:
    Router* m_router = nullptr;
    RecordingDsp* m_dsp = nullptr;
    MidiInput m_midi;
    Editor m_editor;
};

class InfoObject : public veskPlugin::CInitObject,
                   public veskPlugin::IHXPIPluginInfoInterface {
public:
    InfoObject();
    ~InfoObject() override;
    const char* getVendorNames() override { return "Veskara\nVESK"; }
    int32_t getVendorID() override { return 0; }
    const char* getProductNames() override { return "Test"; }
    int32_t getProductID() override { return 0; }
    int32_t getProductVersion() override { return 1; }
    int32_t getProductCategory() override { return 0; }
    int32_t getInputStemFormat() override { return 1; }
    int32_t getOutputStemFormat() override { return 1; }
    int32_t getSidechainStemFormat() override { return -100; }
    const char* getAuxOutputNames() override { return auxOutputNames().c_str(); }
    int32_t getNumMidiChannels() override { return 1; }
    const char* getExtraText() override { return ""; }
    intptr_t reserved13() override { return 0; }
    int32_t getFeatures() override { return 0; }

    static int& liveCount();
    static int& createdCount();
    static std::string& auxOutputNames();
};

// Registers the two classes by name (idempotent).
void registerTestClasses();

} // namespace vsttest
