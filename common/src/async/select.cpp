/*
 * Picks a uniform random index below n, which must not be zero.
 */
#include "common/async/select.hpp"

#include <random>

namespace common::async::detail {

size_t random_start(size_t n) {
    thread_local std::minstd_rand rng{std::random_device{}()};
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}

}  // namespace common::async::detail
