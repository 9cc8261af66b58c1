#pragma once
// The share of the voice pool that a voice-using module (an instrument) holds, and what a
// patch keeps of all its parts' voices: its list, its own voice limit and priority, and a
// per-group allowance. Instruments carry Z6VoiceUser beside their module base.

#include "engine/core/base/RelaxedAtomic.h"
#include "engine/core/modules/VoiceManager.h"

#include <cstdint>

namespace Vesk::Z6 {

// The patch's side of the voice bookkeeping; the patch owns one and hands it to its parts.
// The list is the audio thread's; the count is written there and shown to the editor; the
// limits come from the patch's parameters on either thread.
struct PatchVoices {
    Z6VoiceManager* pool = nullptr;
    Z6Voice* head = nullptr; // every voice of the patch's parts, newest first
    RelaxedAtomic<int32_t> count{0};
    RelaxedAtomic<int32_t> limit{32};                                       // MaxPoly; 0 = none
    RelaxedAtomic<float> priority{1.0f};                                    // Priority
    RelaxedAtomic<int32_t> groupAllowance[9] = {0, 1, 1, 1, 1, 1, 1, 1, 1}; // groups 1..8

    explicit PatchVoices(Z6VoiceManager* p = nullptr) : pool(p) {}
    // Takes the voice out of the list (the count goes down when it was there).
    bool remove(Z6Voice* voice);
};

class Z6VoiceUser {
public:
    Z6VoiceUser() = default;
    Z6VoiceUser(const Z6VoiceUser&) = delete;
    Z6VoiceUser& operator=(const Z6VoiceUser&) = delete;

    // Takes the voice out of this user's bookkeeping without returning it to the pool
    // (another user takes it over); null when the voice is not this user's.
    virtual Z6Voice* detachVoice(Z6Voice* voice);
    // Ends a voice. With a handover buffer, the voice's two handover values go there
    // first. The base returns the voice to the pool at once; an instrument may instead
    // let it ring out quickly and return it when it has ended.
    virtual void releaseVoice(Z6Voice* voice, float* handover);
    virtual ~Z6VoiceUser();
    virtual int32_t bind(PatchVoices* patchVoices);
    virtual void releaseAllVoices();
    // A voice for the caller to start (state 4, level 999999.9), or null when the pool
    // is at its limit and nothing plays that could be taken over. group: 0 or 1..8;
    // handover: two floats receiving the values of a voice this user had to give up.
    virtual Z6Voice* allocateVoice(int32_t group, float* handover);
    // Returns a voice that is no longer in this user's list to the pool.
    virtual void freeVoice(Z6Voice* voice);
    virtual void setVoiceLimit(int32_t n) { m_voiceLimit = n; }
    virtual void setPriority(int32_t n) { m_priorityOffset = n; }

    Z6Voice* voices() const { return m_voices; }
    int32_t voiceCount() const { return m_voiceCount; }
    int32_t voiceLimit() const { return m_voiceLimit; }
    PatchVoices* patchVoices() const { return m_patch; }
    Z6VoiceManager* pool() const { return m_pool; }

protected:
    // Unlinks the voice from this user's list; false when it was not there.
    bool unlink(Z6Voice* voice);

    PatchVoices* m_patch = nullptr;
    Z6VoiceManager* m_pool = nullptr;
    Z6Voice* m_voices = nullptr; // newest first
    int32_t m_voiceCount = 0;
    // Set with the instrument's parameters, on whichever thread sets them.
    RelaxedAtomic<int32_t> m_voiceLimit{0};     // 0: no limit of its own
    RelaxedAtomic<int32_t> m_priorityOffset{0}; // the instruments' factories set 1
};

} // namespace Vesk::Z6
