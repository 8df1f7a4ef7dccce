/*
 * Matches a request against the registered patterns and carries it through layers to a handler.
 * begin() does the matching and builds the Context, check_head may refuse the request, and serve()
 * walks the outer layers to dispatch. From there a failed match is answered directly, a found
 * route runs behind the inner layers, and a request matched by the fallback application is handed
 * to it. The Context has to come from begin(), since the later steps read its match, and that
 * match points into the App, which must outlive it.
 */
#include "dorvikdb/server/router.hpp"

#include "dorvikdb/server/state.hpp"

#include <common/percent.hpp>

#include <algorithm>

namespace dorvikdb::server {

namespace {

// "{}" has only two characters and so counts as a literal.
bool is_param(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}
bool is_rest(std::string_view segment) { return is_param(segment) && segment[1] == '*'; }
std::string_view param_name(std::string_view segment) {
    // "{db}" gives substr(1, 2), "db"; "{*rest}" gives substr(2, 4), "rest".
    return segment.substr(is_rest(segment) ? 2 : 1, segment.size() - (is_rest(segment) ? 3 : 2));
}

bool matches_at(const std::vector<std::string>& pattern, std::size_t i, const std::vector<std::string_view>& path) {
    if (i >= pattern.size()) return false;
    const std::string& seg = pattern[i];
    if (is_rest(seg)) {
        // The rest is one segment or more: never an empty tail.
        for (std::size_t j = i; j < path.size(); ++j) {
            if (!path[j].empty()) return true;
        }
        return false;
    }
    if (i >= path.size()) return false;
    if (is_param(seg)) return !path[i].empty();
    return seg == path[i];
}

bool literal_at(const std::vector<std::string>& pattern, std::size_t i, std::string_view segment) {
    return i < pattern.size() && !is_param(pattern[i]) && pattern[i] == segment;
}

// A GET route also answers HEAD, so no separate HEAD route is needed.
bool serves(const Route& route, std::string_view method) {
    return route.method == method || (method == "HEAD" && route.method == "GET");
}

}  // namespace

void RouteTable::add(Route route) {
    std::vector<std::string> segments;
    for (auto segment : common::split_path(route.pattern)) segments.emplace_back(segment);
    rows_.push_back(std::move(route));
    // Patterns refer to their routes by index, which stays valid while rows_ grows.
    const std::size_t row = rows_.size() - 1;
    if (is_param(segments.front())) {
        // Once a pattern begins with a parameter, a first segment can no longer rule a path out,
        // so match() gives up its early exit for the whole table.
        leading_param_ = true;
    } else if (std::ranges::find(first_literals_, segments.front()) == first_literals_.end()) {
        first_literals_.push_back(segments.front());
    }
    for (auto& compiled : patterns_) {
        // Routes with the same segments share one entry, which lets match() tell a wrong method
        // from an unknown path. Parameter names are compared too: "/{a}" and "/{b}" stay separate
        // entries.
        if (compiled.segments == segments) {
            compiled.rows.push_back(row);
            return;
        }
    }
    patterns_.push_back(Compiled{std::move(segments), {row}});
}

void RouteTable::add(std::vector<Route> routes) {
    for (auto& route : routes) add(std::move(route));
}

// Looks for the exact method and the pattern text as registered. Unlike match(), HEAD does not
// find a GET route here; false means that nothing was changed.
bool RouteTable::set_policy(std::string_view method, std::string_view pattern, RoutePolicy policy) {
    const auto row =
        std::ranges::find_if(rows_, [&](const Route& r) { return r.method == method && r.pattern == pattern; });
    if (row == rows_.end()) return false;
    row->policy = policy;
    return true;
}

RouteMatch RouteTable::match(std::string_view method, std::string_view raw_path) const {
    // With only literal first segments, a path whose first segment is not among them cannot match,
    // so it is turned away before it is split and the candidates are gathered.
    if (!leading_param_) {
        std::string_view first = raw_path.starts_with('/') ? raw_path.substr(1) : raw_path;
        first = first.substr(0, first.find('/'));
        if (std::ranges::find(first_literals_, first) == first_literals_.end()) {
            RouteMatch none;
            none.table = this;
            return none;
        }
    }
    const auto path = common::split_path(raw_path);
    // Segment by segment, as a prefix tree does: where a literal matches, the parameters at that position are
    // not tried, so "/_all_dbs/" is no database path.
    std::vector<const Compiled*> candidates;
    candidates.reserve(patterns_.size());
    for (const auto& compiled : patterns_) candidates.push_back(&compiled);
    const Compiled* best = nullptr;
    const Compiled* rest = nullptr;  // a catch-all that matched; the last resort
    // The extra round at i == path.size() accepts patterns of exactly the path's length. For
    // "/app/_all_docs" with "/{db}/_all_docs" and "/{db}/{id}", both survive round 0, the literal
    // drops "{id}" in round 1, and round 2 makes the first pattern best.
    for (std::size_t i = 0; i <= path.size() && !candidates.empty(); ++i) {
        // A pattern's trailing slash (an empty last literal) wins only where the path ends too, so "/app//x"
        // is still a path under the catch-all "/app/{*rest}" rather than nothing.
        const bool literal =
            i < path.size() && std::any_of(candidates.begin(), candidates.end(), [&](auto* c) {
                return literal_at(c->segments, i, path[i]) && (!path[i].empty() || i + 1 == path.size());
            });
        // Filtered in place, keeping the registration order.
        std::erase_if(candidates, [&](const Compiled* c) {
            if (i == path.size()) {
                if (c->segments.size() == path.size() && best == nullptr) best = c;
                return true;
            }
            if (literal && !literal_at(c->segments, i, path[i])) return true;
            if (!matches_at(c->segments, i, path)) return true;
            // A catch-all leaves the candidates here but is remembered, so it still applies when
            // the longer patterns fail later. The first one recorded stays, which favours the
            // shallowest position. One that competes with a matching literal was dropped above and
            // is not recorded.
            if (is_rest(c->segments[i])) {
                if (rest == nullptr) rest = c;
                return true;
            }
            return false;
        });
    }
    if (best == nullptr) best = rest;
    RouteMatch out;
    out.table = this;
    if (best == nullptr) return out;
    // The loop does not stop at a hit: of several rows that serve the method, the last registered
    // wins.
    for (std::size_t index : best->rows) {
        if (serves(rows_[index], method)) out.route = &rows_[index];
    }
    if (out.route == nullptr) {
        out.outcome = RouteMatch::Outcome::NoMethod;
        for (std::size_t index : best->rows) {
            out.allow.push_back(rows_[index].method);
            if (rows_[index].method == "GET") out.allow.emplace_back("HEAD");
        }
        return out;
    }
    for (std::size_t i = 0; i < best->segments.size(); ++i) {
        const std::string& seg = best->segments[i];
        if (!is_param(seg)) continue;
        std::string raw;
        if (is_rest(seg)) {
            // The segments are joined again while still encoded and decoded as one value below.
            // Splitting came before decoding, so an escaped slash does not start a new segment.
            for (std::size_t j = i; j < path.size(); ++j) {
                if (j > i) raw += '/';
                raw += path[j];
            }
        } else {
            raw = std::string(path[i]);
        }
        auto value = common::percent_decode_path(raw);
        // One undecodable value voids the whole match: the route and the parameters already
        // collected are cleared, so no caller sees half a result.
        if (!value) {
            out.outcome = RouteMatch::Outcome::BadParam;
            out.route = nullptr;
            out.params.clear();
            return out;
        }
        out.params.push_back(PathParam{std::string(param_name(seg)), std::move(*value)});
    }
    out.outcome = RouteMatch::Outcome::Found;
    return out;
}

// An unknown name yields a reference to a static empty string, so the result stays valid without a
// check.
const std::string& Context::param(std::string_view name) const {
    static const std::string none;
    for (const auto& p : match.params) {
        if (p.name == name) return p.value;
    }
    return none;
}

// The outer optional records that decoding was tried, the inner one whether it succeeded, so a
// failure is remembered too. The memo is not keyed by request: a Context must stay with one
// request.
const std::optional<std::string>& Context::decoded_path(const Request& request) const {
    if (!decoded_path_memo) {
        decoded_path_memo.emplace(
            common::percent_decode_path(request.path.empty() ? std::string_view("/") : std::string_view(request.path)));
    }
    return *decoded_path_memo;
}

// Not a coroutine itself: the layer's own awaitable is handed back, so a request pays one frame per layer.
boost::asio::awaitable<Reply> Next::operator()(Request& request, Context& context) const {
    // Each layer receives a Next for the following index; a layer that does not call it ends the
    // chain with its own reply.
    if (index_ < layers_->size()) return (*layers_)[index_](request, context, Next(*layers_, index_ + 1, *terminal_));
    return (*terminal_)(request, context);
}

App::App(ServerState state, std::size_t body_limit) : App(body_limit) {
    state_ = std::make_unique<const ServerState>(std::move(state));
}

App::~App() = default;

// The stored functions capture this, so they hold only while the App stays at its address. The
// handler step dereferences match.route without a test and relies on dispatch_own letting only
// Found through.
App::App(std::size_t body_limit)
    : body_limit_(body_limit),
      dispatch_([this](Request& request, Context& context) { return dispatch(request, context); }),
      handler_([](Request& request, Context& context) { return context.match.route->handler(request, context); }),
      fallback_serve_([this](Request& request, Context& context) { return fallback_->serve(request, context); }) {}

// Layers go in at the front, so the last one added runs first: adding A, then B, runs B, A and
// then dispatch.
void App::add_outer_layer(Layer layer) { outer_.insert(outer_.begin(), std::move(layer)); }
void App::add_inner_layer(Layer layer) { inner_.insert(inner_.begin(), std::move(layer)); }
void App::add_head_check(HeadCheck check) {
    head_checks_.push_back({.now = {}, .later = std::move(check)});
    ++waiting_checks_;
}
void App::add_head_check(HeadRule rule) { head_checks_.push_back({.now = std::move(rule), .later = {}}); }

// Only a pointer to the inner application is kept; it must outlive this one.
void App::set_fallback(const App& inner, std::vector<Layer> layers) {
    fallback_ = &inner;
    fallback_layers_ = std::move(layers);
}

Context App::begin(const Request& head) const {
    RouteMatch match = routes_.match(head.method, head.path);
    // Only an unknown path goes to the fallback; a wrong method or a bad parameter is answered
    // here. The whole Context then comes from the fallback, with its state, table and body limit.
    if (match.outcome == RouteMatch::Outcome::NoPath && fallback_ != nullptr) {
        return fallback_->begin(head);
    }
    Context context;
    context.state = state_.get();
    context.match = std::move(match);
    context.body_limit = body_limit_;
    // A route limit of 0 means that the application's limit applies.
    if (context.match.route != nullptr && context.match.route->body_limit != 0) {
        context.body_limit = context.match.route->body_limit;
    }
    return context;
}

boost::asio::awaitable<Reply> App::serve(Request& request, Context& context) const {
    return Next(outer_, 0, dispatch_)(request, context);
}

// Checks run in the order added, and the first refusal ends them.
boost::asio::awaitable<std::optional<Reply>> App::check_head(const Request& head, Context& context) const {
    for (const auto& step : head_checks_) {
        if (step.now) {
            if (auto refused = step.now(head, context)) co_return refused;
        } else if (auto refused = co_await step.later(head, context)) {
            co_return refused;
        }
    }
    co_return std::nullopt;
}

// Usable only when no awaitable check was added: now is called without testing it, and it is empty
// for those checks, which waiting_checks_ counts.
std::optional<Reply> App::check_head_now(const Request& head, Context& context) const {
    for (const auto& step : head_checks_) {
        if (auto refused = step.now(head, context)) return refused;
    }
    return std::nullopt;
}

// Runs the full sequence for a request already in memory. The request and the Context live in this
// coroutine's frame, which keeps the references given to the layers valid until the reply is
// ready.
boost::asio::awaitable<Reply> App::handle(Request request, std::optional<UserCtx> user,
                                          std::optional<boost::json::value> body_value) const {
    Context context = begin(request);
    context.user = std::move(user);
    context.body_names_once = body_value.has_value();
    context.body_value = std::move(body_value);
    if (auto refused = co_await check_head(request, context)) co_return std::move(*refused);
    co_return co_await serve(request, context);
}

// Not a coroutine itself: a request handed on to the fallback pays no frame in this application.
boost::asio::awaitable<Reply> App::dispatch(Request& request, Context& context) const {
    // The match's table tells which application begin() settled on. This application's outer
    // layers have already run; the fallback's own outer layers follow in its serve().
    if (fallback_ != nullptr && context.match.table != &routes_)
        return Next(fallback_layers_, 0, fallback_serve_)(request, context);
    return dispatch_own(request, context);
}

boost::asio::awaitable<Reply> App::dispatch_own(Request& request, Context& context) const {
    // Failed matches are answered before the inner layers, which therefore see only requests with
    // a route.
    switch (context.match.outcome) {
        case RouteMatch::Outcome::NoPath:
            co_return text_reply(404, "");
        case RouteMatch::Outcome::BadParam:
            co_return text_reply(400, "Invalid URL: path parameters must be valid UTF-8");
        case RouteMatch::Outcome::NoMethod: {
            Reply reply = text_reply(405, "");
            std::string allow;
            for (const auto& method : context.match.allow) {
                if (!allow.empty()) allow += ',';
                allow += method;
            }
            reply.headers.set("Allow", std::move(allow));
            co_return reply;
        }
        case RouteMatch::Outcome::Found:
            break;
    }
    co_return co_await Next(inner_, 0, handler_)(request, context);
}

}  // namespace dorvikdb::server
