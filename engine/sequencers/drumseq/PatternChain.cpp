/*
 * Keeps a play order as one number per pattern, so joining, leaving and looking up the successor
 * need no list to shift. Numbers only have to be distinct and rising; remove leaves gaps, which
 * next skips.
 */
#include "engine/sequencers/drumseq/PatternChain.h"

#include <climits>

namespace Vesk::Z6 {

int32_t PatternChain::count() const
{
    int32_t n = 0;
    for (const auto& o : m_order)
        n += o.get() >= 0 ? 1 : 0;
    return n;
}

void PatternChain::clear()
{
    for (auto& o : m_order)
        o.set(-1);
    m_nextOrder.set(0);
}

void PatternChain::append(int32_t pattern)
{
    if (!valid(pattern))
        return;
    int32_t n = m_nextOrder.get();
    if (n >= INT_MAX - 1) {
        // Renumber in order before the numbers run out.
        int32_t k = 0;
        // Each round picks the lowest number not yet reassigned; numbers below k belong to
        // patterns already done.
        for (int32_t round = 0; round < kSlots; ++round) {
            int32_t best = -1;
            for (int32_t p = 0; p < kSlots; ++p)
                if (m_order[p].get() >= k && (best < 0 || m_order[p].get() < m_order[best].get()))
                    best = p;
            if (best < 0)
                break;
            m_order[best].set(k++);
        }
        n = k;
    }
    m_order[pattern].set(n);
    m_nextOrder.set(n + 1);
}

void PatternChain::remove(int32_t pattern)
{
    if (valid(pattern))
        m_order[pattern].set(-1);
}

int32_t PatternChain::chained(int32_t* out) const
{
    int32_t n = 0;
    for (int32_t p = 0; p < kSlots; ++p)
        if (m_order[p].get() >= 0)
            out[n++] = p;
    return n;
}

// With pattern 2 at order 0, 5 at 1 and 0 at 3, next(5) is 0 and next(0) wraps to 2. An unchained
// current has order -1, so the lowest number follows it.
int32_t PatternChain::next(int32_t current) const
{
    const int32_t from = order(current);
    int32_t after = -1, first = -1;
    for (int32_t p = 0; p < kSlots; ++p) {
        const int32_t o = m_order[p].get();
        if (o < 0)
            continue;
        if (o > from && (after < 0 || o < m_order[after].get()))
            after = p;
        if (first < 0 || o < m_order[first].get())
            first = p;
    }
    return after >= 0 ? after : (first >= 0 ? first : current);
}

} // namespace Vesk::Z6
