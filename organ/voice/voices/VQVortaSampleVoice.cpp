// The sampled voices of sample-map parts: their set-up over the zone and sample block the
// part's note test chose, and their renderers. A source is read one frame at a time and
// interpolated linearly; the state-variable filter (and for most kinds a second stage)
// follows, then the ramped stereo gains.
//
// Sample blocks: a 16-byte header (frames offset, length, rate, channels, format, two
// shifts), then 16-bit or float frames, a format-5 block with its own 64-byte loop header,
// or a delta code: a seek table of 64 decoder states per channel and one code byte per
// sample, interleaved by channel.
//
// Bank data is shared and read-only: a finished delta-coded voice reads its position 0,
// which lies in the header, and takes that as the zero-step code.

#include "engine/core/base/ByteOrder.h"
#include "organ/voice/VQVorta.h"
#include "organ/voice/VQVortaElement.h"
#include "organ/voice/VortaModes.h"
#include "organ/voice/VortaPartIds.h"
#include "organ/voice/voices/VQVortaVoice.h"

#include <algorithm>
#include <cmath>

using namespace vorta;

namespace {

using Vesk::Z6::ByteOrder::f32le;
using Vesk::Z6::ByteOrder::i32le;
using Vesk::Z6::ByteOrder::u16le;

constexpr uint8_t kRangeFormTag[4] = {0x6F, 0x7A, 0x75, 0x72};
constexpr int32_t kSeekPoints = 64;
// 0x40 is 64, and deltaStep subtracts 64 from codes below 128, so this code adds nothing. It also
// lies in the range that lowers the shift, so a run of zero steps brings the shift back to 0.
constexpr uint8_t kZeroStep = 0x40;
constexpr float kDeltaUnit = 4.76837158e-7f; // 2^-21


// The top byte of a seek word is the shift, 0 to 255. The unsigned cast keeps a word with its sign
// bit set from giving a negative shift.
int32_t seekShift(int32_t word) { return static_cast<int32_t>(static_cast<uint32_t>(word) >> 24); }
// The low 24 bits are the decoder's value in steps of 2^-21, biased by 2^21: 0 gives -1.0,
// 0x200000 gives 0.0 and 0x400000 gives 1.0.
float seekValue(int32_t word) { return static_cast<float>((word & 0xFFFFFF) - 0x200000) * kDeltaUnit; }

// n^2 x L / 4096 without overflow for long zones.
int32_t seekOffset(int32_t n, int32_t L)
{
    // The square packs start points closer together near the start of the sample: with L = 65536,
    // n = 16 gives 4096 and n = 32 gives 16384. A long zone is divided first, which drops the
    // remainder of L / 4096 but keeps the product in 32 bits for n up to 63; a shorter one is
    // multiplied in 64 bits.
    return L >= 65536 ? n * n * (L / 4096) : static_cast<int32_t>(static_cast<int64_t>(n) * n * L / 4096);
}

// One delta code byte: the step it adds, with the channel's shift moved.
inline float deltaStep(uint8_t b, int32_t& shift)
{
    // A code with the top bit set raises the shift before it scales its step. From shift 4, code
    // 200 moves to shift 5 and adds 8 x 32 = 256 units.
    if (b >= 128) {
        ++shift;
        return static_cast<float>(static_cast<int32_t>(b) - 192) * std::ldexp(kDeltaUnit, std::min(shift, 60));
    }
    // The lower codes scale by the shift as it stands, and those with a step of -32 to 31 lower it
    // afterwards, down to 0. The shift therefore depends on all codes before, so bytes must be
    // decoded in order. The limit of 60 bounds the scale, not the stored shift.
    const float step = static_cast<float>(static_cast<int32_t>(b) - 64) * std::ldexp(kDeltaUnit, std::min(shift, 60));
    if (b >= 32 && b < 96 && shift > 0)
        --shift;
    return step;
}

enum class Source { Delta, Int16, Float, Looped };
enum class Filter { LowOnly, Single, Double };

// position counts elements, not frames: in a stereo block the left sample is at an even position
// and the right one after it. Delta sources do not come here, since advance decodes them itself.
template <Source S>
inline float element(const VQVortaVoice& v, int32_t position)
{
    if constexpr (S == Source::Int16) {
        return static_cast<float>(static_cast<const int16_t*>(v.contentData)[position]) * (1.0f / 32768.0f);
    } else if constexpr (S == Source::Float) {
        return static_cast<const float*>(v.contentData)[position];
    } else {
        const int16_t* frames = reinterpret_cast<const int16_t*>(static_cast<const uint8_t*>(v.contentData) + 64);
        return static_cast<float>(frames[position]) * (1.0f / 32768.0f);
    }
}

// Advances the source by whole frames while the phase fraction is above 1.
template <Source S, bool Stereo>
inline void advance(VQVortaVoice& v)
{
    // One pass loads one frame, so a ratio above 1 can take several passes. The test is strict: a
    // fraction of exactly 1.0 stays and reads the end of the current segment, value plus delta.
    while (v.wavePosition > 1.0f) {
        v.wavePosition -= 1.0f;
        if constexpr (S == Source::Looped) {
            // The loop end is met by equality, ahead of the general end test below. The wrap also
            // takes the loop end's fraction off the phase; if that goes negative, the reader moves
            // one frame on and the phase gains 1, as with 0.1 - 0.25 = -0.15, which becomes 0.85.
            if (v.readWrap != 0 && v.readPosition == v.sampleLoopEnd) {
                v.readPosition -= v.readWrap;
                v.wavePosition -= v.sampleLoopFraction;
                if (v.wavePosition < 0.0f) {
                    v.readPosition += v.phaseIncrement;
                    v.wavePosition += 1.0f;
                }
                // The pitch step is cleared once added, so it changes the pitch at the first wrap
                // and not at later ones.
                v.basePitch += v.loopPitchStep;
                v.loopPitchStep = 0.0f;
            }
        }
        // A start offset can lie past the end: the end test is "reached or passed".
        if (v.readPosition >= v.readEnd) {
            // A delta source cannot simply step back: its value is a running sum and its shift
            // depends on earlier codes, so the jump is left to wrapSampleLoop.
            if constexpr (S == Source::Delta) {
                v.wrapSampleLoop();
            } else if (v.readWrap != 0) {
                v.readPosition -= v.readWrap;
                v.basePitch += v.loopPitchStep;
                v.loopPitchStep = 0.0f;
            } else {
                // Without a loop the reader parks on the last frame with an increment of 0. Later
                // passes load that frame again, the delta becomes 0 and the source holds its last
                // value; the voice is not ended here.
                v.readPosition = v.readEnd - v.phaseIncrement;
                v.phaseIncrement = 0;
            }
        }
        const int32_t pos = v.readPosition;
        if constexpr (S == Source::Delta) {
            const uint8_t* bytes = static_cast<const uint8_t*>(v.contentData);
            // Positions inside the header are the finished voice's zero steps.
            const uint8_t left = pos < 16 ? kZeroStep : bytes[pos];
            // The step decoded last time is added now, and the new one becomes the slope of the
            // next segment. Swapping the two lines would lose a step from the running sum.
            v.loopValueLeft += v.loopDeltaLeft;
            v.loopDeltaLeft = deltaStep(left, v.loopShiftLeft);
            if constexpr (Stereo) {
                const uint8_t right = pos + 1 < 16 ? kZeroStep : bytes[pos + 1];
                v.loopValueRight += v.loopDeltaRight;
                v.loopDeltaRight = deltaStep(right, v.loopShiftRight);
            }
        } else {
            v.loopValueLeft += v.loopDeltaLeft;
            // The value moves to the element loaded last, and the delta is the distance to the new
            // one, so value + delta x phase runs in a straight line between them.
            v.loopDeltaLeft = element<S>(v, pos) - v.loopValueLeft;
            if constexpr (Stereo) {
                v.loopValueRight += v.loopDeltaRight;
                v.loopDeltaRight = element<S>(v, pos + 1) - v.loopValueRight;
            }
        }
        v.readPosition += v.phaseIncrement;
    }
}

// Pointers to one channel's filter memory, so that the same filter code serves both channels and
// its state outlasts the call. tap points at the value the voice puts out.
struct FilterState {
    float* low;
    float* band;
    float* high;
    float* previous;
    float* s2Low;
    float* s2Band;
    const float* tap;
};

template <Filter F>
inline float filter(const VQVortaVoice& v, const FilterState& f, float x)
{
    // The input enters as the sum of this sample and the one before, so a steady input x settles
    // at low = 2x with band and high at 0. The order matters: band uses the new high, low uses the
    // new band, and the previous input is replaced last.
    const float h = v.damping * *f.band - x - *f.previous + *f.low;
    *f.high = h;
    *f.band -= v.bandCoefficient * h;
    *f.low += v.cutoffCoefficient * *f.band;
    *f.previous = x;
    // The second stage filters the new low output with a fixed damping of 1, so it must follow the
    // first; for a steady input it settles at the same level.
    if constexpr (F == Filter::Double) {
        *f.s2Band -= v.stage2Coefficient * (*f.s2Band - *f.low + *f.s2Low);
        *f.s2Low += v.stage2Coefficient * *f.s2Band;
    }
    if constexpr (F == Filter::LowOnly)
        return *f.low;
    // The inverted tap is the remainder of the doubled input: with a steady 0.5 the low output
    // settles at 1.0 and 2x - tap gives 0.
    return v.tapInvert ? 2.0f * x - *f.tap : *f.tap;
}

template <Source S, bool Stereo, Filter F, bool SkipSilent>
void runSample(VQVortaVoice& v, float* mix, int32_t frames)
{
    // The tap pointers are copied here, so a tap changed by a control update within the loop takes
    // effect at the next call.
    const FilterState left{&v.lowState,  &v.bandState,  &v.highOut, &v.previousInput,
                           &v.stage2Low, &v.stage2Band, v.outputTap};
    const FilterState right{&v.secondLowState,  &v.secondBandState,  &v.secondHighOut, &v.secondPreviousInput,
                            &v.secondStage2Low, &v.secondStage2Band, v.secondTap};
    for (int32_t i = 0; i < frames; ++i) {
        // The update comes before the frame is read, so its new pitch ratio, coefficients and gain
        // steps already apply to this frame.
        if (--v.controlCountdown < 0)
            v.controlUpdate();
        advance<S, Stereo>(v);
        const float xl = v.loopValueLeft + v.loopDeltaLeft * v.wavePosition;
        const float xr = Stereo ? v.loopValueRight + v.loopDeltaRight * v.wavePosition : 0.0f;
        v.wavePosition += v.frequencyRatio;
        if constexpr (SkipSilent) {
            // The skip comes after the source and phase have moved, so a silent voice keeps its
            // place in the sample. The filter does not run meanwhile and its state stays as it
            // was.
            if (v.leftGain + v.rightGain == 0.0f && v.leftStep == 0.0f && v.rightStep == 0.0f)
                continue;
        }
        // A mono source runs one filter and differs between the sides in gain alone. Each gain is
        // stepped before it is used, and the result is added to what the mix already holds.
        const float yl = filter<F>(v, left, xl);
        const float yr = Stereo ? filter<F>(v, right, xr) : yl;
        v.leftGain += v.leftStep;
        mix[2 * i] += v.leftGain * yl;
        v.rightGain += v.rightStep;
        mix[2 * i + 1] += v.rightGain * yr;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Set-up

bool VQVortaVoice::setupSample(int32_t heldCount, int32_t engineTranspose, Vesk::Z6::Random15& draw)
{
    VQVortaElement& p = *part;
    const uint8_t* zone = p.currentZone;
    const uint8_t* block = static_cast<const uint8_t*>(p.currentSample);
    if (!zone || !block)
        return false;
    const uint8_t* list = static_cast<const uint8_t*>(p.mainData());
    // The range form is recognised by four bytes at offset 60 of the part's main data; without
    // that data the plain form applies.
    const bool rangeForm = list && std::equal(kRangeFormTag, kRangeFormTag + 4, list + 60);

    // 1. Loop values and the content code.
    loopShiftLeft = loopShiftRight = 0;
    loopValueLeft = loopDeltaLeft = loopValueRight = loopDeltaRight = 0.0f;
    contentCode = p.mainItemRef + 2 * 16777216;

    // 2. Start point.
    const bool monoLegato = heldCount > 1 && p.monoMode != 0;
    const float a1 = monoLegato ? p.legatoStartOffset : 0.0f;
    // r lies between -0.5 and 0.5. The draw is taken even when startRandom is 0, so the generator
    // advances alike for either setting.
    const float r = static_cast<float>(draw.next()) / 32768.0f - 0.5f;
    const float startFloat = 63.0f * (p.startRandom * r + p.startPosition - p.startVelocity * velocity + a1)
                             + 63.0f * evaluateWaveModulation(p.waveValue + waveOffset);
    // The start point is cut to a whole number of at most 63, towards zero, so 0.9 and -0.9 both
    // mean the beginning. The lower bound keeps the conversion to int32_t in range.
    const int32_t S = startFloat < -1e6f ? -1000000 : std::min(static_cast<int32_t>(std::min(startFloat, 63.0f)), 63);

    const int32_t channels = block[12] == 2 ? 2 : 1;
    const int32_t format = block[13];
    const int32_t playLength = std::max(i32le(zone + 16), 0);
    // A stereo block forced to mono keeps channels at 2: the reader still steps over both samples
    // of a frame, and the mono renderer plays the left one.
    const bool stereo = channels == 2 && p.forceMono == 0;
    // These are the 16-bit stereo kinds, 21 with the second filter stage and 22 without. The delta
    // kinds 19 and 20 lie two below, which the delta branch relies on.
    const int32_t stereoCode = p.filterType == VoiceFilter::FourPoleLowPass
                                       || p.filterType == VoiceFilter::FourPoleBandPass
                                   ? 21
                                   : 22;
    float rate;
    int32_t start; // elements before the first that the loop may go back to
    loopFlag = 0;

    if (format == 2 || format == 4 || format == 5) {
        // 3. PCM.
        const int32_t length = std::max(i32le(block + 4), 0);
        rate = static_cast<float>(i32le(block + 8));
        const uint8_t* frames = i32le(block) == 0 ? block + 16 : block;
        contentData = frames;
        phaseIncrement = channels;
        readPosition = 0;
        readEnd = channels * std::min(playLength, length);
        if (format == 5) {
            renderKind = RenderKind::SampleLooped;
            readPosition = i32le(frames + 8);
            loopFlag = static_cast<int16_t>(u16le(frames + 6));
            sampleLoopEnd = channels * i32le(frames);
            sampleLoopFraction = static_cast<float>(u16le(frames + 4)) / 65536.0f;
            // In the range form the zone's own loop flag replaces the block's. 6.93147 is 10 ln 2,
            // so 0.1 in the zone moves the cutoff by one octave. The gain factor doubles when the
            // zone value times velocity reaches 1/24.
            if (rangeForm) {
                loopFlag = static_cast<int8_t>(zone[56]);
                cutoffOffset += 6.93147f * f32le(zone + 44);
                velocityGain *= std::exp2(24.0f * f32le(zone + 40) * velocity);
            }
        } else if (stereo) {
            renderKind = format == 2 ? stereoCode : RenderKind::SampleFloatStereo;
        } else {
            renderKind = format == 2 ? RenderKind::Sample16 : RenderKind::SampleFloat;
        }
        if (S != 0) {
            const int32_t n = std::min(std::abs(S), 63);
            // A negative start point counts by its size, so -10 starts where 10 does. Clearing the
            // lowest bit keeps a stereo reader on a left sample.
            readPosition += seekOffset(n, playLength) & ~1;
        }
        // The start is held to the last frame at the latest; the inner maximum keeps the bounds in
        // order for an empty block.
        readPosition = std::clamp(readPosition, 0, std::max(readEnd - channels, 0));
        start = 0;
    } else {
        // 4. Delta code.
        contentData = block;
        phaseIncrement = channels;
        if (stereo)
            renderKind = stereoCode - 2;
        else
            renderKind = p.filterType == VoiceFilter::TwoPoleLowPass ? RenderKind::SampleLowPass : RenderKind::Sample;
        // Delta positions are byte offsets from the start of the block: 16 header bytes and 64
        // states of 4 bytes per channel put the first code at 272 for mono and 528 for stereo.
        start = 256 * channels + 16;
        readPosition = start;
        // The two header words give the length as their sum and the rate as the second plus twice
        // the first: -5900 and 55900 mean 50000 frames at 44100 Hz. The sum is taken in 64 bits,
        // as it may not fit in 32.
        const int64_t words = static_cast<int64_t>(i32le(block + 4)) + i32le(block + 8);
        readEnd = readPosition
                  + channels
                        * static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(playLength, words), 0, 1 << 28));
        loopShiftLeft = block[14];
        loopShiftRight = block[15];
        // Decoding can begin mid-sample only where a stored state matches the position, so both
        // come from the same n. In mono, n = 16 with a play length of 40960 starts 2560 codes in,
        // at byte 2832, with the state word at block + 80. A negative start point plays from the
        // beginning with the header's shifts.
        if (S > 0) {
            const int32_t n = std::min(S, 63);
            readPosition = channels * (seekOffset(n, playLength) + 256) + 16;
            const int32_t left = i32le(block + 16 + 4 * (n * channels));
            loopShiftLeft = seekShift(left);
            loopValueLeft = seekValue(left);
            if (channels == 2) {
                const int32_t right = i32le(block + 16 + 4 * (n * channels + 1));
                loopShiftRight = seekShift(right);
                loopValueRight = seekValue(right);
            }
        }
        readPosition = std::min(readPosition, readEnd);
        rate = static_cast<float>(i32le(block + 8)) + 2.0f * static_cast<float>(i32le(block + 4));
    }

    // 5. A legato note in mono mode continues the amplitude envelope.
    if (monoLegato)
        setEnvelopeStage(4, -1);

    // 6. Zone values.
    velocityGain *= f32le(zone + 36);
    // Pan and gain build on the values set earlier in the voice start, so those must be in place
    // first and the set-up may run once per start.
    panOffset += f32le(zone + 32);
    // The zone gives the loop length in frames, the reader counts elements; 0 means no loop.
    readWrap = channels * std::max(i32le(zone + 20), 0);
    if (renderKind == RenderKind::SampleLooped && loopFlag > 1)
        readWrap = 0;
    // A loop longer than the sample would read before its first frame.
    readWrap = std::min(readWrap, readEnd - start);
    if (readWrap < 0)
        readWrap = 0;
    loopPitchStep = f32le(zone + 28) * kSemitone;
    maxRatio = 16.0f;

    // 7. Pitch at the root key.
    // A block without a rate plays at the engine's.
    if (!(rate > 0.0f))
        rate = p.sampleRate;
    // A 22050 Hz block in a 44100 Hz engine gives ln 0.5, an octave down, which cancels the
    // difference in rate.
    basePitch = std::log(rate / p.sampleRate);
    const int32_t flags = i32le(zone + 4);
    const float tune = f32le(zone + 24);
    if (renderKind == RenderKind::SampleLooped && rangeForm && zone[57] != 0) {
        basePitch += tune * kSemitone;
    } else if (!(flags & (1 << 9))) {
        // The low seven bits of the flags are the root key: a root of 48 raises the pitch by 12
        // semitones against key 60.
        basePitch += (60.0f - static_cast<float>(flags & 127) + tune) * kSemitone;
    } else {
        int32_t root;
        if (p.keyOffset == 12) {
            root = 60 - engineTranspose;
            basePitch -= p.keyTracking * keyPitch;
        } else {
            const int32_t lo = static_cast<int32_t>(127.9f * p.params[PartId::KeyZoneLow]);
            const int32_t hi = static_cast<int32_t>(127.9f * p.params[PartId::KeyZoneHigh]);
            root = hi - lo < 24 ? lo + (hi - lo) / 2 : 60;
            if (lo > 48)
                root = lo + 12;
            if (hi < 72)
                root = hi - 12;
        }
        // Key tracking scales the distance to the root but not the tuning: a root of 48 at half
        // tracking adds 6 semitones, plus the whole of tune.
        basePitch += (static_cast<float>(60 - root) * p.keyTracking + tune) * kSemitone;
    }
    wavePosition = 1.0f; // the first frame loads the first sample pair
    // This fails for an empty PCM block. A delta end includes the header and seek table, so it is
    // above 0 even with no frames.
    return readEnd > 0;
}

// ---------------------------------------------------------------------------------------
// Renderers

void VQVortaVoice::renderSample(float* mix, int32_t frames)
{
    if (startDelay != 0) {
        // A negative delay only grows more negative here, so the voice waits until other code
        // changes it. A delay of 100 in blocks of 64 leaves 36, and the next call starts at frame
        // 36 and renders 28.
        if (startDelay < 0 || startDelay >= frames) {
            startDelay -= frames;
            return;
        }
        mix += 2 * startDelay;
        frames -= startDelay;
        startDelay = 0;
    }
    lfoBufferRead = lfoBufferStart;
    // Part values are copied again when its change count differs from the one last seen, before
    // any frame of this call is rendered.
    if (part->changeCount != changeCountSeen) {
        changeCountSeen = part->changeCount;
        refreshFromElement();
    }
    if (!contentData)
        return;
    // Source, channels and filter are fixed per kind at compile time, so the sample loop does not
    // test them. A kind not listed adds nothing to the mix.
    switch (renderKind) {
    case RenderKind::SampleLowPass: runSample<Source::Delta, false, Filter::LowOnly, false>(*this, mix, frames); break;
    case RenderKind::Sample: runSample<Source::Delta, false, Filter::Double, false>(*this, mix, frames); break;
    case RenderKind::Sample16: runSample<Source::Int16, false, Filter::Double, false>(*this, mix, frames); break;
    case RenderKind::SampleFloat: runSample<Source::Float, false, Filter::Double, false>(*this, mix, frames); break;
    case RenderKind::SampleLooped: runSample<Source::Looped, false, Filter::Double, false>(*this, mix, frames); break;
    case RenderKind::SampleStereo: runSample<Source::Delta, true, Filter::Double, false>(*this, mix, frames); break;
    case RenderKind::SampleStereoLean: runSample<Source::Delta, true, Filter::Single, true>(*this, mix, frames); break;
    case RenderKind::Sample16Stereo: runSample<Source::Int16, true, Filter::Double, false>(*this, mix, frames); break;
    case RenderKind::Sample16StereoLean:
        runSample<Source::Int16, true, Filter::Single, false>(*this, mix, frames);
        break;
    case RenderKind::SampleFloatStereo:
        runSample<Source::Float, true, Filter::Double, false>(*this, mix, frames);
        break;
    default: break;
    }
}
