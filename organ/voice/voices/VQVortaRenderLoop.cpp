// The render loop of the older engine: every sounding voice adds into one shared stereo mix
// buffer in the order of the active list (sorted by part), each effect part runs its insert
// effect over what the buffer holds when its turn comes, and the result goes to the output
// pair with the part and master gains. Voices that have fallen silent leave the list, and a
// block in which nothing sounded puts the engine to sleep until the next event.
#include "organ/voice/VQVorta.h"

#include "organ/chain/StereoFours.h"
#include "organ/chain/fx/FX.h"

#include "organ/voice/bank/VortaContent.h"
#include "organ/voice/StereoDcBlock.h"
#include "organ/voice/VortaMix.h"
#include "organ/voice/VortaPhraseSeam.h"
#include "platform/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>


using namespace vorta;

namespace {

constexpr float kDenormalOffset = 1e-6f; // keeps the effects' filters clear of denormals
constexpr float kSilentLevel = 1e-4f;
constexpr int32_t kLfoSpare = 4; // the LFO buffer's floats beyond one per 16 samples

} // namespace

// ---------------------------------------------------------------------------------------
// Mixing

namespace {

// mixBuffer's adding into two mono buffers from frame i on: four frames at a time, split into
// their left and right halves, then one by one.
__attribute__((always_inline)) inline void addFoursFrom(int32_t i, const float* source, int32_t frames, float* left,
                                                        float* right, float leftGain, float rightGain)
{
    const __m128 gl = _mm_set1_ps(leftGain);
    const __m128 gr = _mm_set1_ps(rightGain);
    for (; i + 4 <= frames; i += 4) {
        const __m128 a = _mm_loadu_ps(source + 2 * i);
        const __m128 b = _mm_loadu_ps(source + 2 * i + 4);
        const __m128 l = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(left + i, _mm_add_ps(_mm_loadu_ps(left + i), _mm_mul_ps(l, gl)));
        _mm_storeu_ps(right + i, _mm_add_ps(_mm_loadu_ps(right + i), _mm_mul_ps(r, gr)));
    }
    for (; i < frames; ++i) {
        left[i] += source[2 * i] * leftGain;
        right[i] += source[2 * i + 1] * rightGain;
    }
}

// The same, eight frames at a time first (split as organ::splitEightFrames says). Multiplies
// and adds stay apart, as four at a time.
__attribute__((target("avx"))) void addEightsAvx(const float* source, int32_t frames, float* left, float* right,
                                                 float leftGain, float rightGain)
{
    const __m256 gl = _mm256_set1_ps(leftGain);
    const __m256 gr = _mm256_set1_ps(rightGain);
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        __m256 l, r;
        organ::splitEightFrames(source + 2 * i, l, r);
        _mm256_storeu_ps(left + i, _mm256_add_ps(_mm256_loadu_ps(left + i), _mm256_mul_ps(l, gl)));
        _mm256_storeu_ps(right + i, _mm256_add_ps(_mm256_loadu_ps(right + i), _mm256_mul_ps(r, gr)));
    }
    addFoursFrom(i, source, frames, left, right, leftGain, rightGain);
}

// mixBuffer's adding into two mono buffers, in the widest form the processor has.
inline void addPair(const float* source, int32_t frames, float* left, float* right, float leftGain, float rightGain)
{
    if (platform::cpuHasAvx())
        addEightsAvx(source, frames, left, right, leftGain, rightGain);
    else
        addFoursFrom(0, source, frames, left, right, leftGain, rightGain);
}

} // namespace

void mixBuffer(const float* source, int32_t frames, float* left, float* right, bool add, float leftGain,
               float rightGain)
{
    if (!source || !left)
        return;
    if (right) {
        if (add)
            addPair(source, frames, left, right, leftGain, rightGain);
        else
            for (int32_t i = 0; i < frames; ++i) {
                left[i] = source[2 * i] * leftGain;
                right[i] = source[2 * i + 1] * rightGain;
            }
        return;
    }
    if (add)
        for (int32_t i = 0; i < frames; ++i) {
            left[2 * i] += source[2 * i] * leftGain;
            left[2 * i + 1] += source[2 * i + 1] * rightGain;
        }
    else
        for (int32_t i = 0; i < frames; ++i) {
            left[2 * i] = source[2 * i] * leftGain;
            left[2 * i + 1] = source[2 * i + 1] * rightGain;
        }
}

void mixBufferRamped(const float* source, int32_t frames, float* left, float* right, float leftTarget,
                     float rightTarget, float* leftGain, float* rightGain)
{
    float gl = *leftGain;
    float gr = *rightGain;
    if (gl == leftTarget && gr == rightTarget) {
        if (source && left && right)
            addPair(source, frames, left, right, gl, gr);
        else
            mixBuffer(source, frames, left, right, true, gl, gr);
        return;
    }
    // Long blocks reach the target within the block; short ones cover frames / 1000 of
    // the remaining distance, so the gain approaches its target geometrically.
    const float fraction = frames >= 1000 ? 1.0f / static_cast<float>(frames) : 0.001f;
    const float stepLeft = (leftTarget - gl) * fraction;
    const float stepRight = (rightTarget - gr) * fraction;
    if (source && left) {
        for (int32_t i = 0; i < frames; ++i) {
            if (right) {
                left[i] += source[2 * i] * gl;
                right[i] += source[2 * i + 1] * gr;
            } else {
                left[2 * i] += source[2 * i] * gl;
                left[2 * i + 1] += source[2 * i + 1] * gr;
            }
            gl += stepLeft;
            gr += stepRight;
        }
    } else {
        gl += stepLeft * static_cast<float>(frames);
        gr += stepRight * static_cast<float>(frames);
    }
    *leftGain = std::fabs(gl - leftTarget) < 0.003f ? leftTarget : gl;
    *rightGain = std::fabs(gr - rightTarget) < 0.003f ? rightTarget : gr;
}

// ---------------------------------------------------------------------------------------
// Render loop

namespace {

// State of one pass that the effect steps share. The effects' silence flag is a local of its
// own: its address goes to the effects, so the rest of the state need not live in memory.
struct Pass {
    float** outputs;
    int32_t frames;
    double songPosition;
    int32_t frameOffset;
    float* mix;
    float dryLeft;  // o
    float dryRight; // e
    bool allSilent;
};

float* outputChannel(float** outputs, int32_t channel, int32_t offset)
{
    return outputs && outputs[channel] ? outputs[channel] + offset : nullptr;
}

// The caller's output pair cleared before the first write into it, if the caller asked.
void clearBeforeWriting(VQVorta::OutputFinish& finish)
{
    if (!finish.clear)
        return;
    std::fill_n(finish.left, finish.frames, 0.0f);
    std::fill_n(finish.right, finish.frames, 0.0f);
    finish.clear = false;
}

// The master output of a pass: its gains settled over the caller's whole span, the caller's
// clear and DC blocker go with the mix in one pass over the samples.
void masterOutput(VQVorta& e, const float* mix, int32_t frames, float* left, float* right, float leftTarget,
                  float rightTarget)
{
    VQVorta::OutputFinish& finish = e.outputFinish;
    if (left == finish.left && right == finish.right && frames == finish.frames && finish.dcState
        && e.masterRampLeft == leftTarget && e.masterRampRight == rightTarget) {
        stereoAddDcBlockAvx(mix, frames, left, right, leftTarget, rightTarget, finish.clear, finish.dcCoefficient,
                            finish.dcState);
        finish.clear = false;
        finish.dcDone = true;
        return;
    }
    clearBeforeWriting(finish);
    mixBufferRamped(mix, frames, left, right, leftTarget, rightTarget, &e.masterRampLeft, &e.masterRampRight);
}

// An insert effect in place over the mix buffer.
void runEffect(organ::FX* effect, float* mix, int32_t frames, double songPosition, bool* silence)
{
    effect->process(mix, frames, songPosition, silence);
}

// A voice may leave the list once it is silent and its gains have come down with it: a
// release or fade-out that drops the level at once is still heard as its 32-sample ramp,
// whatever the block size.
bool rampDone(const VQVortaVoice& v)
{
    return std::fabs(v.leftGain) + std::fabs(v.rightGain) < kSilentLevel * std::max(v.gainBase, 1.0f);
}

// The loop's steps, local to it.
struct VortaRender {
    static bool pass(VQVorta& e, float** outputs, int32_t frames, double songPosition, int32_t frameOffset);
    // A call longer than the buffers hold, one piece of at most capacity frames at a time.
    [[gnu::noinline]] static bool renderInPasses(VQVorta& e, float** outputs, int32_t frames, double songPosition,
                                                 int32_t frameOffset, int32_t capacity);
    static void effectStep(VQVorta& e, Pass& pass, bool& silence, int32_t slot, bool finalRun);
    // Asleep: the effects that a pass would run move on over the frames skipped.
    static void skipEffects(VQVorta& e, int32_t frames);
    static void renderVoice(VQVortaVoice& v, float* mix, int32_t frames);
    static void refreshSlots(VQVorta& e);
    static void removeSilent(VQVorta& e, bool (*gone)(const VQVortaVoice&));
    static void gatherRuns(VQVorta& e);
};

} // namespace

bool VQVorta::render(float** outputs, int32_t frames, double songPosition, int32_t frameOffset)
{
    if (engineSilent) {
        refreshFlag = 1;
        VortaRender::skipEffects(*this, frames);
        return true;
    }
    // The mix and LFO buffers hold one prepared block; a longer call runs in passes.
    const int32_t capacity = (lfoBufferLength - kLfoSpare) * kBlockSkip;
    if (!mixBuffers[0] || capacity <= 0 || frames <= 0)
        return true;
    if (frames > capacity)
        return VortaRender::renderInPasses(*this, outputs, frames, songPosition, frameOffset, capacity);
    return VortaRender::pass(*this, outputs, frames, songPosition, frameOffset);
}

bool VortaRender::renderInPasses(VQVorta& e, float** outputs, int32_t frames, double songPosition, int32_t frameOffset,
                                 int32_t capacity)
{
    // A pass that puts the engine to sleep leaves the rest of the call silent: render
    // answers so for each piece after it.
    bool silent = true;
    for (int32_t n = 0; frames > 0; frames -= n) {
        n = std::min(frames, capacity);
        silent = e.render(outputs, n, songPosition, frameOffset) && silent;
        frameOffset += n;
        songPosition += static_cast<double>(n) * e.quarterNotesPerSample;
    }
    return silent;
}

bool VortaRender::pass(VQVorta& e, float** outputs, int32_t frames, double songPosition, int32_t frameOffset)
{
    float* mix = e.mixBuffers[0];
    std::memset(mix, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    vorta::beginDrawbarLanePass(e.drawbarLanes.get());

    // Controllers the voices read once per block.
    e.modWheelAtBlock = e.modWheel;
    e.pressureSmoothed += (e.pressure - e.pressureSmoothed)
                          * std::min(static_cast<float>(frames) * e.tenSampleTime, 1.0f);

    Pass pass{outputs, frames, songPosition, frameOffset, mix, 0.0f, 0.0f, true};
    bool silence = true; // the mix buffer holds no signal (the effects' flag)
    mix[0] = kDenormalOffset;
    mix[1] = kDenormalOffset;

    // Master gains: the pan law raises both sides towards the centre (0.7075 each there).
    const float d = e.masterPan;
    const float s = 0.83f * (d - d * d);
    const float G = (e.sharedGain ? *e.sharedGain : 1.0f) * e.masterGain;
    pass.dryLeft = e.auxRefresh * (1.0f - d + s) * G;
    pass.dryRight = e.auxRefresh * (d + s) * G;
    if (e.refreshFlag) {
        e.masterRampLeft = pass.dryLeft;
        e.masterRampRight = pass.dryRight;
        e.refreshFlag = 0;
    }

    // Global LFOs: one pair per 32-sample control block, and one spare pair.
    const int32_t n = frames / kBlockSkip;
    if (n >= 1) {
        float* lfo = e.lfoBuffer.get();
        int32_t i = 0;
        for (; i < n; i += 2) {
            lfo[i] = e.globalLfo[0].step(e.lfoIncrement[0]) * e.lfoDepth[0];
            lfo[i + 1] = e.globalLfo[1].step(e.lfoIncrement[1]) * e.lfoDepth[1];
        }
        lfo[i] = lfo[i - 2];
        lfo[i + 1] = lfo[i - 1];
    }

    // Voices in part order; the effect parts between them run as their turn comes.
    int32_t c = 1;
    const int32_t parts = std::min(e.partCount, kAllPartCount);
    // Whether some voice may have fallen silent in this pass: a run of drawbar voices that all
    // still sound says it cannot have.
    bool mayFallSilent = false;
    if (e.activeCount > 0) {
        pass.allSilent = false;
        // Unless gathered again, every run hands the lanes the array of the pass before.
        const bool unchanged = e.voiceRuns.valid;
        if (!unchanged)
            gatherRuns(e);
        const VQVorta::VoiceRuns& runs = e.voiceRuns;
        // The usual pass: one run of drawbar voices (from the list's start) ahead of every
        // effect part.
        if (runs.oneDrawbarRun) {
            mayFallSilent = VQVortaVoice::renderDrawbars(runs.voices, runs.runs[0].count, mix, frames,
                                                         e.drawbarLanes.get(), unchanged);
            silence = false;
        }
        for (int32_t r = runs.oneDrawbarRun ? 1 : 0; r < runs.count; ++r) {
            const VQVorta::VoiceRun& run = runs.runs[r];
            while (c < run.partSlot && c < parts) {
                effectStep(e, pass, silence, c, false);
                ++c;
            }
            if (run.drawbar) {
                if (VQVortaVoice::renderDrawbars(runs.voices + run.first, run.count, mix, frames, e.drawbarLanes.get(),
                                                 unchanged))
                    mayFallSilent = true;
            } else {
                renderVoice(*runs.voices[run.first], mix, frames);
                mayFallSilent = true;
            }
            silence = false;
        }
    }
    for (; c < parts; ++c)
        effectStep(e, pass, silence, c, true);

    // The master output: the caller's own pair over its whole span goes the one-pass way at
    // once (what masterOutput would find of it).
    VQVorta::OutputFinish& finish = e.outputFinish;
    if (!pass.allSilent && outputs == finish.outputs && frameOffset == finish.offset && frames == finish.frames
        && e.outputPairs == 1 && finish.dcState && e.masterRampLeft == pass.dryLeft
        && e.masterRampRight == pass.dryRight) {
        stereoAddDcBlockAvx(mix, frames, finish.left, finish.right, pass.dryLeft, pass.dryRight, finish.clear,
                            finish.dcCoefficient, finish.dcState);
        finish.clear = false;
        finish.dcDone = true;
    } else if (!pass.allSilent && e.outputPairs > 0) {
        const int32_t p = e.outputPairs;
        float* left = outputChannel(outputs, 2 * p - 2, frameOffset);
        float* right = outputChannel(outputs, 2 * p - 1, frameOffset);
        if (left && right)
            masterOutput(e, mix, frames, left, right, pass.dryLeft, pass.dryRight);
    }

    refreshSlots(e);
    const auto faded = [](const VQVortaVoice& v) {
        return v.releaseState != ReleaseState::Sounding && v.ampLevel < kSilentLevel && rampDone(v);
    };
    const auto stopped = [](const VQVortaVoice& v) {
        return v.phaseIncrement == 0 && (v.renderKind == 2 || v.renderKind >= 16)
               && std::fabs(v.bandState) + std::fabs(v.lowState) < kSilentLevel;
    };
    // Most passes find no voice to remove: one look at each voice says so, and none is needed
    // when every voice still sounds (a voice that sounds is neither faded nor, being a drawbar
    // voice, stopped). A voice the first walk removes changes what the second one finds, so
    // either both walks run or neither.
    bool anyGone = false;
    for (int32_t i = 0; mayFallSilent && i < e.activeCount && !anyGone; ++i) {
        const VQVortaVoice& v = e.voices[e.activeVoices[i].voice];
        anyGone = faded(v) || stopped(v);
    }
    if (anyGone) {
        removeSilent(e, faded);
        removeSilent(e, stopped);
    }

    // Asleep once nothing sounds, unless the phrase player plays on.
    e.engineSilent = pass.allSilent && !(e.phrasePlayer && e.phrasePlayer->playing()) ? 1 : 0;
    return pass.allSilent;
}

void VortaRender::effectStep(VQVorta& e, Pass& pass, bool& silence, int32_t slot, bool finalRun)
{
    VQVortaElement& part = *e.parts[slot];
    if (part.partType != PartType::Effect)
        return;
    pass.mix[0] += kDenormalOffset;
    pass.mix[1] += kDenormalOffset;
    if (part.insertEffect && !part.silent)
        runEffect(part.insertEffect, pass.mix, pass.frames, pass.songPosition, &silence);
    if (finalRun)
        pass.allSilent = pass.allSilent && silence;
    // Output select 0: a pure insert in the chain.
    if (part.outputSelect == 0 || (finalRun && pass.allSilent))
        return;
    const float left = 2.0f * part.level * (1.0f - part.pan) * pass.dryLeft;
    const float right = 2.0f * part.level * part.pan * pass.dryRight;
    int32_t p = e.outputPairs;
    if (part.outputSelect > 2)
        p = std::min(e.outputPairs - 2 + part.outputSelect, e.availableOutputPairs);
    if (e.outputPairs != 0 && p >= 1) {
        float* l = outputChannel(pass.outputs, 2 * p - 2, pass.frameOffset);
        float* r = outputChannel(pass.outputs, 2 * p - 1, pass.frameOffset);
        if (l && r) {
            clearBeforeWriting(e.outputFinish);
            mixBuffer(pass.mix, pass.frames, l, r, true, left, right);
        }
    }
    // Output select above 1 takes the signal out of the chain.
    if (part.outputSelect > 1) {
        std::memset(pass.mix, 0, sizeof(float) * 2 * static_cast<size_t>(pass.frames));
        pass.mix[0] = kDenormalOffset;
        pass.mix[1] = kDenormalOffset;
        silence = true;
    }
}

void VortaRender::skipEffects(VQVorta& e, int32_t frames)
{
    const int32_t parts = std::min(e.partCount, kAllPartCount);
    for (int32_t c = 1; c < parts; ++c) {
        VQVortaElement& part = *e.parts[c];
        if (part.partType == PartType::Effect && part.insertEffect && !part.silent)
            part.insertEffect->skip(frames);
    }
}

void VortaRender::renderVoice(VQVortaVoice& v, float* mix, int32_t frames)
{
    switch (v.renderKind) {
    case RenderKind::Drawbar: v.renderDrawbar(mix, frames); break;
    case RenderKind::Sample:
    case RenderKind::SampleLowPass:
    case RenderKind::Sample16:
    case RenderKind::SampleFloat:
    case RenderKind::SampleStereo:
    case RenderKind::SampleStereoLean:
    case RenderKind::Sample16Stereo:
    case RenderKind::Sample16StereoLean:
    case RenderKind::SampleFloatStereo:
    case RenderKind::SampleLooped: v.renderSample(mix, frames); break;
    case RenderKind::Wavetable:
    case RenderKind::FM:
    case RenderKind::Analog:
    case RenderKind::AnalogLadder:
    case RenderKind::AnalogFull:
    case RenderKind::AnalogFullLadder: v.renderOscillator(mix, frames); break;
    default: break; // kinds -1, 0 and 6..15 make no sound
    }
}

void VortaRender::refreshSlots(VQVorta& e)
{
    // A voice starts with its part's slots as they are: only a preparation since can differ.
    const uint32_t changes = e.modSlotChanges.load(std::memory_order_acquire);
    if (changes == e.modSlotChangesSeen)
        return;
    e.modSlotChangesSeen = changes;
    for (int32_t i = 0; i < e.activeCount; ++i) {
        VQVortaVoice& v = e.voices[e.activeVoices[i].voice];
        if (!v.part || v.modStampSeen == v.part->modChangeStamp)
            continue;
        v.modStampSeen = v.part->modChangeStamp;
        const int32_t k = v.modStampSeen & 0xFF;
        if (k >= kModSlotCount)
            continue;
        const VortaModSlot& slot = v.part->modSlots[k];
        ModOperator& op = v.modOperators[k];
        op.input = e.modulationSource(slot.source, v);
        op.via = e.modulationSource(slot.operation, v);
        op.target = v.modulationTarget(slot.destination);
        op.take(slot);
    }
}

void VortaRender::gatherRuns(VQVorta& e)
{
    // A part's drawbar voices side by side render together.
    VQVorta::VoiceRuns& runs = e.voiceRuns;
    runs.count = 0;
    for (int32_t i = 0; i < e.activeCount;) {
        const int32_t partSlot = e.activeVoices[i].partSlot;
        const bool drawbar = e.voices[e.activeVoices[i].voice].renderKind == RenderKind::Drawbar;
        int32_t j = i + 1;
        while (drawbar && j < e.activeCount && e.activeVoices[j].partSlot == partSlot
               && e.voices[e.activeVoices[j].voice].renderKind == RenderKind::Drawbar)
            ++j;
        runs.runs[runs.count++] = {partSlot, i, j - i, drawbar};
        for (int32_t k = i; k < j; ++k)
            runs.voices[k] = &e.voices[e.activeVoices[k].voice];
        i = j;
    }
    // The pass's effect parts start at slot 1.
    runs.oneDrawbarRun = runs.count == 1 && runs.runs[0].drawbar && runs.runs[0].partSlot <= 1;
    runs.valid = true;
}

void VortaRender::removeSilent(VQVorta& e, bool (*gone)(const VQVortaVoice&))
{
    // The entry that moves into a freed place is looked at in the next block.
    for (int32_t i = 0; i < e.activeCount; ++i) {
        const VQVortaVoice& v = e.voices[e.activeVoices[i].voice];
        if (!gone(v))
            continue;
        vorta::releaseDrawbarLanes(e.drawbarLanes.get(), v); // it leaves with its whole state
        e.voiceRuns.valid = false;
        const ActiveVoiceEntry freed = e.activeVoices[i];
        std::copy(e.activeVoices + i + 1, e.activeVoices + e.activeCount, e.activeVoices + i);
        --e.activeCount;
        e.activeVoices[e.activeCount] = freed;
    }
}
