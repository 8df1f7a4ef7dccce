// The error of the mDNS layer: a Turkish text that callers put after their own label ("mDNS hatası: …").
#pragma once

#include <string>

namespace tezgaro::mdns {

struct MdnsError {
    std::string text;
};

}  // namespace tezgaro::mdns
