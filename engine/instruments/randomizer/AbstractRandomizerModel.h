#pragma once
// The base of the instruments' sound randomizers. A randomizer belongs to one instrument
// (its owner), which creates it and hands it to the editor through its data id 'rand'. The
// editor switches parameter groups on and off and calls randomize, back and forward; the
// randomizer sets the owner's parameters and keeps the variations of a series in a
// history. Every variation of a series is drawn from the sound the series started from.
//
// Runs on the editor's thread and sets the owner's parameters from there, as an editor's
// knob would.

#include "engine/core/base/Random15.h"
#include "engine/core/editing/RandomizeHistory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class vqDSP;

namespace Vesk::Z6 {

class AbstractRandomizerModel {
public:
    struct Group {
        std::string name;
        int32_t id = 0;
        int32_t enabled = 1;
    };

    static constexpr int32_t kHistoryCapacity = 30;

    virtual ~AbstractRandomizerModel();
    AbstractRandomizerModel(const AbstractRandomizerModel&) = delete;
    AbstractRandomizerModel& operator=(const AbstractRandomizerModel&) = delete;

    virtual void randomize() = 0;
    virtual void back() = 0;
    virtual void forward() = 0;
    virtual int32_t reserved() { return 0; }
    virtual std::vector<Group> groups() const { return m_groups; }
    // mode 0 disables, 1 enables, 2 toggles; another mode or an index out of the list does
    // nothing.
    virtual void setGroupEnabled(int32_t index, int32_t mode);
    virtual void setAllGroupsEnabled(int32_t value);
    // The owner calls it on every change of one of its parameters: the next randomize opens
    // a new series from the sound as it is then.
    virtual void clearStarted() { m_started = false; }
    virtual bool canGoBack() const { return m_history && m_history->backCount() > 0; }
    virtual bool canGoForward() const { return m_history && m_history->forwardCount() > 0; }

    bool started() const { return m_started; }
    const RandomizeHistory* history() const { return m_history.get(); }
    vqDSP* owner() const { return m_owner; }

protected:
    explicit AbstractRandomizerModel(vqDSP* owner);

    // Makes the history: one snapshot holds every parameter value of the owner.
    void createHistory(int32_t capacity = kHistoryCapacity);
    void addGroup(const char* name, int32_t id);
    bool isGroupEnabled(int32_t id) const;

    // The series protocol. A subclass's randomize is beginVariation, then its draws through
    // setOwnerParameter for the enabled groups, then endVariation. Back and forward are
    // stepBack and stepForward.
    void beginVariation();
    void setOwnerParameter(int32_t index, float value);
    void endVariation();
    void stepBack();
    void stepForward();

    // The randomizer's own 15-bit generator.
    Random15 m_random{Random15::seedFor(0x524E444Du)}; // 'RNDM'

private:
    std::vector<float> ownerValues() const;
    // Applies a snapshot to the owner: every value (all), or only those that differ.
    void applySnapshot(const uint8_t* snapshot, bool all);
    int32_t ownerParameterCount() const;

    vqDSP* m_owner;
    std::unique_ptr<RandomizeHistory> m_history;
    std::vector<Group> m_groups;
    bool m_started = false;
};

} // namespace Vesk::Z6
