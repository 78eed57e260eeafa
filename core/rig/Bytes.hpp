// Byte buffers as they travel over the rig link: owned buffers for queues and
// outboxes, views for handing bytes on without copying.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace varn {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace varn
