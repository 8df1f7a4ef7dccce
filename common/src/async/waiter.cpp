/*
 * Writes the message and a newline to stderr, then aborts the process.
 */
#include "common/async/detail/waiter.hpp"

#include <cstdio>
#include <cstdlib>

namespace common::async::detail {

void fail(const char* what) noexcept {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace common::async::detail
