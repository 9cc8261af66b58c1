#pragma once
// What the older engine asks of its phrase player (the arpeggiator, chord stepper and phrase
// player in front of its note handling). The engine runs without one while none is given:
// every global that belongs to the player is then only stored.

#include <cstdint>

class IVortaPhrasePlayer {
public:
    virtual ~IVortaPhrasePlayer() = default;

    // Engine global 17 + index, index 0..16.
    virtual void setParameter(int32_t index, float value) = 0;
    // Engine globals 172..251: field 0..4 of step row 0..15, the value already converted.
    virtual void setStepField(int32_t row, int32_t field, float value) = 0;
    // The engine's prepare: takes the rate, re-applies its settings, resets its position.
    virtual void prepare(float sampleRate) = 0;
    // The engine's transport hook.
    virtual void transport(double tempo, double position, uint32_t flags) = 0;
    // Offered every event that does not come from the player; true when consumed, with the
    // engine's answer in *answer.
    virtual bool handleMidi(const uint8_t* event, bool* answer) = 0;
    // Sample offset 0..samples of the next player event in a block starting at position
    // (quarter notes); samples when there is none. Below samples the event is written.
    virtual int32_t nextEvent(int32_t samples, double position, uint8_t* event) = 0;
    // A phrase to play from now on (data of a phrase item with its length), or null.
    virtual void setPendingPhrase(const uint8_t* phrase, int32_t length) = 0;
    // True while the player is playing; its mode 0..15.
    virtual bool playing() const = 0;
    virtual int32_t mode() const = 0;
};
