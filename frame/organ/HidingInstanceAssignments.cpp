#include "frame/organ/HidingInstanceAssignments.h"

#include "frame/organ/FakingRouter.h"
#include "frame/router/Router.h"

bool HidingInstanceAssignments::rejectAssignment(const CBrightfoldAssignment* assignment)
{
    if (!assignment || !FakingRouter::isPlaceholder(assignment->hostIndex))
        return false;
    // Without a router nothing tells another list from the current one.
    Router* r = router();
    return !r || r->routerIndexOfParameter(assignment->dsp, assignment->destinationParameter) != assignment->hostIndex;
}
