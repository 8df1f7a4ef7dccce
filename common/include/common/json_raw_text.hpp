// Writes a reply's text into room set aside beforehand, strings escaped as the compact writer escapes them.
#pragma once

#include <common/json.hpp>
#include <common/json_plain_run.hpp>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace common::json {

// Writes into room set aside beforehand: a row is many short pieces, and std::string checked its room and
// moved its end at each.
class RawText {
public:
    RawText(char* begin, std::size_t at) : begin_(begin), at_(begin + at) {}
    char* at() const { return at_; }
    std::size_t offset() const { return static_cast<std::size_t>(at_ - begin_); }
    void put(char c) { *at_++ = c; }
    void put(std::string_view text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    // `text` as write_string writes it; most need no escape.
    void put_string(std::string_view text) {
        const char* const end = text.data() + text.size();
        if (plain_run_end(text.data(), end) != end) {
            std::string escaped;
            write_string(escaped, text);
            put(escaped);
            return;
        }
        put('"');
        put(text);
        put('"');
    }
    void put_number(uint64_t n) { at_ = std::to_chars(at_, at_ + 20, n).ptr; }

private:
    char* begin_;
    char* at_;
};

// Appends what `write` puts through a RawText, at most `bound` bytes. Where `out` has the room it is not moved.
template <class Write>
void append_raw(std::string& out, std::size_t bound, Write&& write) {
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + bound, [&](char* data, std::size_t) {
        RawText text(data, start);
        write(text);
        return text.offset();
    });
}

}  // namespace common::json
