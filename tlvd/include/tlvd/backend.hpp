// Shared interface: the store's access to its file. The page cache owns one StoreBackend; the file
// implementation and the test backends (memory, counting, fault, crash simulation) implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tlvd {

// An operating-system style I/O failure: the errno value (0 when the failure has no system code)
// and the text it is shown with.
struct IoError {
    int code = 0;
    std::string text;

    static IoError from_errno(int err);
    // A file that is not a store file (too short, wrong magic) is reported as this kind.
    static IoError invalid_data();
    static IoError unexpected_eof();
    bool operator==(const IoError&) const = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;

class StoreBackend {
public:
    virtual ~StoreBackend() = default;
    virtual std::string debug_text() const = 0;
    virtual IoResult<uint64_t> len() = 0;
    // Exactly `length` bytes starting at `offset`, or an error.
    virtual IoResult<std::vector<uint8_t>> read(uint64_t offset, size_t length) = 0;
    // The same bytes into `out` (its size is the length): a page read into the buffer that keeps it. By
    // default through read().
    virtual IoResult<void> read_into(uint64_t offset, std::span<uint8_t> out);
    virtual IoResult<void> set_len(uint64_t length) = 0;
    // Everything written before is durable once this returns success.
    virtual IoResult<void> sync(bool eventual) = 0;
    virtual IoResult<void> write(uint64_t offset, std::span<const uint8_t> bytes) = 0;
    // The pieces one after the other from `offset` on, as one write where the backend can (the file
    // uses one pwritev); a failure may leave any prefix of them written, as a failed write may. By
    // default each piece goes out with its own write.
    virtual IoResult<void> write_vectored(uint64_t offset, std::span<const std::span<const uint8_t>> pieces);
};

}  // namespace tlvd
