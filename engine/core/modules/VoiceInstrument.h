#pragma once
// The base of the instruments that play their notes on voices of the patch's voice pool: the
// module base, the pool share bound to the patch found through the parent ('Z6pp'), and the
// bookkeeping every such instrument repeats (the stream's rate, taking a voice and building
// the instrument's voice type in its block, rendering the voice list and giving back the
// voices that ended).
//
// Threads: voices are taken, rendered and given back on the audio thread only; prepare
// (while no block runs) gives back every voice. Without a patch (a module built on its own)
// there is no pool and no note sounds.

#include "engine/core/modules/VoiceUser.h"
#include "framework/vqDSP.h"

#include <cstdint>

namespace Vesk::Z6 {

class Z6Patch;
class Z6PartHost;

class VoiceInstrument : public vqDSP,
                        public Z6VoiceUser {
public:
    VoiceInstrument(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~VoiceInstrument() override;

protected:
    // Takes over the stream (when given): the sample rate (44100 when the stream has none)
    // and the maximum block. Gives back every voice.
    void takeStream(veskPlugin::vqStreamInfo* info);

    // A voice of type V built in a block of the pool (its record kept: state 4, fresh level),
    // or null when the pool has none for this instrument.
    template <class V, class... Args>
    V* newVoice(Args&&... args)
    {
        Z6Voice* voice = allocateVoice(0, nullptr);
        return voice ? voice->become<V>(static_cast<Args&&>(args)...) : nullptr;
    }

    // Runs render(V&) on every voice, newest first; a voice for which it answers false has
    // ended and goes back to the pool.
    template <class V, class Render>
    void renderVoices(Render&& render)
    {
        for (Z6Voice* v = m_voices; v;) {
            Z6Voice* next = v->nextOfOwner;
            if (!render(*static_cast<V*>(v)) && unlink(v))
                freeVoice(v);
            v = next;
        }
    }

    template <class V, class F>
    void forEachVoice(F&& f)
    {
        for (Z6Voice* v = m_voices; v; v = v->nextOfOwner)
            f(*static_cast<V*>(v));
    }

    Z6PartHost* partHost() const { return m_host; }
    // The patch itself (its content service, settings), or null.
    Z6Patch* patch() const;

    float m_sampleRate = 44100.0f;
    float m_samplePeriod = 1.0f / 44100.0f;
    int32_t m_maxBlock = 1536;

private:
    Z6PartHost* m_host = nullptr;
};

// The patch that holds a module, found through its parent ('Z6pp'); null without one.
Z6PartHost* findPartHost(vqDSP_Parent* parent);

} // namespace Vesk::Z6
