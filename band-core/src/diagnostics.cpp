#include "band/diagnostics.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace band::diag {

namespace {

std::mutex sink_mutex;
std::shared_ptr<const Sink> current;  // guarded by sink_mutex
std::atomic<bool> attached{false};

}  // namespace

Sink set_sink(Sink sink) {
    std::lock_guard lk(sink_mutex);
    Sink previous = current ? *current : Sink{};
    current = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    attached.store(current != nullptr, std::memory_order_release);
    return previous;
}

bool has_sink() { return attached.load(std::memory_order_acquire); }

void emit(Event event) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lk(sink_mutex);
        sink = current;
    }
    // Called outside the lock, so that a sink may emit or replace itself.
    if (sink) (*sink)(event);
}

}  // namespace band::diag
