// The checksum of the crc32 efun.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320) started at 0xFFFFFFFF and *not*
// inverted at the end: the complement of the usual CRC-32. "abc" gives 0xCADBBE3D.
uint32_t compute_crc32(const unsigned char *data, size_t length);
