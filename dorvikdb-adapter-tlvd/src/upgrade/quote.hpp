// How the upgrade's messages show ids, names and table names: in double quotes, escaped so that a control
// character or a NUL inside cannot garble or cut the message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb::upgrade {

// `"`, `\` escaped with a backslash; tab, CR, LF, NUL as \t \r \n \0; other control bytes as \u{hex}.
std::string quote_text(std::string_view text);
// ["a", "b"]: every name quoted.
std::string quote_list(const std::vector<std::string>& names);

}  // namespace dorvikdb::upgrade
