#pragma once
// The slice list of the slice player: one record per slice plus a closing record whose
// position is the loop length in quarter notes, with its text form (saved with the patch)
// and its Standard MIDI File export. A list is built whole and never edited in place: an
// edit makes a new list, so a list the audio thread reads stays as it was.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vesk::Z6 {

class Sample;

// One slice, 64 bytes as the editor reads it through the slice view.
struct SliceRecord {
    float position = 0.0f; // quarter notes from the loop start
    int32_t cue = 0;       // onset frame
    int32_t start = 0;     // first frame played
    int32_t end = 0;       // frame where the slice ends
    int32_t rev = 0;       // turning frame of a lengthened slice
    float tail = 0.0f;     // fade share, 0..0.35
    int32_t tag = 0;       // 0 low, 1 mid, 2 high
    uint8_t mute = 0;
    uint8_t spare = 0;
    float pitch = 0.5f;
    float cutoff = 1.0f;
    float resonance = 0.0f;
    float decay = 1.0f;
    float lev = 0.5f;
    float pan = 0.5f;
    const Sample* content = nullptr;
};
static_assert(sizeof(SliceRecord) == 64);

struct SliceList {
    std::vector<SliceRecord> records; // slices, then the closing record
    int32_t count() const { return records.empty() ? 0 : static_cast<int32_t>(records.size()) - 1; }
    float length() const { return records.empty() ? 0.0f : records.back().position; }
};

constexpr int32_t kMaximumTextSlices = 1000;

// "v30 <n> slices <uBeats> uBeats: …" and one line per slice; path names the slices' sample.
std::string writeSliceText(const SliceList& list, const char* path);

// Reads a slice list text of versions 30..39 with 1..1000 slices, for content (frames long,
// may be null for a text checked on its own). Every frame field is held inside the sample,
// rev and end at or after start, tags to 0..2, tails to 0..0.35, levels to 0..1 and
// positions to a rising order from 0; numbers that cannot be read count as 0. Null when the
// text is refused.
std::unique_ptr<SliceList> readSliceText(const char* text, int32_t length, const Sample* content, int32_t frames);

// Holds a record's frames inside a sample of frames frames (start before the end, end and
// rev from start to the end), its tag to 0..2, tail to 0..0.35, level to 0..1 and its
// sound-shaping factors to their ranges.
void holdSliceInside(SliceRecord& r, int32_t frames);

// The export: format 0, 480 ticks per quarter note, one note per slice (keys from 48,
// channels on after key 127), each preceded by controller 119 with its band class. With
// firstChannelOnly the notes stop at key 127 of channel 0. flags[k]: the analysis flags of
// the slice starting at slice k's start, -1 where none does.
std::vector<uint8_t> exportSlices(const SliceList& list, const std::vector<int32_t>& flags, bool firstChannelOnly);

} // namespace Vesk::Z6
