#include "tree_store/cached_reads.hpp"

#include <tlvd/cached_reads.hpp>

namespace tlvd {

namespace {

struct ScopeState {
    bool active = false;
    bool missed = false;
};

thread_local ScopeState scope_state;

}  // namespace

bool cached_reads::refuse_miss() {
    if (!scope_state.active) return false;
    scope_state.missed = true;
    return true;
}

// Scopes nest: an inner one starts clean and hands its miss on to the outer one.
CachedReadsOnly::CachedReadsOnly() : outer_active_(scope_state.active), outer_missed_(scope_state.missed) {
    scope_state = {.active = true, .missed = false};
}

CachedReadsOnly::~CachedReadsOnly() {
    scope_state = {.active = outer_active_, .missed = outer_missed_ || scope_state.missed};
}

bool CachedReadsOnly::missed() const { return scope_state.missed; }

}  // namespace tlvd
