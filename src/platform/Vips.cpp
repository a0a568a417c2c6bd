/*
 * Starts libvips exactly once per process behind a once flag and switches its operation cache off;
 * every later call returns the saved result, so a failed start stays failed.
 */
#include "platform/Vips.h"

#include <vips/vips8>

#include <mutex>

#include "platform/Log.h"

namespace orva {

bool ensureVipsStarted() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        if (VIPS_INIT("orva-vuradovid") != 0) {
            platformLog("ensureVipsStarted => libvips failed to start: %s", vips_error_buffer());
            vips_error_clear();
            return;
        }
        vips_cache_set_max(0);
        started = true;
    });
    return started;
}

} // namespace orva
