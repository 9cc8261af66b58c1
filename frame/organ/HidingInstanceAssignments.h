#pragma once
// The organ's MIDI assignments. Stored assignments that name host index 20 for a parameter
// the host list does not hold there come from the organ's earlier list, whose parameter 20
// is gone (the preset router keeps a placeholder in its place): they are dropped when read.
// Assignments of the parameter the host list holds at 20 now stay, as does every assignment
// of a module parameter that happens to have index 20 (a drawbar).

#include "editor/InstanceAssignments.h"

class HidingInstanceAssignments : public InstanceAssignments {
public:
    static constexpr int32_t HiddenHostIndex = 20;

    using InstanceAssignments::InstanceAssignments;

    bool rejectAssignment(const CBrightfoldAssignment* assignment) override;
};
