/*
 * Carries out the series protocol for the randomizers built on it. beginVariation restores the
 * sound the series started from, the subclass draws new values, and endVariation records the
 * result; stepBack and stepForward apply recorded snapshots. A snapshot is the owner's values as
 * raw floats in index order, and every write to the owner goes through setOwnerParameter.
 */
#include "engine/instruments/randomizer/AbstractRandomizerModel.h"

#include "framework/vqDSP.h"

#include <cstring>

namespace Vesk::Z6 {

AbstractRandomizerModel::AbstractRandomizerModel(vqDSP* owner) : m_owner(owner) {}

AbstractRandomizerModel::~AbstractRandomizerModel() = default;

int32_t AbstractRandomizerModel::ownerParameterCount() const { return m_owner ? m_owner->getParameterCount(true) : 0; }

void AbstractRandomizerModel::createHistory(int32_t capacity)
{
    // The snapshot size is fixed from the owner's parameter count at this moment, so the owner's
    // parameters must be in place by now. applySnapshot does nothing if the count has outgrown it.
    m_history = std::make_unique<RandomizeHistory>(capacity,
                                                   ownerParameterCount() * static_cast<int32_t>(sizeof(float)));
}

void AbstractRandomizerModel::addGroup(const char* name, int32_t id) { m_groups.push_back({name ? name : "", id, 1}); }

bool AbstractRandomizerModel::isGroupEnabled(int32_t id) const
{
    for (const Group& g : m_groups)
        if (g.id == id)
            return g.enabled != 0;
    return false;
}

void AbstractRandomizerModel::setGroupEnabled(int32_t index, int32_t mode)
{
    if (index < 0 || index >= static_cast<int32_t>(m_groups.size()))
        return;
    Group& g = m_groups[static_cast<size_t>(index)];
    switch (mode) {
    case 0: g.enabled = 0; break;
    case 1: g.enabled = 1; break;
    case 2: g.enabled = g.enabled ? 0 : 1; break;
    default: break;
    }
}

void AbstractRandomizerModel::setAllGroupsEnabled(int32_t value)
{
    for (Group& g : m_groups)
        g.enabled = value;
}

std::vector<float> AbstractRandomizerModel::ownerValues() const
{
    // Without an owner the count is 0, so the loop never touches m_owner.
    std::vector<float> values(static_cast<size_t>(ownerParameterCount()));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = m_owner->getParameter(static_cast<int32_t>(i));
    return values;
}

void AbstractRandomizerModel::setOwnerParameter(int32_t index, float value)
{
    if (!m_owner)
        return;
    // Set before the parent is told, so that a parent reading the value back finds the new one.
    m_owner->setParameter(index, value);
    if (vqDSP_Parent* parent = m_owner->getOwner())
        parent->childParameterChanged(m_owner, index, value);
}

void AbstractRandomizerModel::applySnapshot(const uint8_t* snapshot, bool all)
{
    const int32_t n = ownerParameterCount();
    if (!snapshot || !m_history || m_history->snapshotSize() < n * static_cast<int32_t>(sizeof(float)))
        return;
    for (int32_t i = 0; i < n; ++i) {
        float v = 0.0f;
        // Copied bytewise because the snapshot is a byte buffer with no promise of float
        // alignment.
        std::memcpy(&v, snapshot + sizeof(float) * static_cast<size_t>(i), sizeof v);
        // Skipping equal values spares the parent needless notices.
        if (all || m_owner->getParameter(i) != v)
            setOwnerParameter(i, v);
    }
}

void AbstractRandomizerModel::beginVariation()
{
    if (!m_history || !m_owner)
        return;
    if (!m_started) {
        // A new series: the sound as it is now becomes its starting point and is recorded, so that
        // stepping back can reach it.
        const std::vector<float> live = ownerValues();
        m_history->restart(live.data());
        m_history->push(live.data());
        m_started = true;
    } else if (const uint8_t* first = m_history->firstSnapshot()) {
        // Each variation of a series varies the sound the series started from. Values the
        // draws then skip (groups switched off meanwhile) are applied too, so that what the
        // owner shows and what it sounds agree.
        applySnapshot(first, false);
    }
}

void AbstractRandomizerModel::endVariation()
{
    if (!m_history || !m_owner)
        return;
    const std::vector<float> values = ownerValues();
    m_history->push(values.data());
    // Set again because the owner calls clearStarted when its parameters change, and the draws
    // just changed them. Without this the next randomize would open a new series from the varied
    // sound.
    m_started = true;
}

void AbstractRandomizerModel::stepBack()
{
    if (m_history && m_history->backCount() > 0) {
        std::vector<uint8_t> snapshot(static_cast<size_t>(m_history->snapshotSize()));
        if (m_history->back(snapshot.data()))
            applySnapshot(snapshot.data(), true);
    }
    // Applying the snapshot may have cleared the mark, as in endVariation; set here, the next
    // variation still starts from the series' first sound.
    m_started = true;
}

void AbstractRandomizerModel::stepForward()
{
    if (m_history && m_history->forwardCount() > 0) {
        std::vector<uint8_t> snapshot(static_cast<size_t>(m_history->snapshotSize()));
        if (m_history->forward(snapshot.data()))
            applySnapshot(snapshot.data(), true);
    }
    m_started = true;
}

} // namespace Vesk::Z6
