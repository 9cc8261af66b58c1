#pragma once
// A bare queue module for the queue's own tests: posts what a test gives it and records the
// cut times at which its handler runs. Registered as "QueueProbe" (a MIDI processor).

#include "engine/core/modules/Z6MidiPartArp.h"

#include <vector>

namespace miditest {

class QueueProbe : public Vesk::Z6::Z6MidiPartArp {
public:
    using Z6MidiPartArp::Z6MidiPartArp;

    enum class Handler { PassOn, LeaveEvent, RepostAtOnce };

    bool post(const Vesk::Z6::QueuedEvent& e) { return postEvent(e); }
    bool postRaw(const uint8_t* bytes) { return postEvent(bytes); }

    std::vector<int32_t> handledAt;
    std::vector<uint8_t> handledKinds;
    Handler handler = Handler::PassOn;

protected:
    void handleQueuedEvent(int32_t time) override
    {
        handledAt.push_back(time);
        handledKinds.push_back(queuedAt(0) ? queuedAt(0)->kind() : 0xFF);
        switch (handler) {
        case Handler::PassOn: Z6MidiPartArp::handleQueuedEvent(time); break;
        case Handler::LeaveEvent: break;
        case Handler::RepostAtOnce: {
            Vesk::Z6::QueuedEvent e;
            popHead(e);
            e.setTime(time);
            postEvent(e);
            break;
        }
        }
    }
};

} // namespace miditest
