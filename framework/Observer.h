#pragma once
// The one place through which a module reports its changes. Several parties that want to
// listen share it through an observer chain.

#include <cstdint>

class vqDSP;

class vqObserver {
public:
    // Notification kinds.
    enum : int32_t {
        KindRelease = 0,     // the module is about to be deleted (index -1); drop every pointer to it
        KindParameter = 1,   // a parameter value changed (index, new normalised value)
        KindNotice = 2,      // a module-defined notice for the host side
        KindState = 5,       // a state change an editor shows (index: a four-character code or a number)
        KindCustom131 = 131, // module-specific; data and extra carry a pointer and a count
        KindCustom136 = 136,
    };

    virtual void notify(vqDSP* source, int32_t kind, int32_t index, float value, void* data, int32_t extra) = 0;
    virtual void idle() {}
    // True for observers that want parameter values from other threads at once instead of
    // at the next idle.
    virtual bool wantsImmediate() { return false; }
    virtual ~vqObserver() = default;
};
