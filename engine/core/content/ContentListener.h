#pragma once
// Told by the content manager about loads, unloads and failures (an editor's content list,
// a host's missing-file report).

namespace Vesk::Z6 {

class ContentListener {
public:
    enum Kind { Loaded = 0, Unloaded = 1, OpenFailed = 2, ReadFailed = 3, ManagerGone = 4 };
    virtual ~ContentListener() = default;
    // path: the item's name, the normalised path that failed, or null for ManagerGone.
    virtual void notify(int kind, const char* path) = 0;
};

} // namespace Vesk::Z6
