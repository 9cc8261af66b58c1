#pragma once
// The older engine's insert effects: small stereo processors of one family, each a plain
// heap object owned by the engine part that created it, chosen by a type number.
//
// Every member has twelve normalised parameter slots with a kind that gives the slot its
// generic name and value text, and shares the tail protocol for silent input. Members
// allocate only in init (off the audio thread), process in place on interleaved stereo
// frames and take no lock.

#include <cstdint>

namespace organ {

// The kind of a parameter slot: its generic name and value text.
enum FXParamKind : int32_t {
    FXKindNone = 0,
    FXKindMix = 1,
    FXKindSync = 2,
    FXKindRate = 3,
    FXKindDepth = 4,
    FXKindDelay = 5,
    FXKindGain = 6,
    FXKindFeedback = 7,
    FXKindPhase = 8,
    FXKindHFDamp = 9,
};

class FX {
public:
    static constexpr int32_t kParameterCount = 12;
    // Capacity the caller's buffer for a name or value text must have, terminator included.
    static constexpr int32_t kTextCapacity = 64;
    // Index that asks getParameterName / getParameterDisplay for the effect's own name.
    static constexpr int32_t kEffectName = -1;

    FX();
    virtual ~FX();
    FX(const FX&) = delete;
    FX& operator=(const FX&) = delete;

    // Stores the rate, sizes and clears the buffers for it and recomputes everything from
    // the twelve stored values. Safe to call again at any time off the audio thread.
    virtual void init(float rate);
    // Back to where init leaves the effect (its modulation, lines and fades at rest)
    // without allocating, so the audio thread may call it. The base ends the tail only.
    virtual void restart();
    // Two engine-wide floats that outlive the effect: the top-key pitch (natural log of the
    // pitch ratio; -9 or below: no key held) and the rotor position.
    virtual void setControlLink(float* link);
    virtual void setTempo(float beatsPerMinute, float quarterNotesPerSample);
    // In place on frames interleaved stereo frames. silent points to the caller's flag that
    // the buffer holds no signal; the tail protocol below decides whether to process.
    virtual void process(float* buffer, int32_t frames, double songPosition, bool* silent);
    // Frames of silence that pass without process, while the engine sleeps (its tail is
    // over). A member whose modulation runs free of the signal moves it on as process would
    // over that many silent frames; the base has nothing to move.
    virtual void skip(int32_t frames) { (void)frames; }
    // Slots 0..11; others are ignored.
    virtual void setParameter(int32_t index, float value);
    // 0 outside 0..11.
    virtual float getParameter(int32_t index);
    // Write a NUL-terminated text of at most kTextCapacity bytes.
    virtual void getParameterName(int32_t index, char* text);
    virtual void getParameterDisplay(int32_t index, char* text);
    // The value a typed text gives slot index: the value that shows the text (the middle of
    // the values that show it, an end when they reach it), or for a number no value shows,
    // the value whose shown number lies nearest. False when the text names no value. Reads
    // the slot's texts by setting it, and puts the slot back: never while the effect runs.
    bool parseParameterDisplay(int32_t index, const char* text, float& value);

    // Samples of tail still to render while the input is silent; negative: the tail is over.
    int32_t tailCountdown = 0;
    // Samples of tail granted after a block with signal.
    int32_t tailLength = 200000;
    float sampleRate = 44100.0f;
    float samplePeriod = 1.0f / 44100.0f;
    int32_t paramKind[kParameterCount] = {};
    float paramValue[kParameterCount] = {};

    // The generic texts of a kind, as the base writes them.
    static const char* kindName(int32_t kind);
    static void formatKindValue(int32_t kind, float value, char* text);
    // A number printed by format that rounded to zero from below ("-0.0") shows as zero does:
    // "+0.0" where the format signs its numbers, else unsigned (a blank for the sign where the
    // number is right-aligned). In place.
    static void mendNegativeZero(char* text, const char* format);

protected:
    // The silent-input protocol, run at the start of a member's process. Input with signal
    // reloads the countdown (tailLength + extraTail) and answers false. Silent input after
    // the tail answers true: the block is left untouched and the flag stays set. Silent
    // input during the tail counts it down, clears the flag and answers false.
    bool tailHasRunOut(bool* silent, int32_t frames, int32_t extraTail = 0)
    {
        if (!silent || !*silent) {
            tailCountdown = tailLength + extraTail;
            return false;
        }
        if (tailCountdown < 0)
            return true;
        tailCountdown -= frames;
        *silent = false;
        return false;
    }
    // Silent input after the tail: the block the protocol leaves untouched. Nothing sounds,
    // so a member brings the fades and glides its settings started to their ends here, and
    // the next sound starts where they lead rather than under them.
    bool tailIsOver(const bool* silent) const { return silent && *silent && tailCountdown < 0; }
};

} // namespace organ
