// FFmpeg's own console output (encoder settings and statistics, decoder complaints about
// a damaged camera frame) is switched off: the camera code reports every failure itself,
// through its return values and our log.
#pragma once

namespace varn {

void quietFfmpegLog();

}  // namespace varn
