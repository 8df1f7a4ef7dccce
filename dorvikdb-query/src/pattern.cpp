#include "dorvikdb/query/pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace dorvikdb {

struct Pattern::Code {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Code() { pcre2_code_free(code); }
};

namespace {

// Per-thread search state: the match data and the context with the step bound and the JIT stack.
class SearchState {
public:
    SearchState()
        : data_(pcre2_match_data_create(1, nullptr)),
          context_(pcre2_match_context_create(nullptr)),
          stack_(pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr)) {
        pcre2_set_match_limit(context_, REGEX_MATCH_LIMIT);
        pcre2_jit_stack_assign(context_, nullptr, stack_);
    }
    ~SearchState() {
        pcre2_jit_stack_free(stack_);
        pcre2_match_context_free(context_);
        pcre2_match_data_free(data_);
    }
    SearchState(const SearchState&) = delete;
    SearchState& operator=(const SearchState&) = delete;

    pcre2_match_data* data() const { return data_; }
    pcre2_match_context* context() const { return context_; }

private:
    pcre2_match_data* data_;
    pcre2_match_context* context_;
    pcre2_jit_stack* stack_;
};

SearchState& search_state() {
    thread_local SearchState state;
    return state;
}

}  // namespace

std::expected<Pattern, std::string> Pattern::compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Texts are UTF-8, so a pattern works on characters; a stray invalid byte in a subject fails only there.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        return std::unexpected(std::string(reinterpret_cast<const char*>(message)));
    }
    auto compiled = std::make_shared<Code>();
    compiled->code = code;
    compiled->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    return Pattern(std::move(compiled));
}

bool Pattern::search(std::string_view subject) const {
    const SearchState& state = search_state();
    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const int rc = code_->jit ? pcre2_jit_match(code_->code, text, subject.size(), 0, 0, state.data(), state.context())
                              : pcre2_match(code_->code, text, subject.size(), 0, 0, state.data(), state.context());
    // 0 is a match whose groups did not fit the one-pair match data; negative values are no match, the step
    // bound, or a stack limit.
    return rc >= 0;
}

}  // namespace dorvikdb
