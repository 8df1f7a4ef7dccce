/*
 * Reads a JSON sequence value into a Seq, choosing by the value's kind and falling back to 0.
 */
#include "records.hpp"

namespace dorvikdb {

Seq seq_from_value(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::uint64:
            return Seq(value.get_uint64());
        case boost::json::kind::int64:
            // Boost.JSON's own parser yields int64 for 5 and uint64 only beyond the int64 range;
            // -3 becomes 0.
            return value.get_int64() >= 0 ? Seq(static_cast<uint64_t>(value.get_int64())) : Seq(0);
        case boost::json::kind::string: {
            const std::string_view text = value.get_string();
            if (const auto number = parse_decimal_u64(text)) return Seq(*number);
            return Seq(std::string(text));
        }
        default:
            return Seq(0);
    }
}

}  // namespace dorvikdb
