#include "dorvikdb/server/query.hpp"
#include "routes/handlers.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace dorvikdb::server::routes {

namespace {

constexpr uint64_t MAX_UUIDS = 1000;

}  // namespace

std::vector<std::string> new_uuid_text(std::size_t count) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        std::array<unsigned char, 16> bytes{};
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            // Ids from a failed random source could collide; the process cannot go on safely.
            std::abort();
        }
        bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
        bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
        std::string text;
        text.reserve(32);
        for (unsigned char b : bytes) {
            text += HEX[b >> 4];
            text += HEX[b & 0xF];
        }
        out.push_back(std::move(text));
    }
    return out;
}

Reply query_refusal(std::string reason) { return text_reply(400, std::move(reason)); }

awaitable<Reply> get_uuids(Request& request, Context&) {
    auto params = from_query<UuidsParams>(request.query);
    if (!params) co_return query_refusal(std::move(params.error()));
    boost::json::array uuids;
    for (auto& text : new_uuid_text(std::min(params->count, MAX_UUIDS))) uuids.emplace_back(std::move(text));
    co_return json_reply(200, boost::json::object{{"uuids", std::move(uuids)}});
}

}  // namespace dorvikdb::server::routes
