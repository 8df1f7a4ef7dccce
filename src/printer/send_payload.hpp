// The argument `payload` of printer_send: one raw print job for a network printer.
#pragma once

#include "common/record.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::printer {

struct PrinterSendPayload {
    std::string ip;
    std::optional<uint16_t> port;  // none: the printer's raw-TCP default
    std::vector<uint8_t> bytes;    // sent as an array of numbers; no size limit here, the transport has one

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = PrinterSendPayload;
        return common::json::record<R>("PrinterSendPayload", required("ip", &R::ip), optional("port", &R::port),
                                       required("bytes", &R::bytes))
            .with(common::json::Overlong::fewer_elements);
    }
};

inline common::json::Read<PrinterSendPayload> read_printer_send_payload(const boost::json::value& value) {
    return common::json::decode_value<PrinterSendPayload>(value);
}

}  // namespace tezgaro::printer
