#include "shell/gtk_app_private.hpp"

#include "build_settings.hpp"
#include "common/json.hpp"
#include "lib/assembly.hpp"
#include "lib/headless_app.hpp"
#include "lib/url_opener.hpp"
#include "shell/bridge_private.hpp"
#include "shell/scheme_private.hpp"

#include <string>

namespace tezgaro::shell {

namespace {

constexpr std::string_view WEBVIEW_FOLDER = "webview";  // no reset entry has this name

struct EventJob {
    GtkApp* app;
    std::string name;
    std::string payload;
};

// The main frame stays within our scheme; new windows are never opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !is_app_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    *static_cast<bool*>(data) = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkApp*>(data)->main_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

}  // namespace

GtkApp::GtkApp(lib::LaunchInfo launch, std::unique_ptr<lib::FirstInstance> instance, bool automation)
    : launch_(std::move(launch)),
      instance_(std::move(instance)),
      automation_(automation),
      // The till's hub serves its satellites and displays on every core it may use.
      runtime_(std::make_unique<lib::AppRuntime>(
          common::async::RuntimeOptions{.threads = 2, .connection_loops = common::async::usable_cores()})) {}

GtkApp::~GtkApp() { shut_down(); }

void GtkApp::shut_down() {
    if (!runtime_) return;
    lib::stop_program_services(*this);
    runtime_.reset();
}

void GtkApp::emit(std::string_view event, const boost::json::value& payload) {
    auto* job =
        new EventJob{this, std::string(event), common::json::to_string(payload, common::json::MemberOrder::as_stored)};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            std::unique_ptr<EventJob> job(static_cast<EventJob*>(data));
            for (WebKitWebView* view : job->app->web_views()) deliver_event(view, job->name, job->payload);
            return G_SOURCE_REMOVE;
        },
        job);
}

std::expected<std::filesystem::path, commands::DataFolderError> GtkApp::app_data_dir() {
    return lib::resolve_user_data_folder();
}

// One folder serves as roaming and local alike on this platform.
std::expected<std::filesystem::path, commands::DataFolderError> GtkApp::app_local_data_dir() {
    return lib::resolve_user_data_folder();
}

std::expected<void, std::string> GtkApp::open_url(std::string_view url) { return lib::open_with_default_handler(url); }

void GtkApp::set_fullscreen(bool on) {
    if (window_ == nullptr) return;
    if (on) {
        gtk_window_fullscreen(GTK_WINDOW(window_));
    } else {
        gtk_window_unfullscreen(GTK_WINDOW(window_));
    }
}

std::expected<std::filesystem::path, std::string> GtkApp::local_data_folder() {
    auto folder = app_local_data_dir();
    if (!folder) return std::unexpected(folder.error().text);
    return *folder;
}

// The services stop first, so that the workers end their pass and the store and the port are free for the new
// copy; then the lock and the socket go so that the new copy becomes the first one (our listening sockets are
// close-on-exec). This copy then ends as a closed window does: the loop quits and every running command ends.
std::expected<void, std::string> GtkApp::restart() {
    lib::stop_program_services(*this);
    if (instance_) instance_->release();
    if (auto spawned = lib::spawn_launch(launch_); !spawned) {
        reclaim_instance();
        return spawned;
    }
    g_main_context_invoke(
        nullptr,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    return {};
}

void GtkApp::open_main_window(const lib::AppContext& context, const commands::CommandBodies& bodies,
                              const lib::ExtraFacility* extra) {
    // The page's storage lives in the local data folder; without one it lives in memory only.
    WebKitWebsiteDataManager* storage_manager = nullptr;
    if (auto folder = app_local_data_dir()) {
        const auto storage = *folder / WEBVIEW_FOLDER;
        storage_manager = WEBKIT_WEBSITE_DATA_MANAGER(
            g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", (storage / "data").c_str(),
                         "base-cache-directory", (storage / "cache").c_str(), nullptr));
    } else {
        storage_manager = webkit_website_data_manager_new_ephemeral();
    }
    // Only a program started from its install tree can put a new version in place.
    updater_ = lib::make_updater(
        context, launch_.argv.empty() ? std::nullopt : lib::updater::install_root_of_launch(launch_.argv[0]), *this);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(storage_manager);
    register_app_scheme(web, &context);
    if (automation_) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", manager,
                                              "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    // The bridge lives as long as the program.
    auto* bridge = new Bridge{
        &context, &bodies, static_cast<commands::AppHandle*>(this), static_cast<lib::FacilityHost*>(this), view, extra};
    install_bridge(manager, bridge);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    views_.push_back(view);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), context.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), context.window.width, context.window.height);
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), &fullscreen_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
    gtk_widget_show_all(window_);
    const std::string page = std::string(build_settings::APP_SCHEME) + "://" + std::string(build_settings::APP_HOST) +
        "/" + context.window.page;
    webkit_web_view_load_uri(view, page.c_str());
}

void GtkApp::hear_other_copies(lib::FirstInstance::OnMessage on_message) {
    on_message_ = std::move(on_message);
    if (instance_) instance_->listen(on_message_);
}

// A restart that could not start the new copy keeps this one running as the first copy again.
void GtkApp::reclaim_instance() {
    auto claimed =
        lib::claim_single_instance(lib::InstanceOptions{.folder = lib::instance_folder(build_settings::IDENTIFIER)},
                                   lib::SecondInstanceMessage{launch_.argv, ""});
    instance_.reset();
    if (claimed && std::holds_alternative<std::unique_ptr<lib::FirstInstance>>(*claimed)) {
        instance_ = std::move(std::get<std::unique_ptr<lib::FirstInstance>>(*claimed));
        if (on_message_) instance_->listen(on_message_);
    }
}

void GtkApp::on_second_instance(const lib::SecondInstanceMessage& message, lib::DeepLinks& links) {
    links.on_second_instance(message.argv);
    if (window_ == nullptr) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

}  // namespace tezgaro::shell
