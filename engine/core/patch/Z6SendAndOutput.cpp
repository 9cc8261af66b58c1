/*
 * Setters store a parameter and at once derive target gains from it; process adds each block into
 * the sends first and the output after, moving the current gains towards those targets. After
 * writing targets a setter raises m_targetChanges, which lets takePair reuse the answer held in
 * m_pair until the count moves. process and settle drop that answer because they may change the
 * current gains.
 */
#include "engine/core/patch/Z6SendAndOutput.h"

#include "engine/core/dsp/MixKernels.h"
#include "engine/core/instance/StreamManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

// ---------------------------------------------------------------------------------------
// vqParameterTypeLin_dB

float vqParameterTypeLin_dB::toDisplayValue(float value) const
{
    // Negated so that NaN takes this branch along with zero and negatives; none of them may reach
    // log10.
    if (!(value >= 1e-20f))
        return -200.0f;
    return 20.0f * std::log10(value) + 0.0f;
}

void vqParameterTypeLin_dB::formatValue(char* text, float value) const
{
    std::snprintf(text, TextCapacity, format ? format : "%+.1f", static_cast<double>(toDisplayValue(value)));
    stripZeroSign(text);
}

float vqParameterTypeLin_dB::parseText(const char* text, float current) const
{
    const float dB = readNumber(text, toDisplayValue(current));
    // NaN and anything below the minimum become gain 0. The rest is capped at 0 dB: 6 dB gives
    // gain 1, and -6 dB, where the minimum admits it, about 0.501.
    if (!(dB >= minimum))
        return 0.0f;
    return static_cast<float>(std::pow(10.0, (std::min(dB, 0.0f) - 0.0) * 0.05));
}

// ---------------------------------------------------------------------------------------
// Z6SendAndOutput

namespace {

// OutputBus: "None", "Out 1" .. "Out 32".
constexpr int32_t kBusSteps = 32;
constexpr int32_t kBusMinimum = 0;
// A glide this close to its target is set to it exactly, because the fast paths compare the two
// with == and fractional steps might never make them equal.
constexpr float kSnap = 0.0001f;

// Which output gain feeds each channel of the internal order L R Ls Rs C LFE Lc Rc.
constexpr int kChannelGain[8] = {Z6SendAndOutput::OutLeft,  Z6SendAndOutput::OutRight,  Z6SendAndOutput::OutLeft,
                                 Z6SendAndOutput::OutRight, Z6SendAndOutput::OutCentre, Z6SendAndOutput::OutCentre,
                                 Z6SendAndOutput::OutLeft,  Z6SendAndOutput::OutRight};

bool truthy(float value) { return value >= 0.5f; }

} // namespace

void Z6SendAndOutput::setParameter(int32_t index, float value)
{
    if (index == Level) {
        level = value;
    } else if (index == Pan) {
        pan = value;
    } else if (index == OutputBus) {
        // Bus -1 is fixed: no parameter value moves the output away from it, and the scaling below
        // never yields it.
        if (outputBus == -1)
            return;
        // Adding 0.5 before truncation rounds to the nearest of 33 settings: 0.5 becomes 16.5 and
        // so bus 16, 1.0 becomes 32.5 and so bus 32.
        const float scaled = static_cast<float>(kBusSteps) * std::clamp(value, 0.0f, 1.0f) + 0.5f;
        const int32_t bus = std::min(kBusSteps, static_cast<int32_t>(scaled)) + kBusMinimum;
        if (bus != outputBus) {
            // process lets the new bus start at its gain, without a glide across buses.
            outputBus = bus;
            updateGains();
        }
        return;
    } else if (index >= FirstSend && index < SendsEnabled) {
        // Index 10 lies 7 past FirstSend: 7 / 3 picks send 2, and 7 % 3 = 1 its pre switch.
        const int k = (index - FirstSend) / 3;
        switch ((index - FirstSend) % 3) {
        case 0: sendOn[k] = truthy(value); break;
        case 1: sendPre[k] = truthy(value); break;
        default: sendLevel[k] = value; break;
        }
        updateSend(k);
        return;
    } else if (index == SendsEnabled) {
        sendsEnabled = truthy(value);
        for (int k = 0; k < kSends; ++k)
            updateSend(k);
        return;
    } else if (index == OutputEnabled) {
        outputEnabled = truthy(value);
    } else if (index == GainA) {
        gainA = value;
    } else if (index == GainB) {
        gainB = value;
    } else {
        return;
    }
    updateGains();
}

// A post-fader send follows the level, and gainA too when there is an active flag: send level 0.8,
// level 0.5 and gainA 0.5 give 0.2. Pre-fader it stays 0.8.
void Z6SendAndOutput::updateSend(int k)
{
    float gain = 0.0f;
    if (sendOn[k] && sendsEnabled) {
        gain = sendLevel[k];
        if (!sendPre[k]) {
            gain *= level;
            if (activeFlag)
                gain *= gainA;
        }
    }
    targets[Send1 + k] = gain;
    m_targetChanges.fetch_add(1, std::memory_order_release);
}

void Z6SendAndOutput::updateGains()
{
    if (!outputEnabled) {
        targets[OutLeft] = 0.0f;
        targets[OutCentre] = 0.0f;
        targets[OutRight] = 0.0f;
        m_targetChanges.fetch_add(1, std::memory_order_release);
        return;
    }
    const int32_t bus = outputBus;
    const float l = level;
    float d;
    if (!activeFlag) {
        const bool plain = bus == 0 || (bus == 1 && !mainIsFinal);
        d = plain ? l : l * gainB * gainA;
    } else {
        // Part groups take on the gains in stages: none into the group bus, gainA on bus 1, both
        // on the other buses, -1 included.
        d = bus == 0 ? l : bus == 1 ? l * gainA : l * gainB * gainA;
    }
    // Quadratic pan law: unity at the centre, +3 dB on the side panned to.
    const float p = pan;
    // At p = 0.5, e is 0.2071 and both sides come to 1.4142 * 0.7071 = 1. At p = 0, e is 0, so
    // left is 1.4142 and right 0.
    const float e = 0.8284f * (p - p * p);
    targets[OutLeft] = d * 1.4142137f * (1.0f - p + e);
    targets[OutRight] = d * 1.4142137f * (p + e);
    targets[OutCentre] = d;
    // Raised after the writes and with release, so an audio thread that loads this count with
    // acquire also sees the targets behind it.
    m_targetChanges.fetch_add(1, std::memory_order_release);
    for (int k = 0; k < kSends; ++k)
        if (!sendPre[k])
            updateSend(k);
}

bool Z6SendAndOutput::pairAllowed(int32_t bus, uint32_t changes)
{
    // A bus other than m_mixedBus is left to process, which still has to jump the gains to it.
    if (bus <= 0 || bus != m_mixedBus)
        return false;
    if (m_pair.known && m_pair.changes == changes)
        return m_pair.ready;
    m_pair.bus = bus;
    return checkPair(changes);
}

bool Z6SendAndOutput::checkPair(uint32_t changes)
{
    // Read after the count: a target that changes meanwhile counts again.
    const float left = targets[OutLeft];
    const float right = targets[OutRight];
    m_pair.changes = changes;
    m_pair.known = true;
    m_pair.gain[0] = left;
    m_pair.gain[1] = right;
    // Tested on the local copies, so the gains kept for the job are the very ones compared. A
    // silent pair is refused and goes through process, which adds no output for it.
    m_pair.ready = sendsSilent() && currents[OutLeft] == left && currents[OutCentre] == targets[OutCentre]
                   && currents[OutRight] == right && left + right != 0.0f;
    return m_pair.ready;
}

void Z6SendAndOutput::settle()
{
    m_pair.known = false;
    m_pair.ready = false;
    for (int g = 0; g < 7; ++g)
        currents[g] = targets[g];
    // Adopting the bus as well keeps the next process from seeing a bus change.
    m_mixedBus = outputBus;
}

void Z6SendAndOutput::mixWithGain(float* const* destination, float* const* source, int32_t channels, int32_t frames,
                                  int32_t offset, float& current, float target, float step)
{
    if (current == target) {
        for (int32_t c = 0; c < channels; ++c)
            if (destination[c] && source[c])
                mixAddScaled(destination[c] + offset, source[c] + offset, frames, current);
        return;
    }
    // step is the share of the remaining distance covered per frame, so the glide is linear within
    // a block and slows from block to block. From 0 to 1 at 32/44100, 441 frames reach 0.32 and
    // the next 441 about 0.54.
    const float increment = (target - current) * step;
    for (int32_t c = 0; c < channels; ++c) {
        float* out = destination[c];
        const float* in = source[c];
        if (!out || !in)
            continue;
        out += offset;
        in += offset;
        // Each channel starts from the same gain; current moves once, after the loop, or later
        // channels would run ahead of the first.
        float g = current;
        for (int32_t i = 0; i < frames; ++i) {
            out[i] += in[i] * g;
            g += increment;
        }
    }
    const float reached = current + increment * static_cast<float>(frames);
    current = std::fabs(reached - target) < kSnap ? target : reached;
}

bool Z6SendAndOutput::rememberApart(float* left, float* right, float* sourceLeft, float* sourceRight, int32_t frames)
{
    float* const destination[2] = {left, right};
    float* const source[2] = {sourceLeft, sourceRight};
    // Only a set that passed is stored, since takePair takes a match with m_apart as proof; a
    // refused one is tested again at the next request.
    if (!pairRangesApart(destination, source, frames))
        return false;
    m_apart[0] = left;
    m_apart[1] = right;
    m_apart[2] = sourceLeft;
    m_apart[3] = sourceRight;
    m_apartFrames = frames;
    return true;
}

void Z6SendAndOutput::process(float* const* buffers, int32_t frames, int32_t offset, int32_t channels)
{
    m_pair.known = false; // the current gains may move
    m_pair.ready = false;
    if (channels <= 0 || frames <= 0 || !buffers) {
        settle();
        return;
    }
    channels = std::min(channels, 8);

    // Sends come before the output because the output part can return early, and the sends must be
    // mixed regardless.
    if (streamManager && !sendsSilent()) {
        for (int k = 0; k < kSends; ++k) {
            float& current = currents[Send1 + k];
            const float target = targets[Send1 + k];
            // A send fading out has target 0 but a current gain still above it, and is mixed until
            // it arrives.
            if (target == 0.0f && current == 0.0f)
                continue;
            SendChannelSet& send = streamManager->sendSet(k);
            // With width 2 and 6 channels, channels 2 to 5 are cleared while 0 and 1 keep what was
            // added before.
            if (channels > send.width) {
                // A send bus starts every block empty: its width falls to 0 at the block's
                // start, and the first writer of a channel clears it before adding.
                for (int32_t ch = std::max(send.width, 0); ch < channels; ++ch)
                    if (float* p = send.channels[ch])
                        std::fill(p + offset, p + offset + frames, 0.0f);
                send.width = channels;
            }
            mixWithGain(send.channels, buffers, channels, frames, offset, current, target, rampStep);
        }
    }

    // Each shared value is read once: the whole block works with one set.
    const int32_t bus = outputBus;
    float target[3];
    for (int g = OutLeft; g <= OutRight; ++g)
        target[g] = targets[g];
    if (bus != m_mixedBus) {
        m_mixedBus = bus;
        for (int g = OutLeft; g <= OutRight; ++g)
            currents[g] = target[g];
    }

    float* const* destination = nullptr;
    if (bus == 0) {
        if (!activeFlag)
            return;
        destination = groupBus;
    } else if (streamManager) {
        destination = streamManager->busChannels(bus - 1, channels);
    }
    // Leaving here keeps the output gains where they are, so a glide resumes once there is a
    // destination.
    if (!destination)
        return;
    if (activeFlag)
        *activeFlag = 1;

    const bool settled = currents[OutLeft] == target[OutLeft] && currents[OutCentre] == target[OutCentre]
                         && currents[OutRight] == target[OutRight];
    if (settled) {
        // With pan in 0..1 the sides sum to zero only when the centre gain is zero too, so this
        // also covers centre and LFE.
        if (target[OutLeft] + target[OutRight] == 0.0f)
            return;
        for (int32_t c = 0; c < channels; ++c)
            if (destination[c] && buffers[c])
                mixAddScaled(destination[c] + offset, buffers[c] + offset, frames, currents[kChannelGain[c]]);
        return;
    }
    float increment[3];
    for (int g = OutLeft; g <= OutRight; ++g)
        increment[g] = (target[g] - currents[g]) * rampStep;
    for (int32_t c = 0; c < channels; ++c) {
        float* out = destination[c];
        const float* in = buffers[c];
        if (!out || !in)
            continue;
        out += offset;
        in += offset;
        const int g = kChannelGain[c];
        float gain = currents[g];
        for (int32_t i = 0; i < frames; ++i) {
            out[i] += in[i] * gain;
            gain += increment[g];
        }
    }
    // Moved only after all channels are mixed, because several channels read the same entry as
    // their starting gain.
    for (int g = OutLeft; g <= OutRight; ++g) {
        const float reached = currents[g] + increment[g] * static_cast<float>(frames);
        currents[g] = std::fabs(reached - target[g]) < kSnap ? target[g] : reached;
    }
}

} // namespace Vesk::Z6
