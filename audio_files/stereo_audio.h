// The system's one in-memory audio type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {

struct StereoAudio {
    uint32_t sampleRate = 44100;  // frames per second (Hz)
    // Interleaved frames: frame i has left at 2i and right at 2i + 1; always even length.
    std::vector<float> samples;

    size_t frameCount() const { return samples.size() / 2; }
};

}  // namespace orv
