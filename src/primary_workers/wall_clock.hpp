// The wall clock of document and printed times: the system's in production; in tests a fixed start that
// moves with the manual clock, so times written in virtual time are known in advance.
#pragma once

#include <common/async/clock.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

namespace tezgaro::primary_workers {

class WallClock {
public:
    static WallClock system() {
        return WallClock([] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        });
    }
    // `start_ms` now, then moving with `clock`.
    static WallClock following(common::async::Clock clock, int64_t start_ms) {
        const auto origin = clock.now();
        return WallClock([clock, origin, start_ms] {
            return start_ms + std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - origin).count();
        });
    }

    // Milliseconds since 1970-01-01 UTC.
    int64_t now_ms() const { return now_(); }

private:
    explicit WallClock(std::function<int64_t()> now) : now_(std::move(now)) {}
    std::function<int64_t()> now_;
};

}  // namespace tezgaro::primary_workers
