#include "backend/hub_log.hpp"

#include <cstdio>

namespace tezgaro::backend {

HubLog standard_hub_log() {
    return [](HubLogStream stream, std::string_view line) {
        std::FILE* file = stream == HubLogStream::out ? stdout : stderr;
        std::fwrite(line.data(), 1, line.size(), file);
        std::fputc('\n', file);
        std::fflush(file);
    };
}

}  // namespace tezgaro::backend
