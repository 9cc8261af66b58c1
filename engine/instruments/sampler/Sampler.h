#pragma once
// The sample player ("Sampler"): plays one loaded sample map polyphonically. Each note
// picks the zone for its key and velocity and plays that zone's sample at a fixed rate from
// its root key and at the zone's level, through the synthesizer base's four-pole low-pass
// per channel, under its envelopes, modulators and modulation matrix.
//
// Content: data id 195 is the map's path. The load runs where the path arrives (the
// patch's thread, for state too) through the patch's content manager; the new item
// reaches the audio thread through a one-slot hand-over and becomes current at the next
// block. The item it replaces stays on a retired list while voices still play it and then
// goes to the manager's release queue, so the audio thread frees nothing. The same path
// twice loads once; a path that cannot be loaded leaves the old sound playing.

#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/content/ContentHandOver.h"
#include "engine/instruments/synth/Z6Synth.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Vesk::Z6 {

class Z6ContentItem;
class SampleMap;
class content;

class Sampler : public DeclaredModule<Sampler, Z6Synth> {
public:
    enum Own : int32_t { Detune = 0, Shape = 1, Sub = 2, Content = 195 };
    Sampler(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~Sampler() override;
    static const Parameters& parameters();

    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool waitsForContent() override { return m_loadedPath.empty(); }
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Observation: loads made through data id 195, items waiting to be let go.
    int32_t loads() const { return m_loads; }
    int32_t retiredCount() const { return m_content.retiredCount(); }

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

protected:
    const vqParameterType* destinationList() const override;
    float* extraDestination(SynthVoice& voice, int32_t code) override;
    void startNote(const Z6NoteEvent& event, bool glide) override;

private:
    void takeContent();
    bool playing(const Z6ContentItem* item) const;

    content* m_manager = nullptr;
    // The patch's thread: the path as set, the path of the item loaded last.
    std::string m_path;
    std::string m_loadedPath;
    int32_t m_loads = 0;
    ContentHandOver m_content;
    SampleMap* m_map = nullptr; // the audio thread's view of the current item
    float m_detune = 0.5f;
};

} // namespace Vesk::Z6
