/*
 * Reads JSON requests one per line, starts the well-formed ones as commands or facility calls, and
 * prints the answers as they complete. run_jsonl passes a line to read_request and the result to
 * run_request, whose reply callback prints the answer and then counts it off in Outstanding. The
 * loop does not wait for earlier answers, so only the id ties an answer to its request. The
 * callbacks hold references to the printer and the counter, which is why run_jsonl returns only
 * once the counter is back at zero.
 */
#include "lib/tezgaro_cmd/jsonl_loop.hpp"

#include "common/json.hpp"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tezgaro::lib::tezgaro_cmd {

namespace {

// Answers still owed; the loop returns only when none is.
class Outstanding {
public:
    // Called before a request is handed over, because its reply may run before the hand-over
    // returns. Each add() needs exactly one done().
    void add() {
        std::lock_guard lock(m_);
        ++count_;
    }
    void done() {
        std::lock_guard lock(m_);
        // Notified with the mutex held: the waiter cannot return and destroy this object, which
        // lives on run_jsonl's stack, while notify_all still runs.
        if (--count_ == 0) cv_.notify_all();
    }
    void wait_all() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return count_ == 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    size_t count_ = 0;  // guarded by m_
};

// A missing member and one that is not a string both give null. The pointer leads into `o` and is
// valid only while that member stays in place.
const boost::json::string* text_member(const boost::json::object& o, std::string_view name) {
    const auto* v = o.if_contains(name);
    return v != nullptr && v->is_string() ? &v->get_string() : nullptr;
}

struct Request {
    boost::json::value id;
    boost::json::object message;
};

// The request's id and members, or the refusal to print (with the id when one could be read).
std::expected<Request, std::pair<boost::json::value, std::string>> read_request(std::string_view line) {
    auto parsed = common::json::parse(line);
    if (!parsed)
        return std::unexpected(std::pair{boost::json::value(nullptr), "Satır JSON değil: " + parsed.error().text()});
    if (!parsed->is_object())
        return std::unexpected(std::pair{boost::json::value(nullptr), std::string("Satır bir JSON nesnesi değil")});
    auto& object = parsed->get_object();
    const auto* id = object.if_contains("id");
    // An id of 7 or "a1" passes; null, 1.5 or no id at all is refused, and the refusal carries a
    // null id.
    if (id == nullptr || !(id->is_string() || id->is_int64() || id->is_uint64())) {
        return std::unexpected(
            std::pair{boost::json::value(nullptr), std::string("İstekte metin ya da tamsayı id yok")});
    }
    const auto* args = object.if_contains("args");
    if (args != nullptr && !args->is_object() && !args->is_null()) {
        return std::unexpected(std::pair{*id, std::string("args bir JSON nesnesi olmalı")});
    }
    // Braced initializers run left to right, so the id is copied before the object it points into
    // is moved away.
    return Request{*id, std::move(object)};
}

// Missing and null args both become an empty object, so the callee gets an object in each case.
boost::json::value args_of(const boost::json::object& message) {
    const auto* args = message.if_contains("args");
    return args != nullptr && args->is_object() ? *args : boost::json::value(boost::json::object());
}

void run_request(Request request, const JsonlTargets& t, const PrintLine& print, Outstanding& outstanding) {
    const auto* cmd = text_member(request.message, "cmd");
    const auto* facility = text_member(request.message, "facility");
    const auto* operation = text_member(request.message, "operation");
    // cmd wins when a line carries facility and operation as well.
    if (cmd != nullptr) {
        outstanding.add();
        // The callback takes its own copy of the id, since `request` ends with this function and
        // the reply may come later.
        commands::Invocation call{std::string(*cmd), args_of(request.message),
                                  [id = request.id, &print, &outstanding](bool ok, boost::json::value value) {
                                      // Printed before done(): after the last done() run_jsonl may
                                      // return, and `print` need not outlive it.
                                      print(answer_line(id, ok, value));
                                      outstanding.done();
                                  }};
        if (!commands::dispatch_command(t.bodies, t.app, call)) {
            // The refusal uses the same callback, which also settles the add() above; without it
            // wait_all() would never return.
            call.reply(false, boost::json::string(commands::unknown_command_text(call.name)));
        }
        return;
    }
    if (facility != nullptr && operation != nullptr) {
        outstanding.add();
        call_facility(t.context, t.host, *facility, *operation, args_of(request.message), nullptr,
                      [id = request.id, &print, &outstanding](std::expected<boost::json::value, std::string> result) {
                          print(result ? answer_line(id, true, *result)
                                       : answer_line(id, false, boost::json::string(result.error())));
                          outstanding.done();
                      });
        return;
    }
    // Answered on the spot, so nothing was added to the count.
    print(answer_line(request.id, false, boost::json::string("İstekte cmd ya da facility ve operation yok")));
}

}  // namespace

std::expected<void, std::string> HeadlessFacilityHost::restart() {
    return std::unexpected(std::string("Yeniden başlatma pencere olmadan yapılamaz"));
}

std::expected<std::filesystem::path, std::string> HeadlessFacilityHost::local_data_folder() {
    auto folder = app_.app_local_data_dir();
    if (!folder) return std::unexpected(folder.error().text);
    return *folder;
}

std::string answer_line(const boost::json::value& id, bool ok, const boost::json::value& value) {
    boost::json::object line;
    line["id"] = id;
    line["ok"] = ok;
    line[ok ? "value" : "error"] = value;
    return common::json::to_string(line, common::json::MemberOrder::as_stored);
}

std::string jsonl_event_line(std::string_view event, const boost::json::value& payload) {
    boost::json::object line;
    line["event"] = event;
    line["payload"] = payload;
    return common::json::to_string(line, common::json::MemberOrder::as_stored);
}

void run_jsonl(std::istream& in, const JsonlTargets& targets, const PrintLine& print) {
    Outstanding outstanding;
    std::string line;
    while (std::getline(in, line)) {
        // A line of blanks, or the lone \r of an empty CRLF line, is skipped without an answer.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto request = read_request(line);
        if (!request) {
            print(answer_line(request.error().first, false, boost::json::string(request.error().second)));
            continue;
        }
        run_request(std::move(*request), targets, print, outstanding);
    }
    outstanding.wait_all();
}

}  // namespace tezgaro::lib::tezgaro_cmd
