#pragma once
// The loop recorder ("AudioRecorder"): records its stereo input without pause into a
// 16-second ring, keeps a bar-aligned min/max overview of it at three zoom levels (1, 2 and 4
// bars per view), replays the last 1, 2 or 4 bars in a loop in place of the input ("Play"),
// and saves the last bars as a 24-bit stereo WAV file with a tempo chunk.
//
// Threads: process runs on the audio thread and is the only writer of the ring, the indexes
// and the overview; setParameter marks and process applies at its next block (a new take
// zeroes the ring there). A save (setData 8) and the overview reads (getData 5/6/7) run on
// the caller's thread and read ring and overview as relaxed atomics.
//
// Files: a save only ever creates a new file inside the record folder: the folder chosen
// through setRecordFolder, else "Veskara/Zuna/Recordings" in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share), made when the first recording needs it. The path
// given to data id 8 names the file inside it: a relative path, or a full one that lies
// inside it. No path may leave the folder: ".." never climbs above it and no link is
// followed. An existing name is never opened: the recording takes the next free numbered
// name instead ("take.wav", "take-2.wav", ...).

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace Vesk::Z6 {

class AudioRecorder : public DeclaredModule<AudioRecorder, Z6Effect> {
public:
    enum Parameter : int32_t { Bars = 0, Mode, CompensateVolume, OverviewScrollMode, kParameterCount };
    enum DataId : int32_t { ChangeCounter = 5, Overview = 6, ReplayPosition = 7, SaveWav = 8, ColumnCount = 9 };
    static constexpr int32_t kMaxColumns = 320;

    struct MinMaxPair {
        int16_t minimum;
        int16_t maximum;
    };

    AudioRecorder(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;

    // The folder saves go to, as the user chose it (an existing folder; false otherwise and
    // the previous choice stays). Any thread but the audio thread.
    bool setRecordFolder(const char* folder);
    // The folder chosen, else the default one (empty when the user has no data folder).
    std::string recordFolder() const;
    static std::string defaultRecordFolder();

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

    int32_t ringLength() const { return m_ringLength; }
    int32_t columnCount() const { return m_columns; }

private:
    static constexpr int32_t kLevelLength = 4 * kMaxColumns;

    struct Level {
        std::atomic<uint32_t> pairs[kLevelLength];
        int32_t write = 0;
    };

    void clearOverview();
    void zeroRing();
    void emitColumn(int32_t frame, double quartersPerSample, double position, double barLength);
    void writeColumn(Level& level, int32_t j, uint32_t pair);
    bool save(const char* path);
    // A new file for the path inside the record folder, open for writing; null when the
    // path leaves the folder or no file can be made, with why set.
    std::FILE* createRecording(const char* path, std::string& why) const;

    std::unique_ptr<std::atomic<float>[]> m_ring;
    int32_t m_ringLength = 0;
    std::atomic<int32_t> m_write{0}, m_read{0}, m_barStartIndex{0};
    std::atomic<int32_t> m_bars{2};
    std::atomic<bool> m_notRecording{false}, m_notRecordingLast{false}, m_playing{false};
    bool m_playingLast = false, m_newTake = false;
    std::atomic<bool> m_scroll{false};
    float m_gain = 1.0f, m_inverseGain = 1.0f;
    std::atomic<double> m_samplesPerBar{0.0}, m_barLength{4.0}, m_tempo{120.0};
    float m_columnStep = 0.0f;

    int32_t m_columns = 160;
    std::atomic<int32_t> m_requestedColumns{160};
    Level m_levels[3];
    float m_maximum = 0.0f, m_minimum = 0.0f, m_phase = 0.0f;
    std::atomic<int32_t> m_changes{0};
    std::atomic<double> m_barPosition{0.0};
    std::atomic<int32_t> m_overviewWrite[3] = {};
    std::atomic<int32_t> m_publishedColumns{160};

    // Caller-thread copies handed out by getData.
    MinMaxPair m_view[kMaxColumns] = {};
    float m_replayAnswer = -1.0f;
    int32_t m_counterAnswer = 0;

    mutable std::mutex m_folderLock;
    std::string m_folder;
};

} // namespace Vesk::Z6
