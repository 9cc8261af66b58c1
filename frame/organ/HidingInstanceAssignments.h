#pragma once
// The organ's MIDI assignments. A stored assignment carries the host index its parameter had
// when it was written. One whose host index falls on a placeholder slot of the preset router
// (FakingRouter) for a parameter the host list does not hold there was written for a list
// this edition does not publish: the instrument's earlier list, whose parameter 20 is gone,
// or, in the effect edition, the instrument's list, whose slots 2 to 19 are the organ's
// level and sound (the default assignment file is the instrument's). Such assignments are
// dropped when read. Assignments of the parameter the host list holds at that index stay,
// as does every assignment whose host index lies elsewhere.

#include "frame/assignments/InstanceAssignments.h"

class HidingInstanceAssignments : public InstanceAssignments {
public:
    using InstanceAssignments::InstanceAssignments;

    bool rejectAssignment(const CBrightfoldAssignment* assignment) override;
};
