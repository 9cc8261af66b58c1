// Fuzzes the reading of stored MIDI assignments (a ".veskMIDI" file or the instance's
// 'midi' block). Whatever the input, the set must stay usable: it writes a stream that it
// reads back to the same stream, and controllers still play.
#include "frame/assignments/AssignmentDoubles.h"
#include "frame/assignments/InstanceAssignments.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    doubles::OrganTree tree;
    InstanceAssignments set(nullptr, nullptr, tree.root.get(), tree.root.get());
    const InstanceAssignments::DefaultPair pairs[] = {{7, 2}, {0, 0}};
    set.addDefaultAssignments(pairs, tree.amp.get());

    set.readFromByteArray(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));

    const QByteArray written = set.toByteArray();
    InstanceAssignments copy(nullptr, nullptr, tree.root.get(), tree.root.get());
    if (!copy.readFromByteArray(written) || copy.toByteArray() != written)
        std::abort();
    for (uint8_t cc = 0; cc < 128; ++cc) {
        const uint8_t message[3] = {0xB0, cc, 127};
        set.midiEvent(message, 0, true);
    }
    // Every value a controller sets lies in 0..1, whatever range the data gave.
    for (doubles::TableModule* m :
         {tree.root.get(), tree.organ.get(), tree.input.get(), tree.amp.get(), tree.cabinet.get()})
        for (int32_t i = 0; i < m->getParameterCount(true); ++i) {
            const float v = m->getParameter(i);
            if (!(v >= 0.0f && v <= 1.0f))
                std::abort();
        }
    return 0;
}
