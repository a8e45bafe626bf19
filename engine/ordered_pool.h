// Running the independent pieces of one job on several threads while their
// results are used in a fixed order, so the job's output never depends on
// which thread finished first.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orv {

// [worker] Runs work(i) for every i in 0..count-1 on up to `threads` threads,
// the calling thread among them, and hands each result to take(i, result) on
// the calling thread in increasing i. At most twice `threads` pieces are
// started and not yet taken, which bounds the memory in flight. The first exception thrown by work
// or take stops the pieces not yet started; it is rethrown here after every
// helper thread has finished its current piece and joined.
template <typename Result>
void runInOrder(size_t count, unsigned threads, const std::function<Result(size_t)>& work,
                const std::function<void(size_t, Result&)>& take)
{
    const size_t helpers = threads > 1 ? std::min<size_t>(threads - 1, count > 0 ? count - 1 : 0) : 0;
    // Pieces started but not yet taken: room for every thread to start its
    // next piece while the caller still works on one, so none of them waits
    // for the caller to take a result first.
    const size_t window = 2 * (helpers + 1);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<Result>> ready(count);
    size_t nextToStart = 0;
    size_t nextToTake = 0;
    std::exception_ptr failure;

    // Claims the next piece when one may start; false when none may.
    auto claim = [&](size_t* index) {
        if (failure || nextToStart >= count || nextToStart >= nextToTake + window)
            return false;
        *index = nextToStart++;
        return true;
    };
    auto runPiece = [&](size_t index, std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        std::optional<Result> result;
        std::exception_ptr thrown;
        try {
            result.emplace(work(index));
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        if (thrown && !failure)
            failure = thrown;
        if (result)
            ready[index] = std::move(result);
        changed.notify_all();
    };

    auto helperLoop = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            size_t index = 0;
            bool claimed = false;
            changed.wait(lock, [&] {
                claimed = claim(&index);
                return claimed || failure || nextToStart >= count;
            });
            if (!claimed)
                return;
            runPiece(index, lock);
        }
    };
    std::vector<std::thread> pool;
    auto stopAndJoin = [&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            nextToStart = count;  // no piece may start any more
        }
        changed.notify_all();
        for (std::thread& thread : pool)
            thread.join();
    };
    pool.reserve(helpers);
    for (size_t h = 0; h < helpers; ++h) {
        try {
            pool.emplace_back(helperLoop);
        } catch (...) {
            stopAndJoin();
            throw;
        }
    }

    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!failure && nextToTake < count) {
            if (ready[nextToTake]) {
                Result result = std::move(*ready[nextToTake]);
                ready[nextToTake].reset();
                const size_t index = nextToTake++;
                changed.notify_all();
                lock.unlock();
                try {
                    take(index, result);
                } catch (...) {
                    lock.lock();
                    if (!failure)
                        failure = std::current_exception();
                    changed.notify_all();
                    break;
                }
                lock.lock();
                continue;
            }
            size_t index = 0;
            if (claim(&index)) {
                runPiece(index, lock);
                continue;
            }
            changed.wait(lock);
        }
    }
    stopAndJoin();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace orv
