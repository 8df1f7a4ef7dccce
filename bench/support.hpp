// What several benchmarks share: a reporter that keeps each run's time so that a figure can be printed beside
// its baseline's, a driver that runs one coroutine to its end on a given io_context, and the bytes the process has
// read so far.
#pragma once

#include <benchmark/benchmark.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the benchmark (the single runs come first); else its one run.
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") times_[run.run_name.str()] = run.GetAdjustedRealTime();
            } else {
                times_.try_emplace(run.benchmark_name(), run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Time of `ours` over time of `base`; -1 when either did not run.
    double ratio(const std::string& ours, const std::string& base) const {
        auto a = times_.find(ours), b = times_.find(base);
        return a != times_.end() && b != times_.end() && b->second > 0 ? a->second / b->second : -1.0;
    }

private:
    std::map<std::string, double> times_;
};

template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
    auto done = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
    io.restart();
    io.run();
    return done.get();
}

// Bytes the process has read through system calls so far (rchar of /proc/self/io): a read that a cache of the
// process answers adds nothing.
inline uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    throw std::runtime_error("no rchar in /proc/self/io");
}

}  // namespace bench
