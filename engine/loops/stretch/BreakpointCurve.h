#pragma once
// The level and pan curves the editor draws over a stretched sample: a point array of 8-byte
// little-endian records, record 0 holding the record count and the value at position 0, then
// (position in source frames, value) pairs. A level value v acts as gain v^2, a pan value as
// position (0.5 centre).
//
// Threads: assign/reset/points run on the data thread, update and the cursors on the audio
// thread. A new array is offered through an atomic slot; the audio thread takes it at the
// start of a block (when a hand-back slot is free) and hands the array it replaced back for
// the data thread to free, so no replacement frees what a voice may still be reading, however
// fast the editor sends curves.

#include <atomic>
#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

struct CurvePoint {
    int32_t position; // record 0: the record count
    float value;
};

class BreakpointCurve {
public:
    static constexpr int32_t kMaxPoints = 1000;
    static constexpr int32_t kRecordBytes = 8;
    // Values are held to this range (a level of 2 is +12 dB); non-finite ones read as the default.
    static constexpr float kMaxValue = 2.0f;

    explicit BreakpointCurve(float defaultValue = 0.5f);
    ~BreakpointCurve();
    BreakpointCurve(const BreakpointCurve&) = delete;
    BreakpointCurve& operator=(const BreakpointCurve&) = delete;

    // Data thread. Null or length 0 gives the one-point default curve. Refuses (false, the
    // current curve stays) a length that is not a multiple of 8, below 8 or above 8000, and a
    // block whose count matches length / 8 neither as it stands nor with every word reversed.
    bool assign(const void* bytes, int32_t length);
    void reset() { assign(nullptr, 0); }
    // The last accepted point array, as handed out to the editor (count x 8 bytes).
    const std::vector<CurvePoint>& points() const { return m_edit; }
    float defaultValue() const { return m_default; }

    // Audio thread: takes the newest offered array, if any, before the voices read.
    void update();
    // Audio thread: the array in use (never null).
    const std::vector<CurvePoint>& active() const { return *m_active; }

private:
    using Points = std::vector<CurvePoint>;
    void collect(); // data thread: frees the arrays the audio thread handed back

    const float m_default;
    Points m_edit;

    static constexpr int32_t kReturnSlots = 4;
    std::atomic<Points*> m_offer{nullptr};
    std::atomic<Points*> m_returned[kReturnSlots] = {};
    Points* m_active = nullptr;
};

// One voice's reading position on one curve (audio thread).
class CurveCursor {
public:
    void start(const BreakpointCurve& curve);
    // The curve's value at x source frames: linear between points, the last value after the
    // last point, the first before 0.
    float valueAt(double x);

private:
    void computeSlope();

    const BreakpointCurve* m_curve = nullptr;
    const void* m_seen = nullptr; // the array the index and slope belong to
    int32_t m_index = 0;
    float m_slope = 0.0f;
};

} // namespace Vesk::Z6
