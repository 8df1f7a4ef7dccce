// The callback's texts: null, the 256-unit limit, ill-formed UTF-16, the blank phone number, the event's form.
#include "lib/caller_id/callback.hpp"
#include "lib/assembly.hpp"
#include "recording_app.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

using namespace tezgaro::lib::caller_id;

std::u16string units(size_t count, char16_t unit) { return std::u16string(count, unit); }

TEST(Callback, TextsAreDecodedUpToTheFirstNulAndAtMost256Units) {
    const struct {
        std::u16string units;
        std::string text;
    } cases[] = {
        {u"", ""},
        {u"5551234", "5551234"},
        {u"Çağrı İşçi", "Çağrı İşçi"},
        {std::u16string(u"ab\0cd", 5), "ab"},
        {u"\U0001F4DE", "\xF0\x9F\x93\x9E"},
        {u"a\xD83D"
         u"b",
         "a\xEF\xBF\xBD"
         "b"},                                          // a lone high surrogate
        {u"a\xDE00", "a\xEF\xBF\xBD"},                  // a lone low surrogate
        {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // the halves in the wrong order
        {units(256, u'7'), std::string(256, '7')},
        {units(255, u'7') + u"\U0001F4DE", std::string(255, '7') + "\xEF\xBF\xBD"},  // a pair cut at 256
    };
    for (const auto& c : cases) EXPECT_EQ(text_from_units(c.units.c_str()), c.text);
    EXPECT_EQ(text_from_units(nullptr), "");
}

TEST(Callback, AThreeHundredUnitTextArrivesCut) {
    const std::u16string text = units(256, u'1') + units(44, u'2');
    EXPECT_EQ(text_from_units(text.c_str()), std::string(256, '1'));
}

TEST(Callback, NeverReadsPast256UnitsWithoutANul) {
    // 256 units at the very end of a readable page, an unreadable page after them.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(::mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
    auto* text = reinterpret_cast<char16_t*>(static_cast<char*>(pages) + page) - MAX_TEXT_UNITS;
    for (size_t i = 0; i < MAX_TEXT_UNITS; ++i) text[i] = u'9';
    EXPECT_EQ(text_from_units(text), std::string(256, '9'));
    ::munmap(pages, 2 * page);
}

TEST(Callback, ABlankPhoneNumberDropsTheCallAndTextsStayUntrimmed) {
    auto& app = caller_id_testing::RecordingApp::instance();
    store_event_handle(app.handle());
    app.take();
    for (const char16_t* blank : {static_cast<const char16_t*>(nullptr), u"", u" \t ", u"\u3000"}) {
        on_caller_id_call(u"S1", u"1", blank, u"d", u"o");
    }
    EXPECT_TRUE(app.take().empty());

    on_caller_id_call(u" S1 ", nullptr, u" 555 1234 ", u"19.12 12:00", u"\xD800");
    EXPECT_EQ(app.take(),
              std::vector<std::string>{
                  "caller-id-event {\"deviceSerial\":\" S1 \",\"line\":\"\",\"phoneNumber\":\" 555 1234 \","
                  "\"dateTime\":\"19.12 12:00\",\"other\":\"\xEF\xBF\xBD\"}"});
}

// The library's thread may ring while the application exits: the exit revokes the handle, and a later call
// uses nothing of the application.
TEST(Callback, TheExitRevokesTheHandleAndALaterCallReachesNoApplication) {
    auto& shared = caller_id_testing::RecordingApp::instance();
    revoke_event_handle(shared.handle());
    auto events = std::make_shared<std::vector<std::string>>();
    auto exiting = std::make_unique<tezgaro::lib::HeadlessApp>(tezgaro::lib::HeadlessOptions{
        .data_folder = std::filesystem::temp_directory_path(),
        .on_event = [events](std::string_view event, const boost::json::value&) { events->emplace_back(event); }});
    store_event_handle(*exiting);
    on_caller_id_call(u"S1", u"1", u"555", u"d", u"o");
    EXPECT_EQ(*events, std::vector<std::string>{std::string(CALLER_ID_EVENT)});

    tezgaro::lib::stop_program_services(*exiting);
    on_caller_id_call(u"S1", u"1", u"556", u"d", u"o");
    EXPECT_EQ(events->size(), 1u) << "a call after the exit reached the application";
    exiting.reset();
    on_caller_id_call(u"S1", u"1", u"557", u"d", u"o");

    // Another application's start takes the link over.
    store_event_handle(shared.handle());
    shared.take();
    on_caller_id_call(u"S1", u"1", u"558", u"d", u"o");
    EXPECT_EQ(shared.take().size(), 1u);
}

}  // namespace
