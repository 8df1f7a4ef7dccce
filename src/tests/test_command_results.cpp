// What the commands write: the command error with its golden bytes, the hub start's error texts and their
// conversion, the extras of an order line and the conflict notice of the ConflictResolver.
#include "commands/command_error.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "lan_hub/start_error.hpp"
#include "primary_workers/conflict_resolver/conflict_kept_notice.hpp"
#include "primary_workers/orders/line_extra.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace tezgaro;
using commands::CommandError;
using lan_hub::LanHubStartError;

// Binary mode keeps the bytes as they are on disk, with no line-end conversion. A file that cannot
// be opened gives an empty string and no error.
std::string golden(const std::string& name) {
    std::ifstream in(std::string(TEZGARO_GOLDEN_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same bytes must come out of three paths: direct encoding, the JSON value written as text,
// and a hub start failure converted to a command error.
TEST(CommandError, WritesCodeThenDetailAsTheGoldenFile) {
    const std::string expected = golden("command_error.json");
    // An empty text means the golden file was not read, so the test stops here, before the
    // comparisons.
    ASSERT_FALSE(expected.empty());
    const CommandError error{"lan_server", "Ana kasa bulut işçisi etkin değil."};
    EXPECT_EQ(common::json::encode(error), expected);
    EXPECT_EQ(common::json::to_string(CommandError(error).to_json()), expected);
    // An inactive cloud worker must convert to exactly the code and detail of the error built by
    // hand above.
    auto from_start = commands::lan_server_error_to_command_error(
        std::unexpected(LanHubStartError{LanHubStartError::CloudWorkerInactive{}}));
    ASSERT_FALSE(from_start);
    EXPECT_EQ(common::json::to_string(std::move(from_start.error()).to_json()), expected);
}

TEST(LanHubStartError, EveryCauseIsALanServerErrorWithItsText) {
    using E = LanHubStartError;
    using Reason = E::RemoteSyncSettings::Reason;
    using Sync = backend::RemoteSyncError;
    // RemoteSyncSettings carries either one of its own reasons or a whole RemoteSyncError. In the
    // second case the inner text is used as it is, with no prefix. Some causes put their data into
    // the text: the store's message, the port, and the detail of ClientNotBuilt.
    const std::pair<E, std::string_view> cases[] = {
        {{E::PreviousServerHoldsDatabase{}}, "Önceki LAN sunucusu veritabanını 15 sn içinde bırakmadı."},
        {{E::StoreOpen{"dosya kilitli"}}, "DorvikDB Tlvd veritabanı açılamadı: dosya kilitli"},
        {{E::PortNotResponding{5984}}, "DorvikDB sunucusu 5 saniye içinde port 5984 üzerinde yanıt vermedi."},
        {{E::CloudWorkerInactive{}}, "Ana kasa bulut işçisi etkin değil."},
        {{E::RemoteSyncSettings{Reason::EmptyDeviceToken}}, "Cihaz belirteci boş olamaz."},
        {{E::RemoteSyncSettings{Reason::EmptyLocationId}}, "Şube kimliği boş olamaz."},
        {{E::RemoteSyncSettings{Reason::EmptyDatabaseName}}, "CouchDB veritabanı adı boş olamaz."},
        {{E::RemoteSyncSettings{Sync{Sync::Kind::HttpsRequired, {}}}}, "Uzak senkron adresi https olmalı."},
        {{E::RemoteSync{{Sync::Kind::UrlUnparsable, {}}}}, "Uzak senkron adresi geçersiz."},
        {{E::RemoteSync{{Sync::Kind::SchemeNotHttp, {}}}}, "Uzak senkron adresi http(s) olmalı."},
        {{E::RemoteSync{{Sync::Kind::CredentialsInUrl, {}}}}, "Uzak senkron adresi kimlik bilgisi taşıyamaz."},
        {{E::RemoteSync{{Sync::Kind::TokenNotHeaderSafe, {}}}}, "Senkron belirteci geçersiz."},
        {{E::RemoteSync{{Sync::Kind::ClientNotBuilt, "tls init"}}}, "HTTP istemcisi kurulamadı: tls init"},
        {{E::RemoteSync{{Sync::Kind::LocalServerMissing, {}}}}, "Yerel sunucu çalışmıyor."},
    };
    // Each row is checked twice: the error's own text, then the converted command error, whose
    // detail must be that same text under the one code "lan_server".
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.text(), text);
        auto converted = commands::lan_server_error_to_command_error(std::unexpected(error));
        // The row's text is printed on failure, because the loop would not otherwise show which
        // cause failed. The check must hold before error() is read.
        ASSERT_FALSE(converted) << text;
        EXPECT_EQ(converted.error().code, "lan_server");
        EXPECT_EQ(converted.error().detail, text);
    }
    // An empty initializer is the success state, and the conversion must pass it on as success.
    EXPECT_TRUE(commands::lan_server_error_to_command_error({}));
}

TEST(LineExtra, NameThenIntegerPrice) {
    using primary_workers::orders::extras_to_json;
    using primary_workers::orders::LineExtra;
    // The price may be negative or zero, and the name contains quotes that have to be escaped in
    // the output.
    const std::vector<LineExtra> extras = {{"Ekstra peynir \"çift\"", -250}, {"Şurup", 0}};
    // Written in stored order, so name before price has to come from to_json itself.
    EXPECT_EQ(common::json::to_string(extras[0].to_json(), common::json::MemberOrder::as_stored),
              R"({"name":"Ekstra peynir \"çift\"","price":-250})");
    EXPECT_EQ(common::json::encode(extras[0]), R"({"name":"Ekstra peynir \"çift\"","price":-250})");
    EXPECT_EQ(common::json::to_string(extras_to_json(extras)),
              R"([{"name":"Ekstra peynir \"çift\"","price":-250},{"name":"Şurup","price":0}])");
    // No extras give an empty array, not null.
    EXPECT_EQ(common::json::to_string(extras_to_json({})), "[]");
    EXPECT_TRUE(extras[0].to_json().as_object().at("price").is_int64());
}

TEST(ConflictKeptNotice, TextAndOneLogLine) {
    using primary_workers::conflict_resolver::ConflictKeptNotice;
    // The third member is optional. When it is absent the line starts with "belge", but a present,
    // empty text is used as it is, so three empty texts leave only " : " before the semicolon.
    // Control characters become visible escapes, such as a tab to \x09, while Turkish letters pass
    // unchanged. The text with a NUL is given its length of 3, since it would otherwise end at the
    // NUL.
    const std::pair<ConflictKeptNotice, std::string_view> cases[] = {
        {{"order-7", "iki cihaz aynı satırı değiştirdi", std::nullopt},
         "belge order-7: iki cihaz aynı satırı değiştirdi; iki revizyon korundu, mutabakat gerekir."},
        {{"order-7", "r", "orders"}, "orders order-7: r; iki revizyon korundu, mutabakat gerekir."},
        {{"", "", ""}, " : ; iki revizyon korundu, mutabakat gerekir."},
        // Texts from stored documents cannot break the line.
        {{"a\nINFO sahte satır\r", "x\ty\x7f", "db\x1b[2J"},
         "db\\x1b[2J a\\nINFO sahte satır\\r: x\\x09y\\x7f; iki revizyon korundu, mutabakat gerekir."},
        {{std::string("n\0l", 3), "ok", std::nullopt}, "belge n\\x00l: ok; iki revizyon korundu, mutabakat gerekir."},
    };
    for (const auto& [notice, text] : cases) EXPECT_EQ(notice.fmt(), text);

    std::vector<std::string> lines;
    // The sink is global and this one refers to the local lines. The previous sink is put back
    // before the checks, so a failed ASSERT cannot leave a sink behind that points to a dead
    // vector.
    auto previous = common::set_log_sink([&](common::LogLevel, std::string_view line) { lines.emplace_back(line); });
    // The id tries to start a second log line with a prefix of its own.
    primary_workers::conflict_resolver::log_conflict_kept({"kt-1\n[PrimaryWorkers::ConflictResolver] sahte", "r", {}});
    common::set_log_sink(std::move(previous));
    // One entry, and not two, shows that the newline did not split the message. It also guards the
    // access to the first element below.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[PrimaryWorkers::ConflictResolver] belge kt-1\\n[PrimaryWorkers::ConflictResolver] sahte: r; iki "
              "revizyon korundu, mutabakat gerekir.");
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}

}  // namespace
