# cmake -DINPUT=<script> -DOUTPUT=<source> -P embed_script.cmake: the script's bytes as the body of
# lan_access_script(), so that the program runs exactly the file the installer runs.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
       bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp "// Generated from lan_access.ps1 at build time; edit the script, not this file.
#include \"lan_firewall/script_private.hpp\"

namespace tezgaro::lan_firewall {

namespace {

constexpr unsigned char LAN_ACCESS_SCRIPT[] = {
${bytes}};

}  // namespace

std::string_view lan_access_script() {
    return {reinterpret_cast<const char*>(LAN_ACCESS_SCRIPT), sizeof LAN_ACCESS_SCRIPT};
}

}  // namespace tezgaro::lan_firewall
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
