// Crash simulation: a file that remembers what was made durable by the last sync and what was
// written since. At a cut point the backend dies (that call and all later ones fail); a crash
// image then keeps the durable bytes and applies the unsynced changes dropped, reordered or torn.
#pragma once

#include <tlvd/backend.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tlvd::testing {

enum class CrashMode : uint8_t {
    DropUnsynced,  // nothing since the last sync reached the disk
    KeepUnsynced,  // everything did
    RandomSubset,  // each unsynced change landed or not, in order
    Reorder,       // a random subset landed in a random order
    Tear512,       // each unsynced write landed in random 512-byte sectors
    Tear1,         // each unsynced write landed a random prefix, to the byte
};

std::string to_string(CrashMode mode);

class CrashSimulator : public std::enable_shared_from_this<CrashSimulator> {
public:
    static std::shared_ptr<CrashSimulator> create(std::vector<uint8_t> initial = {});

    // A backend over this file; any number may be made, they share the file.
    std::unique_ptr<StoreBackend> backend();

    // The backend dies at the n-th mutating call (write, set_len or sync; counted from 1).
    void cut_at(uint64_t n);
    bool cut_reached() const;
    uint64_t mutating_calls() const;
    uint64_t syncs() const;

    std::vector<uint8_t> durable_image() const;
    std::vector<uint8_t> volatile_image() const;
    std::vector<uint8_t> crash_image(CrashMode mode, uint64_t seed) const;

private:
    friend class CrashBackend;
    struct Op {
        bool is_write = true;
        uint64_t offset = 0;        // write offset, or the new length
        std::vector<uint8_t> data;  // write bytes
    };
    CrashSimulator() = default;
    static void apply(std::vector<uint8_t>& image, const Op& op);
    static void apply_write_part(std::vector<uint8_t>& image, uint64_t offset, const uint8_t* data, size_t len);

    bool count_mutation();  // false when the backend is dead

    mutable std::mutex mu_;
    std::vector<uint8_t> durable_;
    std::vector<uint8_t> volatile_;
    std::vector<Op> pending_;
    uint64_t calls_ = 0;
    uint64_t syncs_ = 0;
    std::optional<uint64_t> cut_;
    bool dead_ = false;
};

}  // namespace tlvd::testing
