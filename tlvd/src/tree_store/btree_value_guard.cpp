/*
 * Presents a stored value as a window, an offset and a length, over whichever holder keeps its
 * bytes alive: a shared page, a byte vector, a shared buffer or a writable page. A guard on a
 * writable page also carries a pending removal, so the value stays readable while the guard lives.
 * The entry is cut out of its leaf when the guard is destroyed or assigned over.
 */
#include "tree_store/btree_base.hpp"

#include <memory>
#include <type_traits>
#include <variant>

namespace tlvd {

ValueGuard ValueGuard::shared_page(PageImpl page, size_t offset, size_t len) {
    TLVD_ASSERT(offset + len <= page.memory().size(), "guard outside its page");
    return ValueGuard(std::in_place_type<PageImpl>, std::move(page), offset, len);
}

ValueGuard ValueGuard::owned(std::vector<uint8_t> bytes) {
    const size_t len = bytes.size();
    return ValueGuard(std::in_place_type<std::vector<uint8_t>>, std::move(bytes), 0, len);
}

ValueGuard ValueGuard::shared_buffer(SharedPageBuffer buf, size_t offset, size_t len) {
    TLVD_ASSERT(buf && offset + len <= buf->size(), "guard outside its buffer");
    return ValueGuard(std::in_place_type<SharedPageBuffer>, std::move(buf), offset, len);
}

ValueGuard ValueGuard::with_pending_removal(PageMut page, size_t offset, size_t len, PendingRemoval removal) {
    TLVD_ASSERT(offset + len <= page.memory().size(), "guard outside its page");
    ValueGuard g(std::in_place_type<std::unique_ptr<PageMut>>, std::make_unique<PageMut>(std::move(page)), offset, len);
    // Raised for as long as the removal is outstanding; release() lowers it again. A null flag is
    // allowed.
    if (removal.flag) *removal.flag = true;
    g.removal_ = std::move(removal);
    return g;
}

ValueGuard& ValueGuard::operator=(ValueGuard&& other) noexcept {
    if (this != &other) {
        // Our own pending removal must run while holder_ still owns its page.
        release();
        holder_ = std::move(other.holder_);
        offset_ = other.offset_;
        len_ = other.len_;
        removal_ = std::move(other.removal_);
        // A moved-from optional still counts as engaged, so without this reset the destructor of
        // other would attempt the same removal without a page.
        other.removal_.reset();
    }
    return *this;
}

ValueGuard::~ValueGuard() { release(); }

void ValueGuard::release() {
    if (!removal_) return;
    auto* page = std::get_if<std::unique_ptr<PageMut>>(&holder_);
    TLVD_ASSERT(page != nullptr && *page, "pending removal without a writable page");
    LeafEditor(page->get()->memory_mut(), removal_->key_width, removal_->value_width).remove(removal_->index);
    if (removal_->flag) *removal_->flag = false;
    removal_.reset();
    page->reset();  // gives the buffer back to the write buffer
}

SharedPageBuffer ValueGuard::page_buffer() const {
    // This page is edited in place on release, so its buffer is not given out.
    if (removal_) return nullptr;
    if (const auto* page = std::get_if<PageImpl>(&holder_)) return page->buffer();
    if (const auto* buffer = std::get_if<SharedPageBuffer>(&holder_)) return *buffer;
    return nullptr;
}

Bytes ValueGuard::value_bytes() const {
    return std::visit(
        [&](const auto& h) -> Bytes {
            using T = std::decay_t<decltype(h)>;
            if constexpr (std::is_same_v<T, PageImpl>) {
                return h.memory().subspan(offset_, len_);
            } else if constexpr (std::is_same_v<T, std::unique_ptr<PageMut>>) {
                return h->memory().subspan(offset_, len_);
            } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
                return Bytes(h).subspan(offset_, len_);
            } else {
                return h->bytes().subspan(offset_, len_);
            }
        },
        holder_);
}

}  // namespace tlvd
