#pragma once
// The older engine's arpeggiator, chord step sequencer and phrase player. It sits in front
// of the engine's note handling: while on, it keeps the held notes and consumes their
// events, and on a tempo grid it hands the engine note-on, note-off and controller events of
// its own, which the organ part's process loop asks for block by block (nextEvent).
//
// Ten modes: arpeggios up (0), down (1), up and down (2), as played (3) and random (4);
// chord steps from the 16-row step table (5) or random rows (6); controller steps (7); drum
// steps (8); a phrase (9) whose notes follow the held chord or whose script commands walk
// it. Modes 10..15 play nothing. Times are in beats (quarter notes).
//
// Everything runs on the audio thread; nothing allocates. Its two rings hold 32 entries:
// an event that finds the output ring full is dropped, and a note-off that finds its ring
// full sends the oldest pending note-off early.

#include "engine/core/base/Random15.h"
#include "organ/voice/VortaPhraseSeam.h"

#include <algorithm>
#include <cstdint>

class VQVortaPhrasePlayer final : public IVortaPhrasePlayer {
public:
    VQVortaPhrasePlayer();

    void setParameter(int32_t index, float value) override;
    void setStepField(int32_t row, int32_t field, float value) override;
    void prepare(float rate) override;
    void transport(double tempo, double newPosition, uint32_t flags) override;
    bool handleMidi(const uint8_t* event, bool* answer) override;
    int32_t nextEvent(int32_t samples, double at, uint8_t* event) override;
    // nextEvent's rest case, for a caller that holds the player as it is: at rest with nothing
    // to take up or hand out, it moves its position on over the samples from at and answers
    // true (no event in them); else false, and nextEvent answers.
    bool restThrough(int32_t samples, double at)
    {
        if (running || m_pending || m_outCount != 0)
            return false;
        position = at;
        position += std::max(samples, 0) * beatsPerSample;
        return true;
    }
    void setPendingPhrase(const uint8_t* data, int32_t length) override;
    bool playing() const override { return running != 0; }
    int32_t mode() const override { return playMode; }

    struct StepRow {
        float pitch = 0.0f;
        float velocityScale = 0.0f;
        float length = 0.0f;
        int32_t controllerA = 0;
        int32_t controllerB = 0;
    };
    struct HeldNote {
        uint8_t key = 0;
        uint8_t velocity = 0;
        uint8_t held = 0;
    };
    static constexpr int32_t kMaxHeld = 16;
    static constexpr int32_t kRingSize = 32;

    // ---- Settings
    StepRow stepTable[16];
    float params[17] = {};
    uint8_t on = 0, latch = 0, running = 0, releaseRequest = 0, sustain = 0, stopRequest = 0;
    int32_t playMode = 0;
    int32_t octaves = 0;
    int32_t stepCount = 0;
    int32_t restartMode = 0;
    int32_t transposeSemitones = 0;
    int32_t splitKey = 0;
    int32_t storedValue30 = 0;
    int32_t scaleRoot = 0;
    double stepLength = 0.0;
    double gateLength = 0.0;
    float swing = 0.0f;

    // ---- Held notes
    int32_t heldCount = 0;
    uint8_t heldDirty = 0;
    HeldNote pressed[kMaxHeld];
    HeldNote sorted[kMaxHeld];

    // ---- Timing
    float sampleRate = 44100.0f;
    double tempo = 120.0;
    double position = 0.0;
    double samplesPerBeat = 22050.0;
    double beatsPerSample = 1.0 / 22050.0;

    // ---- Play state
    double nextTime = 0.0;
    int32_t stepIndex = 0;
    uint8_t nextIsNoteOff = 0;
    uint8_t lastNotes[16] = {};
    double lastStepTime = 0.0;
    double origin = 0.0;
    float pendingSwing = -1.0f;
    double pendingTime = -1.0;
    uint8_t resync = 0;
    uint8_t hostPlaying = 0;
    uint8_t scriptPhrase = 0;
    int32_t cursor = 0;
    int32_t octaveShift = 0;
    uint8_t pattern[4] = {};
    uint8_t patternPosition[3] = {};
    uint8_t patternOn = 0;
    int32_t activePattern = 0;
    int32_t doubling = 0;
    int32_t direction = 0;
    double lengthScale = 1.0;

    // Counts, for inspection.
    int32_t pendingCount() const { return m_offCount; }
    int32_t queuedCount() const { return m_outCount; }

private:
    struct PendingOff {
        uint8_t key;
        double time;
    };

    void applyParameter(int32_t index, float value);
    void moveGrid(double oldLength, double newLength);
    void compact();
    void clearHeld();
    void reloadPattern();
    void startRunning();
    void step();
    void stepArpeggio(int32_t s, int32_t n);
    void stepChord(int32_t row, bool drums);
    void stepPhrase();
    void runScript(int32_t channel, int32_t command, int32_t argument, int32_t eventIndex);
    void playScript(int32_t index, int32_t channel, int32_t argument, int32_t eventIndex);
    bool scriptChance(int32_t channel, int32_t argument);
    // The common rule for a stepped note on a line: a new note, or a longer pending one.
    void playNote(int32_t line, int32_t key, int32_t velocity, double length, uint8_t data3 = 0);
    void emitPhraseNote(int32_t eventIndex, int32_t key, bool scaleCorrect, int32_t velocity);
    void queue(uint8_t status, uint8_t d1, uint8_t d2, uint8_t d3);
    bool popQueued(uint8_t* out);
    void addPendingOff(uint8_t key, double time, bool sortByTime);
    int32_t findPendingOff(uint8_t key) const;
    void dropPendingOff(int32_t index);
    void flushPendingOffs();
    int32_t scaleCorrect(int32_t key) const;
    static int32_t foldKey(int32_t key);
    double phraseSwing(double t) const;
    bool hasPhrase() const { return m_phrase && m_eventCount > 0; }
    double eventTime(int32_t i) const;
    double eventLength(int32_t i) const;
    const uint8_t* eventBytes(int32_t i) const;
    void takePendingPhrase(double at);
    // nextEvent past its rest case.
    [[gnu::noinline]] int32_t nextEventOf(int32_t n, double at, uint8_t* out);

    PendingOff m_offs[kRingSize] = {};
    int32_t m_offCount = 0;
    uint8_t m_out[kRingSize][4] = {};
    int32_t m_outCount = 0;
    int32_t m_outHead = 0;

    const uint8_t* m_phrase = nullptr;
    int32_t m_eventCount = 0;
    double m_phraseLength = 0.0;
    const uint8_t* m_pending = nullptr;
    int32_t m_pendingLength = 0;

    Vesk::Z6::Random15 m_random;
};
