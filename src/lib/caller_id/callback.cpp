#include "lib/caller_id/callback.hpp"

#include "common/text.hpp"

#include <boost/json/string.hpp>

#include <array>
#include <mutex>
#include <shared_mutex>

namespace tezgaro::lib::caller_id {

namespace {

// A call holds the lock shared while it uses the handle; a revocation takes it whole, so it waits for a call
// under way and no later call finds the handle.
std::shared_mutex handle_lock;
commands::AppHandle* event_handle = nullptr;  // guarded by handle_lock

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One text decoded into a buffer of its own, large enough for the longest UTF-8 form of 256 units; the
// callback runs for every call, so the text is copied once, into the event.
class DecodedText {
public:
    // One pass up to the first NUL or the limit: a unit is read only when every unit before it is not NUL.
    explicit DecodedText(const char16_t* units) {
        if (units == nullptr) return;
        char* out = bytes_.data();  // a local pointer: stores through a member would reload it per byte
        const auto put = [&out](auto... bytes) { ((*out++ = static_cast<char>(bytes)), ...); };
        for (size_t i = 0; i < MAX_TEXT_UNITS; ++i) {
            const char32_t unit = units[i];
            if (unit == 0) break;
            if (unit < 0x80) {
                put(unit);
            } else if (unit < 0x800) {
                put(0xC0 | (unit >> 6), 0x80 | (unit & 0x3F));
            } else if (is_high_surrogate(unit) && i + 1 < MAX_TEXT_UNITS && is_low_surrogate(units[i + 1])) {
                const char32_t code_point = 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00);
                put(0xF0 | (code_point >> 18), 0x80 | ((code_point >> 12) & 0x3F), 0x80 | ((code_point >> 6) & 0x3F),
                    0x80 | (code_point & 0x3F));
            } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
                put(0xEF, 0xBF, 0xBD);  // U+FFFD for a lone half, or a pair cut by the limit
            } else {
                put(0xE0 | (unit >> 12), 0x80 | ((unit >> 6) & 0x3F), 0x80 | (unit & 0x3F));
            }
        }
        size_ = static_cast<size_t>(out - bytes_.data());
    }

    std::string_view view() const { return {bytes_.data(), size_}; }

private:
    // A unit gives at most three bytes; a pair, two units, four.
    std::array<char, 3 * MAX_TEXT_UNITS> bytes_;
    size_t size_ = 0;
};

}  // namespace

std::string text_from_units(const char16_t* units) {
    DecodedText text(units);
    return std::string(text.view());
}

std::optional<boost::json::object> caller_id_event(const char16_t* device_serial, const char16_t* line,
                                                   const char16_t* phone_number, const char16_t* date_time,
                                                   const char16_t* other) {
    const DecodedText phone(phone_number);
    if (common::trim(phone.view()).empty()) return std::nullopt;
    boost::json::object event;
    event.reserve(5);
    event.emplace("deviceSerial", DecodedText(device_serial).view());
    event.emplace("line", DecodedText(line).view());
    event.emplace("phoneNumber", phone.view());
    event.emplace("dateTime", DecodedText(date_time).view());
    event.emplace("other", DecodedText(other).view());
    return event;
}

void store_event_handle(commands::AppHandle& app) {
    std::unique_lock lock(handle_lock);
    if (event_handle == nullptr) event_handle = &app;
}

void revoke_event_handle(commands::AppHandle& app) {
    std::unique_lock lock(handle_lock);
    if (event_handle == &app) event_handle = nullptr;
}

void on_caller_id_call(const char16_t* device_serial, const char16_t* line, const char16_t* phone_number,
                       const char16_t* date_time, const char16_t* other) noexcept {
    // Nothing may escape into the library's own frames.
    try {
        auto event = caller_id_event(device_serial, line, phone_number, date_time, other);
        if (!event) return;
        std::shared_lock lock(handle_lock);
        if (event_handle == nullptr) return;
        event_handle->emit(CALLER_ID_EVENT, boost::json::value(std::move(*event)));
    } catch (...) {}
}

void on_caller_id_idle() noexcept {}

}  // namespace tezgaro::lib::caller_id
