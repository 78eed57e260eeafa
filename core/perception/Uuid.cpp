/*
 * Fills sixteen bytes from a per-thread generator, stamps the version and variant bits over them,
 * and writes them out as text.
 */
#include "core/perception/Uuid.hpp"

#include <random>

namespace varn {

Uuid Uuid::random()
{
    // Each thread seeds its own engine at its first call, so no lock is needed.
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    Uuid id;
    for (size_t i = 0; i < id.bytes.size(); i += 8) {
        uint64_t v = engine();
        for (size_t k = 0; k < 8; ++k) id.bytes[i + k] = uint8_t(v >> (8 * k));
    }
    // Only the high four bits change: 0xAB becomes 0x4B.
    id.bytes[6] = uint8_t((id.bytes[6] & 0x0F) | 0x40);  // version 4
    id.bytes[8] = uint8_t((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

std::string Uuid::toString() const
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace varn
