/*
 * Runs the fake HTTPS server as a child process for a test and reads back what it received. The
 * two sides meet in a private folder: the constructor writes the script there, starts the child
 * and learns its port from a pipe, and requests() parses the log the child appends to. The client
 * options then steer chosen hosts to that port under the test CA. Separately, isolate_network
 * moves the caller into a network namespace that has only loopback.
 */
#include "testing/fake_https/fake_https_peer.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

#include <boost/json.hpp>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tezgaro::testing {

namespace {

// The process id and a counter keep folders apart, as in "tzg-fake-https-4242-0" and then "-1". A
// folder left by an earlier process with the same id is removed first, since the server appends to
// its log and old requests would show up as new.
std::filesystem::path fresh_folder() {
    static std::atomic<int> serial{0};
    auto folder = std::filesystem::temp_directory_path() /
        ("tzg-fake-https-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Bodies travel as base64, so any bytes survive the JSON. "headers" is written even when empty,
// which keeps the server from adding its default Content-Type.
void write_script(const std::filesystem::path& path, const std::vector<FakeReply>& replies) {
    boost::json::array script;
    for (const auto& reply : replies) {
        boost::json::object headers;
        for (const auto& [name, value] : reply.headers) headers[name] = value;
        script.push_back(boost::json::object{{"method", reply.method},
                                             {"path", reply.path},
                                             {"status", reply.status},
                                             {"headers", std::move(headers)},
                                             {"bodyBase64", common::base64_encode(reply.body)},
                                             {"delayMs", reply.delay.count()}});
    }
    std::ofstream(path) << common::json::to_string(script, common::json::MemberOrder::as_stored);
}

std::string text(const boost::json::value& value) {
    return value.is_string() ? std::string(value.as_string()) : std::string();
}

}  // namespace

bool FakeRequest::has_header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (common::equal_ignoring_ascii_case(n, name)) return true;
    }
    return false;
}

// Returns the first match. An absent header and an empty one look the same here; has_header tells
// them apart.
std::string FakeRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (common::equal_ignoring_ascii_case(n, name)) return v;
    }
    return {};
}

std::filesystem::path fake_https_ca_file() { return std::filesystem::path(TZG_FAKE_HTTPS_CERTS) / "ca.pem"; }

std::filesystem::path test_signer_key(bool pkcs1) {
    return std::filesystem::path(TZG_FAKE_HTTPS_CERTS) / (pkcs1 ? "signer-pkcs1.pem" : "signer-pkcs8.pem");
}

std::filesystem::path test_signer_public_key() {
    return std::filesystem::path(TZG_FAKE_HTTPS_CERTS) / "signer-pub.pem";
}

// Returns once the child has reported its port, by which time it is listening, so a test may
// connect at once.
FakeHttps::FakeHttps(std::vector<FakeReply> replies) : folder_(fresh_folder()) {
    write_script(folder_ / "script.json", replies);
    const std::filesystem::path certs(TZG_FAKE_HTTPS_CERTS);
    const std::string args[] = {TZG_FAKE_HTTPS,
                                "--cert",
                                (certs / "server.pem").string(),
                                "--key",
                                (certs / "server.key").string(),
                                "--script",
                                (folder_ / "script.json").string(),
                                "--log",
                                (folder_ / "requests.jsonl").string()};
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that adddup2 puts on its
    // standard output stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("tzg-fake-https: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawn returns the error number itself, so errno isn't consulted.
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("tzg-fake-https cannot be started: " + std::string(std::strerror(spawned)));
    }
    // The parent's write end is closed by now, so a child that dies before printing ends the read
    // with end-of-file and leaves the line empty, which atoi turns into 0.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
    if (port_ == 0) throw std::runtime_error("tzg-fake-https gave no port");
}

// Waits for the child to end before removing the folder, so it leaves no zombie and nothing still
// writes to the log.
FakeHttps::~FakeHttps() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// Parses the whole log on each call, in the order the requests were recorded. A missing member
// makes at() throw.
std::vector<FakeRequest> FakeHttps::requests() const {
    std::ifstream in(folder_ / "requests.jsonl");
    std::vector<FakeRequest> out;
    for (std::string line; std::getline(in, line);) {
        auto parsed = common::json::parse(line);
        if (!parsed || !parsed->is_object()) throw std::runtime_error("tzg-fake-https logged a bad line: " + line);
        const auto& object = parsed->as_object();
        FakeRequest request{.method = text(object.at("method")), .target = text(object.at("target"))};
        for (const auto& pair : object.at("headers").as_array()) {
            request.headers.emplace_back(text(pair.as_array().at(0)), text(pair.as_array().at(1)));
        }
        request.body = text(object.at("body"));
        out.push_back(std::move(request));
    }
    return out;
}

std::vector<std::string> FakeHttps::connect_to(const std::vector<std::string_view>& hosts) const {
    std::vector<std::string> out;
    for (const auto host : hosts) out.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(port_));
    return out;
}

common::http::ClientOptions FakeHttps::client_options(const std::vector<std::string_view>& hosts) const {
    common::http::ClientOptions options;
    options.connect_to = connect_to(hosts);
    options.ca_file = fake_https_ca_file().string();
    return options;
}

namespace {

// Uses a single write and counts a short one as failure, because the kernel takes an id map in one
// write only.
bool write_file(const char* path, std::string_view text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A new network namespace starts with loopback down. The current flags are read first so that
// setting IFF_UP keeps the others.
bool loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Tries a network namespace alone, which needs privilege, then one inside a new user namespace.
// The kernel refuses the latter to a process with several threads, so call this before starting
// any.
bool isolate_network() {
    if (::unshare(CLONE_NEWNET) != 0) {
        // Read before unshare: in the new user namespace the ids are unmapped and would read as
        // the overflow id. For uid 1000 the map "0 1000 1" makes that one user id 0 inside.
        const std::string uid = std::to_string(::getuid());
        const std::string gid = std::to_string(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        // Without privilege, the kernel accepts a gid_map only after setgroups is denied.
        write_file("/proc/self/setgroups", "deny");
        if (!write_file("/proc/self/uid_map", "0 " + uid + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + gid + " 1")) {
            return false;
        }
    }
    return loopback_up();
}

}  // namespace tezgaro::testing
