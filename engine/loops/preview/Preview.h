#pragma once
// The browser's preview player ("Preview"): plays a file the user picked in a file browser
// so that it can be heard before it is loaded. An audio file plays through an embedded
// time-stretching loop player, a REX loop through an embedded slice player (which steps
// through its slices). "Play" starts and stops it; with "Sync" a start while the host plays
// waits for the next bar line; "Duck" pulls the rest of the mix down while it plays; the
// sound goes to any of the engine's output buses (or, once asked, to the module's own
// outputs).
//
// The players are built with the module's own parent and stream, marked as preview players
// (their loads read only the first seconds of a sample), and are driven only through their
// parameters, data ids and MIDI input. They hang in the node tree beside this module
// without being parts of the patch.
//
// Threads: paths (data ids 6, 10, 1090) come from the browser side and load into the
// players there; parameters may come from either thread; the start and stop themselves
// happen in process, through the players' MIDI inputs, so the players see them on the
// audio thread. Everything the two sides share is a relaxed or acquire/release atomic.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "framework/vqDSP.h"

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <string>

namespace Vesk::Z6 {

class SlicePlayer;
class Stretcher;
class Z6StreamManager;

class Preview : public DeclaredModule<Preview, vqDSP> {
public:
    enum Parameter : int32_t {
        Play = 0,
        Pitch,
        Level,
        Sync,
        Duck,
        Out,
        kPublicCount,
        Content = kPublicCount,
        kParameterCount
    };
    enum DataId : int32_t { Path = 6, InfoText = 8, Playing = 9, Unshared = 10, OwnOutputs = 1090 };

    // The keys that start and stop each player, and where their view blocks tell whether
    // they play.
    static constexpr uint8_t kStretcherKey = 60;
    static constexpr uint8_t kSliceKey = 46;             // the slice player's slice-by-slice preview
    static constexpr size_t kStretcherPlayPosition = 56; // a double, negative when no voice plays
    static constexpr size_t kSliceLastPlayed = 12;       // an int32, negative before any slice played

    Preview(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~Preview() override;
    static const Parameters& parameters();
    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // The public rows only; their laws run at once, on the caller's thread (see parameters()).
    void setParameter(int32_t index, float value) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool waitsForContent() override { return !m_hasKeptPath; }
    void idle() override;

    // Whether a path names a REX loop: at least five characters, ending exactly in ".rx2",
    // ".RX2", ".rex" or ".REX" (mixed case is not a REX loop here).
    static bool isRexPath(const char* path, size_t length);

    Stretcher* stretcher() const { return m_stretcher; }
    SlicePlayer* slicePlayer() const { return m_slices; }
    float duckGain() const { return m_duckGain; }

private:
    bool load(const char* path, int32_t length);
    int32_t barNumber();
    void startOrStop(bool play);
    void duck(float** outputs, int32_t frames, int32_t offset);
    void render(float** outputs, int32_t frames, uint32_t* flags, int32_t offset);

    Z6StreamManager* m_streams = nullptr;
    Stretcher* m_stretcher = nullptr;
    SlicePlayer* m_slices = nullptr;

    // Data thread.
    std::string m_keptPath;
    bool m_hasKeptPath = false;
    uint8_t m_playingAnswer = 0;

    // Shared.
    std::atomic<bool> m_rex{false};
    std::atomic<bool> m_play{false};
    std::atomic<bool> m_restart{false};  // a path load asks for a fresh start
    std::atomic<bool> m_lastPlay{false}; // written by the audio thread only
    std::atomic<bool> m_sync{true};
    std::atomic<bool> m_duck{false};
    std::atomic<int32_t> m_bus{0};
    std::atomic<bool> m_ownOutputs{false};

    // Audio thread.
    int32_t m_lastBar = 0;
    float m_duckGain = 1.0f;
    float m_sampleRate = 44100.0f;
};

} // namespace Vesk::Z6
