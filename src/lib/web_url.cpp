// The standard's basic URL parser without a base URL, reduced to the non-special schemes, over UTF-8 bytes:
// every decision of the parser is on an ASCII character, and every byte of a non-ASCII character is
// percent-encoded by each of the sets used here. Where the web view's parser and the standard's text part
// (a ".." that has nothing to remove at the end of the path adds no empty segment), the web view's is followed.
#include "lib/web_url.hpp"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace tezgaro::lib {

namespace {

// The part of the URL being read. After the scheme comes either opaque_path, or path_or_authority
// when a slash follows the colon; from there the way leads straight to path, or through authority,
// host, an optional port and path_start. The query and the fragment come last, and fragment is not
// left again.
enum class State {
    scheme_start,
    scheme,
    path_or_authority,
    authority,
    host,
    port,
    path_start,
    path,
    opaque_path,
    query,
    fragment
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sets build on one another: fragment and query on this one, path on query, userinfo on path.
// '%' is in none of them, so an escape already in the input is kept as written: "%41" stays "%41".
bool in_c0_set(uint8_t b) { return b < 0x20 || b > 0x7e; }
bool in_fragment_set(uint8_t b) { return in_c0_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`'; }
bool in_query_set(uint8_t b) { return in_c0_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>'; }
bool in_path_set(uint8_t b) { return in_query_set(b) || b == '?' || b == '`' || b == '{' || b == '}'; }
bool in_userinfo_set(uint8_t b) {
    return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') ||
        b == '|';
}

void append_encoded(std::string& out, char c, bool (*in_set)(uint8_t)) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    // Without the cast a byte from 0x80 up could be negative and would give a wrong index below.
    // 0xC3 becomes "%C3".
    const auto b = static_cast<uint8_t>(c);
    if (!in_set(b)) {
        out.push_back(c);
        return;
    }
    out.push_back('%');
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0x0f]);
}

std::string encoded(std::string_view text, bool (*in_set)(uint8_t)) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) append_encoded(out, c, in_set);
    return out;
}

bool is_special_scheme(std::string_view scheme) {
    static constexpr std::array<std::string_view, 6> SPECIAL = {"ftp", "file", "http", "https", "ws", "wss"};
    for (const auto s : SPECIAL) {
        if (s == scheme) return true;
    }
    return false;
}

// Only `a` is folded, so `lower` must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != lower[i]) return false;
    }
    return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
        equals_ignoring_case(s, "%2e%2e");
}

bool is_forbidden_host_char(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// The host of a non-special URL: an opaque host. A bracketed (IPv6) host is not read: such a URL is refused,
// which only skips it (no application link has a host at all).
std::optional<std::string> parse_opaque_host(std::string_view input) {
    for (const char c : input) {
        if (is_forbidden_host_char(c)) return std::nullopt;
    }
    return encoded(input, in_c0_set);
}

// The parts as they will be written, already percent-encoded. An optional tells an absent part
// from an empty one: "a:b?" has an empty query and keeps its '?', "a:b" has none. `opaque` says
// which of opaque_path and path is used; the other stays empty.
struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<uint32_t> port;
    bool opaque = false;
    std::string opaque_path;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

std::string serialise(const Url& url) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//";
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty()) out += ":" + url.password;
            out += "@";
        }
        out += *url.host;
        if (url.port) out += ":" + std::to_string(*url.port);
    }
    if (url.opaque) {
        out += url.opaque_path;
    } else {
        if (!url.host && url.path.size() > 1 && url.path.front().empty()) out += "/.";
        for (const auto& segment : url.path) out += "/" + segment;
    }
    if (url.query) out += "?" + *url.query;
    if (url.fragment) out += "#" + *url.fragment;
    return out;
}

// Trims C0 controls and spaces at both ends and drops every tab, line feed and carriage return.
std::string preprocess(std::string_view input) {
    size_t begin = 0;
    size_t end = input.size();
    while (begin < end && static_cast<uint8_t>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<uint8_t>(input[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out.push_back(input[i]);
    }
    return out;
}

// A state machine fed one byte at a time. A state that meets the end of its part may step pointer_
// back, so that the next state reads the same character again. buffer_ collects the part being
// read and is emptied before the next state starts. An instance parses once: run() moves the
// result out and resets no flag.
class Parser {
public:
    explicit Parser(std::string input) : input_(std::move(input)) {}

    std::optional<Url> run() {
        for (pointer_ = 0;; ++pointer_) {
            const int c = pointer_ < static_cast<std::ptrdiff_t>(input_.size())
                ? static_cast<unsigned char>(input_[static_cast<size_t>(pointer_)])
                : EOF_CHAR;
            if (!step(c)) return std::nullopt;
            // A step may move the pointer back: the parse ends only when it still points at the end.
            if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) return std::move(url_);
        }
    }

private:
    // Given to step() once the text is used up, so that the current state can finish its part.
    // run() reads bytes as 0 to 255, so neither a zero byte nor 0xFF is mistaken for it.
    static constexpr int EOF_CHAR = -1;

    void start_query() {
        url_.query.emplace();
        state_ = State::query;
    }
    void start_fragment() {
        url_.fragment.emplace();
        state_ = State::fragment;
    }

    bool remaining_starts_with(char c) const {
        const auto next = static_cast<size_t>(pointer_ + 1);
        return next < input_.size() && input_[next] == c;
    }

    bool step(int c) {
        switch (state_) {
            case State::scheme_start:
                if (c == EOF_CHAR || !is_alpha(static_cast<char>(c))) return false;  // no base URL to fall back on
                buffer_.push_back(to_lower(static_cast<char>(c)));
                state_ = State::scheme;
                return true;
            case State::scheme:
                return scheme(c);
            case State::path_or_authority:
                if (c == '/') {
                    state_ = State::authority;
                } else {
                    state_ = State::path;
                    // The slash after the colon has been passed over already, so this character
                    // begins the first segment and must be read again by path: "a:/b" gives the
                    // segment "b".
                    --pointer_;
                }
                return true;
            case State::authority:
                return authority(c);
            case State::host:
                return host(c);
            case State::port:
                return port(c);
            case State::path_start:
                return path_start(c);
            case State::path:
                path(c);
                return true;
            case State::opaque_path:
                opaque_path(c);
                return true;
            case State::query:
                query(c);
                return true;
            case State::fragment:
                if (c != EOF_CHAR) append_encoded(*url_.fragment, static_cast<char>(c), in_fragment_set);
                return true;
        }
        return false;
    }

    bool scheme(int c) {
        if (c != EOF_CHAR &&
            (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
            buffer_.push_back(to_lower(static_cast<char>(c)));
            return true;
        }
        // The end of the text before any ':' fails here too. Both scheme states store lower case,
        // which the comparison relies on: "HTTP:" is refused like "http:".
        if (c != ':' || is_special_scheme(buffer_)) return false;
        url_.scheme = std::exchange(buffer_, {});
        if (remaining_starts_with('/')) {
            state_ = State::path_or_authority;
            // Passes over the slash just seen, as run() moves on by one more.
            ++pointer_;
        } else {
            url_.opaque = true;
            state_ = State::opaque_path;
        }
        return true;
    }

    bool authority(int c) {
        if (c == '@') {
            if (at_sign_seen_) buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            for (const char b : buffer_) {
                // Only the first ':' separates the user name from the password; a later one is
                // part of the password and is written as "%3A".
                if (b == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                append_encoded(password_token_seen_ ? url_.password : url_.username, b, in_userinfo_set);
            }
            buffer_.clear();
        } else if (c == EOF_CHAR || c == '/' || c == '?' || c == '#') {
            if (at_sign_seen_ && buffer_.empty()) return false;
            pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::host;
        } else {
            buffer_.push_back(static_cast<char>(c));
        }
        return true;
    }

    // Reads the host up to its port or its end. The bracket flag keeps the colons in "[::1]" from
    // being taken for the start of a port; take_host then refuses the bracketed host as a whole.
    bool host(int c) {
        if (c == ':' && !inside_brackets_) {
            if (buffer_.empty()) return false;
            return take_host(State::port);
        }
        if (c == EOF_CHAR || c == '/' || c == '?' || c == '#') {
            // path_start has to see this character, as it decides between path, query and
            // fragment. The ':' before a port is not read again.
            --pointer_;
            return take_host(State::path_start);
        }
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(c));
        return true;
    }

    bool take_host(State next) {
        if (!buffer_.empty() && buffer_.front() == '[') return false;
        auto parsed = parse_opaque_host(buffer_);
        if (!parsed) return false;
        url_.host = std::move(parsed);
        buffer_.clear();
        state_ = next;
        return true;
    }

    bool port(int c) {
        if (c != EOF_CHAR && is_digit(static_cast<char>(c))) {
            buffer_.push_back(static_cast<char>(c));
            return true;
        }
        if (c != EOF_CHAR && c != '/' && c != '?' && c != '#') return false;
        if (!buffer_.empty()) {
            uint32_t value = 0;
            for (const char d : buffer_) {
                value = value * 10 + static_cast<uint32_t>(d - '0');
                // Checked after each digit, so the value gets no higher than 655359 and cannot
                // overflow, however many digits follow. Leading zeros vanish: "0080" is written as
                // 80.
                if (value > 65535) return false;
            }
            url_.port = value;
            buffer_.clear();
        }
        state_ = State::path_start;
        --pointer_;
        return true;
    }

    bool path_start(int c) {
        if (c == '?') {
            start_query();
        } else if (c == '#') {
            start_fragment();
        } else if (c != EOF_CHAR) {
            state_ = State::path;
            if (c != '/') --pointer_;
        }
        return true;
    }

    // Collects a segment and settles it at '/', '?', '#' or the end. Dot segments are not stored,
    // and ".." also removes the segment before it. When a dot segment comes last, an empty one can
    // take its place to keep the closing slash: "a:/b/c/.." becomes "a:/b/", while "a:/b/../c"
    // becomes "a:/c".
    void path(int c) {
        if (c != EOF_CHAR && c != '/' && c != '?' && c != '#') {
            // Encoding before the dot tests does not disturb them, as neither '.' nor '%' is in
            // the path set: "%2E" arrives unchanged and counts as a dot.
            append_encoded(buffer_, static_cast<char>(c), in_path_set);
            return;
        }
        if (is_double_dot(buffer_)) {
            const bool shortened = !url_.path.empty();
            if (shortened) url_.path.pop_back();
            if (c != '/' && shortened) url_.path.emplace_back();
        } else if (is_single_dot(buffer_)) {
            if (c != '/') url_.path.emplace_back();
        } else {
            url_.path.push_back(buffer_);
        }
        buffer_.clear();
        if (c == '?') {
            start_query();
        } else if (c == '#') {
            start_fragment();
        }
    }

    // Slashes and dots have no meaning here, so "a:b/../c" is kept as it stands. A space is not in
    // the set and stays a space.
    void opaque_path(int c) {
        if (c == '?') {
            start_query();
        } else if (c == '#') {
            start_fragment();
        } else if (c != EOF_CHAR) {
            append_encoded(url_.opaque_path, static_cast<char>(c), in_c0_set);
        }
    }

    void query(int c) {
        // The query is gathered raw and encoded in one go when it ends. A further '?' is an
        // ordinary character: "a:b?c?d" has the query "c?d".
        if (c == EOF_CHAR || c == '#') {
            *url_.query += encoded(buffer_, in_query_set);
            buffer_.clear();
            if (c == '#') {
                start_fragment();
            }
            return;
        }
        buffer_.push_back(static_cast<char>(c));
    }

    std::string input_;
    std::ptrdiff_t pointer_ = 0;
    State state_ = State::scheme_start;
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool password_token_seen_ = false;
    bool inside_brackets_ = false;
    Url url_;
};

}  // namespace

std::optional<std::string> normalise_non_special_url(std::string_view input) {
    // Trimming has to come before the parse, because the parser refuses a text that does not begin
    // with a letter; " a:b" would fail on its space. An empty text gives none.
    auto url = Parser(preprocess(input)).run();
    if (!url) return std::nullopt;
    return serialise(*url);
}

}  // namespace tezgaro::lib
