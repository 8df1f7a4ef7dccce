// The printer settings that the Kitchen and Receipt workers read from the settings documents `Printers` and
// `PrintAutomation`. The front end keeps more members in its printer entries; they are skipped.
#pragma once

#include "common/record.hpp"

#include <optional>
#include <string>

namespace tezgaro::primary_workers::kitchen {

struct SavedPrinter {
    std::string name;
    std::optional<std::string> device_port;  // "host:port", split by the Kitchen worker
    // "Sipariş" for an order printer; read beside the record (a member of another type is no mission, never an
    // unreadable printer).
    std::optional<std::string> mission;

    bool operator==(const SavedPrinter&) const = default;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = SavedPrinter;
        return common::json::record<R>("SavedPrinter", required("name", &R::name),
                                       optional("device_port", &R::device_port))
            .with(common::json::Overlong::fewer_elements);
    }
};

// An absent flag is false; a present one must be a boolean (null is refused).
struct PrintAutomationSettings {
    bool autoPrintOrders = false;
    bool autoPrintPayments = false;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = PrintAutomationSettings;
        return common::json::record<R>("PrintAutomationSettings", defaulted("autoPrintOrders", &R::autoPrintOrders),
                                       defaulted("autoPrintPayments", &R::autoPrintPayments))
            .with(common::json::Overlong::fewer_elements);
    }
};

}  // namespace tezgaro::primary_workers::kitchen
