// The script compiled in, the status section cut out of it, and the texts built around the program's path.
#include "lan_firewall/allow_texts_private.hpp"
#include "lan_firewall/script_private.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tezgaro::lan_firewall;

// The start marker belongs to the section and the end marker does not. The start is looked for
// first, so a text with neither marker names the start, and the end counts only after it: an end
// marker that stands before the start is reported as missing.
TEST(StatusSection, RunsFromTheStartMarkerUpToTheEndMarkerAndAMissingMarkerIsNamed) {
    const struct {
        std::string_view script;
        std::string_view expected;  // the section, or the error's text
        bool found;
    } cases[] = {
        {"param()\n# >>> Get-LanStatus (x)\nfunction f {}\n# <<< Get-LanStatus\nrest\n",
         "# >>> Get-LanStatus (x)\nfunction f {}\n", true},
        // A marker inside a line still counts: both are plain searches of the whole text.
        {"a # >>> Get-LanStatus b # <<< Get-LanStatus c", "# >>> Get-LanStatus b ", true},
        {"function Get-LanStatus {}\n", "Get-LanStatus başlangıç işareti", false},
        {"# >>> Get-LanStatus\nfunction Get-LanStatus {}\n", "Get-LanStatus bitiş işareti", false},
        {"# <<< Get-LanStatus\n# >>> Get-LanStatus\nfunction Get-LanStatus {}\n", "Get-LanStatus bitiş işareti", false},
        {"# <<< Get-LanStatus\n", "Get-LanStatus başlangıç işareti", false},
    };
    for (const auto& c : cases) {
        const auto section = lan_status_section(c.script);
        // Stops the test on a mismatch, because the next line reads either the value or the error
        // according to found.
        ASSERT_EQ(section.has_value(), c.found) << c.script;
        EXPECT_EQ(c.found ? std::string(*section) : section.error().text, c.expected) << c.script;
        const auto status = lan_status_script(c.script, "/p");
        EXPECT_EQ(status.has_value(), c.found) << c.script;
        if (!c.found) {
            // The full script hands on the section's own error text unchanged.
            EXPECT_EQ(status.error().text, c.expected);
        }
    }
}

// A single quote inside a single-quoted PowerShell literal is written twice, so O'Brien's becomes
// O''Brien''s. The section already ends with a line break; the blank line before the call comes
// from one more.
TEST(StatusScript, CallsTheFunctionWithThePathAsASingleQuotedLiteral) {
    const auto script = lan_status_script("# >>> Get-LanStatus\nf\n# <<< Get-LanStatus\n", "/opt/O'Brien's kasa/p");
    ASSERT_TRUE(script) << script.error().text;
    EXPECT_EQ(*script, "# >>> Get-LanStatus\nf\n\nGet-LanStatus '/opt/O''Brien''s kasa/p'\n");
    EXPECT_EQ(powershell_quoted(""), "''");
    // Two quotes are doubled to four, and the enclosing pair makes six.
    EXPECT_EQ(powershell_quoted("''"), "''''''");
    // Dollar signs, double quotes and backticks have no meaning inside single quotes and must stay
    // as they are.
    EXPECT_EQ(powershell_quoted("$env:x \"y\" `z"), "'$env:x \"y\" `z'");
}

// The encoded script needs no quoting, since the base64 alphabet has no quote. The launcher waits
// for the elevated process and ends with its exit code, or with 1 when there is none; with 'Stop',
// a refused prompt ends it as an error too.
TEST(Launcher, IsOneLineAroundTheEncodedScript) {
    EXPECT_EQ(allow_launcher("QQA="),
              "$ErrorActionPreference='Stop'; $p = Start-Process -FilePath powershell -Verb RunAs -Wait -PassThru "
              "-WindowStyle Hidden -ArgumentList '-NoProfile','-NonInteractive','-ExecutionPolicy','Bypass',"
              "'-EncodedCommand','QQA='; if (-not $p) { exit 1 }; exit $p.ExitCode");
}

// The installer's file cannot run here; what the program and the installer rely on is checked as text.
class EmbeddedScript : public ::testing::Test {
protected:
    std::string_view script = lan_access_script();

    // Plain text search, so a fragment proves that the words are there, not that the script
    // behaves.
    bool has(std::string_view text) const { return script.find(text) != std::string_view::npos; }
};

// Windows PowerShell reads a script file without the mark in the system's ANSI code page, which
// would garble the Turkish letters.
TEST_F(EmbeddedScript, IsUtf8WithAByteOrderMarkAndTurkishComments) {
    EXPECT_TRUE(script.starts_with("\xEF\xBB\xBF# "));
    EXPECT_TRUE(has("# Kipler ve çıkış kodları:"));
    // The fragments below are matched with bare line feeds, so CRLF endings would make the ones
    // that span lines fail.
    EXPECT_FALSE(has("\r\n"));
}

TEST_F(EmbeddedScript, TheStatusSectionHoldsTheWholeCheck) {
    const auto section = lan_status_section(script);
    ASSERT_TRUE(section) << section.error().text;
    EXPECT_TRUE(section->starts_with("# >>> Get-LanStatus\n#"));
    // The cut falls right after the function's closing brace, so nothing but the function and its
    // comments is taken along.
    EXPECT_TRUE(section->ends_with("}\n"));
    for (const std::string_view text :
         {"function Get-LanStatus {\n    param([string]$ExePath)\n    $ErrorActionPreference = 'Stop'\n",
          "New-Object -ComObject HNetCfg.FwPolicy2", "'HKLM:\\SOFTWARE\\Policies\\Microsoft\\WindowsFirewall'",
          "'FirewallRules'", "'AllowLocalPolicyMerge'", "BlockAllInboundTraffic", "LocalPolicyModifyState",
          "DefaultInboundAction", "'Protocol=6'", "'LPort=5984'", "'RA4=LocalSubnet', 'RA4=*'", "'Action=Block'",
          "'Action=Allow'", "Write-Output 'MANAGED'", "Write-Output 'BLOCKED'", "Write-Output 'OK'",
          "Write-Output 'UNKNOWN'"}) {
        EXPECT_NE(section->find(text), std::string_view::npos) << text;
    }
    // The installer's own functions stay outside what the program runs.
    EXPECT_EQ(section->find("function Test-AnyRemote"), std::string_view::npos);
    EXPECT_EQ(section->find("function Get-AppInboundRules"), std::string_view::npos);
}

// The check mode turns the status words into exit codes: OK 0, BLOCKED 2, MANAGED 3 and whatever
// else 4.
TEST_F(EmbeddedScript, TheInstallerPartsHaveTheirParametersModesAndExitCodes) {
    for (const std::string_view text :
         {"param(\n    [Parameter(Mandatory = $true)]\n    [ValidateSet('check', 'allow')]\n    [string]$Mode,\n\n"
          "    [Parameter(Mandatory = $true)]\n    [string]$Exe\n)\n",
          "function Test-AnyRemote {", "function Get-AppInboundRules {",
          "        'OK' { exit 0 }\n        'BLOCKED' { exit 2 }\n        'MANAGED' { exit 3 }\n"
          "        default { exit 4 }\n",
          "Where-Object { [string]$_.Action -eq 'Block' -and (Test-AnyRemote $_) } | Remove-NetFirewallRule",
          "Where-Object { $_.DisplayName -eq 'Tezgaro POS' } | Remove-NetFirewallRule", "    exit 0\n} catch {"}) {
        EXPECT_TRUE(has(text)) << text;
    }
    // The allow mode's rule and netsh fallback are the allow script's, on the script's own parameter.
    for (std::string line : {std::string(NEW_RULE), std::string(NETSH_FALLBACK)}) {
        // Both spellings have four characters, so the replacement keeps the length and the search
        // skips over it. PowerShell ignores the case of variable names; this text search does not.
        for (size_t at = 0; (at = line.find("$exe", at)) != std::string::npos; at += 4) line.replace(at, 4, "$Exe");
        // Compared line by line, so the script may indent the lines differently from the
        // constants.
        for (size_t from = 0; from < line.size();) {
            // The last line may lack a line break; find then gives npos and min brings it back to
            // the end of the text. For "a\nb" the pieces are 0 to 1 and 2 to 3, and the loop ends
            // at 4.
            const size_t end = std::min(line.find('\n', from), line.size());
            EXPECT_TRUE(has(line.substr(from, end - from))) << line.substr(from, end - from);
            from = end + 1;
        }
    }
}

}  // namespace
