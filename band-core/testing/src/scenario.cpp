// Fault switches from scenario JSON, one table row per member.
#include "band/testing/sim_band.hpp"

#include <boost/json.hpp>

#include <functional>
#include <string>

namespace band::testing {

namespace {

namespace json = boost::json;

// Takes two characters per byte, so "1003" becomes 0x10, 0x03. Odd length throws before anything
// is converted, and empty text gives empty bytes. The throws end in from_json, which turns them
// into an error text.
Bytes hex_bytes(const json::value& v) {
    const auto& s = v.as_string();
    if (s.size() % 2 != 0) throw std::invalid_argument("hex text of odd length");
    Bytes out;
    for (std::size_t i = 0; i < s.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(s.subview(i, 2)), nullptr, 16)));
    return out;
}

// to_number throws on text and on a fraction such as 1.5 instead of rounding, so a delay has to be
// a whole number of milliseconds.
std::chrono::milliseconds ms(const json::value& v) { return std::chrono::milliseconds(v.to_number<std::int64_t>()); }

// The spellings accepted under "steps". They are looked up with at(), so a step missing here fails
// the whole scenario.
const std::map<std::string, Step>& step_names() {
    static const std::map<std::string, Step> names{
        {"scan", Step::scan},
        {"list", Step::list},
        {"properties", Step::properties},
        {"is_connected", Step::is_connected},
        {"connect", Step::connect},
        {"disconnect", Step::disconnect},
        {"discover", Step::discover},
        {"subscribe", Step::subscribe},
        {"notifications", Step::notifications},
        {"read", Step::read},
        {"write", Step::write},
    };
    return names;
}

using Member = std::function<void(SimFaults&, const json::value&)>;

// Each row reads one JSON value into the faults. A new switch needs its row here, or from_json
// refuses its name. The accessors throw on a value of the wrong JSON type, so "true" in quotes is
// not taken for a bool.
const std::map<std::string, Member>& members() {
    static const std::map<std::string, Member> table{
        {"seen_from_look",
         [](SimFaults& f, const json::value& v) {
             // JSON null empties the optional, and SimAdapter::peripherals then leaves the band
             // out at each look. With 0 the band is listed from the first look, with 2 from the
             // third.
             f.seen_from_look = v.is_null() ? std::nullopt : std::optional<int>(v.to_number<int>());
         }},
        {"address_only_in_properties",
         [](SimFaults& f, const json::value& v) { f.address_only_in_properties = v.as_bool(); }},
        {"properties_address",
         [](SimFaults& f, const json::value& v) { f.properties_address = std::string(v.as_string()); }},
        {"steps",
         [](SimFaults& f, const json::value& v) {
             // Steps that are not named get no entry, and SimBand::gate lets those pass.
             for (const auto& [name, fault] : v.as_object()) {
                 const auto step = step_names().at(std::string(name));
                 const auto& kind = fault.as_string();
                 // Checked before the choice below, which would otherwise read a misspelt kind as
                 // fail.
                 if (kind != "stall" && kind != "fail") throw std::invalid_argument("a step fault is stall or fail");
                 f.steps[step] = kind == "stall" ? StepFault::stall : StepFault::fail;
             }
         }},
        {"connected_at_start", [](SimFaults& f, const json::value& v) { f.connected_at_start = v.as_bool(); }},
        {"disconnect_after_writes",
         [](SimFaults& f, const json::value& v) { f.disconnect_after_writes = v.to_number<int>(); }},
        {"legacy_random_length",
         [](SimFaults& f, const json::value& v) { f.legacy_random_length = v.to_number<std::size_t>(); }},
        {"legacy_noise",
         [](SimFaults& f, const json::value& v) {
             // Array order is kept and is the order in which send_legacy publishes the values.
             for (const auto& item : v.as_array()) f.legacy_noise.push_back(hex_bytes(item));
         }},
        {"legacy_random_silent", [](SimFaults& f, const json::value& v) { f.legacy_random_silent = v.as_bool(); }},
        {"legacy_result_silent", [](SimFaults& f, const json::value& v) { f.legacy_result_silent = v.as_bool(); }},
        {"chunked_prelude",
         [](SimFaults& f, const json::value& v) {
             for (const auto& item : v.as_array()) f.chunked_prelude.push_back(hex_bytes(item));
         }},
        {"first_reply", [](SimFaults& f, const json::value& v) { f.first_reply = hex_bytes(v); }},
        {"off_curve_key", [](SimFaults& f, const json::value& v) { f.off_curve_key = v.as_bool(); }},
        {"second_reply", [](SimFaults& f, const json::value& v) { f.second_reply = hex_bytes(v); }},
        {"huami_silent", [](SimFaults& f, const json::value& v) { f.huami_silent = v.as_bool(); }},
        {"reject_after_call_alert_ms", [](SimFaults& f, const json::value& v) { f.reject_after_call_alert = ms(v); }},
    };
    return table;
}

}  // namespace

// Fills a local object and returns it once each member was applied, so a bad member never yields
// half-set faults. Members left out keep their defaults. The error text is written only on
// failure, and a null pointer is accepted.
std::optional<SimFaults> SimFaults::from_json(std::string_view text, std::string* error) {
    try {
        SimFaults faults;
        const json::value root = json::parse(text);
        for (const auto& [name, value] : root.as_object()) {
            const auto it = members().find(std::string(name));
            // A typo ends the scenario here; skipped silently, it would run without the fault it
            // was meant to test.
            if (it == members().end()) throw std::invalid_argument("unknown member " + std::string(name));
            it->second(faults, value);
        }
        return faults;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

}  // namespace band::testing
