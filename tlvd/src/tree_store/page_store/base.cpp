/*
 * Converts tree root records to and from their stored bytes, and page numbers to text. Writing and
 * reading share one set of offsets, so a layout change affects both.
 */
#include "tree_store/page_store/base.hpp"

#include "tree_store/page_store/header_format.hpp"

namespace tlvd {

std::string PageNumber::to_string() const {
    return "PageNumber(" + std::to_string(region) + ", " + std::to_string(page_index) + ", " + std::to_string(order) +
        ")";
}

void TreeRoot::to_bytes(std::span<uint8_t, SERIALIZED_SIZE> out) const {
    write_u64(out, header_format::ROOT_PAGE_OFFSET, root.to_u64());
    write_checksum(out, header_format::ROOT_CHECKSUM_OFFSET, checksum);
    write_u64(out, header_format::ROOT_LENGTH_OFFSET, length);
}

// Never fails: an order above 20 gives page index 0.
TreeRoot TreeRoot::from_bytes(std::span<const uint8_t, SERIALIZED_SIZE> in) {
    return {PageNumber::from_u64(read_u64(in, header_format::ROOT_PAGE_OFFSET)),
            read_checksum(in, header_format::ROOT_CHECKSUM_OFFSET), read_u64(in, header_format::ROOT_LENGTH_OFFSET)};
}

}  // namespace tlvd
