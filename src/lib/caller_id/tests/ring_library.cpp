// A stand-in for the caller-ID vendor's library, built as cid.dll for the tests and for work without the
// device. SetEvents keeps both functions and counts its calls. With TZG_CID_RING naming a FIFO (made when
// missing) it also rings from a thread of its own: each line written to the FIFO is one call, five fields
// separated by single spaces, each the text's UTF-16 units as four hexadecimal digits apiece or "-" for a null
// pointer; after the callback returns, "done" goes to the FIFO $TZG_CID_RING.done (so `ring` waits for it).
// Plain C calls only: nothing here may keep the library from unloading like a real one.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using CallFunction = void (*)(const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char16_t*);
using IdleFunction = void (*)();

std::atomic<CallFunction> kept_call{nullptr};
std::atomic<IdleFunction> kept_idle{nullptr};
std::atomic<int> set_events_calls{0};

char ring_path[PATH_MAX];
char done_path[PATH_MAX + 8];

constexpr size_t FIELD_UNITS = 4096;
constexpr int FIELDS = 5;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One field into `units` (NUL-terminated); false when it is not hex units.
bool parse_field(const char* text, size_t length, char16_t* units) {
    if (length % 4 != 0 || length / 4 >= FIELD_UNITS) return false;
    for (size_t u = 0; u < length / 4; ++u) {
        unsigned value = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int digit = hex_digit(text[u * 4 + k]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        units[u] = static_cast<char16_t>(value);
    }
    units[length / 4] = 0;
    return true;
}

void ring_line(char* line) {
    static char16_t units[FIELDS][FIELD_UNITS];
    const char16_t* texts[FIELDS] = {};
    line[std::strcspn(line, "\n")] = '\0';
    char* field = line;
    for (int i = 0; i < FIELDS; ++i) {
        char* space = std::strchr(field, ' ');
        if ((space == nullptr) != (i == FIELDS - 1)) return;
        const size_t length = space != nullptr ? static_cast<size_t>(space - field) : std::strlen(field);
        if (length == 1 && field[0] == '-') {
            texts[i] = nullptr;
        } else if (parse_field(field, length, units[i])) {
            texts[i] = units[i];
        } else {
            return;
        }
        if (space != nullptr) field = space + 1;
    }
    if (CallFunction call = kept_call.load()) call(texts[0], texts[1], texts[2], texts[3], texts[4]);
}

void answer_done() {
    const int fd = ::open(done_path, O_WRONLY);
    if (fd < 0) return;
    const ssize_t written = ::write(fd, "done\n", 5);
    (void)written;
    ::close(fd);
}

void* ring_loop(void*) {
    for (;;) {
        FILE* ring = std::fopen(ring_path, "r");
        if (ring == nullptr) return nullptr;
        char* line = nullptr;
        size_t capacity = 0;
        while (::getline(&line, &capacity, ring) > 0) {
            ring_line(line);
            answer_done();
        }
        std::free(line);
        std::fclose(ring);
    }
}

bool make_fifo(const char* path) { return ::mkfifo(path, 0600) == 0 || errno == EEXIST; }

void start_ringing() {
    const char* ring = std::getenv("TZG_CID_RING");
    if (ring == nullptr || *ring == '\0' || std::strlen(ring) >= sizeof ring_path) return;
    std::strcpy(ring_path, ring);
    std::snprintf(done_path, sizeof done_path, "%s.done", ring);
    if (!make_fifo(ring_path) || !make_fifo(done_path)) return;
    // The vendor's library rings on a thread of its own, which lives as long as the process.
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, ring_loop, nullptr) == 0) ::pthread_detach(thread);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void SetEvents(CallFunction on_call, IdleFunction idle) {
    kept_call.store(on_call);
    kept_idle.store(idle);
    if (set_events_calls.fetch_add(1) == 0) start_ringing();
}

// Test hooks, read through dlsym.
__attribute__((visibility("default"))) int TzgCidSetEventsCalls() { return set_events_calls.load(); }

// Calls the kept callback on the caller's thread; false before SetEvents.
__attribute__((visibility("default"))) bool TzgCidRing(const char16_t* device_serial, const char16_t* line,
                                                       const char16_t* phone_number, const char16_t* date_time,
                                                       const char16_t* other) {
    CallFunction call = kept_call.load();
    if (call == nullptr) return false;
    call(device_serial, line, phone_number, date_time, other);
    return true;
}

// Calls the kept second function; false before SetEvents.
__attribute__((visibility("default"))) bool TzgCidIdle() {
    IdleFunction idle = kept_idle.load();
    if (idle == nullptr) return false;
    idle();
    return true;
}

}  // extern "C"
