/*
 * Keeps the callbacks of a model in order and converts between loop positions in beats and the
 * fractions an editor uses.
 */
#include "engine/sequencers/models/PatternRecords.h"

#include <cmath>

namespace Vesk::Z6 {

int64_t ModelListenerList::add(ModelListenerCallback callback, void* userData)
{
    m_listeners.push_back({callback, userData});
    return count();
}

void ModelListenerList::remove(ModelListenerCallback callback, void* userData)
{
    // Returns right after erasing, because the iterator is then invalid and a duplicate pair must
    // keep its other entries.
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it)
        if (it->callback == callback && it->userData == userData) {
            m_listeners.erase(it);
            return;
        }
}

void ModelListenerList::notify(int kind) const
{
    // A callback must not remove its own entry, since the loop still needs that node to advance.
    for (const Listener& l : m_listeners)
        if (l.callback)
            l.callback(l.userData, kind);
}

namespace PatternLoop {

namespace {
// Beats from a fraction of the pattern; positions that are no number count as 0.
int32_t beatsOf(float position)
{
    if (!std::isfinite(position))
        return 0;
    // Rounds to the nearest beat: 0.28 is 4.48 beats and gives 4.
    const float beats = std::floor(position * kPatternBeats + 0.5f);
    if (beats < 0.0f)
        return 0;
    return beats > kPatternBeats ? static_cast<int32_t>(kPatternBeats) : static_cast<int32_t>(beats);
}
} // namespace

int32_t startFromFraction(float position, int32_t loopEnd)
{
    const int32_t start = beatsOf(position);
    // With loop end 4, a position of 0.5 means beat 8 and is held at 3.
    return start > loopEnd - 1 ? (loopEnd - 1 > 0 ? loopEnd - 1 : 0) : start;
}

int32_t endFromFraction(float position, int32_t loopStart)
{
    const int32_t end = beatsOf(position);
    return end < loopStart + 1 ? loopStart + 1 : end;
}

float playFraction(bool playing, double position, double loopStart, double loopEnd)
{
    const double length = loopEnd - loopStart;
    if (!playing || !(length > 0.0))
        return -1.0f;
    // In a loop from 4 to 8, position 1 moves to 5 and gives 0.25.
    if (position < loopStart)
        position += length;
    return static_cast<float>((position - loopStart) / length);
}

} // namespace PatternLoop
} // namespace Vesk::Z6
