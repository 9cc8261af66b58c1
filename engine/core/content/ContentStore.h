#pragma once
// What a loaded item asks of the manager that lists it: an item at the end of its holders
// reports itself for the sweep, and a sample map loads the samples it names through the
// same manager. The items know only this; the manager (content) implements it and is the
// one place that knows the item types, so that it can build them by file type.
//
// Threads: the UI thread only, as the items' counts (the audio thread hands its releases to
// the manager's own queue).

namespace Vesk::Z6 {

class Z6ContentItem;

class IContentStore {
public:
    // The item for path, or null; the caller owns one reference (see content::load).
    virtual Z6ContentItem* load(const char* path, bool share, bool preview) = 0;
    // A listed item lost its last holder: the next sweep looks at it.
    virtual void itemDropped() = 0;

protected:
    ~IContentStore() = default;
};

} // namespace Vesk::Z6
