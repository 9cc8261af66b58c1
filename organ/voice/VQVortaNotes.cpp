// Note handling and voice allocation of the older engine. So far the engine takes events
// without starting voices: every event wakes it and is counted.
#include "organ/voice/VQVorta.h"

#include "organ/voice/VortaPhraseSeam.h"

bool VQVorta::handleEvent(const uint8_t* event, bool fromPlayer)
{
    engineSilent = 0;
    if (!event)
        return true;
    if (!fromPlayer && phrasePlayer) {
        bool answer = true;
        if (phrasePlayer->handleMidi(event, &answer))
            return answer;
    }
    ++eventCounter;
    return true;
}
