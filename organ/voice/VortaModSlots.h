#pragma once
// Modulation slots of the older engine. Every engine part keeps sixteen prepared slots (ids
// 172 + 5k .. 176 + 5k); a voice copies the slots it uses into operator records when it
// starts and runs them once per 32-sample control block, in slot order. A slot takes a
// source value of the voice, shapes it with an operator, and adds the result into (or, for
// destination 5, multiplies it onto) a destination of the voice.

#include "engine/core/base/Random15.h"
#include "organ/voice/VortaModIds.h"

#include <cstdint>

// One slot as its part prepares it.
struct VortaModSlot {
    int32_t source = 0;      // int(71.9 v), 0..71 (99 after a sample-and-hold preparation)
    int32_t operation = 0;   // int(71.9 v): 29..58 an operator, otherwise the via source
    float shape = 0.0f;      // 2v - 1
    int32_t destination = 0; // int(15.9 v), 0..15
    float amount = 0.0f;     // 4 (v - 0.5) |v - 0.5|
    float opParam = 0.0f;
    float opAmount = 0.0f;
    float opState = 0.0f;
    int32_t opCode = 0;
};
static_assert(sizeof(VortaModSlot) == 36, "nine 32-bit words");

// One running slot of a voice. input, via and target always point at valid floats (a voice
// points unused ones at its own silent value).
struct ModOperator {
    const float* input = nullptr;
    float param = 0.0f;
    float gain = 0.0f;
    const float* via = nullptr;
    float output = 0.0f;
    float* target = nullptr;
    float state = 0.0f;
    int32_t code = 0;

    // Copies a prepared slot's values and clears the output; the addresses are the caller's.
    void take(const VortaModSlot& slot)
    {
        param = slot.opParam;
        gain = slot.opAmount;
        state = slot.opState;
        code = slot.opCode;
        output = 0.0f;
    }

    // One control-block step of the operator, code 0 included. random serves the random
    // glide (code 16).
    void run(Vesk::Z6::Random15& random);
};
