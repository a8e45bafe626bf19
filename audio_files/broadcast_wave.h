// The Broadcast Wave (EBU Tech 3285) bext chunk as the WAV reader and writer
// share it: one layout and one rule for a time of day.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

// Byte offsets inside the chunk's body.
inline constexpr size_t kBextDescription = 0;            // 256 bytes of text
inline constexpr size_t kBextOriginator = 256;           // 32 bytes of text
inline constexpr size_t kBextOriginatorReference = 288;  // 32 bytes of text
inline constexpr size_t kBextOriginationDate = 320;      // "yyyy-mm-dd"
inline constexpr size_t kBextOriginationTime = 330;      // "hh:mm:ss"
inline constexpr size_t kBextTimeReference = 338;        // samples since midnight, low then high 32 bits
inline constexpr size_t kBextVersion = 346;              // uint16
// The reader trusts a chunk that reaches the end of its Version field; the
// fields after it (UMID, loudness, reserved) do not change the time reference.
inline constexpr size_t kBextTimeReferenceEnd = 348;
// Fixed part up to the coding history: the size the writer gives the chunk.
inline constexpr size_t kBextFixedBytes = 602;

inline constexpr uint64_t kSecondsPerDay = 86400;

// [any thread] True when a time reference of `samples` at `rate` (Hz) is a
// time of day: before 24:00:00.
constexpr bool isTimeOfDay(uint64_t samples, uint32_t rate) { return samples < kSecondsPerDay * rate; }

}  // namespace orv
