#include "frame/organ/HidingInstanceAssignments.h"

#include "frame/router/Router.h"

bool HidingInstanceAssignments::rejectAssignment(const CBrightfoldAssignment* assignment)
{
    if (!assignment || assignment->hostIndex != HiddenHostIndex)
        return false;
    // Without a router nothing tells the old list from the current one.
    Router* r = router();
    return !r || r->routerIndexOfParameter(assignment->dsp, assignment->destinationParameter) != HiddenHostIndex;
}
