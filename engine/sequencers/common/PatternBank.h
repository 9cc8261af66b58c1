#pragma once
// How a sequencer's patterns travel between its editing side and its audio thread, each way
// through a LatestValue. Every pattern carries a version the editing side moves on each
// change; the bank hands all of them over and the audio side copies only the patterns
// whose version moved. A pattern the audio thread changes by recording comes back with the
// version it started from, and the editing side takes it only while its own version is
// still that one: an edit made meanwhile wins.

#include "engine/core/base/LatestValue.h"

#include <cstdint>

namespace Vesk::Z6 {

template <class Pattern, int32_t Count>
struct PatternBank {
    Pattern patterns[Count];
    uint32_t versions[Count] = {};

    // Editing side: brings the patterns whose version moved up to the edited ones (Count
    // of each).
    void update(const Pattern* edited, const uint32_t* editedVersions)
    {
        for (int32_t i = 0; i < Count; ++i)
            if (versions[i] != editedVersions[i]) {
                patterns[i] = edited[i];
                versions[i] = editedVersions[i];
            }
    }
    // Audio side: copies the patterns whose version moved into play (Count of them, with
    // their versions) and calls changed(i) for each of them.
    template <class Changed>
    void takeInto(Pattern* play, uint32_t* playVersions, Changed&& changed) const
    {
        for (int32_t i = 0; i < Count; ++i) {
            if (versions[i] == playVersions[i])
                continue;
            play[i] = patterns[i];
            playVersions[i] = versions[i];
            changed(i);
        }
    }
};

// A pattern the audio thread changed by recording, and the version it started from.
template <class Pattern>
struct RecordedPattern {
    int32_t pattern = -1;
    uint32_t baseVersion = 0;
    uint32_t serial = 0;
    Pattern p;
};

// Audio side: hands pattern index (played at baseVersion) back to the editing side under
// the next serial.
template <class Pattern>
void handBackRecorded(LatestValue<RecordedPattern<Pattern>>& to, int32_t index, uint32_t baseVersion, uint32_t& serial,
                      const Pattern& pattern)
{
    RecordedPattern<Pattern>& out = to.back();
    out.pattern = index;
    out.baseVersion = baseVersion;
    out.serial = ++serial;
    out.p = pattern;
    to.publish();
}

// Editing side: takes over the newest recorded pattern into patterns (count of them, with
// their versions), unless it was taken already (seen: the serial last taken) or the pattern
// was edited since the recording started from it. True when a pattern changed.
template <class Pattern>
bool takeRecordedPattern(LatestValue<RecordedPattern<Pattern>>& from, uint32_t& seen, const uint32_t* versions,
                         Pattern* patterns, int32_t count)
{
    if (!from.take())
        return false;
    const RecordedPattern<Pattern>& r = from.front();
    if (r.serial == seen || r.pattern < 0 || r.pattern >= count)
        return false;
    seen = r.serial;
    if (r.baseVersion != versions[r.pattern])
        return false;
    patterns[r.pattern] = r.p;
    return true;
}

} // namespace Vesk::Z6
