// libFuzzer target: any bytes through the packet reader. A finding is a crash, a hang or a sanitizer report;
// a refused packet is the expected outcome for nearly all inputs.
#include "mdns/packet_reader.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tezgaro::mdns::Message message;
    const auto error = tezgaro::mdns::read_message(std::span<const uint8_t>(data, size), message);
    if (error == tezgaro::mdns::WireError::none) {
        // Touch what was read, so that a bad length would show under the sanitizers.
        size_t total = 0;
        for (const auto& q : message.questions) total += q.name.text().size();
        for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
            for (const auto& r : *section) total += r.name.text().size();
        }
        (void)total;
    }
    return 0;
}
