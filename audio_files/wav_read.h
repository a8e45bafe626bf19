// Reading WAV takes and converting their rate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audio_files/stereo_audio.h"

namespace orv {

// Status text for a take imported without the time reference its bext chunk held.
inline constexpr char kTimeReferenceIgnoredMessage[] =
    "Referencia de tiempo ignorada: bloque BWF danado o fuera de 24 h.";

// What became of a take's Broadcast Wave (bext) time reference; the last bext
// chunk of the file decides.
enum class TimeReferenceStatus {
    NoBroadcastChunk,  // nothing to report
    Read,              // timeReferenceSeconds holds it
    ShortChunk,        // ignored: the chunk ends inside or before its Version field
    CutOffChunk,       // ignored: the chunk, after the audio, runs past the end of the file
    PastOneDay,        // ignored: 24 hours or more after midnight
};

struct WavTake {
    StereoAudio audio;
    // Position of the take's first frame on the timeline: seconds after
    // midnight (the bext sample count over the file's rate). Set exactly when
    // timeReferenceStatus is Read.
    std::optional<double> timeReferenceSeconds;
    TimeReferenceStatus timeReferenceStatus = TimeReferenceStatus::NoBroadcastChunk;

    // [any thread] True when the file had a time reference that was not used:
    // show kTimeReferenceIgnoredMessage.
    bool timeReferenceIgnored() const {
        return timeReferenceStatus != TimeReferenceStatus::NoBroadcastChunk &&
               timeReferenceStatus != TimeReferenceStatus::Read;
    }
};

// [worker] Reads a WAV take at its own rate; mono becomes two equal channels.
// Fails with std::runtime_error carrying the user message.
StereoAudio loadWavTake(const std::string& path);

// [worker] loadWavTake with the take's bext time reference. A bext chunk that
// cannot be used never fails the import; the result says it was ignored.
WavTake loadWavTakeWithTimeReference(const std::string& path);

// [worker] Converts audio to targetRate (Hz).
StereoAudio resampleTake(const StereoAudio& audio, uint32_t targetRate);

}  // namespace orv
