// Why the worker's running job was asked to stop, set where the stop is
// asked, so the worker acts on the reason instead of guessing it afterwards.
#pragma once

#include <atomic>
#include <cstdint>

namespace orv {

// Weakest first: a stronger reason asked while a weaker one stands wins.
enum class StopReason : uint8_t {
    None = 0,
    NewerEdits,   // note edits changed while a render of older ones runs
    Settings,     // a setting the analysis reads changed
    NewAnalysis,  // the user asked for a new analysis
    NewTake,      // another take was imported
    User,         // the user pressed CANCELAR
    Shutdown,     // the plug-in closes
};

class JobStop {
public:
    // [any thread, including audio] Asks the running job to stop; lock-free.
    void request(StopReason reason)
    {
        uint8_t asked = reason_.load();
        while (asked < static_cast<uint8_t>(reason) && !reason_.compare_exchange_weak(asked, static_cast<uint8_t>(reason))) {
        }
        flag_.store(true);
    }

    // [worker, stateMutex held] A new job starts with nothing asked.
    void clear()
    {
        reason_.store(0);
        flag_.store(false);
    }

    // [any thread] The strongest reason asked since the last clear.
    StopReason reason() const { return static_cast<StopReason>(reason_.load()); }

    // [any thread] Whether the running job was asked to stop.
    bool requested() const { return flag_.load(); }

    // [worker] The flag the engine polls.
    const std::atomic<bool>* flag() const { return &flag_; }

private:
    std::atomic<bool> flag_{false};
    std::atomic<uint8_t> reason_{0};
};

}  // namespace orv
