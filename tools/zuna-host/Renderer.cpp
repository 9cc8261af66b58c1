/*
 * Works out how long a render lasts and drives it block by block, without knowing what makes the
 * sound. runBlocks takes its length from moduleRenderFrames, which in turn uses the tempo and bar
 * helpers when a number of bars is asked for. Messages and blocks go to the caller's two callbacks
 * from one loop, so a message always precedes the block that starts at its frame.
 */
#include "tools/zuna-host/Renderer.h"

#include <algorithm>
#include <cmath>

namespace zunahost {

double barQuarters(const MidiSequence* midi)
{
    // In quarter notes, 6/8 gives 4 * 6 / 8 = 3. The max keeps a zero denominator from dividing.
    return midi ? 4.0 * midi->numerator / std::max(midi->denominator, 1) : 4.0;
}

double renderTempo(const MidiSequence* midi, const ModuleRenderSettings& settings)
{
    if (settings.tempo > 0.0)
        return settings.tempo;
    return midi && midi->firstTempo > 0.0 ? midi->firstTempo : 120.0;
}

bool runBlocks(const MidiSequence* midi, const Audio* audio, const ModuleRenderSettings& settings,
               const MessageStep& message, const BlockStep& block)
{
    const auto size = static_cast<size_t>(std::max(settings.blockSize, 1));
    const double rate = settings.sampleRate;
    const auto total = static_cast<size_t>(moduleRenderFrames(midi, audio, settings));
    const std::vector<float>* left = audio && !audio->empty() ? &(*audio)[0] : nullptr;
    // A single channel feeds both sides; with no audio both pointers are null and the input is
    // silence.
    const std::vector<float>* right = audio && audio->size() > 1 ? &(*audio)[1] : left;
    std::vector<float> inL(size), inR(size);
    const auto frameOf = [&](const MidiMessage& m) { return static_cast<size_t>(m.seconds * rate); };
    size_t next = 0; // next MIDI message
    for (size_t done = 0; done < total;) {
        size_t end = std::min(total, done + size);
        while (midi && next < midi->messages.size() && frameOf(midi->messages[next]) <= done)
            message(midi->messages[next++], done);
        // The loop above leaves a message later than done, so a cut block still has at least one
        // frame. With blocks of 512 and a message at frame 700, the blocks are 0 to 512, 512 to
        // 700, then on from 700.
        if (midi && next < midi->messages.size())
            end = std::min(end, std::max(done + 1, frameOf(midi->messages[next])));
        const auto n = static_cast<int32_t>(end - done);
        for (size_t i = 0; i < end - done; ++i) {
            inL[i] = left && done + i < left->size() ? (*left)[done + i] : 0.0f;
            inR[i] = right && done + i < right->size() ? (*right)[done + i] : 0.0f;
        }
        if (!block(done, n, inL.data(), inR.data()))
            return false;
        done = end;
    }
    return true;
}

uint64_t moduleRenderFrames(const MidiSequence* midi, const Audio* audio, const ModuleRenderSettings& settings)
{
    const double rate = settings.sampleRate;
    double frames = 0.0;
    if (audio && !audio->empty())
        frames = static_cast<double>((*audio)[0].size());
    if (midi)
        frames = std::max(frames, std::ceil(midi->lengthSeconds() * rate));
    if (settings.bars > 0.0) {
        // Two bars of 4/4 at tempo 120 last 2 * 4 * 60 / 120 = 4 seconds, or 176400 frames at
        // 44100 Hz.
        const double seconds = settings.bars * barQuarters(midi) * 60.0 / renderTempo(midi, settings);
        frames = std::max(frames, std::ceil(seconds * rate));
    }
    // The tail comes after the longest input, and a negative one counts as none.
    frames += std::max(settings.tailSeconds, 0.0) * rate;
    // A file's times may be absurd: the caller compares the answer with its limit.
    return std::isfinite(frames) && frames < 1.8e19 ? static_cast<uint64_t>(frames) : UINT64_MAX;
}

} // namespace zunahost
