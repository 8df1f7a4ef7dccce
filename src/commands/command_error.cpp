#include "commands/command_error.hpp"

#include <boost/json/object.hpp>

#include <utility>

namespace tezgaro::commands {

boost::json::value CommandError::to_json() && {
    boost::json::object out;
    out.reserve(2);
    out.emplace("code", std::move(code));
    out.emplace("detail", std::move(detail));
    return out;
}

}  // namespace tezgaro::commands
