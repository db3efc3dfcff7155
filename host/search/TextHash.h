#pragma once
// The hash the search index's tables place their texts by: words, symbol
// paths and folder paths. Eight bytes at a time, each step mixed by a
// multiplication; the texts are short, and the tables keep the hash of each.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace symlib::search {

// A 32-bit hash of text; its low bits pick a slot, the whole of it tells
// texts apart before their bytes are compared.
inline uint32_t HashText(std::string_view text) {
    uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
    const char* at = text.data();
    size_t left = text.size();
    for (; left >= 8; at += 8, left -= 8) {
        uint64_t chunk;
        std::memcpy(&chunk, at, 8);
        hash = (hash ^ chunk) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    if (left) {
        // The last one to seven bytes in at most two loads (overlapping
        // where fewer than eight are left), not byte by byte.
        uint64_t chunk;
        if (left >= 4) {
            uint32_t first, last;
            std::memcpy(&first, at, 4);
            std::memcpy(&last, at + left - 4, 4);
            chunk = uint64_t{first} | uint64_t{last} << 32;
        } else {
            const auto byte = [at](size_t i) {
                return uint64_t{static_cast<unsigned char>(at[i])};
            };
            chunk = byte(0) | byte(left / 2) << 8 | byte(left - 1) << 16;
        }
        hash = (hash ^ chunk) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    hash *= 0xC4CEB9FE1A85EC53ull;
    return static_cast<uint32_t>(hash >> 32);
}

}  // namespace symlib::search
