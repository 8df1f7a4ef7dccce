/*
 * Builds each log line from a tag and escaped text and passes it to the installed sink, or to
 * stderr when there is none. The sink runs with sink_mutex held, so it must not log or replace the
 * sink itself. The minimum level is a separate atomic that log_line does not consult: filtering is
 * up to callers, through log_enabled.
 */
#include "common/log.hpp"

#include "common/hex.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace common {

namespace {

std::mutex sink_mutex;
LogSink current_sink;
std::atomic<int> minimum_level{static_cast<int>(LogLevel::info)};

}  // namespace

LogSink set_log_sink(LogSink sink) {
    std::lock_guard lock(sink_mutex);
    // The swap leaves the previous sink in the parameter, so the caller can restore it later.
    std::swap(current_sink, sink);
    return sink;
}

void set_log_level(LogLevel minimum) { minimum_level.store(static_cast<int>(minimum)); }

bool log_enabled(LogLevel level) { return static_cast<int>(level) >= minimum_level.load(); }

void append_log_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass through, which keeps UTF-8 readable.
        if (byte >= 0x20 && byte != 0x7f) {
            out.push_back(c);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else {
            const char escaped[] = {'\\', 'x', hex_digit(byte >> 4), hex_digit(byte)};
            out.append(escaped, sizeof escaped);
        }
    }
}

void log_line(LogLevel level, std::string_view tag, std::string_view text) {
    std::string line;
    line.reserve(tag.size() + 1 + text.size());
    line.append(tag);
    line.push_back(' ');
    append_log_escaped(line, text);
    std::lock_guard lock(sink_mutex);
    if (current_sink) {
        current_sink(level, line);
        return;
    }
    // One write per line so that lines of different threads do not interleave.
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace common
