#include "framework/UiThread.h"

#include <atomic>

namespace vesk {

namespace {
std::atomic<std::thread::id>& uiThread()
{
    static std::atomic<std::thread::id> id{std::this_thread::get_id()};
    return id;
}
// The loading thread is the default until the host layer says otherwise.
const bool recordedAtLoad = (uiThread(), true);
} // namespace

void recordUiThread() { uiThread().store(std::this_thread::get_id(), std::memory_order_release); }
bool isUiThread() { return uiThread().load(std::memory_order_acquire) == std::this_thread::get_id(); }
std::thread::id uiThreadId() { return uiThread().load(std::memory_order_acquire); }

} // namespace vesk
