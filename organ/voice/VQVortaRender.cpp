// The render loop of the older engine. So far no voice sounds: a block leaves the outputs
// as they are and puts the engine to sleep until the next event.
#include "organ/voice/VQVorta.h"

bool VQVorta::render(float** outputs, int32_t frames, double songPosition, int32_t frameOffset)
{
    (void)outputs;
    (void)frames;
    (void)songPosition;
    (void)frameOffset;
    if (engineSilent) {
        refreshFlag = 1;
        return true;
    }
    engineSilent = 1;
    return true;
}
