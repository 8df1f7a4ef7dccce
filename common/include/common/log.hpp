// Log lines: "<tag> <text>", the tag being the module's bracketed name ("[LAN]", "[Primary Mode]").
// Lines go to standard error unless a sink is installed (tests capture them). Never pass secrets.
// The text is written with its control characters escaped, so a document's text cannot break a line or
// forge one of its own.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace common {

enum class LogLevel { debug, info, warn, error };

using LogSink = std::function<void(LogLevel, std::string_view line)>;

// Replaces the sink; an empty function restores standard error. Gives the previous sink.
LogSink set_log_sink(LogSink sink);
void set_log_level(LogLevel minimum);
bool log_enabled(LogLevel level);
void log_line(LogLevel level, std::string_view tag, std::string_view text);

// Appends `text` with C0 controls and DEL escaped (a backslash and n or r for the line breaks, else a backslash,
// x and two hex digits); every other byte, UTF-8 sequences included, stays as it is.
void append_log_escaped(std::string& out, std::string_view text);

template <class... Args>
void log_at(LogLevel level, std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
    if (!log_enabled(level)) return;
    log_line(level, tag, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void log_debug(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
    log_at(LogLevel::debug, tag, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
    log_at(LogLevel::info, tag, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
    log_at(LogLevel::warn, tag, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_error(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
    log_at(LogLevel::error, tag, format, std::forward<Args>(args)...);
}

}  // namespace common
