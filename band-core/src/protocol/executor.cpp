/*
 * Carries out a band action as a single characteristic write. The action is first mapped to a UUID
 * and its bytes, then the UUID is looked up in the discovered set and the bytes are written, with
 * a time limit unless the options lift it. A missing characteristic, a timeout and a failed write
 * come back as errors.
 */
#include "band/executor.hpp"

#include "band/auth.hpp"
#include "band/diagnostics.hpp"
#include "band/limit.hpp"
#include "band/texts.hpp"
#include "band/uuid.hpp"

#include "common/text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace band {

namespace {

struct Target {
    Uuid uuid;
    ble::Bytes value;
};

// Text and the end of a call share one characteristic and differ in their bytes. Text "Hi" with
// category 3 becomes 03 01 48 69: category, 0x01, then the message bytes, with no length limit
// applied here.
Target target_of(const BandAction& action) {
    if (const auto* text = std::get_if<action::Text>(&action)) {
        ble::Bytes value{text->category, 0x01};
        value.insert(value.end(), text->message.begin(), text->message.end());
        return {gatt::NEW_ALERT, std::move(value)};
    }
    if (std::holds_alternative<action::EndCall>(action)) return {gatt::NEW_ALERT, ble::Bytes{CALL_ALERT_CATEGORY, 0x00}};
    // Whatever is neither text nor end of call must be Raw. A further kind of action needs its own
    // branch above, or std::get throws here.
    const auto& raw = std::get<action::Raw>(action);
    return {gatt::sig(raw.short_uuid), raw.data};
}

}  // namespace

std::string debug_form(const BandAction& action) {
    if (const auto* text = std::get_if<action::Text>(&action)) {
        std::string out = "Text { message: ";
        common::append_quoted_for_message(out, text->message);
        out += fmt::format(", category: {} }}", text->category);
        return out;
    }
    if (std::holds_alternative<action::EndCall>(action)) return "EndCall";
    const auto& raw = std::get<action::Raw>(action);
    // Doubled braces print as single ones and bytes print in decimal: UUID 10 with bytes 1 and 255
    // gives "Raw { short_uuid: 10, data: [1, 255] }".
    return fmt::format("Raw {{ short_uuid: {}, data: [{}] }}", raw.short_uuid, fmt::join(raw.data, ", "));
}

ble::Awaitable<Result<void>> write_with_timeout(ble::Peripheral& peripheral, const ble::CharacteristicSet& set,
                                                const Uuid& uuid, ble::Bytes value, ExecuteOptions options) {
    auto c = find_characteristic(set, uuid);
    if (!c) co_return std::unexpected(std::move(c.error()));
    const auto type =
        (c->properties & gatt::PROP_WRITE) ? ble::WriteType::with_response : ble::WriteType::without_response;
    // A write without a limit of its own (its caller keeps one) is awaited as it is.
    std::optional<Result<void>> written;
    // The largest duration serves as the mark for no limit. On this path the outer optional is
    // always filled, so the timeout error below cannot occur.
    if (options.timings.gatt_write == common::async::Clock::duration::max()) {
        written = co_await peripheral.write(*c, std::move(value), type);
    } else {
        written = co_await within(options.clock, options.timings.gatt_write,
                                  peripheral.write(*c, std::move(value), type));
    }
    if (!written) co_return fail(std::string(text(Text::write_timeout)));
    if (!*written) co_return fail(std::string(text(Text::write_failed)), std::move(written->error()));
    co_return Result<void>{};
}

ble::Awaitable<Result<void>> execute_action(ble::Peripheral& peripheral, const ble::CharacteristicSet& set,
                                            const BandAction& action, ExecuteOptions options) {
    // The action's text is made only for a sink that reads it.
    if (diag::has_sink()) {
        diag::emit(diag::TARGET_PROTOCOL, diag::Level::info, text(Text::applying_action),
                   {{"action", debug_form(action)}});
    }
    // The target owns its bytes, so they can be moved into the write while the caller's action
    // stays unchanged.
    auto target = target_of(action);
    co_return co_await write_with_timeout(peripheral, set, target.uuid, std::move(target.value), options);
}

}  // namespace band
