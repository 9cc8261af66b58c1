#include "engine/core/modules/VoiceUser.h"

#include <cmath>

namespace Vesk::Z6 {

bool PatchVoices::remove(Z6Voice* voice)
{
    for (Z6Voice** slot = &head; *slot; slot = &(*slot)->nextOfPatch) {
        if (*slot == voice) {
            *slot = voice->nextOfPatch;
            voice->nextOfPatch = nullptr;
            count = count - 1; // the audio thread is the only writer
            return true;
        }
    }
    return false;
}

Z6VoiceUser::~Z6VoiceUser() { Z6VoiceUser::releaseAllVoices(); }

int32_t Z6VoiceUser::bind(PatchVoices* patchVoices)
{
    m_patch = patchVoices;
    m_pool = patchVoices ? patchVoices->pool : nullptr;
    if (m_pool)
        m_pool->reserveVoices(); // binding runs where modules are built, off the audio thread
    m_voiceCount = 0;
    m_voices = nullptr;
    return 0;
}

bool Z6VoiceUser::unlink(Z6Voice* voice)
{
    for (Z6Voice** slot = &m_voices; *slot; slot = &(*slot)->nextOfOwner) {
        if (*slot == voice) {
            *slot = voice->nextOfOwner;
            voice->nextOfOwner = nullptr;
            return true;
        }
    }
    return false;
}

void Z6VoiceUser::releaseVoice(Z6Voice* voice, float* handover)
{
    if (!voice)
        return;
    if (handover) {
        handover[0] = voice->firstHandoverValue();
        handover[1] = voice->secondHandoverValue();
    }
    if (unlink(voice))
        freeVoice(voice);
}

void Z6VoiceUser::freeVoice(Z6Voice* voice)
{
    if (!voice)
        return;
    if (m_patch)
        m_patch->remove(voice);
    if (m_pool)
        m_pool->freeVoice(voice);
    --m_voiceCount;
}

Z6Voice* Z6VoiceUser::detachVoice(Z6Voice* voice)
{
    if (!voice || !unlink(voice))
        return nullptr;
    if (m_patch)
        m_patch->remove(voice);
    --m_voiceCount;
    return voice;
}

void Z6VoiceUser::releaseAllVoices()
{
    while (Z6Voice* voice = m_voices) {
        m_voices = voice->nextOfOwner;
        voice->nextOfOwner = nullptr;
        Z6VoiceUser::freeVoice(voice);
    }
}

Z6Voice* Z6VoiceUser::allocateVoice(int32_t group, float* handover)
{
    if (!m_pool || !m_patch)
        return nullptr;
    // 1. Over this user's own limit: give up its quietest running voice (the last of
    //    equals), handing its values to the caller.
    ++m_voiceCount;
    const int32_t ownLimit = m_voiceLimit;
    if (ownLimit != 0 && m_voiceCount > ownLimit && m_voices) {
        Z6Voice* choice = m_voices;
        for (Z6Voice* v = choice->nextOfOwner; v; v = v->nextOfOwner)
            if (v->level <= choice->level && v->state > 0)
                choice = v;
        releaseVoice(choice, handover);
    }

    // 2. A free voice while under the pool's limit, else take over the quietest one.
    Z6Voice* voice = nullptr;
    if (m_pool->belowLimit())
        voice = m_pool->takeFreeVoice(this);
    if (!voice) {
        VoiceNode* quiet = m_pool->quietestActive();
        if (!quiet) {
            --m_voiceCount;
            return nullptr;
        }
        voice = quiet->voice;
        if (Z6VoiceUser* previous = voice->owner)
            previous->detachVoice(voice);
        m_pool->setOwner(voice, this);
    }

    // 3. Fresh and at the front of this user's list.
    voice->level = Z6Voice::kFreshLevel;
    voice->nextOfOwner = m_voices;
    m_voices = voice;
    voice->state = 4;

    // 4. Group: every other voice of the group that has already sounded is released.
    if (group >= 1 && group <= 8) {
        int32_t allowance = m_patch->groupAllowance[group];
        for (Z6Voice* v = m_patch->head; v;) {
            Z6Voice* next = v->nextOfPatch;
            if (v->group == group && v->level < Z6Voice::kFreshLevel) {
                if (--allowance <= 0 && v->owner)
                    v->owner->releaseVoice(v, nullptr);
            }
            v = next;
        }
    }

    // 5. The patch's own limit: release its weakest voice, older voices scoring a little
    //    louder than newer ones (the k-th after the newest adds 0.9^(k-1)).
    voice->group = group;
    const int32_t count = m_patch->count + 1;
    m_patch->count = count;
    const int32_t limit = m_patch->limit;
    if (limit != 0 && count > limit && m_patch->head) {
        Z6Voice* choice = m_patch->head;
        float best = choice->level;
        float bonus = 1.0f;
        for (Z6Voice* v = choice->nextOfPatch; v; v = v->nextOfPatch) {
            const float score = v->level + bonus;
            bonus *= 0.9f;
            if (score <= best && v->state > 0) {
                best = score;
                choice = v;
            }
        }
        if (choice->owner)
            choice->owner->releaseVoice(choice, nullptr);
    }

    // 6. Into the patch's list.
    voice->nextOfPatch = m_patch->head;
    m_patch->head = voice;
    voice->priority = m_patch->priority + static_cast<float>(m_priorityOffset);
    return voice;
}

} // namespace Vesk::Z6
