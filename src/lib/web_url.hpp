// A URL text written back as the WHATWG URL standard's parser and serializer do (as the web view and the
// desktop shell's deep-link facility read it), for URLs of a scheme that is not one of the standard's special
// schemes (http, https, ws, wss, ftp, file).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lib {

// The URL's text after parsing: leading and trailing C0 controls and spaces trimmed, tabs and line breaks
// dropped, the scheme in lower case, the percent-encode sets applied, dot segments resolved. None when the
// text does not parse as a URL, or when its scheme is a special one (those follow other rules; no
// application link uses them). The input is UTF-8.
std::optional<std::string> normalise_non_special_url(std::string_view input);

}  // namespace tezgaro::lib
