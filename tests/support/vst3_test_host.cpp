/*
 * Plays the host side of VST3 for a plug-in loaded with dlopen. The stream, queue and change
 * objects are plain structs that start with a pointer to a function table, so their address serves
 * as the interface handle and comes back as the first argument of each callback. A Vst3Instance
 * takes the factory from the shared module, creates the component and asks it for processor and
 * controller. start has to succeed before process is called, and the destructor undoes both stages
 * in reverse.
 */
#include "tests/support/vst3_test_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace orv::test {

v3_result V3_API noInterface(void*, const v3_tuid, void** obj)
{
    *obj = nullptr;
    return V3_NO_INTERFACE;
}

uint32_t V3_API staticRef(void*)
{
    return 1;
}

namespace {

// The plug-in passes back the pointer that handle() gave it, which is the address of the
// MemoryStream itself, so a plain cast recovers the object.
MemoryStream* stream(void* p)
{
    return static_cast<MemoryStream*>(p);
}

v3_result V3_API streamQuery(void* p, const v3_tuid iid, void** obj)
{
    // Both ids lead to the same address because one table holds the base entries followed by the
    // stream entries.
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_bstream_iid)) {
        *obj = p;
        return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
}

v3_result V3_API streamRead(void* p, void* buffer, int32_t bytes, int32_t* done)
{
    MemoryStream* s = stream(p);
    // Near the end a read is cut short: 10 bytes asked with 4 left copies 4 and still returns
    // V3_OK, so the caller learns of the end through done.
    const size_t n = std::min(static_cast<size_t>(bytes), s->data.size() - s->position);
    std::memcpy(buffer, s->data.data() + s->position, n);
    s->position += n;
    if (done != nullptr)
        *done = static_cast<int32_t>(n);
    return V3_OK;
}

v3_result V3_API streamWrite(void* p, void* buffer, int32_t bytes, int32_t* done)
{
    // Writes go to the end of data and leave position alone, which suits getState: it hands over
    // an empty stream and takes the whole of data afterwards.
    stream(p)->data.append(static_cast<const char*>(buffer), static_cast<size_t>(bytes));
    if (done != nullptr)
        *done = bytes;
    return V3_OK;
}

v3_result V3_API streamSeek(void* p, int64_t pos, int32_t mode, int64_t* result)
{
    MemoryStream* s = stream(p);
    // Seeking by -4 from the end of 10 bytes lands at 6; a target before the start is held at 0.
    const int64_t base = mode == V3_SEEK_SET   ? 0
                         : mode == V3_SEEK_CUR ? static_cast<int64_t>(s->position)
                                               : static_cast<int64_t>(s->data.size());
    s->position = static_cast<size_t>(std::max<int64_t>(0, base + pos));
    if (result != nullptr)
        *result = static_cast<int64_t>(s->position);
    return V3_OK;
}

v3_result V3_API streamTell(void* p, int64_t* pos)
{
    *pos = static_cast<int64_t>(stream(p)->position);
    return V3_OK;
}

ParamQueue* queue(void* p)
{
    return static_cast<ParamQueue*>(p);
}

v3_param_id V3_API queueParamId(void* p)
{
    return queue(p)->id;
}

int32_t V3_API queuePointCount(void* p)
{
    return static_cast<int32_t>(queue(p)->points.size());
}

v3_result V3_API queuePoint(void* p, int32_t idx, int32_t* offset, double* value)
{
    *offset = queue(p)->points[static_cast<size_t>(idx)].first;
    *value = queue(p)->points[static_cast<size_t>(idx)].second;
    return V3_OK;
}

v3_result V3_API queueAddPoint(void* p, int32_t offset, double value, int32_t* idx)
{
    queue(p)->points.emplace_back(offset, value);
    *idx = static_cast<int32_t>(queue(p)->points.size() - 1);
    return V3_OK;
}

ParamChanges* changes(void* p)
{
    return static_cast<ParamChanges*>(p);
}

int32_t V3_API changesCount(void* p)
{
    return static_cast<int32_t>(changes(p)->queues.size());
}

v3_param_value_queue** V3_API changesData(void* p, int32_t idx)
{
    // A ParamQueue begins with its table pointer too, so the address of the deque's element is
    // already a valid interface handle.
    return reinterpret_cast<v3_param_value_queue**>(&changes(p)->queues[static_cast<size_t>(idx)]);
}

v3_param_value_queue** V3_API changesAdd(void* p, v3_param_id* id, int32_t* index)
{
    ParamChanges* s = changes(p);
    // Each call opens a new queue, even for an id that has one from an earlier block. The deque
    // keeps the handles given out before valid while it grows; a vector could move its elements.
    s->queues.emplace_back();
    s->queues.back().id = *id;
    *index = static_cast<int32_t>(s->queues.size() - 1);
    return reinterpret_cast<v3_param_value_queue**>(&s->queues.back());
}

}  // namespace

// The three base entries must come first, then the interface's own in the order of its header,
// because the plug-in calls them by their place in the table.
const MemoryStream::Vtable MemoryStream::kVtable = {{streamQuery, staticRef, staticRef},
                                                    {streamRead, streamWrite, streamSeek, streamTell}};

const ParamQueue::Vtable ParamQueue::kVtable = {{noInterface, staticRef, staticRef},
                                                {queueParamId, queuePointCount, queuePoint, queueAddPoint}};

const ParamChanges::Vtable ParamChanges::kVtable = {{noInterface, staticRef, staticRef},
                                                    {changesCount, changesData, changesAdd}};

double ParamChanges::last(v3_param_id id) const
{
    // Later queues overwrite earlier ones: if an id reported 0.2 in one block and 0.7 in a later
    // one, the result is 0.7. Normalised values run from 0 to 1, so -1 cannot be mistaken for one.
    double value = -1.0;
    for (const ParamQueue& q : queues)
        if (q.id == id && !q.points.empty())
            value = q.points.back().second;
    return value;
}

int64_t Vst3Transport::nextBlockStart() const
{
    // A jump is looked up once and its target is not looked up again, so a loop whose start is
    // also a key cannot chain. Only an exact match counts: a key inside a block has no effect.
    const auto jump = jumps.find(position);
    return jump != jumps.end() ? jump->second : position;
}

v3_process_context Vst3Transport::next(int32_t frames, double sampleRate)
{
    // With a jump from 96000 to 48000, a block due at 96000 reports 48000. After 512 frames of
    // playback the next is due at 48512, while the continuous count has simply grown by 512.
    position = nextBlockStart();
    v3_process_context context{};
    context.state = V3_PROCESS_CTX_PROJECT_TIME_VALID | V3_PROCESS_CTX_CONT_TIME_VALID;
    if (playing)
        context.state |= V3_PROCESS_CTX_PLAYING;
    context.sample_rate = sampleRate;
    context.project_time_in_samples = position;
    context.continuous_time_in_samples = continuous_;
    if (barsAndBeats) {
        context.state |= V3_PROCESS_CTX_TEMPO_VALID | V3_PROCESS_CTX_TIME_SIG_VALID;
        context.bpm = 120.0;
        context.time_sig_numerator = 4;
        context.time_sig_denom = 4;
        // 120 bpm is two quarters a second, so sample 24000 at 48000 Hz is quarter 1.0.
        context.project_time_quarters = static_cast<double>(position) / sampleRate * 2.0;
    }
    if (playing) {
        position += frames;
        continuous_ += frames;
    }
    return context;
}

Vst3Module::Vst3Module()
{
    // The library is never closed, because the factory and every object made from it run code
    // inside it. RTLD_NOW makes unresolved symbols fail here, with a message, and not in the
    // middle of a test.
    void* library = dlopen(ORV_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        error = dlerror();
        return;
    }
    using EntryFn = bool (*)(void*);
    using FactoryFn = v3_plugin_factory** (*)();
    auto entry = reinterpret_cast<EntryFn>(dlsym(library, "ModuleEntry"));
    auto getFactory = reinterpret_cast<FactoryFn>(dlsym(library, "GetPluginFactory"));
    // ModuleEntry has to run before the factory is fetched; it receives the dlopen handle.
    if (entry == nullptr || getFactory == nullptr || !entry(library)) {
        error = "ModuleEntry/GetPluginFactory missing or failed";
        return;
    }
    factory = getFactory();
}

Vst3Module& Vst3Module::instance()
{
    // Built on the first call and kept until the process ends. A failed load is kept as well, so
    // each later instance reports the same error without another attempt.
    static Vst3Module module;
    return module;
}

Vst3Instance::Vst3Instance(v3_funknown** hostContext)
{
    Vst3Module& module = Vst3Module::instance();
    if (module.factory == nullptr) {
        error = module.error;
        return;
    }
    v3_class_info info;
    void* object = nullptr;
    // The order matters: get_class_info fills in the class_id that create_instance needs, and &&
    // skips the creation when the first call fails.
    created = v3_cpp_obj(module.factory)->get_class_info(module.factory, 0, &info) == V3_OK &&
              v3_cpp_obj(module.factory)->create_instance(module.factory, info.class_id, v3_component_iid,
                                                          &object) == V3_OK;
    if (!created) {
        error = "no component";
        return;
    }
    component = static_cast<v3_component**>(object);
    initialised = v3_cpp_obj_initialize(component, hostContext) == V3_OK;
    if (!initialised)
        error = "component did not initialise";
    // Each successful query adds a reference of its own, which the destructor gives back
    // separately from the component's.
    v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor);
    v3_cpp_obj_query_interface(component, v3_edit_controller_iid, &controller);
}

Vst3Instance::~Vst3Instance()
{
    // Shutdown mirrors start: processing stops before the component is deactivated. The controller
    // and processor references go next, and the component is terminated and released last.
    if (active) {
        v3_cpp_obj(processor)->set_processing(processor, false);
        v3_cpp_obj(component)->set_active(component, false);
    }
    if (controller != nullptr)
        v3_cpp_obj_unref(controller);
    if (processor != nullptr)
        v3_cpp_obj_unref(processor);
    if (component != nullptr) {
        v3_cpp_obj_terminate(component);
        v3_cpp_obj_unref(component);
    }
}

bool Vst3Instance::start(double rate, int32_t blockSize, int32_t mode)
{
    processMode = mode;
    sampleRate = rate;
    // Rate, block size and mode are fixed before set_active, since VST3 expects setup_processing
    // while the component is inactive.
    v3_process_setup setup{mode, V3_SAMPLE_32, blockSize, rate};
    if (processor == nullptr || v3_cpp_obj(processor)->setup_processing(processor, &setup) != V3_OK) {
        error = "processing was not set up";
        return false;
    }
    v3_cpp_obj(component)->activate_bus(component, V3_AUDIO, V3_INPUT, 0, true);
    v3_cpp_obj(component)->activate_bus(component, V3_AUDIO, V3_OUTPUT, 0, true);
    // Processing is switched on only if activation succeeded, and active is true only when both
    // calls did.
    active = v3_cpp_obj(component)->set_active(component, true) == V3_OK &&
             v3_cpp_obj(processor)->set_processing(processor, true) == V3_OK;
    if (!active)
        error = "component did not start";
    return active;
}

v3_result Vst3Instance::process(std::vector<float> left, std::vector<float> right, std::vector<float>& outLeft,
                                std::vector<float>& outRight, ParamChanges& outputChanges, Vst3Transport* transport)
{
    // The outputs are sized to the block and cleared first, so the plug-in has room for each frame
    // and samples it leaves unwritten read as silence. The frame count comes from left alone, so
    // right must be as long.
    outLeft.assign(left.size(), 0.0f);
    outRight.assign(right.size(), 0.0f);
    // The inputs were taken by value because the interface wants non-const buffers; whatever the
    // plug-in does to them stays in these copies.
    float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    v3_audio_bus_buffers inBus{};
    inBus.num_channels = 2;
    inBus.channel_buffers_32 = inputs;
    v3_audio_bus_buffers outBus{};
    outBus.num_channels = 2;
    outBus.channel_buffers_32 = outputs;
    // Zeroed, so the fields not set below, input parameter changes among them, reach the plug-in
    // as null.
    v3_process_data data{};
    data.process_mode = processMode;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = static_cast<int32_t>(left.size());
    data.num_input_buses = 1;
    data.num_output_buses = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.output_params = outputChanges.handle();
    // Declared outside the if because data.ctx points at it until process returns. Without a
    // transport ctx stays null, and the plug-in sees a host that gives no time information.
    v3_process_context context{};
    if (transport != nullptr) {
        context = transport->next(data.nframes, sampleRate);
        data.ctx = &context;
    }
    return v3_cpp_obj(processor)->process(processor, &data);
}

v3_result Vst3Instance::setState(const std::string& chunk)
{
    // A new stream has position 0, so the component reads the chunk from its first byte. It lives
    // on the stack and is gone once this call returns.
    MemoryStream stream;
    stream.data = chunk;
    return v3_cpp_obj(component)->set_state(component, stream.handle());
}

std::string Vst3Instance::getState()
{
    MemoryStream stream;
    if (v3_cpp_obj(component)->get_state(component, stream.handle()) != V3_OK)
        return std::string();
    return stream.data;
}

}  // namespace orv::test
