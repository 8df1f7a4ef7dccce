#include "backend/security/lan_surface.hpp"

#include "backend/security/public_paths.hpp"

#include <array>
#include <optional>

namespace tezgaro::backend::security {

namespace {

constexpr std::string_view DB = "alldata";
constexpr std::string_view HUB_PREFIX = "/_tezgaro/";

constexpr std::array<RouteRef, 1> ROOT = {{{"GET", "/"}}};
constexpr std::array<RouteRef, 1> INPOS = {{{"GET", "/_tezgaro/inpos"}}};
constexpr std::array<RouteRef, 1> HANDSHAKE = {{{"GET", "/_tezgaro/handshake"}}};
constexpr std::array<RouteRef, 1> SYNC_STATUS = {{{"GET", "/_tezgaro/sync-status"}}};
constexpr std::array<RouteRef, 1> BUSINESS_DAY = {{{"GET", "/_tezgaro/business-day"}}};
constexpr std::array<RouteRef, 1> PAIR = {{{"POST", "/_tezgaro/pair"}}};
constexpr std::array<RouteRef, 1> HANDOVER = {{{"POST", "/_tezgaro/handover"}}};
constexpr std::array<RouteRef, 1> CHECK_IN = {{{"POST", "/_tezgaro/terminals"}}};
constexpr std::array<RouteRef, 1> TELEMETRY = {{{"POST", "/_tezgaro/telemetry/{kind}"}}};

struct HubPathRow {
    Method method;
    std::string_view path;
    std::span<const RouteRef> routes;
};

constexpr std::array<HubPathRow, 9> HUB_PATHS = {{
    {GET, "/_tezgaro/inpos", INPOS},
    {GET, "/_tezgaro/handshake", HANDSHAKE},
    {GET, "/_tezgaro/sync-status", SYNC_STATUS},
    {GET, "/_tezgaro/business-day", BUSINESS_DAY},
    {POST, "/_tezgaro/pair", PAIR},
    {POST, "/_tezgaro/handover", HANDOVER},
    {POST, "/_tezgaro/terminals", CHECK_IN},
    {POST, "/_tezgaro/telemetry/errors", TELEMETRY},
    {POST, "/_tezgaro/telemetry/diagnostics", TELEMETRY},
}};

constexpr std::array<RouteRef, 2> DB_INFO = {{{"GET", "/{db}"}, {"GET", "/{db}/"}}};
constexpr std::array<RouteRef, 2> CHANGES = {{{"GET", "/{db}/_changes"}, {"POST", "/{db}/_changes"}}};
constexpr std::array<RouteRef, 2> ALL_DOCS = {{{"GET", "/{db}/_all_docs"}, {"POST", "/{db}/_all_docs"}}};
constexpr std::array<RouteRef, 1> BULK_GET = {{{"POST", "/{db}/_bulk_get"}}};
constexpr std::array<RouteRef, 1> BULK_DOCS = {{{"POST", "/{db}/_bulk_docs"}}};
constexpr std::array<RouteRef, 1> REVS_DIFF = {{{"POST", "/{db}/_revs_diff"}}};
constexpr std::array<RouteRef, 2> DOCUMENT = {{{"GET", "/{db}/{docid}"}, {"PUT", "/{db}/{docid}"}}};
constexpr std::array<RouteRef, 2> LOCAL_DOCUMENT = {
    {{"GET", "/{db}/_local/{*docid}"}, {"PUT", "/{db}/_local/{*docid}"}}};

// What the segments after "alldata" must look like.
enum class Shape {
    exact,           // exactly the literal segments
    document,        // one id: not beginning with "_", not "." or ".."
    local_document,  // "_local", an id (not empty, ".", ".." or "pos-guard-…"), further plain segments
};

struct SegmentRow {
    std::string_view second;  // the literal after "alldata"; empty: none
    Shape shape;
    uint8_t methods;
    std::span<const RouteRef> routes;
};

constexpr std::array<SegmentRow, 8> DB_ROWS = {{
    {"", Shape::exact, GET | HEAD, DB_INFO},
    {"_changes", Shape::exact, GET | POST, CHANGES},
    {"_all_docs", Shape::exact, GET | POST, ALL_DOCS},
    {"_bulk_get", Shape::exact, POST, BULK_GET},
    {"_bulk_docs", Shape::exact, POST, BULK_DOCS},
    {"_revs_diff", Shape::exact, POST, REVS_DIFF},
    {"", Shape::document, GET | PUT | HEAD, DOCUMENT},
    {"_local", Shape::local_document, GET | PUT | HEAD, LOCAL_DOCUMENT},
}};

bool is_dot_segment(std::string_view s) { return s == "." || s == ".."; }

bool fits(const SegmentRow& row, std::span<const std::string_view> segments) {
    if (segments.empty() || segments[0] != DB) return false;
    const auto rest = segments.subspan(1);
    switch (row.shape) {
        case Shape::exact:
            return row.second.empty() ? rest.empty() : rest.size() == 1 && rest[0] == row.second;
        case Shape::document:
            return rest.size() == 1 && !rest[0].starts_with('_') && !is_dot_segment(rest[0]);
        case Shape::local_document: {
            if (rest.size() < 2 || rest[0] != row.second) return false;
            const std::string_view id = rest[1];
            if (id.empty() || is_dot_segment(id) || id.starts_with("pos-guard-")) return false;
            return std::ranges::none_of(rest.subspan(2),
                                        [](std::string_view s) { return s.empty() || is_dot_segment(s); });
        }
    }
    return false;
}

const SegmentRow* db_row(std::span<const std::string_view> segments) {
    for (const auto& row : DB_ROWS) {
        if (fits(row, segments)) return &row;
    }
    return nullptr;
}

}  // namespace

std::vector<std::string_view> path_segments(std::string_view decoded) {
    while (decoded.starts_with('/')) decoded.remove_prefix(1);
    decoded = without_trailing_slashes(decoded);
    std::vector<std::string_view> segments;
    for (std::size_t start = 0;;) {
        const std::size_t slash = decoded.find('/', start);
        segments.push_back(
            decoded.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return segments;
        start = slash + 1;
    }
}

std::span<const RouteRef> lan_surface_routes(std::string_view method, std::string_view decoded) {
    const Method bit = method_bit(method);
    if (decoded == "/")
        return (bit & (GET | HEAD)) != 0 ? std::span<const RouteRef>(ROOT) : std::span<const RouteRef>();
    if (auto kitchen = kitchen_public_routes(method, decoded); !kitchen.empty()) return kitchen;
    if (decoded.starts_with(HUB_PREFIX)) {
        const std::string_view trimmed = without_trailing_slashes(decoded);
        for (const auto& row : HUB_PATHS) {
            if (bit == row.method && trimmed == row.path) return row.routes;
        }
    }
    const auto segments = path_segments(decoded);
    const SegmentRow* row = db_row(segments);
    if (row == nullptr || (row->methods & bit) == 0) return {};
    return row->routes;
}

bool lan_surface_allows(std::string_view method, std::string_view decoded) {
    return !lan_surface_routes(method, decoded).empty();
}

bool is_inspected_write(std::string_view method, std::string_view decoded) {
    const Method bit = method_bit(method);
    if (bit != PUT && bit != POST) return false;
    const auto segments = path_segments(decoded);
    if (segments.empty() || segments[0] != DB) return false;
    if (bit == POST) return segments.size() == 2 && segments[1] == "_bulk_docs";
    return segments.size() == 2 || (segments.size() >= 3 && segments[1] == "_local");
}

}  // namespace tezgaro::backend::security
