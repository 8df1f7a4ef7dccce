// The hub's memory of paired satellite registers (`lan-terminals.json`): who may present a terminal key, the
// satellites registered for the site on the cloud platform, and the pairings the primary's app has not yet
// been told of. One object per hub; every caller holds the hub's lock of it, a file save included. Each
// operation takes `now` (epoch milliseconds) from its caller.
#pragma once

#include "common/file.hpp"
#include "common/siphash.hpp"
#include "lan_hub/registry_file.hpp"
#include "lan_hub/pairing_attempts.hpp"
#include "lan_terminals/records.hpp"

#include <boost/json/fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::lan_terminals {

// A terminal not seen for longer than this is dropped (seven days).
inline constexpr int64_t STALE_AFTER_MS = 604'800'000;
// How many keys that passed are known by their keyed hash at once: more than a site's terminals.
inline constexpr std::size_t PASSED_KEYS_KEPT = 64;
// A key check writes the file only when the terminal's `lastSeen` moves by at least this much.
inline constexpr int64_t LAST_SEEN_SAVE_INTERVAL_MS = 60'000;

// A pairing the primary's app has not yet been told of.
struct NewlyPairedTerminal {
    std::string terminalId;
    std::string name;
    int64_t pairedAt = 0;
};

// The primary's own device id and generation, as the pairing reply carries them.
struct HubFields {
    std::string device_id;
    uint64_t generation = 0;
};

using Registered = std::map<std::string, RegisteredSatellite, std::less<>>;  // by tokenHash
// Asks the primary's app for a fresh registered list; false when nothing listens, so no answer will come.
using RegistrationListener = std::shared_ptr<const std::function<bool()>>;

class TerminalRegistry {
public:
    // An empty registry that saves nothing.
    TerminalRegistry() = default;

    // The registry held in the file; an empty one when there is no path or the file is missing or does not
    // read as a whole. `fs` stands in for the system calls in tests.
    static TerminalRegistry load(std::optional<std::filesystem::path> path, common::FileSystem* fs = nullptr);

    // Replaces the file with the whole registry. A failure is logged and changes nothing in memory.
    void save();
    // From now on the file is written on `saver`'s thread, so nobody holding this registry's lock waits for it.
    void save_in_background(std::shared_ptr<lan_hub::RegistrySaver> saver);

    // Drops the terminals not seen for longer than STALE_AFTER_MS, except `except`; true when any went.
    // Does not save.
    bool prune_stale(int64_t now, std::optional<std::string_view> except = std::nullopt);

    // Whether `key` is a paired terminal's key. Prunes first; moves the terminal's `lastSeen` to `now`. A key
    // that passed is known again by its keyed hash (never by its text) for as long as its terminal keeps the
    // same key hash, so a terminal's later requests cost no digest.
    bool authenticate(std::string_view key, int64_t now);

    // The registered satellite whose token hash is the digest of the (trimmed) device token.
    std::optional<RegisteredSatellite> find_registered(std::optional<std::string_view> device_token) const;

    // Replaces the registered list with the well-formed entries of `entries`, drops the terminals of devices
    // it does not name, raises the registered version and saves.
    void set_registered(std::vector<RegisteredSatellite> entries);

    // Puts `hubGeneration`, `hubDeviceId` and `tenantId` into a reply object, as far as they are known.
    void add_hub_fields(boost::json::value& reply) const;

    Terminals& terminals() { return terminals_; }
    const Terminals& terminals() const { return terminals_; }
    // Absent until a list is loaded or set; an empty list is a list.
    const std::optional<Registered>& registered() const { return registered_; }
    std::vector<NewlyPairedTerminal>& newly_paired() { return newly_paired_; }
    const std::vector<NewlyPairedTerminal>& newly_paired() const { return newly_paired_; }

    const std::optional<std::string>& tenant_id() const { return tenant_id_; }
    void set_tenant_id(std::optional<std::string> tenant_id) { tenant_id_ = std::move(tenant_id); }
    const std::optional<HubFields>& hub_fields() const { return hub_fields_; }
    void set_hub_fields(std::optional<HubFields> fields) { hub_fields_ = std::move(fields); }

    lan_hub::PairingAttempts& pairing_attempts() { return pairing_attempts_; }

    uint64_t registered_version() const { return registered_version_; }
    const RegistrationListener& registration_listener() const { return registration_listener_; }
    void set_registration_listener(RegistrationListener listener) { registration_listener_ = std::move(listener); }

    // The file's content as it would be saved now.
    Persisted persisted() const;

private:
    // A key that passed the digest check: its keyed hash under this registry's secret, and what it matched.
    struct PassedKey {
        std::array<uint64_t, 2> tag;
        std::string terminal_id;
        std::string key_hash;
    };
    TerminalRecord* passed_before(std::string_view key);
    void remember_passed(std::string_view key, const std::string& terminal_id, const std::string& key_hash);

    Terminals terminals_;
    std::optional<Registered> registered_;
    std::vector<NewlyPairedTerminal> newly_paired_;  // memory only, like everything below
    std::optional<std::string> tenant_id_;
    std::optional<HubFields> hub_fields_;
    std::optional<lan_hub::RegistryFile> file_;  // absent: nothing is saved
    lan_hub::PairingAttempts pairing_attempts_;
    uint64_t registered_version_ = 0;
    RegistrationListener registration_listener_;
    std::optional<common::SipKey> passed_secret_;  // memory only; made at the first key that passes
    std::vector<PassedKey> passed_keys_;           // the latest PASSED_KEYS_KEPT, oldest first
};

}  // namespace tezgaro::lan_terminals
