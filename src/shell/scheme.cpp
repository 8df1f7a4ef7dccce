/*
 * Registers a handler on the web context that turns each request for the app's URI scheme into a
 * WebKit response. The handler gets its application context back through the user-data pointer
 * given at registration, so both functions rely on the same borrowed object.
 */
#include "shell/scheme_private.hpp"

#include "build_settings.hpp"
#include "lib/scheme_assets.hpp"

#include <libsoup/soup.h>

#include <string>

namespace tezgaro::shell {

namespace {

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& context = *static_cast<const lib::AppContext*>(data);
    auto reply = lib::serve_scheme_request(context, webkit_uri_scheme_request_get_uri(request));
    // The body moves to the heap because WebKit may read it after this function returns; the free
    // function deletes it with the last reference to the bytes.
    auto* body = new std::string(std::move(reply.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, reply.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", context.csp.c_str());
    soup_message_headers_append(headers, "Content-Type", reply.mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The stream holds the bytes and the response holds the stream, so these calls give up only
    // the local references.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* web, const lib::AppContext* context) {
    const std::string scheme(build_settings::APP_SCHEME);
    // User data is a non-const pointer, hence the cast; on_request restores the const. No destroy
    // callback is given, as the context isn't owned here.
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), on_request, const_cast<lib::AppContext*>(context),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tezgaro::shell
