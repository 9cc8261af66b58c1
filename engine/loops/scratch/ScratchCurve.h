#pragma once
// A scratch curve: points {time in beats, value, bend} the scratcher plays through, and
// its text form: the point count, then three numbers per point.
//
//   reading: numbers end at a comma, a line feed or the end (31 characters at most); runs of
//            line feeds, spaces, commas and 't' between them are skipped; a number that does
//            not read (or is not finite) counts as 0, one beyond ±1e6 as ±1e6, and missing
//            numbers read as 0; the count is rounded and must lie within 1..kMaxPoints.
//   writing: the count and a line feed, then each point as "time, value, bend" with up to
//            four decimals (trailing zeros dropped, one kept), points separated by CR LF.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vesk::Z6 {

struct ScratchCurve {
    static constexpr int32_t kMaxPoints = 10000;

    struct Point {
        float time = 0.0f;
        float value = 0.0f;
        float bend = 0.0f;
    };

    int32_t count() const { return static_cast<int32_t>(points.size()); }

    std::vector<Point> points;
};

// Null when the text holds no count within 1..kMaxPoints. Reads at most length bytes (and
// stops at a zero byte).
std::unique_ptr<ScratchCurve> readScratchCurve(const char* text, int32_t length);
std::string writeScratchCurve(const ScratchCurve& curve);

// Walks a curve with a segment index of its own, as a note plays it from time 0 on.
class ScratchCurveCursor {
public:
    void restart()
    {
        m_segment = 0;
        m_previous = 0.0f;
    }
    // The movement since the previous call (0 at the start, past the end and in segments
    // of no length).
    float step(const ScratchCurve& curve, float t);
    // The value at t; past the end the last point's value.
    float level(const ScratchCurve& curve, float t);

private:
    // True with the value when t falls inside a segment of some length.
    bool valueAt(const ScratchCurve& curve, float t, float& value);

    int32_t m_segment = 0;
    float m_previous = 0.0f;
};

} // namespace Vesk::Z6
