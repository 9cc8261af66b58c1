/*
 * Keeps a piecewise-linear curve that one thread replaces while another reads it. assign decodes a
 * block into an editing copy and offers a second heap copy; update makes that the active array and
 * parks the old one in a return slot, which the next assign empties. A cursor remembers its
 * segment and slope between reads, so a steadily advancing position needs little searching. It
 * returns 0 until start has given it a curve.
 */
#include "engine/loops/stretch/BreakpointCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

uint32_t swapWord(uint32_t w) { return (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24); }

} // namespace

BreakpointCurve::BreakpointCurve(float defaultValue)
    : m_default(std::isfinite(defaultValue) ? std::clamp(defaultValue, 0.0f, kMaxValue) : 0.5f)
{
    m_edit = {{1, m_default}};
    m_active = new Points(m_edit);
}

BreakpointCurve::~BreakpointCurve()
{
    delete m_offer.exchange(nullptr);
    for (auto& slot : m_returned)
        delete slot.exchange(nullptr);
    delete m_active;
}

bool BreakpointCurve::assign(const void* bytes, int32_t length)
{
    // Built locally, so a refusal below leaves both the editing copy and the pending offer
    // untouched.
    Points next;
    if (!bytes || length == 0) {
        next = {{1, m_default}};
    } else {
        if (length < kRecordBytes || length > kMaxPoints * kRecordBytes || length % kRecordBytes != 0)
            return false;
        const int32_t count = length / kRecordBytes;
        std::vector<uint32_t> words(size_t(count) * 2);
        std::memcpy(words.data(), bytes, size_t(length));
        // The count doubles as a byte-order check: 24 bytes make 3 records, so word 0 must read 3,
        // or 0x03000000 if reversed. Values are still raw bits here, so one swap serves integers
        // and floats alike.
        if (int32_t(words[0]) != count) {
            for (uint32_t& w : words)
                w = swapWord(w);
            if (int32_t(words[0]) != count)
                return false;
        }
        next.resize(size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            float v;
            std::memcpy(&v, &words[size_t(i) * 2 + 1], sizeof v);
            next[size_t(i)] = {int32_t(words[size_t(i) * 2]),
                               std::isfinite(v) ? std::clamp(v, 0.0f, kMaxValue) : m_default};
        }
    }
    // Emptying the return slots before offering gives update room to take the new array.
    collect();
    m_edit = next;
    delete m_offer.exchange(new Points(std::move(next)), std::memory_order_acq_rel); // never seen by the audio thread
    return true;
}

void BreakpointCurve::collect()
{
    for (auto& slot : m_returned)
        delete slot.exchange(nullptr, std::memory_order_acquire);
}

void BreakpointCurve::update()
{
    if (!m_offer.load(std::memory_order_relaxed))
        return;
    // A free slot is found before the offer is taken, so the replaced array always has somewhere
    // to go without freeing it here.
    for (auto& slot : m_returned) {
        if (slot.load(std::memory_order_relaxed))
            continue;
        Points* next = m_offer.exchange(nullptr, std::memory_order_acquire);
        if (!next)
            return;
        // The release store pairs with the acquire in collect, which deletes the array.
        slot.store(m_active, std::memory_order_release);
        m_active = next;
        return;
    }
    // Every hand-back slot is full: keep the offer until the data thread frees some.
}

void CurveCursor::start(const BreakpointCurve& curve)
{
    m_curve = &curve;
    m_index = 0;
    m_seen = &curve.active();
    computeSlope();
}

void CurveCursor::computeSlope()
{
    const auto& p = m_curve->active();
    const int32_t last = int32_t(p.size()) - 1;
    m_slope = 0.0f;
    if (m_index < last) {
        const int32_t from = m_index == 0 ? 0 : p[size_t(m_index)].position;
        const double span = double(p[size_t(m_index) + 1].position) - double(from);
        // Points at the same or a decreasing position keep slope 0, which avoids a division by
        // zero.
        if (span > 0)
            m_slope = float((double(p[size_t(m_index) + 1].value) - double(p[size_t(m_index)].value)) / span);
    }
}

float CurveCursor::valueAt(double x)
{
    if (!m_curve)
        return 0.0f;
    const auto& p = m_curve->active();
    const int32_t last = int32_t(p.size()) - 1;
    auto pos = [&](int32_t i) { return i == 0 ? 0.0 : double(p[size_t(i)].position); };
    bool moved = false;
    if (m_seen != &p) {
        // Replaced since the last read: the index and slope belonged to the old points.
        m_seen = &p;
        m_index = std::min(m_index, last);
        moved = true;
    }
    if (!std::isfinite(x))
        x = 0.0;
    const int32_t before = m_index;
    if (x < pos(m_index)) {
        x = std::max(x, 0.0);
        while (m_index > 0 && x < pos(m_index))
            --m_index;
    } else {
        // Moving forward, an x exactly on a point stays in the segment ending there.
        while (m_index < last && x > pos(m_index + 1))
            ++m_index;
    }
    if (moved || m_index != before)
        computeSlope();
    if (m_index >= last)
        return p[size_t(last)].value;
    // Held within the segment, so positions out of order or far past it never extrapolate.
    const double span = std::max(0.0, pos(m_index + 1) - pos(m_index));
    const float a = p[size_t(m_index)].value, b = p[size_t(m_index) + 1].value;
    // With values 0.5 at 0 and 1.0 at 100 the slope is 0.005, so x = 40 gives 0.7.
    const float v = float(std::clamp(x - pos(m_index), 0.0, span)) * m_slope + a;
    return std::clamp(v, std::min(a, b), std::max(a, b)); // rounding never leaves the segment
}

} // namespace Vesk::Z6
