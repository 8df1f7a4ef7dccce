/*
 * Simulates a file whose unsynced changes may be lost in a crash. Backends from one simulator
 * share two images under its mutex: the one reads see and the one the last sync fixed. Between
 * them stands a list of changes since that sync, and replaying it in order on the durable image
 * gives the current one. Building a crash image replays the list partly or out of order, on a
 * copy. A test runs the store up to a cut, then opens a new store on such an image.
 */
#include "tlvd/testing/crash_sim.hpp"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <random>

namespace tlvd::testing {

std::string to_string(CrashMode mode) {
    switch (mode) {
        case CrashMode::DropUnsynced:
            return "drop";
        case CrashMode::KeepUnsynced:
            return "keep";
        case CrashMode::RandomSubset:
            return "subset";
        case CrashMode::Reorder:
            return "reorder";
        case CrashMode::Tear512:
            return "tear512";
        case CrashMode::Tear1:
            return "tear1";
    }
    return "?";
}

// Each call holds the simulator's mutex throughout, so the images, the change list and the
// counters move together. Reads and length queries fail once the simulator is dead but don't count
// towards the cut.
class CrashBackend final : public StoreBackend {
public:
    explicit CrashBackend(std::shared_ptr<CrashSimulator> sim) : sim_(std::move(sim)) {}

    std::string debug_text() const override { return "CrashBackend"; }

    IoResult<uint64_t> len() override {
        std::lock_guard lock(sim_->mu_);
        if (sim_->dead_) return dead();
        return sim_->volatile_.size();
    }

    IoResult<std::vector<uint8_t>> read(uint64_t offset, size_t length) override {
        std::lock_guard lock(sim_->mu_);
        if (sim_->dead_) return dead();
        const auto& img = sim_->volatile_;
        if (offset > img.size() || length > img.size() - offset) return std::unexpected(IoError::unexpected_eof());
        auto begin = img.begin() + static_cast<ptrdiff_t>(offset);
        return std::vector<uint8_t>(begin, begin + static_cast<ptrdiff_t>(length));
    }

    IoResult<void> set_len(uint64_t length) override {
        std::lock_guard lock(sim_->mu_);
        if (!sim_->count_mutation()) return dead();
        // For a length change the offset field carries the new length.
        CrashSimulator::Op op{false, length, {}};
        CrashSimulator::apply(sim_->volatile_, op);
        sim_->pending_.push_back(std::move(op));
        return {};
    }

    IoResult<void> sync(bool) override {
        std::lock_guard lock(sim_->mu_);
        if (!sim_->count_mutation()) return dead();
        // A sync that is itself the cut call has returned by now, so its changes stay pending and
        // can still be lost.
        sim_->durable_ = sim_->volatile_;
        sim_->pending_.clear();
        ++sim_->syncs_;
        return {};
    }

    IoResult<void> write(uint64_t offset, std::span<const uint8_t> bytes) override {
        std::lock_guard lock(sim_->mu_);
        if (!sim_->count_mutation()) return dead();
        // The bytes are copied because the change must outlive the caller's buffer, until the next
        // sync.
        CrashSimulator::Op op{true, offset, std::vector<uint8_t>(bytes.begin(), bytes.end())};
        CrashSimulator::apply(sim_->volatile_, op);
        sim_->pending_.push_back(std::move(op));
        return {};
    }

    // One call and one change: a crash tears or drops it as a whole write of the joined bytes.
    IoResult<void> write_vectored(uint64_t offset, std::span<const std::span<const uint8_t>> pieces) override {
        std::lock_guard lock(sim_->mu_);
        if (!sim_->count_mutation()) return dead();
        CrashSimulator::Op op{true, offset, {}};
        for (const auto& p : pieces) op.data.insert(op.data.end(), p.begin(), p.end());
        CrashSimulator::apply(sim_->volatile_, op);
        sim_->pending_.push_back(std::move(op));
        return {};
    }

private:
    static std::unexpected<IoError> dead() { return std::unexpected(IoError::from_errno(EIO)); }
    std::shared_ptr<CrashSimulator> sim_;
};

std::shared_ptr<CrashSimulator> CrashSimulator::create(std::vector<uint8_t> initial) {
    // The constructor is private, so make_shared can't reach it.
    std::shared_ptr<CrashSimulator> sim(new CrashSimulator());
    sim->durable_ = initial;
    sim->volatile_ = std::move(initial);
    return sim;
}

// Needs a simulator owned by a shared_ptr, which create() ensures. The backend then shares that
// ownership and keeps the simulator alive.
std::unique_ptr<StoreBackend> CrashSimulator::backend() { return std::make_unique<CrashBackend>(shared_from_this()); }

void CrashSimulator::cut_at(uint64_t n) {
    std::lock_guard lock(mu_);
    // Counts from the simulator's creation: after 3 calls, a cut at 5 lets one more through and
    // the next dies. A number already passed kills the next mutating call.
    cut_ = n;
}

bool CrashSimulator::cut_reached() const {
    std::lock_guard lock(mu_);
    return dead_;
}

uint64_t CrashSimulator::mutating_calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

uint64_t CrashSimulator::syncs() const {
    std::lock_guard lock(mu_);
    return syncs_;
}

// The caller must hold the mutex. The call that dies is counted but changes nothing, and later
// ones aren't counted: with a cut at 3, two calls succeed and the count stays at 3.
bool CrashSimulator::count_mutation() {
    if (dead_) return false;
    ++calls_;
    if (cut_ && calls_ >= *cut_) {
        dead_ = true;
        return false;
    }
    return true;
}

std::vector<uint8_t> CrashSimulator::durable_image() const {
    std::lock_guard lock(mu_);
    return durable_;
}

std::vector<uint8_t> CrashSimulator::volatile_image() const {
    std::lock_guard lock(mu_);
    return volatile_;
}

void CrashSimulator::apply_write_part(std::vector<uint8_t>& image, uint64_t offset, const uint8_t* data, size_t len) {
    // Returns before the resize, so an empty write, or one torn to nothing, never lengthens the
    // image.
    if (len == 0) return;
    if (image.size() < offset + len) image.resize(offset + len);
    std::copy(data, data + len, image.begin() + static_cast<ptrdiff_t>(offset));
}

void CrashSimulator::apply(std::vector<uint8_t>& image, const Op& op) {
    if (op.is_write) {
        apply_write_part(image, op.offset, op.data.data(), op.data.size());
    } else {
        image.resize(op.offset);
    }
}

std::vector<uint8_t> CrashSimulator::crash_image(CrashMode mode, uint64_t seed) const {
    std::lock_guard lock(mu_);
    // The seed alone drives the choices, so a failing case can be built again from the same
    // changes, mode and seed.
    std::mt19937_64 rng(seed);
    auto coin = [&] { return (rng() & 1) != 0; };
    std::vector<uint8_t> image = durable_;
    switch (mode) {
        case CrashMode::DropUnsynced:
            break;
        case CrashMode::KeepUnsynced:
            image = volatile_;
            break;
        case CrashMode::RandomSubset:
            for (const auto& op : pending_) {
                // A later change may land without an earlier one. If a growing length change is
                // lost, a write beyond the old end still extends the image.
                if (coin()) apply(image, op);
            }
            break;
        case CrashMode::Reorder: {
            std::vector<size_t> order(pending_.size());
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), rng);
            // Cutting the list after the shuffle makes both the choice and the order random. The +
            // 1 lets everything land: with 3 changes, 0 to 3 are kept.
            order.resize(pending_.empty() ? 0 : rng() % (pending_.size() + 1));
            for (size_t i : order) apply(image, pending_[i]);
            break;
        }
        case CrashMode::Tear512:
        case CrashMode::Tear1:
            for (const auto& op : pending_) {
                if (!op.is_write) {
                    // A length change has no bytes to tear, so it lands whole or not at all.
                    if (coin()) apply(image, op);
                    continue;
                }
                if (mode == CrashMode::Tear1) {
                    // Keeps anything from no bytes to the whole write: 0 to 4 for a 4-byte write.
                    const size_t keep = op.data.empty() ? 0 : rng() % (op.data.size() + 1);
                    apply_write_part(image, op.offset, op.data.data(), keep);
                    continue;
                }
                // Sectors are aligned to the file, as a disk writes them.
                uint64_t pos = op.offset;
                const uint64_t end = op.offset + op.data.size();
                while (pos < end) {
                    // The first and last pieces may be short. A write of 1000 bytes at 300 splits
                    // into 300 to 512, 512 to 1024 and 1024 to 1300, each with its own coin.
                    const uint64_t sector_end = std::min(end, (pos / 512 + 1) * 512);
                    // Subtracting the write's offset turns the file position into an index into
                    // its data. A sector that doesn't land keeps its former bytes, or becomes
                    // zeros if a later one extends the image past it.
                    if (coin()) apply_write_part(image, pos, op.data.data() + (pos - op.offset), sector_end - pos);
                    pos = sector_end;
                }
            }
            break;
    }
    return image;
}

}  // namespace tlvd::testing
