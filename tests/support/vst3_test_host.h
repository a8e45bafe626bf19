// A minimal VST3 host built only from DPF's interface headers: tests load the
// built Vantrel-ORV.vst3 through it the way a DAW does. All of it runs on the
// test's own thread ([main]); the plug-in's worker is the only other thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"

namespace orv::test {

// [main] The query and reference-count entries of host objects that live on
// the test's stack: no further interfaces, never freed by the plug-in.
v3_result V3_API noInterface(void* self, const v3_tuid iid, void** obj);
uint32_t V3_API staticRef(void* self);

// A growable memory stream for the component's set_state/get_state.
struct MemoryStream {
    struct Vtable {
        v3_funknown unknown;
        v3_bstream stream;
    };
    static const Vtable kVtable;

    const Vtable* vtable = &kVtable;
    std::string data;
    size_t position = 0;  // bytes

    v3_bstream** handle() { return reinterpret_cast<v3_bstream**>(this); }
};

// One output parameter's points, as (sample offset, normalised value).
struct ParamQueue {
    struct Vtable {
        v3_funknown unknown;
        v3_param_value_queue queue;
    };
    static const Vtable kVtable;

    const Vtable* vtable = &kVtable;
    v3_param_id id = 0;
    std::vector<std::pair<int32_t, double>> points;
};

// Output parameter changes the plug-in reports from process(); one object
// may collect over many blocks.
struct ParamChanges {
    struct Vtable {
        v3_funknown unknown;
        v3_param_changes changes;
    };
    static const Vtable kVtable;

    const Vtable* vtable = &kVtable;
    std::deque<ParamQueue> queues;  // stable addresses

    v3_param_changes** handle() { return reinterpret_cast<v3_param_changes**>(this); }

    // [main] Last normalised value reported for a parameter id, or -1 when none was.
    double last(v3_param_id id) const;
};

// The host's transport as each block's process context tells it: playing or
// not, the timeline position of the block's first sample, and the jumps a
// locate or a loop makes between blocks.
struct Vst3Transport {
    bool playing = false;
    int64_t position = 0;  // samples: timeline position of the next block's first sample
    // A block that would start at a key starts at its value instead (a loop's
    // end and start, or a locate made there).
    std::map<int64_t, int64_t> jumps;
    // The context also carries 120 bpm in 4/4 and the position in quarters,
    // as a host with a tempo map does; false: samples only.
    bool barsAndBeats = true;

    // [main] Timeline position of the next block's first sample, jumps applied.
    int64_t nextBlockStart() const;

    // [main] The context of the next block of frames samples at sampleRate
    // (Hz); moves the position past it while playing.
    v3_process_context next(int32_t frames, double sampleRate);

private:
    int64_t continuous_ = 0;  // samples processed, loops and locates not counted
};

// The loaded bundle's module, entered once and shared by all tests of the process.
struct Vst3Module {
    v3_plugin_factory** factory = nullptr;  // null when loading failed
    std::string error;

    // [main] Loads the bundle on first use.
    static Vst3Module& instance();

private:
    Vst3Module();
};

// One plug-in instance: the component with its processor and controller.
class Vst3Instance {
public:
    // [main] Creates and initialises the first class of the factory with the
    // given host context (may be null).
    explicit Vst3Instance(v3_funknown** hostContext = nullptr);
    ~Vst3Instance();
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    // [main] Sets up 32-bit processing (sampleRate in Hz, blockSize in
    // samples) in processMode (V3_REALTIME, or V3_OFFLINE for a bounce faster
    // than real time), activates both audio buses and starts processing.
    bool start(double sampleRate, int32_t blockSize, int32_t processMode = V3_REALTIME);

    // [main] Processes one block of stereo audio into outLeft/outRight; the
    // plug-in's output parameter changes land in outputChanges. With a
    // transport the block carries its process context.
    v3_result process(std::vector<float> left, std::vector<float> right, std::vector<float>& outLeft,
                      std::vector<float>& outRight, ParamChanges& outputChanges, Vst3Transport* transport = nullptr);

    // [main] Restores a state chunk through the component.
    v3_result setState(const std::string& chunk);

    // [main] The component's saved chunk, or empty when saving failed.
    std::string getState();

    bool created = false;
    bool initialised = false;
    bool active = false;
    std::string error;  // the first step that failed
    int32_t processMode = V3_REALTIME;
    double sampleRate = 0.0;  // Hz, as set up
    v3_component** component = nullptr;
    v3_audio_processor** processor = nullptr;
    v3_edit_controller** controller = nullptr;
};

}  // namespace orv::test
