// CRC-32 of ISO-HDLC (the one of zlib and Ethernet), used for the catalogue
// and for every part of a split file.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns the CRC-32 of data[0..length) chained onto crc: start with 0, feed
// the result back in with the next block; a length of 0 returns crc.
uint32_t Crc32Update(size_t length, const void* data, uint32_t crc);

// Returns the CRC-32 of A followed by B from crcA (the CRC-32 of A), crcB
// (that of B) and lengthB, B's length in bytes, without the data: what
// Crc32Update(lengthB, B, crcA) gives. Pieces of a file checked apart are
// joined this way.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);
