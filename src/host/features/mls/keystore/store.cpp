/*
 * Keeps the state blob, kept results and identity record of account namespaces in one folder per
 * host. A Store is just that folder and its lock; file work goes through the Session that lock()
 * hands out once any interrupted claim is finished. load_state fills the session's journal cache,
 * recall reads from it, and the save_state overloads end in write_state, which puts state and
 * journal into one atomic file replacement. The cache covers one file at a time and is dropped on
 * failed writes, claims and deletions.
 */
#include "host/features/mls/keystore/store.hpp"

#include <vector>

#include "common/atomic_file.hpp"
#include "common/user_dirs.hpp"
#include "host/base/files/file_ops.hpp"
#include "host/base/files/private_dir.hpp"
#include "host/features/mls/keystore/container.hpp"
#include "host/features/mls/keystore/names.hpp"
#include "host/features/mls/keystore/seal.hpp"
#include "host/features/mls/keystore/seal_key.hpp"

namespace tv::host::keystore {

Result<std::unique_ptr<Store>> Store::open(std::string_view host) {
    const auto folder_name = sanitize_host(host);
    if (!folder_name) return fail("keystore: invalid instance host");
    auto config = user_config_dir();
    if (!config) return fail(config.error());
    auto dir = *config / "Tessivane" / *folder_name;
    if (auto st = files::make_private_dirs(dir); !st) return fail(st.error());
    return std::unique_ptr<Store>(new Store(std::move(dir)));
}

Result<Store::Session> Store::lock() {
    // Locking a std::mutex twice on one thread is undefined, so the owner is checked first. The
    // unlocked read is enough: only this thread ever stores its own id, so a match cannot come
    // from another thread's change.
    if (owner_.load() == std::this_thread::get_id()) return fail(kLockHeld);
    mu_.lock();
    owner_.store(std::this_thread::get_id());
    // From here the session owns the lock, so the failure return below releases it through the
    // destructor.
    Session session(this);
    if (auto st = session.finish_interrupted_claim(); !st) return fail(st.error());
    return session;
}

// A moved-from session has a null store_ and releases nothing. The owner is cleared before the
// unlock; the other way round, it could erase the id of the next holder. The session must end on
// the thread that locked it, as std::mutex requires, and before its Store does.
Store::Session::~Session() {
    if (store_ == nullptr) return;
    store_->owner_.store(std::thread::id{});
    store_->mu_.unlock();
}

// With create false a missing key is an error: a sealed file already exists, and a newly made key
// could not open it. Once a key is cached, create no longer matters. The returned view points into
// seal_key_, so it is good only as long as the session.
Result<ByteView> Store::Session::sealing_key(std::string_view file, bool create) {
    if (!seal_key_) {
        if (create) {
            auto key = get_or_create_seal_key();
            if (!key) return fail(key.error());
            seal_key_.emplace(std::move(*key));
        } else {
            const std::string prefix = "unseal " + std::string(file) + ": ";
            auto key = find_seal_key();
            if (!key) return fail(Error::prefixed(prefix, key.error()));
            if (!*key) return fail(prefix + "no sealing key in the secret store");
            seal_key_.emplace(std::move(**key));
        }
    }
    return seal_key_->bytes();
}

Result<std::optional<Bytes>> Store::Session::load_state(std::string_view ns) {
    const auto name = keystore_file_name(ns);
    const auto file = path(name);
    // Dropped before reading, so a failed load cannot leave the journal of an earlier file or read
    // behind.
    journal_.reset();
    auto data = files::read_if_exists(file);
    if (!data) return fail(data.error());
    // A missing, empty or unsealed file needs no key, so these load even when the secret store
    // cannot be reached. An empty journal is cached to record that the file has been read.
    if (!*data || (*data)->empty() || (**data)[0] == '[') {
        journal_.emplace(name, Journal());
        return data;
    }

    TV_TRY(key, sealing_key(file.string(), false));
    const std::string prefix = "unseal " + file.string() + ": ";
    if (looks_journaled(**data)) {
        auto opened = open_container(*key, **data);
        if (!opened) return fail(Error::prefixed(prefix, opened.error()));
        journal_.emplace(name, std::move(opened->journal));
        return std::optional<Bytes>(std::move(opened->state));
    }
    auto blob = unseal(*key, **data);
    if (!blob) return fail(Error::prefixed(prefix, blob.error()));
    journal_.emplace(name, Journal());
    return std::optional<Bytes>(std::move(*blob));
}

// The cache is matched by file name, not by namespace. The pointer leads into journal_, so a later
// load, claim, deletion or failed write makes it stale.
Result<Journal*> Store::Session::journal_of(std::string_view ns) {
    if (!journal_ || journal_->first != keystore_file_name(ns)) TV_TRY_STATUS(load_state(ns));
    return &journal_->second;
}

Result<std::optional<Bytes>> Store::Session::recall(std::string_view ns, const JournalKey& key) {
    TV_TRY(journal, journal_of(ns));
    // Journal entries stay individually sealed in memory; only the one asked for is opened.
    const JournalEntry* entry = (*journal)->find(key);
    if (entry == nullptr) return std::optional<Bytes>();
    const auto file = path(keystore_file_name(ns)).string();
    TV_TRY(seal_key, sealing_key(file, false));
    auto result = open_journal_entry(*seal_key, *entry);
    if (!result) return fail(Error::prefixed("unseal " + file + ": ", result.error()));
    return std::optional<Bytes>(std::move(*result));
}

Status Store::Session::save_state(std::string_view ns, ByteView blob) { return write_state(ns, blob, {}); }

Status Store::Session::save_state(std::string_view ns, ByteView blob, const JournalKey& key, ByteView result) {
    // The entry is sealed before the file is touched, and the first save of a user may have to
    // make the key here.
    TV_TRY(seal_key, sealing_key(path(keystore_file_name(ns)).string(), true));
    TV_TRY(entry, seal_journal_entry(*seal_key, key, result));
    return write_state(ns, blob, std::span(&*entry, 1));
}

Status Store::Session::save_state(std::string_view ns, ByteView blob, std::span<const Kept> results) {
    TV_TRY(seal_key, sealing_key(path(keystore_file_name(ns)).string(), true));
    std::vector<JournalEntry> entries;
    entries.reserve(results.size());
    for (const auto& kept : results) {
        TV_TRY(entry, seal_journal_entry(*seal_key, kept.key, kept.result));
        entries.push_back(std::move(*entry));
    }
    return write_state(ns, blob, entries);
}

// All saves end here. Going through journal_of means that a save without a prior load still
// carries over the results already in the file.
Status Store::Session::write_state(std::string_view ns, ByteView blob, std::span<const JournalEntry> added) {
    const auto file = path(keystore_file_name(ns));
    auto journal = journal_of(ns);
    if (!journal) {
        // The file there cannot be opened (its sealing key is gone, or it is
        // damaged): no result it holds can be read back, and the new state
        // replaces it, as a save always has.
        journal_.emplace(keystore_file_name(ns), Journal());
        journal = &journal_->second;
    }
    for (const auto& entry : added) (*journal)->add(entry);
    auto written = [&]() -> Status {
        // With no state and no results there is nothing to seal, so no key is needed and the file
        // is written with zero bytes, which load_state returns as empty bytes. An empty blob with
        // kept results still goes into a sealed container.
        if (blob.empty() && (*journal)->empty()) return write_file_atomic(file, blob, Durability::kSync);
        TV_TRY(key, sealing_key(file.string(), true));
        // Without results to keep, the file keeps the form earlier releases read.
        auto sealed = (*journal)->empty() ? seal(*key, blob) : write_container(*key, blob, **journal);
        if (!sealed) return fail(sealed.error());
        return write_file_atomic(file, *sealed, Durability::kSync);
    }();
    // The journal in memory must not run ahead of the file.
    if (!written) journal_.reset();
    return written;
}

Result<std::optional<IdentityRecord>> Store::Session::load_identity_record(std::string_view ns) {
    auto data = files::read_if_exists(path(identity_file_name(ns)));
    if (!data) return fail(data.error());
    if (!*data) return std::optional<IdentityRecord>{};
    return decode_identity_record(to_string(**data));
}

Status Store::Session::save_identity_record(std::string_view ns, const IdentityRecord& record) {
    return write_file_atomic(path(identity_file_name(ns)), as_bytes(encode_identity_record(record)),
                             Durability::kSync);
}

// A default outcome means there was nothing to claim and no error: the name cleans to nothing, the
// namespace already has a keystore file, or no older file exists. Checking the target first keeps
// a claim from replacing a namespace's own state.
ClaimOutcome Store::Session::claim_legacy(std::string_view ns) {
    journal_.reset();  // files may move: read them again
    const auto part = sanitize_namespace(ns);
    if (part.empty()) return {};
    const auto target = path(keystore_file_name(part));
    auto taken = files::exists(target);
    if (!taken) return {false, fail(taken.error())};
    if (*taken) return {};
    const auto legacy = path(kLegacyKeystoreFile);
    auto has_legacy = files::exists(legacy);
    if (!has_legacy) return {false, fail(has_legacy.error())};
    if (!*has_legacy) return {};

    // The claim is recorded before anything moves: a process that ends
    // while the marker is there leaves a claim the next session finishes.
    const auto marker = path(kClaimMarkerFile);
    if (auto st = write_file_atomic(marker, as_bytes(part), Durability::kSync); !st) return {false, st};
    if (auto st = files::rename_replacing(legacy, target); !st) {
        (void)files::remove_if_exists(marker);  // nothing moved: nothing to finish
        return {false, st};
    }
    // The claim ends here, also when the identity file could not follow:
    // that failure is reported now rather than tried again later.
    auto moved = move_legacy_identity(part);
    auto cleared = files::remove_if_exists(marker);
    // moved is true even with an error, because the keystore file has already changed place. The
    // identity failure is reported in preference to a failure to clear the marker.
    if (!moved) return {true, moved};
    return {true, cleared};
}

// An identity the namespace already has wins, and the older file then stays where it is.
Status Store::Session::move_legacy_identity(std::string_view part) {
    const auto legacy_identity = path(kLegacyIdentityFile);
    const auto identity = path(identity_file_name(part));
    TV_TRY(has_legacy_identity, files::exists(legacy_identity));
    TV_TRY(has_identity, files::exists(identity));
    if (!*has_legacy_identity || *has_identity) return {};
    return files::rename_replacing(legacy_identity, identity);
}

Status Store::Session::finish_interrupted_claim() {
    const auto marker = path(kClaimMarkerFile);
    TV_TRY(recorded, files::read_if_exists(marker));
    if (!*recorded) return {};
    const std::string part = to_string(**recorded);
    auto finish = [&]() -> Status {
        // Anything but a namespace part was not written by a claim.
        if (part.empty() || sanitize_namespace(part) != part) return {};
        // The claim only has something to finish once its keystore file
        // has moved; cut short before that, it moved nothing.
        TV_TRY(legacy_left, files::exists(path(kLegacyKeystoreFile)));
        TV_TRY(keystore_moved, files::exists(path(keystore_file_name(part))));
        // If the older keystore file is still there, the process ended between writing the marker
        // and the first move. If it is gone and the target exists, only the identity move can be
        // outstanding.
        if (*legacy_left || !*keystore_moved) return {};
        return move_legacy_identity(part);
    };
    auto finished = finish();
    // The marker goes whether or not finishing worked; otherwise one lasting failure would block
    // every later lock of this folder.
    auto cleared = files::remove_if_exists(marker);
    if (!finished) return finished;
    return cleared;
}

Result<bool> Store::Session::delete_namespace(std::string_view ns) {
    // Without this, a save later in the same session would write the deleted results back.
    journal_.reset();
    if (sanitize_namespace(ns).empty()) return false;
    for (const auto& name : {keystore_file_name(ns), identity_file_name(ns)}) {
        // Absent files count as removed, so repeating a deletion also gives true. An error on the
        // keystore file stops before the identity file.
        if (auto st = files::remove_if_exists(path(name)); !st) return fail(st.error());
    }
    return true;
}

}  // namespace tv::host::keystore
