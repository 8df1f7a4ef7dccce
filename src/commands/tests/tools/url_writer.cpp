// Reads one JSON string per line and prints, per line, {"href":…,"handoff":…}: the URL as the hand-off writes
// it back (null when it does not parse) and whether that text is a hand-off URL.
#include "common/json.hpp"
#include "lib/handoff.hpp"
#include "lib/web_url.hpp"

#include <boost/json/object.hpp>

#include <iostream>
#include <string>

int main() {
    std::string line;
    std::string out;
    while (std::getline(std::cin, line)) {
        auto input = common::json::parse(line);
        if (!input || !input->is_string()) {
            std::cerr << "url-writer: a line that is not a JSON string: " << line << "\n";
            return 2;
        }
        const auto href = tezgaro::lib::normalise_non_special_url(std::string_view(input->as_string()));
        boost::json::object reply;
        reply.emplace("href", href ? boost::json::value(*href) : boost::json::value(nullptr));
        reply.emplace("handoff", href && tezgaro::lib::is_account_handoff_url(*href));
        out.clear();
        common::json::write(out, reply, common::json::MemberOrder::as_stored);
        out.push_back('\n');
        std::cout << out;
    }
    return 0;
}
