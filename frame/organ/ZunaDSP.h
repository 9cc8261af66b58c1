#pragma once
// The organ's DSP. Its patch holds the organ part, the host audio input, the amplifier and
// the rotary cabinet; it adds two parameters of its own (the scanner switch and mode),
// publishes the parts' host parameters into the routers, sets up the organ engine, gives
// the cabinet the impulse responses for the sample rate, gives the MIDI assignments their
// default controller map and sends all MIDI straight to the patch.
//
// A part whose module could not be built (its type has no module) is simply missing: its
// host parameters, defaults and set-up are left out, and the DSP plays what remains.

#include "frame/organ/AsyncMidiRing.h"
#include "frame/organ/BrightfoldDSP.h"
#include "frame/organ/OrganHostList.h"

#include <atomic>

class InstanceAssignments;
class Router;

namespace organ {
class IOrganPartEngine;
}

class ZunaDSP : public CBrightfoldDSP {
public:
    // The part types of the fixed patch, by Module.
    static const char* const PartTypes[4];

    // router: the host-facing Router; secondRouter: the preset router (may be null or the
    // same). Both receive the host list; neither is attached here.
    ZunaDSP(Router* router, Router* secondRouter, veskPlugin::IDSPParentInterface* parent,
            veskPlugin::IStreamInfoInterface* streamInfo);
    ~ZunaDSP() override;

    // The engine instance's prepare, an empty keyboard ring and the cabinet's responses for
    // the rate. False only when the cabinet is there and its responses cannot be loaded (it
    // keeps what it had).
    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // CVPower and Vibrato, from any thread; both set the scanner's mode in the organ engine,
    // which takes it at the start of the next block.
    void setParameter(int32_t index, float value) override;
    // The pending scanner setting, then the instance's block.
    void process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset) override;
    // A transport that starts while the organ is silent starts the scanner and the cabinet
    // from rest.
    void transportChanged(uint32_t flags, double offset) override;
    // 'chna', 'chnk' and 'sess' are accepted and ignored: the patch never changes.
    bool setData(int32_t id, const void* data, int32_t length) override;
    // 3 the cabinet's speed light, 4 the input's level meter, 'chnk' nothing.
    const void* getData(int32_t id, int32_t* length) override;
    bool midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;

    // The on-screen keyboard's ring: 31 messages at most.
    bool postMidi(const uint8_t* bytes) override;
    void drainMidi() override;

    // The default controller map for the parts present; every drawbar controller inverted.
    virtual void setAssignments(InstanceAssignments* assignments);
    // Appends the host list of the parts present to a router.
    void publishHostParameters(Router* router);

    const organ::OrganModules& modules() const { return m_modules; }
    veskPlugin::IDSPInterface* organPart() const { return m_modules.of(organ::Module::Organ); }
    veskPlugin::IDSPInterface* input() const { return m_modules.of(organ::Module::Input); }
    veskPlugin::IDSPInterface* amp() const { return m_modules.of(organ::Module::Amp); }
    veskPlugin::IDSPInterface* cabinet() const { return m_modules.of(organ::Module::Cabinet); }
    int32_t queuedMidi() const { return m_ring.waiting(); }

    // The engine mode value of the scanner for the two parameters' values.
    static float scannerModeValue(float power, float mode);
    // Whether every one of count samples lies below -100 dBFS in magnitude (a NaN does not).
    static bool blockIsSilent(const float* x, int32_t count);

private:
    void setUpOrganEngine(organ::IOrganPartEngine* engine);
    void applyScanner();

    organ::OrganModules m_modules;
    organ::IOrganPartEngine* m_organEngine = nullptr; // the organ part's engine, when it has one
    AsyncMidiRing m_ring;
    std::atomic<bool> m_scannerPending{false};
    bool m_silent = true; // the last block's output (the audio thread's)
};
