#pragma once
// Which thread is the "UI thread". Values set on it reach observers at once; values set on
// any other thread are parked until the next idle. On Windows that was the thread that
// loaded the library. A Linux host may load the library on one thread and drive the UI on
// another, so the host layer records the thread explicitly: first at library load, then
// again from ModuleEntry and from the first processor initialise, which hosts call on
// their UI thread.

#include <thread>

namespace vesk {

// Makes the calling thread the UI thread.
void recordUiThread();
bool isUiThread();
std::thread::id uiThreadId();

} // namespace vesk
