// Check and Apply against a real update server on 127.0.0.1: what a newer,
// equal or older release gives, every failure in its exact format, and that
// nothing is written until digest and signature have both passed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "host/features/update/updater/errors.hpp"
#include "host/features/update/updater/staging.hpp"
#include "host/features/update/updater/updater.hpp"
#include "release_fixture.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

namespace tv::host::updater {
namespace {

using namespace std::chrono_literals;
using testing::ReleaseServer;
using testing::SigningKey;
namespace fs = std::filesystem;

// Runs check and apply against an HTTP server on the loopback address and holds their results,
// error texts and error kinds to exact expectations. A test first sets what the server answers,
// through publish, publish_with or set_manifest, then calls the updater, then looks at the result
// and at what is left in the temporary folder. The fixture gives each test its own folder, key and
// server, so request counts and leftover files belong to that test alone. The final test calls the
// staging step directly and then once more through apply.
const std::string kInstaller = "#!/bin/sh\necho installing\n";

class Updater : public ::testing::Test {
protected:
    // The user's temporary folder is a fresh one per test, so a test can see
    // everything an operation wrote there.
    tv::test::TempDir tmp;
    // Members are built in the order they are declared, so tmp has to stand above this one, which
    // reads its path. They are destroyed in reverse, so this override ends while the folder object
    // still exists.
    tv::test::ScopedEnv tmpdir{"TMPDIR", tmp.path().native()};
    // Signs what the server publishes, and its public half is what check_now and apply_now hand to
    // the updater. It is made anew for each test.
    SigningKey key;
    // Its constructor waits for the server loop to run, so a test can send requests straight away.
    ReleaseServer server;
    // A default-built view with no token of this file behind it; the cancelling test passes a
    // token's view instead.
    CancelView ctx;

    // The default running version lies below the 1.0.3 that publish_with puts out, so that release
    // counts as newer.
    Result<CheckResult> check_now(const std::string& current = "1.0.2") {
        return check(ctx, server.manifest_url(), current, key.public_hex());
    }
    // The running version is fixed because it does not decide the outcome: a published 1.0.1 is
    // staged just as 1.0.3 is.
    Result<ApplyResult> apply_now(const std::string& public_key) {
        return apply(ctx, server.manifest_url(), "1.0.2", public_key);
    }
    Result<ApplyResult> apply_now() { return apply_now(key.public_hex()); }
    // Publishes kInstaller, then rewrites members of its platform entry.
    void publish_with(const std::map<std::string, std::string>& members) {
        // Starting from a complete, correctly signed release makes the given members the sole
        // difference. This has to come before the rewrite, since publish replaces the whole
        // manifest.
        server.publish("1.0.3", kInstaller, key);
        auto m = nlohmann::json::parse(server.manifest());
        // Indexing replaces a member that exists and adds one that does not, but removes none:
        // rewriting sha256 and sig leaves the url from publish in place.
        for (const auto& [name, value] : members) m["platforms"]["linux-x64"][name] = value;
        // Touches the manifest alone; the server still hands out kInstaller, so a changed digest
        // or signature no longer fits the bytes unless it is only spelled differently.
        server.set_manifest(m.dump());
    }
    // Lists the folder TMPDIR points at. An empty list therefore means that not even the staging
    // folder was created.
    std::vector<std::string> temp_contents() const { return tv::test::names_in(tmp.path()); }
};

TEST_F(Updater, UnconfiguredBuildFailsAtOnceWithoutARequest) {
    // The release is sound and far newer than 1.0.2, which leaves the empty key as the one reason
    // to fail.
    server.publish("9.0.0", kInstaller, key);
    auto c = check(ctx, server.manifest_url(), "1.0.2", "");
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().is(kNotConfigured));
    EXPECT_EQ(c.error().text(), "updater: not configured (no public key compiled in)");
    auto a = apply(ctx, server.manifest_url(), "1.0.2", "");
    ASSERT_FALSE(a);
    EXPECT_TRUE(a.error().is(kNotConfigured));
    // The counter covers manifest, installer and redirect requests, so zero here speaks for both
    // calls above.
    EXPECT_EQ(server.requests(), 0);
    EXPECT_TRUE(temp_contents().empty());
}

TEST_F(Updater, CheckComparesTheRunningVersionWithTheManifest) {
    struct Case {
        const char* current;
        const char* published;
        bool available;
    };
    // As text "1.0.10" would sort before "1.0.9", because '1' comes before '9'; the first row
    // fails if parts are not compared as numbers. The last row has blanks that are ignored in the
    // comparison yet kept in the reported version.
    const Case cases[] = {
        {"1.0.9", "1.0.10", true}, {"1.0.2", "1.0.2", false}, {"1.0.3", "1.0.2", false}, {"1.0.2", " 1.0.3\n", true},
    };
    for (const auto& c : cases) {
        server.publish(c.published, kInstaller, key, "https://example.org/notes");
        auto r = check_now(c.current);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->available, c.available) << c.current << " vs " << c.published;
        EXPECT_EQ(r->version, c.published);  // as written
        EXPECT_EQ(r->notes_url, "https://example.org/notes");
    }

    // Check needs no platform entry (nor a usable key: it only tests presence).
    server.set_manifest(R"({"version": "2.0.0"})");
    auto bare = check(ctx, server.manifest_url(), "1.0.2", "not even hex");
    ASSERT_TRUE(bare) << bare.error().text();
    EXPECT_TRUE(bare->available);
    // A missing notes_url gives an empty string and is not an error.
    EXPECT_EQ(bare->notes_url, "");

    // The manifest itself is readable here, so the failure comes from the later comparison and its
    // text names that step and quotes the version.
    server.set_manifest(R"({"version": "1.2"})");
    auto bad = check_now();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "updater: version compare: parse version \"1.2\": expected 3 dot-separated parts, got 2");
    EXPECT_TRUE(temp_contents().empty());
}

TEST_F(Updater, ManifestFailuresNameTheirCause) {
    struct Case {
        std::string body;
        int status;
        std::string error;
        const Sentinel* kind;
    };
    // A readable body does not make up for a bad status: "9.9.9" sent with 500 is still a fetch
    // failure. The last body holds 1048576 letters plus the JSON around them, which puts it just
    // over the limit.
    const Case cases[] = {
        {"{}", 304, "updater: fetch manifest: status 304", &kFetchManifest},
        {"not here", 404, "updater: fetch manifest: status 404", &kFetchManifest},
        {R"({"version": "9.9.9"})", 500, "updater: fetch manifest: status 500", &kFetchManifest},
        {R"({"version": 3})", 200, "updater: parse manifest: version: expected string, got integer", &kParseManifest},
        {R"({"version": "1.0.3", "notes_url": ")" + std::string(1 << 20, 'n') + R"("})", 200,
         "updater: fetch manifest: reply larger than 1048576 bytes", &kFetchManifest},
    };
    for (const auto& c : cases) {
        server.set_manifest(c.body, c.status);
        // Check and apply must report a bad manifest with the same text and kind, so each reply is
        // fetched once by either.
        for (bool applying : {false, true}) {
            // The two calls return different result types, so the error is copied out for one
            // shared set of checks. It stays empty if a call succeeds, and the assertion below
            // then fails.
            std::optional<Error> e;
            if (applying) {
                if (auto r = apply_now(); !r) e = r.error();
            } else {
                if (auto r = check_now(); !r) e = r.error();
            }
            ASSERT_TRUE(e) << c.status;
            EXPECT_EQ(e->text(), c.error);
            EXPECT_TRUE(e->is(*c.kind)) << c.error;
        }
    }
    server.set_manifest("<html>", 200);
    auto unreadable = check_now();
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().is(kParseManifest));
    // Only the start of the text is fixed; the detail after it is left open.
    EXPECT_TRUE(unreadable.error().text().starts_with("updater: parse manifest: ")) << unreadable.error().text();

    // Nothing listens there any more.
    std::string gone;
    {
        // The inner block ends this server before the check runs, while the URL, held outside,
        // lives on.
        tv::test::HttpServer closed;
        gone = closed.url("/update.json");
    }
    auto refused = check(ctx, gone, "1.0.2", key.public_hex());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(kFetchManifest));
    // Without a reply there is no status to report, so the text names the request and its URL
    // instead.
    EXPECT_TRUE(refused.error().text().starts_with("updater: fetch manifest: GET " + gone + ": "))
        << refused.error().text();
    EXPECT_TRUE(temp_contents().empty());
}

TEST_F(Updater, RedirectsAreFollowedForManifestAndInstaller) {
    server.publish("1.0.3", kInstaller, key);
    for (int status : {301, 302, 303, 307, 308}) {
        // One route serves both files: "/moved/302/update.json" answers 302 with the Location
        // "/update.json". That is a path without a host, so the client has to resolve it against
        // the server it asked.
        const std::string moved = "/moved/" + std::to_string(status);
        auto r = check(ctx, server.url(moved + "/update.json"), "1.0.2", key.public_hex());
        ASSERT_TRUE(r) << status << ": " << r.error().text();
        EXPECT_TRUE(r->available);

        auto m = nlohmann::json::parse(server.manifest());
        // Digest and signature cover the installer's bytes and not its address, so the entry stays
        // valid with another url.
        m["platforms"]["linux-x64"]["url"] = server.url(moved + "/installer");
        const auto saved = server.manifest();
        server.set_manifest(m.dump());
        auto a = apply_now();
        ASSERT_TRUE(a) << status << ": " << a.error().text();
        // Rounds may fall within the same second and so share a file name; the later file then
        // replaces the earlier one, and the content still matches.
        EXPECT_EQ(tv::test::slurp(a->new_app_path), kInstaller);
        // The next round's check and its copy of the manifest start again from the text as
        // published.
        server.set_manifest(saved);
    }
}

TEST_F(Updater, ApplyStagesTheVerifiedInstallerInAPrivateFolder) {
    server.publish("1.0.1", kInstaller, key);  // older than ours: staged all the same
    // Clock readings on either side of the call enclose the moment that ends up in the file name.
    const auto before = std::chrono::system_clock::now();
    auto a = apply_now();
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(a) << a.error().text();

    // The user id in the name keeps the folders of several users apart where they share one
    // temporary folder.
    const fs::path dir = tmp.path() / ("tessivane-updates-" + std::to_string(::getuid()));
    EXPECT_EQ(a->new_app_path.parent_path(), dir);
    const std::string name = a->new_app_path.filename();
    ASSERT_TRUE(name.starts_with("tessivane-update-")) << name;
    // The prefix was asserted just above, so the cut cannot start beyond the end of the name. What
    // follows is read as seconds since the epoch.
    const long long stamp = std::stoll(name.substr(std::string("tessivane-update-").size()));
    // Both bounds are cut to whole seconds like the stamp. A call from 12.3 to 12.8 gives the
    // stamp 12, which would look too early against an uncut 12.3.
    auto secs = [](auto t) { return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(); };
    EXPECT_GE(stamp, secs(before));
    EXPECT_LE(stamp, secs(after));
    EXPECT_EQ(tv::test::slurp(a->new_app_path), kInstaller);
    // The owner's execute bit lets the installer be started; group and others get no access at
    // all.
    EXPECT_EQ(tv::test::mode_of(a->new_app_path), 0700u);
    EXPECT_EQ(tv::test::mode_of(dir), 0700u);
    EXPECT_EQ(tv::test::names_in(dir), std::vector<std::string>{name});  // no temporary name left
}

TEST_F(Updater, DigestInAnyCaseOrWithBlanksMatches) {
    // Two lambdas have two different types, so each is wrapped in std::function to let them share
    // one list.
    for (const auto& write : {std::function<std::string(std::string)>([](std::string d) {
                                  for (auto& c : d) c = static_cast<char>(std::toupper(c));
                                  return d;
                              }),
                              std::function<std::string(std::string)>([](std::string d) { return " \t" + d + "\n"; })}) {
        publish_with({{"sha256", write(sha256_hex(as_bytes(kInstaller)))}});
        auto a = apply_now();
        ASSERT_TRUE(a) << a.error().text();
        EXPECT_EQ(tv::test::slurp(a->new_app_path), kInstaller);
    }
    // The signature text is allowed surrounding blanks as well, including a carriage return.
    publish_with({{"sig", "  " + key.sign_hex(kInstaller) + "\r\n"}});
    EXPECT_TRUE(apply_now());
}

TEST_F(Updater, ApplyRefusesAnythingNotProvenGenuineAndWritesNothing) {
    // A proper key pair, but not the one given to apply: its signatures are well formed and wrong
    // only in who made them.
    SigningKey other;
    struct Case {
        std::string name;
        // Run inside the loop and not while the table is built, because the cases share one server
        // and each overwrites what it serves.
        std::function<void()> arrange;
        std::string public_key;  // empty: the test key
        std::string error;
        // Null where the text alone is checked, as for the two unusable compiled-in keys.
        const Sentinel* kind;
    };
    // As long as a real SHA-256 in hex, so the case fails on comparing digests and not on the form
    // of the text.
    const std::string bad_digest(64, '0');
    // The second case spoils digest and signature together, and the digest error must win, which
    // fixes the order of the two checks. "xyz0" fails at offset 0 because x is no hex digit, and
    // substr(2) drops one byte, leaving 63 of the 64. "abcd" is valid hex but gives only 2 bytes
    // of key.
    const std::vector<Case> cases = {
        {"tampered bytes", [&] { server.publish("1.0.3", kInstaller, key); server.set_installer(kInstaller + " "); },
         "", "updater: sha256 mismatch (tampered artifact)", &kSHA256Mismatch},
        {"digest checked before the signature", [&] { publish_with({{"sha256", bad_digest}, {"sig", "zz"}}); },
         "", "updater: sha256 mismatch (tampered artifact)", &kSHA256Mismatch},
        {"another key's signature", [&] { server.publish("1.0.3", kInstaller, other); },
         "", "updater: signature invalid (tampered artifact)", &kSignatureInvalid},
        {"sig not hex", [&] { publish_with({{"sig", "xyz0"}}); },
         "", "updater: signature invalid (tampered artifact): sig is not valid hex: encoding/hex: invalid byte at offset 0",
         &kSignatureInvalid},
        {"sig of the wrong length", [&] { publish_with({{"sig", key.sign_hex(kInstaller).substr(2)}}); },
         "", "updater: signature invalid (tampered artifact)", &kSignatureInvalid},
        {"signature of a digest, not of the bytes", [&] { publish_with({{"sig", key.sign_hex(sha256_hex(as_bytes(kInstaller)))}}); },
         "", "updater: signature invalid (tampered artifact)", &kSignatureInvalid},
        {"compiled-in key not hex", [&] { server.publish("1.0.3", kInstaller, key); },
         "abc", "updater: invalid compiled-in public key: encoding/hex: odd length hex string", nullptr},
        {"compiled-in key too short", [&] { server.publish("1.0.3", kInstaller, key); },
         "abcd", "updater: invalid compiled-in public key: 2 bytes, not 32", nullptr},
        {"no entry for this platform", [&] {
             // There is an entry, but for another platform; apply must not fall back to it.
             server.set_manifest(R"({"version": "1.0.3", "platforms": {"windows-x64": {"url": "x"}}})");
         },
         "", "updater: no manifest entry for this platform: linux-x64", &kNoManifestEntry},
        {"no platforms at all", [&] { server.set_manifest(R"({"version": "1.0.3"})"); },
         "", "updater: no manifest entry for this platform: linux-x64", &kNoManifestEntry},
        {"installer missing", [&] { server.publish("1.0.3", kInstaller, key); server.set_installer("", 404); },
         "", "updater: download artifact: status 404", &kDownloadArtifact},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto a = apply_now(c.public_key.empty() ? key.public_hex() : c.public_key);
        ASSERT_FALSE(a) << c.name;
        EXPECT_EQ(a.error().text(), c.error) << c.name;
        if (c.kind != nullptr) {
            EXPECT_TRUE(a.error().is(*c.kind)) << c.name;
        }
        // In the digest and signature cases the installer has already been downloaded in full, and
        // even then no folder or partial file may appear.
        EXPECT_TRUE(temp_contents().empty()) << c.name;
        // Cases that set only the manifest keep whatever installer they find, so the bytes and
        // status 200 are put back after each round.
        server.set_installer(kInstaller);
    }
}

TEST_F(Updater, CancellingTheContextEndsAStalledFetch) {
    // Pauses for 60 s where a reply is due, far longer than the 200 ms before the cancel, so the
    // call is still waiting when it comes.
    tv::test::RawServer silent([](tv::test::RawServer& s, int, const std::string&) { s.pause(60s); });
    CancelToken stop;
    // The check blocks this thread, so the cancel has to come from another. The delay gives the
    // request time to get under way first.
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        stop.cancel();
    });
    auto r = check(stop.view(), silent.url("/update.json"), "1.0.2", key.public_hex());
    // Joined before the assertions, because a failed ASSERT leaves the test at once, and
    // destroying a thread that is still joinable ends the program.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "updater: fetch manifest: GET " + silent.url("/update.json") + ": request canceled");
}

// Staging by itself: an older file of the name, even a link planted there,
// is replaced by the rename and never written through; a folder that is
// not privately ours is refused.
TEST_F(Updater, StagingReplacesOnlyByRenameAndRefusesForeignFolders) {
    const fs::path dir = tmp.path() / ("tessivane-updates-" + std::to_string(::getuid()));
    // Passing the stamp directly fixes the file name as "tessivane-update-42", independent of the
    // clock.
    auto first = stage_installer("first", 42);
    ASSERT_TRUE(first) << first.error().text();
    auto second = stage_installer("second", 42);  // the same second: the later one wins
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(tv::test::slurp(*second), "second");

    const fs::path victim = tmp.path() / "victim";
    tv::test::spit(victim, "keep me");
    // The link sits at exactly the name the next call will use. Opening that name for writing
    // would follow it into victim, whereas a rename replaces the link itself.
    fs::create_symlink(victim, dir / "tessivane-update-43");
    auto third = stage_installer("third", 43);
    ASSERT_TRUE(third) << third.error().text();
    EXPECT_FALSE(fs::is_symlink(*third));
    EXPECT_EQ(tv::test::slurp(*third), "third");
    EXPECT_EQ(tv::test::slurp(victim), "keep me");

    // The real folder has to go first, as a link cannot be created under a name that is taken.
    fs::remove_all(dir);
    fs::create_directory(tmp.path() / "elsewhere");
    // The target belongs to this user, yet that does not make the link acceptable, and nothing may
    // be written through it.
    fs::create_directory_symlink(tmp.path() / "elsewhere", dir);
    auto linked = stage_installer("x", 44);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().text(), "unsafe staging folder " + dir.native() + ": not a private folder of this user");
    EXPECT_TRUE(tv::test::names_in(tmp.path() / "elsewhere").empty());

    // Removes the link and leaves its target alone.
    fs::remove(dir);
    fs::create_directory(dir);
    // Set as a separate step because the umask can take bits away when a folder is created. Owning
    // the folder is not enough if others can write to it.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    auto shared = stage_installer("x", 45);
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().text(), "unsafe staging folder " + dir.native() + ": not a private folder of this user");
    EXPECT_TRUE(tv::test::names_in(dir).empty());

    // Through Apply the same refusal is a write failure.
    server.publish("1.0.3", kInstaller, key);
    // The folder is still the open one from above and the release is sound, so apply passes digest
    // and signature and fails only on staging, whose text it puts behind its own prefix.
    auto a = apply_now();
    ASSERT_FALSE(a);
    EXPECT_TRUE(a.error().is(kApply));
    EXPECT_EQ(a.error().text(), "updater: apply: write installer: unsafe staging folder " + dir.native() +
                                    ": not a private folder of this user");
}

}  // namespace
}  // namespace tv::host::updater
