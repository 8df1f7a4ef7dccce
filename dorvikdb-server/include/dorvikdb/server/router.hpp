// The route table as data and the chain of layers every request passes.
//
// A route row names a method, a path pattern, its handler, whether the caller must be an administrator, its body
// limit and whether it streams. Patterns match the raw path, still percent-encoded: a literal segment matches
// itself, "{name}" one whole segment, "{*name}" the rest of the path (one segment or more, slashes included);
// where a literal and a parameter both match at a position the literal wins. Parameter values reach the handler
// percent-decoded.
//
// A layer is a function of the request, the context and the rest of the chain; it may answer by itself or pass
// the request on and change the reply on its way back. The application holds outer layers (outermost first)
// that end in route matching, and inner layers that run between the matched route and its handler.
//
// Head checks run on the request head alone, before any body byte is read: a caller refused there never makes
// the server hold its body. A fallback application serves the paths this one's table lacks (the hub in front
// of the document server).
//
// A row also carries a policy the server never reads: what an application in front (the hub) lets its callers
// do there, written where the row is and decided on the row the request matched.
#pragma once

#include "dorvikdb/server/http.hpp"
#include "dorvikdb/server/peer.hpp"

#include <dorvikdb/validate.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvikdb::server {

struct Context;
class App;
class RouteTable;
class ServerState;

using Handler = std::function<boost::asio::awaitable<Reply>(Request&, Context&)>;

using RoutePolicy = std::uint16_t;

enum class Access {
    Any,    // whoever the layers in front let through
    Admin,  // the caller's user context must carry the "_admin" role
};

struct Route {
    std::string method;
    std::string pattern;
    Handler handler;
    Access access = Access::Any;
    std::size_t body_limit = 0;  // 0: the server's body limit
    bool streams = false;
    // A POST that only reads (a query, a feed): its success must not wake the feeds as a write does.
    bool read_only = false;
    // Opaque to the server; 0 until an application in front gives the row one.
    RoutePolicy policy = 0;
};

struct PathParam {
    std::string name;
    std::string value;  // percent-decoded
};

struct RouteMatch {
    enum class Outcome { Found, NoPath, NoMethod, BadParam };
    Outcome outcome = Outcome::NoPath;
    const Route* route = nullptr;
    std::vector<PathParam> params;
    std::vector<std::string> allow;  // NoMethod: the methods the path has, GET followed by HEAD
    // The table that gave the match; when it is a fallback's, dispatch hands the request on.
    const RouteTable* table = nullptr;
};

class RouteTable {
public:
    // Rows keep their registration order; later rows (the hub's) are matched like the first ones.
    void add(Route route);
    void add(std::vector<Route> routes);
    // HEAD is served by the GET row of the path.
    RouteMatch match(std::string_view method, std::string_view raw_path) const;
    const std::vector<Route>& rows() const { return rows_; }
    // Gives the row of this method and pattern its policy; false when the table has no such row.
    bool set_policy(std::string_view method, std::string_view pattern, RoutePolicy policy);

private:
    struct Compiled {
        std::vector<std::string> segments;  // "{x}" a parameter, "{*x}" the rest
        std::vector<std::size_t> rows;      // every row registered on this pattern
    };
    std::vector<Route> rows_;
    std::vector<Compiled> patterns_;
    // The first segments of the patterns, while none begins with a parameter: a path whose first segment is
    // none of them matches nothing, found without splitting it (the hub's table before the server's).
    std::vector<std::string> first_literals_;
    bool leading_param_ = false;
};

// What a request carries through the chain besides itself.
struct Context {
    // The state of the application whose route matched; none for an application without one.
    const ServerState* state = nullptr;
    RouteMatch match;
    // The socket's remote end; requests made in the same process have none.
    std::optional<PeerAddress> peer;
    // Set by an authentication layer; a layer in front (the hub's) may set it first.
    std::optional<UserCtx> user;
    std::size_t body_limit = 0;
    // The session stopped reading a body longer than the limit; the body-limit layer answers 413.
    bool body_too_large = false;
    // Set by a head check when the caller showed a valid key: its connection then holds a kept place.
    bool key_shown = false;

    // The body read as one JSON value by a layer in front (the hub's checks): the route takes its record from
    // it and goes back to the text only to word a refusal. The same value the route's own reading gives.
    std::optional<boost::json::value> body_value;
    // `body_value`'s outermost object named each member once in the text: a record that refuses a repeated
    // member may then be taken from the value.
    bool body_names_once = false;
    // Opaque to the server, like a row's policy: what an application in front decided on the head, for its
    // own layers after the head checks.
    std::uint32_t marks = 0;
    // Set by a layer in front for a caller that may not read design documents: the listing and bulk-read rows of
    // them are left out, and one asked for by id answers as missing.
    bool design_documents_hidden = false;
    // Memo of `decoded_path`.
    mutable std::optional<std::optional<std::string>> decoded_path_memo;

    // The decoded value of a path parameter; the empty text when the route has none of that name.
    const std::string& param(std::string_view name) const;
    // The request's path without its query ("/" when it names none), percent-decoded; none when it does not
    // decode. Decoded once per request, whichever layer asks first.
    const std::optional<std::string>& decoded_path(const Request& request) const;
};

class Next;
using Layer = std::function<boost::asio::awaitable<Reply>(Request&, Context&, Next)>;

// The rest of a chain, from one layer on.
class Next {
public:
    using Terminal = std::function<boost::asio::awaitable<Reply>(Request&, Context&)>;
    Next(const std::vector<Layer>& layers, std::size_t index, const Terminal& terminal)
        : layers_(&layers), index_(index), terminal_(&terminal) {}
    boost::asio::awaitable<Reply> operator()(Request& request, Context& context) const;

private:
    const std::vector<Layer>* layers_;
    std::size_t index_;
    const Terminal* terminal_;
};

// Judges a request by its head; a reply refuses it. May lower `Context::body_limit` or set `Context::user`.
using HeadCheck = std::function<boost::asio::awaitable<std::optional<Reply>>(const Request& head, Context&)>;
// The same decided at once, waiting on nothing: it costs a request no frame of its own.
using HeadRule = std::function<std::optional<Reply>(const Request& head, Context&)>;

class App {
public:
    App(ServerState state, std::size_t body_limit);
    // An application of routes that need no document server state (the hub's own).
    explicit App(std::size_t body_limit);
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    RouteTable& routes() { return routes_; }
    bool has_state() const { return state_ != nullptr; }
    // Only for an application made with a state.
    const ServerState& state() const { return *state_; }

    // A layer in front of every layer added so far (the hub puts its own in front of the server's).
    void add_outer_layer(Layer layer);
    // A layer between route matching and the handler, outside those added so far.
    void add_inner_layer(Layer layer);
    // Runs after the checks added so far.
    void add_head_check(HeadCheck check);
    void add_head_check(HeadRule rule);
    // A path missing from this table takes `inner`'s match and body limit, passes `layers` (outermost first) and
    // is served by `inner`. A path of this table with another method stays this table's 405. `inner` must
    // outlive this application.
    void set_fallback(const App& inner, std::vector<Layer> layers);

    // Matches the request head: the session reads it before the body, to learn the body limit.
    Context begin(const Request& head) const;
    // Runs the head checks in order; the first reply refuses the request.
    boost::asio::awaitable<std::optional<Reply>> check_head(const Request& head, Context& context) const;
    // Every head check is a rule: `check_head_now` runs them in order without a frame of its own.
    bool head_checks_wait() const { return waiting_checks_ != 0; }
    std::optional<Reply> check_head_now(const Request& head, Context& context) const;
    // Runs the chain for a request whose body has been read.
    boost::asio::awaitable<Reply> serve(Request& request, Context& context) const;
    // begin, the head checks and serve in one, as `user` (none: no caller known): for callers in the same process.
    // `body_value`, when given, is the body already read from its text (`Context::body_value`), which named each
    // member of an outermost object once.
    boost::asio::awaitable<Reply> handle(Request request, std::optional<UserCtx> user = std::nullopt,
                                         std::optional<boost::json::value> body_value = std::nullopt) const;

private:
    boost::asio::awaitable<Reply> dispatch(Request& request, Context& context) const;
    boost::asio::awaitable<Reply> dispatch_own(Request& request, Context& context) const;

    std::unique_ptr<const ServerState> state_;
    std::size_t body_limit_;
    RouteTable routes_;
    std::vector<Layer> outer_;  // outermost first
    std::vector<Layer> inner_;  // outermost first
    Next::Terminal dispatch_;
    Next::Terminal handler_;
    struct HeadStep {
        HeadRule now;     // set for a rule
        HeadCheck later;  // else this
    };
    std::vector<HeadStep> head_checks_;
    std::size_t waiting_checks_ = 0;
    const App* fallback_ = nullptr;
    std::vector<Layer> fallback_layers_;  // outermost first
    Next::Terminal fallback_serve_;
};

}  // namespace dorvikdb::server
