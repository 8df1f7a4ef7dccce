#include "backend/hub_log.hpp"

#include <cstdio>

namespace tezgaro::backend {

HubLog standard_hub_log() {
    return [](HubLogStream stream, std::string_view line) {
        std::FILE* file = stream == HubLogStream::out ? stdout : stderr;
        // One line at a time: the hub's threads and the program around it share the stream.
        flockfile(file);
        std::fwrite(line.data(), 1, line.size(), file);
        std::fputc('\n', file);
        std::fflush(file);
        funlockfile(file);
    };
}

}  // namespace tezgaro::backend
