#pragma once
// Reading a machine word from bytes at any address: how the byte scans test eight or four bytes at once.
#include <cstdint>
#include <cstring>

namespace UnalignedLoad {

inline uint64_t load64(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

inline uint32_t load32(const char* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

}  // namespace UnalignedLoad
