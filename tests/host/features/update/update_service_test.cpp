// The update service through a scripted shell: what the page's UpdateCheck
// and UpdateApply answer, the dialogs and log lines of every outcome, and
// the background loop with short delays.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dialog_shell.hpp"
#include "host/features/update/tick.hpp"
#include "host/features/update/update_service.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"
#include "updater/release_fixture.hpp"
#include "support/eventually.hpp"

namespace tv::host::update {
namespace {

using namespace std::chrono_literals;
using testing::DialogShell;
using testing::LogLines;
using updater::testing::ReleaseServer;
using updater::testing::SigningKey;
namespace fs = std::filesystem;

// Payload for the tests where only the served bytes matter, not what they do. Tests that need
// proof of a run build their own script that writes a marker file.
const std::string kInstaller = "#!/bin/sh\necho installing\n";

// The loop works on its own, so its effects are polled for. The 30 s limit is spent only when a
// condition never comes true; otherwise the wait ends within about one 10 ms step.
bool eventually(const std::function<bool()>& done) { return tv::test::eventually(done, 30s, 10ms); }

// Each test gets its own key, release server, shell and temporary directory. Services are created
// in the test bodies, so they are destroyed before the fixture members that they and their log
// callback refer to.
class UpdateServiceTest : public ::testing::Test {
protected:
    // Must stay above tmpdir, which reads its path. Members are destroyed in reverse order, so
    // TMPDIR is restored before the directory goes away.
    tv::test::TempDir tmp;
    // Staged downloads land in tmp through this variable, which lets temp_contents() show whether
    // one was left behind.
    tv::test::ScopedEnv tmpdir{"TMPDIR", tmp.path().native()};
    // Overrides a value inherited from the developer's environment. Empty counts as not set, so
    // services fall back to the manifest address in their settings.
    tv::test::ScopedEnv url{"TESSIVANE_UPDATE_URL", ""};
    SigningKey key;
    ReleaseServer server;
    DialogShell shell;
    ShellSlot slot;
    LogLines log;
    // Cancelling this plays the application closing; services hold only a view of it.
    CancelToken app_ctx;

    UpdateServiceTest() { slot.set(shell); }
    // An empty public_key makes an unconfigured service. With the default version 1.0.2, a
    // published 1.0.3 is an offer and a published 1.0.2 is not.
    std::unique_ptr<UpdateService> make(std::string public_key, std::string version = "1.0.2") {
        return std::make_unique<UpdateService>(slot, app_ctx.view(),
                                               UpdateSettings{version, public_key, server.manifest_url()},
                                               [this](std::string_view line) { log.add(line); });
    }
    std::unique_ptr<UpdateService> make() { return make(key.public_hex()); }
    std::vector<std::string> temp_contents() const { return tv::test::names_in(tmp.path()); }
};

// One service answers three times while the server changes under it, so each UpdateCheck has to
// fetch the manifest again rather than reuse an earlier answer.
TEST_F(UpdateServiceTest, UpdateCheckTellsThePageWhatIsOnOffer) {
    auto svc = make();
    server.publish("1.0.3", kInstaller, key, "https://example.org/notes");
    auto newer = svc->UpdateCheck();
    ASSERT_TRUE(newer) << newer.error().text();
    EXPECT_EQ(to_json(*newer), nlohmann::json::parse(R"({"configured": true, "available": true, "version": "1.0.3",
                                                         "current": "1.0.2", "notesUrl": "https://example.org/notes"})"));
    server.publish("1.0.2", kInstaller, key);
    auto same = svc->UpdateCheck();
    ASSERT_TRUE(same);
    EXPECT_EQ(to_json(*same), nlohmann::json::parse(R"({"configured": true, "available": false, "version": "1.0.2",
                                                        "current": "1.0.2", "notesUrl": ""})"));
    // A failed fetch has to come back as an error, distinct from "nothing newer", which is a
    // success with available set to false.
    server.set_manifest("", 500);
    auto failed = svc->UpdateCheck();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "updater: fetch manifest: status 500");
    // A check asked for by the page reports through its return value alone. The background loop
    // differs: it logs a failed check.
    EXPECT_TRUE(shell.dialogs().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(UpdateServiceTest, UnconfiguredBuildSendsNothingAndSaysSo) {
    auto svc = make("", "1.0.2");
    // A release far newer than 1.0.2 is on the server, so a service that overlooked the missing
    // key would have something to offer and the request count would show it.
    server.publish("9.9.9", kInstaller, key);
    auto info = svc->UpdateCheck();
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(to_json(*info), nlohmann::json::parse(R"({"configured": false, "available": false, "version": "",
                                                        "current": "1.0.2", "notesUrl": ""})"));
    // UpdateApply runs on this thread and shows an error dialog, so the answer has to be in place
    // before the call.
    shell.always_answer("OK");
    auto applied = svc->UpdateApply();
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().text(), "updater: not configured (no public key compiled in)");
    ASSERT_EQ(shell.dialogs().size(), 1u);
    EXPECT_EQ(shell.dialogs()[0].title, "Update failed");
    EXPECT_EQ(shell.dialogs()[0].message, "updater: not configured (no public key compiled in)");

    // The loop's check says nothing at all.
    svc->start_update_loop({10ms, 24h});
    // Nothing is expected to happen, so there is no condition to poll for. 200 ms leaves ample
    // room for the first check, due after 10 ms.
    std::this_thread::sleep_for(200ms);
    svc->stop_update_loop();
    EXPECT_EQ(server.requests(), 0);
    // The one dialog and the one log line both come from UpdateApply above; the loop added
    // neither.
    EXPECT_EQ(shell.dialogs().size(), 1u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"updater: apply failed: updater: not configured (no public key compiled in)"});
}

TEST_F(UpdateServiceTest, ManifestUrlComesFromTheEnvironmentUnlessEmpty) {
    auto svc = make();
    EXPECT_EQ(svc->manifest_url(), server.manifest_url());  // set but empty: the default
    ReleaseServer other;
    other.publish("2.0.0", kInstaller, key);
    // Set after the service was built, yet the next check follows it: the variable is read when
    // the address is needed, not once in the constructor.
    tv::test::ScopedEnv set{"TESSIVANE_UPDATE_URL", other.manifest_url()};
    auto info = svc->UpdateCheck();
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->version, "2.0.0");
    // The override replaces the default address. The default server is not asked first or as a
    // fallback.
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(UpdateServiceTest, ApplyFailureIsLoggedShownAndReturnedAndTheAppStays) {
    auto svc = make();
    server.publish("1.0.3", kInstaller, key);
    // Swaps only the bytes served for download. The manifest still carries the digest made for
    // kInstaller, so the mismatch appears once the file has been fetched.
    server.set_installer(kInstaller + "tampered");
    shell.always_answer("OK");
    auto st = svc->UpdateApply();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "updater: sha256 mismatch (tampered artifact)");
    ASSERT_EQ(shell.dialogs().size(), 1u);
    const MessageDialog d = shell.dialogs()[0];
    EXPECT_EQ(d.kind, DialogKind::Error);
    EXPECT_EQ(d.title, "Update failed");
    EXPECT_EQ(d.message, "updater: sha256 mismatch (tampered artifact)");
    EXPECT_EQ(d.buttons.size(), 1u);
    // Return value, dialog and log share one error text. The log puts its own "updater: apply
    // failed: " in front, which is why "updater:" appears twice.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"updater: apply failed: updater: sha256 mismatch (tampered artifact)"});
    EXPECT_EQ(shell.quits(), 0);
    // A rejected download must not stay on disk.
    EXPECT_TRUE(temp_contents().empty());
}

TEST_F(UpdateServiceTest, ApplyStartsTheInstallerThenQuits) {
    auto svc = make();
    const fs::path marker = tmp.path() / "ran";
    // The script writes its arguments to a ".part" file and then renames it. Once the marker
    // exists its content is complete, so the test cannot read a half-written file.
    const std::string installer = "#!/bin/sh\nprintf '%s' \"$*\" >\"" + marker.native() + ".part\"\nmv \"" +
                                  marker.native() + ".part\" \"" + marker.native() + "\"\n";
    server.publish("1.0.3", installer, key);
    auto st = svc->UpdateApply();
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(shell.quits(), 1);
    EXPECT_TRUE(shell.dialogs().empty());
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string prefix = "updater: applied, relaunching from ";
    ASSERT_TRUE(log.lines()[0].starts_with(prefix)) << log.lines()[0];
    // The log line is where the test learns the staged path. The file must still be there after
    // UpdateApply returns, because the installer runs from it.
    const fs::path staged = log.lines()[0].substr(prefix.size());
    EXPECT_EQ(tv::test::slurp(staged), installer);
    // The installer is a separate process that UpdateApply does not wait for, so its result may
    // appear after the quit.
    ASSERT_TRUE(eventually([&] { return fs::exists(marker); }));
    EXPECT_EQ(tv::test::slurp(marker), "/S");
}

TEST_F(UpdateServiceTest, InstallerThatCannotStartIsReportedWithItsStartError) {
    auto svc = make();
    // The download matches its manifest and is staged normally; only starting it fails. The system
    // reports a missing interpreter as "No such file or directory" even though the script itself
    // exists.
    server.publish("1.0.3", "#!/nonexistent/interpreter\n", key);
    shell.always_answer("OK");
    auto st = svc->UpdateApply();
    ASSERT_FALSE(st);
    const std::string start_error = st.error().text();
    // The staged path continues differently after this prefix, so only the two ends of the message
    // are compared.
    EXPECT_TRUE(start_error.starts_with("start " + tmp.path().native() + "/tessivane-updates-")) << start_error;
    EXPECT_TRUE(start_error.ends_with(": No such file or directory")) << start_error;
    ASSERT_EQ(shell.dialogs().size(), 1u);
    EXPECT_EQ(shell.dialogs()[0].title, "Update failed");
    // By now the update counts as applied, so the wording differs from that of a failed download.
    // The application keeps running, since no installer has taken over.
    EXPECT_EQ(shell.dialogs()[0].message, "update applied but relaunch failed: " + start_error);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"updater: relaunch failed: " + start_error});
    EXPECT_EQ(shell.quits(), 0);
}

TEST_F(UpdateServiceTest, ErrorDialogThatCannotShowIsLogged) {
    auto svc = make();
    shell.always_answer(fail("dialogs: no window"));
    // There is no further dialog to fall back on, so a failure to show this one goes to the log.
    svc->show_update_error_dialog(Error("boom"));
    // Once the application is closing, no dialog is asked for at all.
    app_ctx.cancel();
    svc->show_update_error_dialog(Error("boom"));
    // The shell counted the first request although it failed. The second call adds a log line but
    // no request, so the count stays at one.
    EXPECT_EQ(shell.dialogs().size(), 1u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"updater: error dialog itself failed: dialogs: no window",
                                                     "updater: error dialog itself failed: the application is closing"}));
}

TEST(UpdateBuildSettings, AnOrdinaryBuildIsNotConfiguredForUpdates) {
    const UpdateSettings s = UpdateSettings::from_build();
    // An empty key is what makes the service treat itself as unconfigured.
    EXPECT_EQ(s.public_key, "");
    EXPECT_EQ(s.version, TV_PROJECT_VERSION);
    EXPECT_TRUE(s.default_manifest_url.starts_with("https://")) << s.default_manifest_url;
    EXPECT_TRUE(s.default_manifest_url.ends_with("/desktop/update.json")) << s.default_manifest_url;
}

TEST_F(UpdateServiceTest, LoopOffersANewerReleaseAfterTheFirstDelay) {
    struct Case {
        std::string notes;
        std::string message;
    };
    const Case cases[] = {
        {"https://example.org/notes/1.0.3", "Tessivane 1.0.3 is available (you have 1.0.2).\n\nhttps://example.org/notes/1.0.3"},
        {"", "Tessivane 1.0.3 is available (you have 1.0.2)."},
    };
    for (const auto& c : cases) {
        // A new shell for each case starts the dialog and quit counts at zero. The server and log
        // are shared, so requests are compared with the count taken before the loop starts.
        DialogShell fresh;
        ShellSlot fresh_slot;
        fresh_slot.set(fresh);
        auto svc = std::make_unique<UpdateService>(fresh_slot, app_ctx.view(),
                                                   UpdateSettings{"1.0.2", key.public_hex(), server.manifest_url()},
                                                   [this](std::string_view line) { log.add(line); });
        server.publish("1.0.3", kInstaller, key, c.notes);
        const int before = server.requests();
        // Taken before the loop starts, so the measured time can only be longer than the real
        // delay. Taken afterwards, it could fall short of 300 ms with a correct loop.
        const auto started = std::chrono::steady_clock::now();
        svc->start_update_loop({300ms, 24h});
        auto shown = fresh.wait_for_dialogs(1);
        ASSERT_EQ(shown.size(), 1u);
        const auto times = server.manifest_times();
        EXPECT_GE(times.back() - started, 300ms);  // never before the first delay
        EXPECT_EQ(shown[0].kind, DialogKind::Question);
        EXPECT_EQ(shown[0].title, "Update Available");
        EXPECT_EQ(shown[0].message, c.message);
        EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Install and Relaunch", "Later"}));
        EXPECT_EQ(shown[0].default_button, "Install and Relaunch");
        EXPECT_EQ(shown[0].cancel_button, "Later");

        fresh.answer("Later");  // nothing further: no download, no quit
        ASSERT_TRUE(eventually([&] { return fresh.open_dialogs() == 0; }));
        svc->stop_update_loop();
        // The single request is the manifest; fetching the installer would have made a second.
        EXPECT_EQ(server.requests(), before + 1);
        EXPECT_EQ(fresh.quits(), 0);
        EXPECT_EQ(fresh.dialogs().size(), 1u);
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(temp_contents().empty());
}

TEST_F(UpdateServiceTest, LoopStaysSilentWithoutAnOfferAndOnlyLogsFailures) {
    struct Case {
        std::function<void()> arrange;
        // A Result, so that a case can make the dialog itself fail as well as choose an answer.
        // The empty string stands for a dialog closed without a button.
        Result<std::string> dialog_answer;
        std::vector<std::string> log;
        std::size_t dialogs;
    };
    const std::vector<Case> cases = {
        {[&] { server.publish("1.0.2", kInstaller, key); }, "Later", {}, 0},
        {[&] { server.set_manifest("oops", 503); }, "Later", {"updater: check failed: updater: fetch manifest: status 503"}, 0},
        {[&] { server.publish("1.0.3", kInstaller, key); }, fail("dialogs: gone"), {"updater: dialog failed: dialogs: gone"}, 1},
        {[&] { server.publish("1.0.3", kInstaller, key); }, "", {}, 1},  // dismissed
    };
    for (const auto& c : cases) {
        c.arrange();
        DialogShell fresh;
        fresh.always_answer(c.dialog_answer);
        ShellSlot fresh_slot;
        fresh_slot.set(fresh);
        LogLines lines;
        UpdateService svc(fresh_slot, app_ctx.view(),
                          UpdateSettings{"1.0.2", key.public_hex(), server.manifest_url()},
                          [&lines](std::string_view line) { lines.add(line); });
        const int before = server.requests();
        svc.start_update_loop({10ms, 24h});
        ASSERT_TRUE(eventually([&] { return server.requests() > before; }));
        // Passes at once when no line is expected. The dismissed case therefore has nothing to
        // wait for here, and its dialog count rests on stop_update_loop letting the running check
        // finish.
        ASSERT_TRUE(eventually([&] { return lines.lines().size() >= c.log.size(); }));
        svc.stop_update_loop();
        EXPECT_EQ(lines.lines(), c.log);
        EXPECT_EQ(fresh.dialogs().size(), c.dialogs);
        EXPECT_EQ(fresh.quits(), 0);
    }
}

TEST_F(UpdateServiceTest, AcceptingTheOfferInstallsAndQuits) {
    auto svc = make();
    const fs::path marker = tmp.path() / "ran";
    // This script only creates an empty marker. Existence is all that is checked, so no rename is
    // needed.
    server.publish("1.0.3", "#!/bin/sh\n: >\"" + marker.native() + "\"\n", key);
    // Queued before the loop starts, so the offer is accepted as soon as it appears.
    shell.answer("Install and Relaunch");
    svc->start_update_loop({10ms, 24h});
    ASSERT_TRUE(eventually([&] { return shell.quits() == 1; }));
    ASSERT_TRUE(eventually([&] { return fs::exists(marker); }));
    svc->stop_update_loop();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("updater: applied, relaunching from ")) << log.lines()[0];
}

// A dialog left open across many ticks: no check runs meanwhile, and the
// ticks that fell are taken as one check once it closes.
TEST_F(UpdateServiceTest, LoopChecksNeverOverlapAndMissedTicksCollapse) {
    auto svc = make();
    server.publish("1.0.3", kInstaller, key);
    svc->start_update_loop({10ms, 100ms});
    ASSERT_EQ(shell.wait_for_dialogs(1).size(), 1u);
    std::this_thread::sleep_for(800ms);  // about eight ticks while the first dialog is open
    EXPECT_EQ(server.requests(), 1);
    shell.answer("Later");
    // "Later" is not remembered for a release: the same 1.0.3 is offered again at the next check.
    ASSERT_EQ(shell.wait_for_dialogs(2).size(), 2u);  // the one check for all the missed ticks
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.requests(), 2);
    EXPECT_EQ(shell.open_dialogs(), 1);
    // Shut-down: the application's context ends the loop; the open dialog
    // still gets its answer and then nothing more runs.
    app_ctx.cancel();
    // Answered only after the cancel. In the other order the loop could take a tick missed during
    // this dialog and open a third one.
    shell.answer("Later");
    svc->stop_update_loop();
    const int at_stop = server.requests();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.requests(), at_stop);
    EXPECT_EQ(at_stop, 2);
}

TEST_F(UpdateServiceTest, StoppingEndsTheWaitAtOnce) {
    auto svc = make();
    server.publish("1.0.2", kInstaller, key);
    svc->start_update_loop({10ms, 24h});
    ASSERT_TRUE(eventually([&] { return server.requests() == 1; }));
    svc->stop_update_loop();  // would wait a day if the wait did not end
    svc->start_update_loop({10ms, 10ms});  // started once per process: a second start does nothing
    // A restarted loop with a 10 ms period would have made several requests in this time.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.requests(), 1);
}

// next_tick takes the grid point of the last check, the period and the time that check ended. It
// is a pure calculation, so day-long periods are tested without waiting.
TEST(UpdateTick, TicksMissedDuringACheckAreTakenOnceAtOnce) {
    using Clock = update::Clock;
    const Clock::time_point t0{};
    const auto p = std::chrono::hours(24);
    struct Case {
        Clock::duration ended;  // when the check for the tick at t0 ended
        // When the next check is to run, measured from t0.
        Clock::duration at;
        // The grid point that check counts for, which becomes the base of the following call. With
        // a 24 h period and a check ending at 77 h, the next runs at 77 h but counts for 72 h.
        Clock::duration slot;
    };
    const Case cases[] = {
        {std::chrono::minutes(1), p, p},                        // the usual: the next tick
        {p - std::chrono::seconds(1), p, p},                    // just in time
        {p, p, p},                                              // one tick fell as it ended: at once
        {p + std::chrono::hours(1), p + std::chrono::hours(1), p},          // one missed: at once
        {3 * p + std::chrono::hours(5), 3 * p + std::chrono::hours(5), 3 * p},  // three missed: once, at once
    };
    for (const auto& c : cases) {
        const Tick t = next_tick(t0, p, t0 + c.ended);
        EXPECT_EQ(t.at - t0, c.at) << std::chrono::duration_cast<std::chrono::minutes>(c.ended).count();
        EXPECT_EQ(t.slot - t0, c.slot) << std::chrono::duration_cast<std::chrono::minutes>(c.ended).count();
    }
    // After the catch-up check the grid goes on as before.
    const Tick caught_up = next_tick(t0 + 3 * p, p, t0 + 3 * p + std::chrono::hours(6));
    // The base is 72 h and the check ended at 78 h, so the next is due at 96 h. Counting from the
    // end would give 102 h and shift the schedule after each late check.
    EXPECT_EQ(caught_up.at - t0, 4 * p);
}

}  // namespace
}  // namespace tv::host::update
