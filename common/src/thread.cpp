/*
 * Runs a function on a new thread with a given name and stack size and returns once it has ended.
 * run_joined hands thread_main a Start on its own stack; joining before it returns keeps that and
 * the body alive for the thread.
 */
#include "common/thread.hpp"

#include <pthread.h>

namespace common {

std::string thread_name(std::string_view name) {
    // Linux takes thread names of at most 15 bytes plus the terminator and refuses longer ones.
    constexpr size_t limit = 15;
    if (name.size() <= limit) return std::string(name);
    size_t cut = limit;
    // Step back over continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

namespace {

struct Start {
    const std::function<void()>* body;
    std::string name;
};

// Nothing catches here, so an exception leaving the body ends the process.
void* thread_main(void* arg) {
    auto* start = static_cast<Start*>(arg);
    pthread_setname_np(pthread_self(), start->name.c_str());
    (*start->body)();
    return nullptr;
}

}  // namespace

std::expected<void, std::error_code> run_joined(std::string_view name, size_t stack_bytes,
                                                const std::function<void()>& body) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0)
        return std::unexpected(std::error_code(rc, std::generic_category()));
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    Start start{&body, thread_name(name)};
    pthread_t thread{};
    // A refused stack size skips the creation, and its code is returned below.
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace common
