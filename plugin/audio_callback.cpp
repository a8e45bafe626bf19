// The session's audio-thread half: telling the host about values the
// plug-in changed, taking the published result, feeding a capture and playing
// the preview. Nothing here locks, allocates, waits or touches a file.
#include "plugin/session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>

namespace orv {
namespace {

constexpr double kCrossFadeSeconds = 0.008;
constexpr double kRevisionFadeSeconds = 0.02;
constexpr double kEdgeFadeSeconds = 0.003;
constexpr float kGainSmoothing = 0.002f;  // per frame
constexpr uint32_t kMaxChannels = 2;      // stereo in, stereo out

using ParameterArray = std::array<std::atomic<float>, kParamCount>;

bool switchIsOn(const ParameterArray& values, uint32_t index)
{
    return values[index].load() > 0.5f;
}

float moveToward(float value, float target, float maxStep)
{
    if (value < target)
        return std::min(value + maxStep, target);
    return std::max(value - maxStep, target);
}

// Tells the host about every input parameter the plug-in changed by itself
// since the last call (the bits of notifyMask).
void reportChangedParameters(std::atomic<uint32_t>& notifyMask, const ParameterArray& values, SessionHost& host)
{
    const uint32_t mask = notifyMask.exchange(0);
    if (mask == 0)
        return;
    for (uint32_t i = 0; i < kParamCount; ++i) {
        if ((mask & (1u << i)) != 0 && !isOutputParameter(i))
            host.requestParameterChange(i, values[i].load());
    }
}

// Announces the published result in resultInUse and keeps it only when it is
// still the published one afterwards; a result the worker retired in between
// is never read, so the worker may free anything it did not see announced.
PublishedResult* acquirePublishedResult(const std::atomic<PublishedResult*>& publishedResult,
                                        std::atomic<PublishedResult*>& resultInUse)
{
    PublishedResult* q = publishedResult.load();
    for (;;) {
        resultInUse.exchange(q);
        PublishedResult* const now = publishedResult.load();
        if (now == q)
            return q;
        q = now;
    }
}

// One stereo frame of a result buffer as seen by `channels` output channels:
// mono layouts hear the mean of left and right.
double sampleAt(const float* samples, size_t frame, uint32_t channel, uint32_t channels)
{
    const float left = samples[2 * frame];
    const float right = samples[2 * frame + 1];
    if (channels == 1)
        return 0.5 * (static_cast<double>(left) + static_cast<double>(right));
    return channel == 0 ? left : right;
}

// The preview of result at frame i + u (u in 0..1): the corrected and the
// original take mixed by compareMix (1 = original). i + 1 must be a frame.
double previewSample(const PublishedResult& result, size_t i, double u, uint32_t channel, uint32_t channels,
                     double compareMix)
{
    const float* corrected = result.correctedAudio.samples.data();
    const float* original = result.originalAudio.samples.data();
    const double a0 = sampleAt(corrected, i, channel, channels);
    const double a1 = sampleAt(corrected, i + 1, channel, channels);
    const double b0 = sampleAt(original, i, channel, channels);
    const double b1 = sampleAt(original, i + 1, channel, channels);
    const double correctedValue = (1.0 - u) * a0 + u * a1;
    const double originalValue = (1.0 - u) * b0 + u * b1;
    return compareMix * originalValue + (1.0 - compareMix) * correctedValue;
}

}  // namespace

void Session::run(const float** inputs, float** outputs, uint32_t frames, const HostTime& time)
{
    reportChangedParameters(hostNotifyMask, parameterValues, host_);

    PublishedResult* const q = acquirePublishedResult(publishedResult, resultInUse);
    // By number, not by address: a new result may be given the address of
    // one freed since the last block.
    const uint64_t publication = q != nullptr ? q->number : 0;
    if (publication != lastSeenPublication.load(std::memory_order_relaxed)) {
        if (q != nullptr && lastPlayed != nullptr && q->analysisNumber == lastPlayedAnalysis) {
            // Only revisions replaced the last block's result since, so the
            // worker keeps it until lastSeenPublication moves on, which
            // comes after it is announced here.
            fadingFrom = lastPlayed;
            resultFading.store(fadingFrom);
            revisionMix = 0.0f;
        } else {
            playhead = 0.0;
            previewMix = 0.0f;
            fadingFrom = nullptr;
            resultFading.store(nullptr);
            revisionMix = 1.0f;
        }
        lastSeenPublication.store(publication);
    }
    lastPlayed = q;
    lastPlayedAnalysis = q != nullptr ? q->analysisNumber : 0;

    const uint32_t channels = std::min(channelCount, kMaxChannels);
    produceCapture(capture, inputs, channels, frames, time.playing, time.frame);

    hostGivesPosition = hostGivesPosition || time.reported;
    const HostTransport transport = !hostGivesPosition ? HostTransport::Unknown
                                    : time.playing     ? HostTransport::Playing
                                                       : HostTransport::Stopped;
    hostTransport.store(static_cast<int32_t>(transport));
    hostBeatsPerMinute.store(time.beatsPerMinute);
    hostBeatsPerBar.store(time.beatsPerBar);

    const double hostRate = host_.hostSampleRate();
    const float seek = seekRequest.exchange(-1.0f);

    size_t frameCount = 0;
    double resultRate = 0.0;
    double step = 1.0;
    const bool playOn = switchIsOn(parameterValues, kParamPlay);
    bool playable = false;
    if (q != nullptr) {
        frameCount = q->correctedAudio.frameCount();
        resultRate = q->correctedAudio.sampleRate;
        if (seek >= 0.0f && frameCount >= 1)
            playhead = seek * static_cast<float>(frameCount - 1);
        playable = !dirty.load() && playOn && !switchIsOn(parameterValues, kParamBypass);
        step = resultRate / hostRate;
    }
    // In sync the host's transport places the take; the free preview runs
    // when sync is off, when the host gives no position, or once `play` is
    // switched on with the transport stopped.
    const bool syncOn = switchIsOn(parameterValues, kParamSync);
    const bool synced = playable && syncOn && time.playing;
    if (playOn && !playWasOn && !time.playing)
        freePreviewArmed = true;
    if (synced)
        freePreviewArmed = false;
    playWasOn = playOn;
    bool playing = playable && !synced && (!syncOn || !hostGivesPosition || freePreviewArmed);
    if (synced || playing)
        inPlaceMix = synced;
    // Host sample where the take's first frame sits; sample-exact when the
    // take starts on a host sample and the rates match.
    const double takeStartHostFrame = takeStartSeconds.load() * hostRate;

    const double lastFrame = static_cast<double>(frameCount) - 1.0;
    const double endFrame = static_cast<double>(frameCount);
    const double edgeFadeFrames = kEdgeFadeSeconds * resultRate;
    const float rampStep = static_cast<float>(1.0 / (hostRate * kCrossFadeSeconds));
    const bool looping = switchIsOn(parameterValues, kParamLoop);
    const float compareTarget = switchIsOn(parameterValues, kParamCompare) ? 1.0f : 0.0f;
    const float targetGain = std::pow(10.0f, 0.05f * parameterValues[kParamOutput].load());
    const double fadingLastFrame =
        fadingFrom != nullptr ? static_cast<double>(fadingFrom->correctedAudio.frameCount()) - 1.0 : 0.0;
    const float revisionStep = static_cast<float>(1.0 / (hostRate * kRevisionFadeSeconds));

    for (uint32_t t = 0; t < frames; ++t) {
        if (synced) {
            syncPosition = (static_cast<double>(time.frame + t) - takeStartHostFrame) * step;
            // A free preview goes on from where the song left the take.
            playhead = std::clamp(syncPosition, 0.0, endFrame);
        } else if (playhead >= endFrame && (playing || !inPlaceMix)) {
            // A song that ran past the take leaves `play` on for its next pass.
            if (playing && looping) {
                playhead = 0.0;
            } else {
                playing = false;
                stopPlay();
            }
        }
        previewMix = moveToward(previewMix, synced || playing ? 1.0f : 0.0f, rampStep);
        compareMix = moveToward(compareMix, compareTarget, rampStep);
        smoothedGain += (targetGain - smoothedGain) * kGainSmoothing;

        const double at = inPlaceMix ? syncPosition : playhead;
        const bool inside = q != nullptr && at >= 0.0 && at < lastFrame;
        size_t i = 0;
        double u = 0.0;
        double edge = 0.0;
        if (inside) {
            i = static_cast<size_t>(at);
            u = at - static_cast<double>(i);
            edge = std::clamp(std::min(lastFrame - at, at) / edgeFadeFrames, 0.0, 1.0);
        }
        // In place the edge fades cross from the input to the take and back;
        // over the input the preview replaces it whole.
        const float inputShare = 1.0f - previewMix * (inPlaceMix ? static_cast<float>(edge) : 1.0f);
        if (fadingFrom != nullptr)
            revisionMix = std::min(revisionMix + revisionStep, 1.0f);
        const bool fadingInside = fadingFrom != nullptr && inside && at < fadingLastFrame;
        for (uint32_t c = 0; c < channels; ++c) {
            const float in = inputs[c][t];
            const float x = std::isfinite(in) ? in : 0.0f;
            float p = 0.0f;
            if (inside) {
                double value = previewSample(*q, i, u, c, channels, compareMix);
                if (fadingInside)
                    value = revisionMix * value +
                            (1.0 - revisionMix) * previewSample(*fadingFrom, i, u, c, channels, compareMix);
                p = static_cast<float>(smoothedGain * value * edge);
            }
            outputs[c][t] = p * previewMix + x * inputShare;
        }
        if (playing)
            playhead = std::min(playhead + step, endFrame);
    }

    parameterValues[kParamPosition].store(
        frameCount >= 1 ? static_cast<float>(playhead * 100.0 / endFrame) : 0.0f);
    parameterValues[kParamDuration].store(q != nullptr ? static_cast<float>(endFrame / resultRate) : 0.0f);

    if (fadingFrom != nullptr && revisionMix >= 1.0f) {
        fadingFrom = nullptr;
        resultFading.store(nullptr);
    }
    resultInUse.exchange(nullptr);

    reportChangedParameters(hostNotifyMask, parameterValues, host_);
}

}  // namespace orv
