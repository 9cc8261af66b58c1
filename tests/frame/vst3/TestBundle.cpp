// The test bundle's own registrations: the test instance in tone mode, so that a host's
// render of notes has a level to measure.
#include "frame/vst3/VstTestInstance.h"

namespace {
const bool registered = [] {
    vsttest::Instance::toneMode() = true;
    vsttest::registerTestClasses();
    return true;
}();
} // namespace
