// The start: refusals that change nothing, the loader's own text, a library without SetEvents left unloaded,
// SetEvents once however many starts, and the events of a started link.
#include "lib/caller_id/library.hpp"
#include "lib/caller_id/path_checks_private.hpp"
#include "recording_app.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <thread>

namespace {

using namespace tezgaro::lib::caller_id;
namespace fs = std::filesystem;

// The files mapped into this process. A library's path is found in this text while it is loaded
// and is gone once it has been unmapped.
std::string maps() {
    std::ifstream in("/proc/self/maps");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A library copied to a folder of its own as cid.dll: a separate file, so each test loads a fresh copy.
class Start : public ::testing::Test {
protected:
    std::string copy(const char* library, std::string_view name = "cid.dll") {
        // Canonical, because the loaded path is the resolved one: the searches in maps() and the
        // hook lookups must use the same spelling even when the temporary folder lies behind a
        // symbolic link.
        const fs::path path = fs::canonical(folder.path()) / name;
        fs::copy_file(library, path);
        return path.string();
    }

    template <class Function>
    Function* hook(const std::string& path, const char* name) {
        // RTLD_NOLOAD gives a handle only when the library is already loaded, so a lookup cannot
        // load it by accident. The handle still counts as a reference and is closed below; the
        // symbol stays usable because the started link keeps its own reference.
        void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (library == nullptr) return nullptr;
        void* symbol = ::dlsym(library, name);
        ::dlclose(library);
        return reinterpret_cast<Function*>(symbol);
    }

    int set_events_calls(const std::string& path) {
        auto* calls = hook<int()>(path, "TzgCidSetEventsCalls");
        // -1 sets "not loaded, or no such hook" apart from 0, which would mean loaded with
        // SetEvents not yet called.
        return calls != nullptr ? calls() : -1;
    }

    tezgaro::testing::TempFolder folder;
    tezgaro::commands::AppHandle& app = caller_id_testing::RecordingApp::instance().handle();
    // A new link for each test, as the framework builds the fixture anew. The process-wide link
    // would stay started and carry its state into the next test.
    CallerIdLink link;
};

CallerIdStatus inactive(std::string reason) { return {.supported = true, .active = false, .reason = reason}; }
const CallerIdStatus ACTIVE{.supported = true, .active = true, .reason = std::nullopt};

TEST_F(Start, ARefusedOrFailedStartChangesNothingAndALaterGoodOneLoads) {
    std::ofstream(folder / "not-elf.dll") << std::string(128, 'x');  // long enough to be read as a header
    fs::create_directory(folder / "bad");
    fs::copy_file(folder / "not-elf.dll", folder / "bad" / "cid.dll");
    const std::string bad = fs::canonical(folder / "bad" / "cid.dll").string();

    // No library configured: there is nothing to link to on this system.
    const CallerIdStatus unsupported{
        .supported = false, .active = false, .reason = cid_path_error_text(CidPathError::not_set)};
    EXPECT_EQ(link.status(nullptr), unsupported);
    EXPECT_EQ(link.start(app, nullptr), unsupported);
    // Text that is not valid UTF-8 counts as no configuration at all, the same as a null value.
    EXPECT_EQ(link.start(app, "\xff"), unsupported);
    EXPECT_EQ(link.start(app, "cid.dll"), inactive(cid_path_error_text(CidPathError::not_absolute)));
    const CallerIdStatus failed = link.start(app, bad.c_str());
    ASSERT_TRUE(failed.reason);
    EXPECT_FALSE(failed.active);
    // The loader's message itself begins with the path, so the expected text is prefix, path, then
    // the loader's reason. The wording after the path is that of glibc.
    EXPECT_EQ(*failed.reason, std::string(LOAD_FAILED_PREFIX) + bad + ": invalid ELF header");
    // start refused this relative path, but status does not check paths: a set variable and no
    // started link give the not-started text.
    EXPECT_EQ(link.status("cid.dll"), inactive("C812A başlatılmadı."));

    // The same link object is used after all the refusals, which shows that none of them left it
    // half started.
    const std::string good = copy(CID_RING_LIBRARY);
    EXPECT_EQ(link.start(app, good.c_str()), ACTIVE);
    EXPECT_EQ(link.status("cid.dll"), ACTIVE);
    EXPECT_EQ(set_events_calls(good), 1);
}

TEST_F(Start, ALibraryWithoutSetEventsIsRefusedAndNotKeptLoaded) {
    const std::string path = copy(CID_LIBRARY_WITHOUT_SET_EVENTS);
    EXPECT_EQ(link.start(app, path.c_str()), inactive("CIDShow cid.dll içinde SetEvents bulunamadı."));
    // Looks for the mapping itself; the next check asks the loader, which returns null only if no
    // reference to the library is left.
    EXPECT_EQ(maps().find(path), std::string::npos);
    EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(link.status("cid.dll"), inactive("C812A başlatılmadı."));
}

TEST_F(Start, OnceStartedNoStartTouchesTheLibraryAgain) {
    // The upper-case name passes because the name check ignores ASCII case, and the resolved path
    // keeps the file's own spelling.
    const std::string path = copy(CID_RING_LIBRARY, "CID.DLL");
    // The check trims the value, so the library is loaded under the plain path, and the hooks
    // below can find it by that.
    const std::string spaced = "  " + path + " \t";
    EXPECT_EQ(link.start(app, spaced.c_str()), ACTIVE);
    EXPECT_EQ(link.start(app, spaced.c_str()), ACTIVE);
    // The variable is no longer read: even a missing one answers active.
    EXPECT_EQ(link.start(app, nullptr), ACTIVE);
    // Still 1 after three starts: the second and third returned before reaching the loader.
    EXPECT_EQ(set_events_calls(path), 1);
    EXPECT_NE(maps().find(path), std::string::npos);
    auto* idle = hook<bool()>(path, "TzgCidIdle");
    ASSERT_NE(idle, nullptr);
    EXPECT_TRUE(idle());  // the second function is given one that may be called
}

TEST_F(Start, StartsAtOnceCallSetEventsOnce) {
    const std::string path = copy(CID_RING_LIBRARY);
    // Sized before the threads start, so the vector does not move its elements and each thread
    // writes to a slot of its own without a lock.
    std::vector<CallerIdStatus> answers(8);
    std::vector<std::thread> threads;
    for (auto& answer : answers) threads.emplace_back([&] { answer = link.start(app, path.c_str()); });
    for (auto& thread : threads) thread.join();
    // One thread loads the library while the others wait for the lock; they then find the link
    // started and answer active too.
    for (const auto& answer : answers) EXPECT_EQ(answer, ACTIVE);
    EXPECT_EQ(set_events_calls(path), 1);
}

TEST_F(Start, TheLibrarysCallsBecomeEventsOnTheStartedApplication) {
    const std::string path = copy(CID_RING_LIBRARY);
    ASSERT_EQ(link.start(app, path.c_str()), ACTIVE);
    auto* ring = hook<bool(const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char16_t*)>(
        path, "TzgCidRing");
    ASSERT_NE(ring, nullptr);
    // The recorder is shared by the whole process, so events left by earlier tests are dropped
    // first.
    caller_id_testing::RecordingApp::instance().take();
    // 300 units, beyond the limit of 256: the event below carries 256 of them and the last 44 are
    // cut.
    const std::u16string long_other(300, u'x');
    EXPECT_TRUE(ring(u"C812A-7", u"2", u"05321234567", u"1912 1200", long_other.c_str()));
    // The phone number is blank, so this call makes no event and the list below holds just the
    // first one. TzgCidRing runs the callback on this thread, so the events are read without
    // waiting.
    EXPECT_TRUE(ring(u"C812A-7", u"2", u"  ", u"1912 1201", nullptr));
    EXPECT_EQ(caller_id_testing::RecordingApp::instance().take(),
              std::vector<std::string>{"caller-id-event {\"deviceSerial\":\"C812A-7\",\"line\":\"2\",\"phoneNumber\":"
                                       "\"05321234567\",\"dateTime\":\"1912 1200\",\"other\":\"" +
                                       std::string(256, 'x') + "\"}"});
}

TEST(CallerIdStatus, MembersInTheirOrderWithANullReasonWhenActive) {
    // as_stored keeps the order in which to_json emplaced the members, which is what this test
    // pins down.
    EXPECT_EQ(common::json::to_string(ACTIVE.to_json(), common::json::MemberOrder::as_stored),
              R"({"supported":true,"active":true,"reason":null})");
    EXPECT_EQ(common::json::to_string(inactive("C812A başlatılmadı.").to_json(), common::json::MemberOrder::as_stored),
              R"({"supported":true,"active":false,"reason":"C812A başlatılmadı."})");
}

}  // namespace
