/*
 * Carries calls from the page's script to the native side and events back to the page.
 * `install_bridge` injects the script and connects `on_message`, which checks the view's URI,
 * parses the message and hands it to `handle_message`. There an `invoke` goes to the commands and
 * a `call` to a facility, both with a responder that brings the result back to the main context,
 * where `answer` replies. A shared `PendingMessage` keeps the reply and its script context alive
 * until then. Events take the separate path of `deliver_event` and get no answer.
 */
#include "shell/bridge_private.hpp"

#include "bridge_script.hpp"
#include "build_settings.hpp"
#include "common/json.hpp"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/url/parse.hpp>

#include <memory>

namespace tezgaro::shell {

namespace {

// `name` and `payload` are the keys of the dictionary built in `deliver_event`, which become the
// function's arguments; the names must match on both sides.
constexpr const char* DELIVER_FUNCTION =
    "if (typeof window.__TEZGARO_DELIVER__ === 'function') window.__TEZGARO_DELIVER__(name, payload);";

// One reply channel, answered once on the GTK thread.
struct PendingMessage {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
};

// A failure also travels as a normal return value, so the page has to look at `ok`:
// `{"ok":true,"value":5}` against `{"ok":false,"error":"text"}`.
void answer(const std::shared_ptr<PendingMessage>& pending, bool ok, const boost::json::value& value) {
    boost::json::object body;
    body["ok"] = ok;
    body[ok ? "value" : "error"] = value;
    const std::string text = common::json::to_string(body, common::json::MemberOrder::as_stored);
    JSCValue* reply = jsc_value_new_from_json(pending->js, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, reply);
    // Drops only the reference created here.
    g_object_unref(reply);
}

struct Answer {
    std::shared_ptr<PendingMessage> pending;
    bool ok;
    boost::json::value value;
};

// A reply made on any thread goes back to the GTK thread.
commands::Responder responder_for(std::shared_ptr<PendingMessage> pending) {
    // Capturing `pending` by value keeps the reply usable after `on_message` has returned, however
    // late the result comes.
    return [pending](bool resolved, boost::json::value value) {
        auto* job = new Answer{pending, resolved, std::move(value)};
        // On the thread that owns the main context the callback runs at once; a result from
        // another thread is queued for the loop.
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                // Takes back ownership of the job allocated in the responder, so it is freed once
                // the answer is sent. The source must then be removed, as a second run would use
                // freed memory.
                std::unique_ptr<Answer> a(static_cast<Answer*>(data));
                answer(a->pending, a->ok, a->value);
                return G_SOURCE_REMOVE;
            },
            job);
    };
}

// A missing member and one that is not a string both give an empty view. The view points into
// `message` and is valid only as long as that object is.
std::string_view text_member(const boost::json::object& message, std::string_view name) {
    const auto* value = message.if_contains(name);
    return value && value->is_string() ? std::string_view(value->get_string()) : std::string_view();
}

void handle_message(Bridge& bridge, const boost::json::object& message, std::shared_ptr<PendingMessage> pending) {
    const auto kind = text_member(message, "kind");
    const auto* args = message.if_contains("args");
    // Without `args` the receiver gets an empty object; an explicit null is passed on as null.
    const boost::json::value payload = args ? *args : boost::json::value(boost::json::object());
    if (kind == "invoke") {
        commands::Invocation call{std::string(text_member(message, "cmd")), payload, responder_for(pending)};
        // False means that no command has this name, so the refusal is sent from here; otherwise
        // the answer is left to the responder in `call`.
        if (!commands::dispatch_command(*bridge.bodies, *bridge.app, call)) {
            answer(pending, false, boost::json::string(commands::unknown_command_text(call.name)));
        }
        return;
    }
    if (kind == "call") {
        // The updater's calls answer later, from a runtime thread: through the same any-thread reply.
        lib::call_facility(*bridge.context, *bridge.host, text_member(message, "facility"),
                           text_member(message, "operation"), payload, bridge.extra,
                           [respond = responder_for(pending)](std::expected<boost::json::value, std::string> result) {
                               if (result) {
                                   respond(true, std::move(*result));
                               } else {
                                   respond(false, boost::json::string(result.error()));
                               }
                           });
        return;
    }
    answer(pending, false, boost::json::string("Bilinmeyen köprü iletisi"));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto& bridge = *static_cast<Bridge*>(data);
    // Takes its own references to the reply and the script context because the answer may come
    // after this handler returns. The custom deleter gives both back when the last copy of the
    // pointer goes.
    auto pending =
        std::shared_ptr<PendingMessage>(new PendingMessage{webkit_script_message_reply_ref(reply),
                                                           JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))},
                                        [](PendingMessage* p) {
                                            webkit_script_message_reply_unref(p->reply);
                                            g_object_unref(p->js);
                                            delete p;
                                        });
    // Only our own page reaches the native side; anything else the main frame shows gets a refusal.
    const char* uri = webkit_web_view_get_uri(bridge.view);
    if (uri == nullptr || !is_app_uri(uri)) {
        answer(pending, false, boost::json::string("Köprü bu sayfaya kapalı"));
        return TRUE;
    }
    // The caller owns this string and must free it after parsing. A null result is replaced by an
    // empty view, since a `string_view` cannot be built from a null pointer.
    char* json = jsc_value_to_json(value, 0);
    auto parsed = common::json::parse(json ? std::string_view(json) : std::string_view());
    g_free(json);
    if (!parsed || !parsed->is_object()) {
        answer(pending, false, boost::json::string("Bilinmeyen köprü iletisi"));
        return TRUE;
    }
    handle_message(bridge, parsed->get_object(), std::move(pending));
    return TRUE;
}

}  // namespace

// Compares the parsed parts instead of a text prefix, so a longer host that merely begins with
// ours does not match. A URI with a port or user info is refused even when scheme and host fit.
bool is_app_uri(std::string_view uri) {
    const auto parsed = boost::urls::parse_uri(uri);
    return parsed && parsed->scheme() == build_settings::APP_SCHEME && parsed->host() == build_settings::APP_HOST &&
        !parsed->has_port() && !parsed->has_userinfo();
}

void install_bridge(WebKitUserContentManager* manager, Bridge* bridge) {
    WebKitUserScript* script = webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager holds its own reference to the script, so ours can go.
    webkit_user_script_unref(script);
    // The signal's detail after `::` must equal `BRIDGE_HANDLER`, or messages would not reach
    // `on_message`. Connecting before the registration leaves no moment when a message could
    // arrive unheard.
    g_signal_connect(manager, "script-message-with-reply-received::tezgaro", G_CALLBACK(on_message), bridge);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, BRIDGE_HANDLER, nullptr);
}

// The payload is sent as a string holding JSON, not as an object, so the page's function receives
// text.
void deliver_event(WebKitWebView* view, std::string_view name, const std::string& payload_json) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // GLib needs a null-terminated string, which a `string_view` does not promise, hence the copy.
    const std::string event(name);
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    // A page without the bridge, or one gone meanwhile, just does not take it: a failed send is ignored.
    webkit_web_view_call_async_javascript_function(view, DELIVER_FUNCTION, -1, g_variant_builder_end(&builder), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tezgaro::shell
