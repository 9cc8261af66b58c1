/*
 * Parses and prints scratch curves as text, and evaluates them while a note moves forward through
 * them. The reader takes the count and then three numbers per point by alternating readNumber and
 * skip, which advance one shared read position; the writer prints the same layout back. The cursor
 * keeps its segment and last value between calls, so it follows one curve at a time, needs a
 * restart for each new note, and expects times that do not run backwards in between.
 */
#include "engine/loops/scratch/ScratchCurve.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {

constexpr float kLargest = 1.0e6f;

bool skippable(char c) { return c == '\n' || c == ' ' || c == ',' || c == 't'; }

// One number from [at, end): its characters run to a comma, a line feed or the end.
float readNumber(const char*& at, const char* end)
{
    const char* from = at;
    while (at < end && *at != ',' && *at != '\n')
        ++at;
    // Only the first 31 characters are parsed, but the read position has already passed the whole
    // field, so an overlong number cannot spill into the next one.
    const char* stop = at - from > 31 ? from + 31 : at;
    while (from < stop && (*from == ' ' || *from == '\t' || *from == '\r'))
        ++from;
    if (from < stop && *from == '+')
        ++from;
    float value = 0.0f;
    const auto result = std::from_chars(from, stop, value);
    if (result.ec != std::errc() || !std::isfinite(value))
        return 0.0f;
    // Far beyond any beat or gain, and kept short enough that the written text reads back.
    return std::clamp(value, -kLargest, kLargest);
}

void skip(const char*& at, const char* end)
{
    while (at < end && skippable(*at))
        ++at;
}

void appendNumber(std::string& out, float v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(v));
    for (char* c = text; *c; ++c)
        if (*c == ',') // a locale's decimal comma
            *c = '.';
    size_t n = std::strlen(text);
    const char* point = std::strchr(text, '.');
    if (point) {
        // With the point at index 1, keep is 3: "0.5000" becomes "0.5" and "2.0000" becomes "2.0".
        const size_t keep = static_cast<size_t>(point - text) + 2; // one decimal stays
        while (n > keep && text[n - 1] == '0')
            --n;
    }
    out.append(text, n);
}

} // namespace

std::unique_ptr<ScratchCurve> readScratchCurve(const char* text, int32_t length)
{
    if (!text || length <= 0)
        return nullptr;
    const char* end = static_cast<const char*>(std::memchr(text, 0, static_cast<size_t>(length)));
    if (!end)
        end = text + length;
    const char* at = text;
    skip(at, end);
    const float first = readNumber(at, end);
    skip(at, end);
    // A count of 0.5 rounds up to 1 and 0.4 is refused; 10000.4 still gives 10000, while 10000.5
    // is refused.
    if (!(first + 0.5f >= 1.0f) || first + 0.5f >= static_cast<float>(ScratchCurve::kMaxPoints + 1))
        return nullptr;
    const int32_t count = static_cast<int32_t>(first + 0.5f);
    auto curve = std::make_unique<ScratchCurve>();
    curve->points.resize(static_cast<size_t>(count));
    for (auto& p : curve->points) {
        for (float* field : {&p.time, &p.value, &p.bend}) {
            if (at >= end)
                break;
            *field = readNumber(at, end);
            skip(at, end);
        }
    }
    return curve;
}

std::string writeScratchCurve(const ScratchCurve& curve)
{
    std::string out = std::to_string(curve.count()) + "\n";
    for (size_t i = 0; i < curve.points.size(); ++i) {
        const auto& p = curve.points[i];
        appendNumber(out, p.time);
        out += ", ";
        appendNumber(out, p.value);
        out += ", ";
        appendNumber(out, p.bend);
        if (i + 1 < curve.points.size())
            out += "\r\n";
    }
    return out;
}

bool ScratchCurveCursor::valueAt(const ScratchCurve& curve, float t, float& value)
{
    const auto& p = curve.points;
    const int32_t n = curve.count();
    if (n < 2)
        return false;
    // The index may be left over from a longer curve; n is at least 2 here, so the clamped index
    // stays at 0 or above.
    if (m_segment > n - 2)
        m_segment = n - 2;
    while (m_segment < n - 2 && t > p[m_segment + 1].time)
        ++m_segment;
    const auto& a = p[m_segment];
    const auto& b = p[m_segment + 1];
    if (!(t < b.time && b.time > a.time))
        return false;
    const float u = (t - a.time) / (b.time - a.time);
    // The bend term vanishes at both ends and peaks mid-segment at a quarter of the bend: from 0
    // to 1 with bend 0.4, the midpoint gives 0.5 + 0.1 = 0.6.
    value = a.value + u * (b.value - a.value) + u * (1.0f - u) * b.bend;
    return true;
}

float ScratchCurveCursor::step(const ScratchCurve& curve, float t)
{
    float value = 0.0f;
    if (!valueAt(curve, t, value))
        return 0.0f;
    // After a restart m_previous is 0, so a curve that begins at 0.25 yields that 0.25 as its
    // first movement.
    const float s = value - m_previous;
    m_previous = value;
    return s;
}

float ScratchCurveCursor::level(const ScratchCurve& curve, float t)
{
    float value = 0.0f;
    if (valueAt(curve, t, value))
        return value;
    return curve.points.empty() ? 0.0f : (t < curve.points[0].time ? curve.points[0].value : curve.points.back().value);
}

} // namespace Vesk::Z6
