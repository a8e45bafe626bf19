// The audio callback never allocates, frees or locks: every allocation and
// mutex lock of this process is counted while the test's audio thread is
// inside run, over thousands of blocks during which a capture records and
// the worker publishes and retires results, with the host's transport
// playing, jumping and stopping under the preview.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "plugin/state_text.h"
#include "tests/plugin/realtime/plugin_host.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros, Clang through __has_feature. That test is nested
// below because a preprocessor without __has_feature cannot parse the call.
#define ORV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORV_SANITIZED 1
#endif
#endif

namespace {

// Thread-local, so work on the publisher and worker threads is not counted even while the audio
// thread is inside run. The counters themselves are shared by the process and are never reset.
thread_local bool insideRun = false;
std::atomic<long> allocationsInRun{0};
std::atomic<long> freesInRun{0};
std::atomic<long> locksInRun{0};

// Called from within malloc itself, so it must not allocate or lock; it touches only a flag and an
// atomic.
void countAllocation()
{
    if (insideRun)
        allocationsInRun.fetch_add(1);
}

void countFree(void* p)
{
    if (insideRun && p != nullptr)
        freesInRun.fetch_add(1);
}

void* allocate(std::size_t size)
{
    countAllocation();
    // malloc(0) may return null, which would look like a failure here, so an empty request asks
    // for one byte. Without sanitizers this call also reaches the malloc below and one new counts
    // twice; the tests only compare with zero or look for an increase.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    countAllocation();
    const auto a = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at alignment 64
    // become (100 + 63) / 64 * 64 = 128.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
// Every delete form here ends in free, because the new forms above take their memory from malloc
// or aligned_alloc, and free accepts both.
void operator delete(void* p) noexcept
{
    countFree(p);
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    countFree(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    countFree(p);
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    countFree(p);
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    countFree(p);
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    countFree(p);
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    countFree(p);
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    countFree(p);
    std::free(p);
}

#ifndef ORV_SANITIZED
// The C allocator and the mutex lock, seen from this executable; the
// sanitizers install their own versions of these, so they stay untouched there.
extern "C" {
// glibc's own allocator entry points. Finding the real functions with dlsym instead could allocate
// and re-enter the replacements below.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    countAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size)
{
    // Counts as one allocation whatever happens to the block, even if it shrinks in place.
    countAllocation();
    return __libc_realloc(p, size);
}
void free(void* p)
{
    countFree(p);
    __libc_free(p);
}
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using Lock = int (*)(pthread_mutex_t*);
    // Starts as a constant, so the first call needs no guarded initialization. Threads racing here
    // look up the same address, so storing it twice does no harm.
    static std::atomic<Lock> next{nullptr};
    Lock lock = next.load();
    if (lock == nullptr) {
        lock = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        next.store(lock);
    }
    if (insideRun)
        locksInRun.fetch_add(1);
    return lock(mutex);
}
}
#endif

namespace orv::test {
namespace {

constexpr uint32_t kBlock = 256;

// Plays the audio thread's part on whichever thread calls block(); it starts no thread itself.
class AudioThread {
public:
    explicit AudioThread(PluginHost& host) : host_(host), inL_(kBlock), inR_(kBlock), outL_(kBlock), outR_(kBlock)
    {
        for (uint32_t t = 0; t < kBlock; ++t) {
            inL_[t] = 0.3f * static_cast<float>((t % 50) - 25) / 25.0f;
            inR_[t] = -inL_[t];
        }
    }

    // One host block with every allocation and lock counted. The transport
    // plays for 90 blocks of every 100, jumping back every 30; the tempo
    // changes every 70 blocks.
    void block()
    {
        const float* inputs[2] = {inL_.data(), inR_.data()};
        float* outputs[2] = {outL_.data(), outR_.data()};
        // Built before the flag is set, because constructing these vectors allocates; they are
        // also freed after it is cleared.
        const std::vector<const float*> in(inputs, inputs + 2);
        const std::vector<float*> out(outputs, outputs + 2);
        const bool playing = blocks % 100 < 90;
        // Block 29 reports frame 48000 + 29 * 256 = 55424 and block 30 is back at 48000. Blocks 90
        // to 99 report a stopped transport.
        host_.setTimePosition(playing, 48000 + static_cast<uint64_t>(blocks % 30) * kBlock, true,
                              beatsPerMinute(blocks), beatsPerBar(blocks));
        insideRun = true;
        host_.run(in, out, kBlock);
        insideRun = false;
        ++blocks;
    }

    // [any thread] The tempo (beats per minute) and beats per bar block n reports.
    static double beatsPerMinute(long n) { return n / 70 % 2 == 0 ? 120.0 : 90.0; }
    // Depends on n alone, so the test can work out what a past block reported: 4 beats for blocks
    // 0 to 69, 3 for 70 to 139, then 4 again.
    static float beatsPerBar(long n) { return n / 70 % 2 == 0 ? 4.0f : 3.0f; }

    long blocks = 0;

private:
    PluginHost& host_;
    std::vector<float> inL_, inR_, outL_, outR_;
};

TEST(RunSafety, NoAllocationFreeOrLockInRunWhileCapturingPublishingAndRetiring)
{
    char folderTemplate[] = "/tmp/orv-run-safety-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    // Set before the plug-in exists, so user data it places under this variable goes to the
    // temporary folder.
    ASSERT_EQ(setenv("XDG_DATA_HOME", folderTemplate, 1), 0);

    PluginHost host(48000.0, kBlock);
    AudioThread audio(host);

    host.setState("capture", "1");
    // The predicate itself runs the audio, so blocks keep coming while the status is awaited.
    ASSERT_TRUE(waitFor([&] {
        audio.block();
        return host.status() == static_cast<int32_t>(PluginStatus::Capturing);
    }));
    // 200 blocks of 256 frames are 51200 frames, a little over one second at 48000 Hz.
    for (int i = 0; i < 200; ++i)
        audio.block();
    host.setState("capture", "1");
    ASSERT_TRUE(waitFor([&] {
        audio.block();
        return host.status() == static_cast<int32_t>(PluginStatus::SourceReady);
    }));

    std::atomic<bool> stop{false};
    std::atomic<int> publications{0};
    std::thread publisher([&] {
        for (size_t n = 0; !stop.load(); ++n) {
            // Length and level change between results, and the moduli below differ, so swaps meet
            // varied combinations of settings.
            const size_t frames = n % 2 == 0 ? 2400 : 9000;
            const float level = 0.1f * static_cast<float>(n % 7);
            const EngineResult result = makeResult(
                48000, frames, [&](size_t, int c) { return c == 0 ? level : -level; },
                [&](size_t, int) { return level * 0.5f; });
            // On a time-out the publisher gives up; the count then stays short and the check for
            // 40 publications reports it.
            if (!publishThroughWorker(host, result))
                break;
            publications.fetch_add(1);
            host.setParameter(kParamLoop, n % 3 == 0 ? 0.0f : 1.0f);
            host.setParameter(kParamCompare, n % 2 == 0 ? 0.0f : 1.0f);
            host.setParameter(kParamSync, n % 5 == 0 ? 0.0f : 1.0f);
            host.setState("takeStart", n % 2 == 0 ? "1" : "1.02");
            host.setParameter(kParamPlay, 1.0f);
            host.setState("seek", n % 4 == 0 ? "0.9" : "0.25");
        }
    });
    // Both minimums must be met. The cap of 400000 blocks ends the loop if publications stall,
    // after at least 20 seconds of sleeps.
    while ((audio.blocks < 4000 || publications.load() < 40) && audio.blocks < 400000) {
        audio.block();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // The flag is read only between publications, so join may wait for one in progress. It must
    // finish before host is destroyed, since the thread uses it.
    stop.store(true);
    publisher.join();

    EXPECT_GE(publications.load(), 40);
    EXPECT_GE(audio.blocks, 4000);
    // Compared with plain zero, so this test has to run before the next one, which raises the
    // counters on purpose.
    EXPECT_EQ(allocationsInRun.load(), 0);
    EXPECT_EQ(freesInRun.load(), 0);
    EXPECT_EQ(locksInRun.load(), 0);
    // What the editor reads is the last block's tempo.
    InfoValues info;
    ASSERT_TRUE(readInfoText(host.state("info"), info));
    // block() increments its counter after running, so the last block processed is blocks - 1.
    EXPECT_EQ(info.beatsPerMinute, AudioThread::beatsPerMinute(audio.blocks - 1));
    EXPECT_EQ(info.beatsPerBar, AudioThread::beatsPerBar(audio.blocks - 1));
    std::filesystem::remove_all(folderTemplate);
}

// The counters must see what they are meant to see, or a zero above proves nothing.
TEST(RunSafety, TheCountersSeeAllocationsAndLocksOnTheCountingThread)
{
    // Earlier readings are kept because the counters are never reset; only the increase matters.
    const long allocations = allocationsInRun.load();
    const long locks = locksInRun.load();
    insideRun = true;
    auto* p = new std::vector<int>(100);
    std::mutex m;
    m.lock();
    m.unlock();
    insideRun = false;
    delete p;
    EXPECT_GT(allocationsInRun.load(), allocations);
#ifndef ORV_SANITIZED
    // The counting mutex lock exists only without sanitizers, while the replaced operator new
    // counts in both builds.
    EXPECT_GT(locksInRun.load(), locks);
#else
    (void)locks;
#endif
}

}  // namespace
}  // namespace orv::test
