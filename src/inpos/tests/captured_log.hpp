// The outside services' log lines kept by a test: the standard output's and the standard error's apart.
#pragma once

#include "inpos/client.hpp"

#include <string>
#include <vector>

namespace tezgaro::inpos::testing {

struct CapturedLog {
    std::vector<std::string> out, err;

    // Every line, the standard output's first.
    std::string all() const {
        std::string text;
        for (const auto& line : out) text += line + "\n";
        for (const auto& line : err) text += line + "\n";
        return text;
    }
    void attach(ServiceLog& log) {
        log.out = [this](std::string_view line) { out.emplace_back(line); };
        log.err = [this](std::string_view line) { err.emplace_back(line); };
    }
};

}  // namespace tezgaro::inpos::testing
