// The system's one in-memory audio type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_files/large_buffers.h"

namespace orv {

struct StereoAudio {
    uint32_t sampleRate = 44100;  // frames per second (Hz)
    // Interleaved frames: frame i has left at 2i and right at 2i + 1; always even length.
    std::vector<float> samples;

    size_t frameCount() const { return samples.size() / 2; }

    StereoAudio() = default;
    // A copy of a long take asks for huge pages before it touches its memory.
    StereoAudio(const StereoAudio& other) : sampleRate(other.sampleRate)
    {
        reserveLarge(samples, other.samples.size());
        samples.assign(other.samples.begin(), other.samples.end());
    }
    StereoAudio& operator=(const StereoAudio& other)
    {
        if (this != &other) {
            sampleRate = other.sampleRate;
            if (samples.capacity() < other.samples.size()) {
                std::vector<float>().swap(samples);
                reserveLarge(samples, other.samples.size());
            }
            samples.assign(other.samples.begin(), other.samples.end());
        }
        return *this;
    }
    StereoAudio(StereoAudio&&) noexcept = default;
    StereoAudio& operator=(StereoAudio&&) noexcept = default;
};

}  // namespace orv
