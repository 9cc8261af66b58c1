#pragma once
// Marks an object that works on the engine's surround channel set (L R Ls Rs C LFE Lc Rc).
// It supplies no layout of its own: modules read and write the layout bits of the
// process flags.

namespace Vesk::Z6 {

class Z6Surround {
public:
    virtual ~Z6Surround() = default;
};

} // namespace Vesk::Z6
