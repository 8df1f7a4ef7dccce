#include "tree_store/page_store/base.hpp"

namespace tlvd {

std::string PageNumber::to_string() const {
    return "PageNumber(" + std::to_string(region) + ", " + std::to_string(page_index) + ", " + std::to_string(order) +
        ")";
}

void TreeRoot::to_bytes(std::span<uint8_t, SERIALIZED_SIZE> out) const {
    write_u64(out, 0, root.to_u64());
    write_checksum(out, 8, checksum);
    write_u64(out, 24, length);
}

TreeRoot TreeRoot::from_bytes(std::span<const uint8_t, SERIALIZED_SIZE> in) {
    return {PageNumber::from_u64(read_u64(in, 0)), read_checksum(in, 8), read_u64(in, 24)};
}

}  // namespace tlvd
