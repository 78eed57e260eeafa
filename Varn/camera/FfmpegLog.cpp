#include "Varn/camera/FfmpegLog.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>

namespace varn {

void quietFfmpegLog()
{
    // A callback of our own, since a library loaded beside us may have installed one that
    // prints whatever the level.
    static const bool done = [] {
        av_log_set_level(AV_LOG_FATAL);
        av_log_set_callback([](void*, int, const char*, va_list) {});
        return true;
    }();
    (void)done;
}

}  // namespace varn
