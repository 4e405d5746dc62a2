// Registration, sign-in and -out, the account itself, the user directory and
// invites. Password hashing runs off the event loop.
#include <memory>

#include "instance/routes/helpers.hpp"

namespace tv::instance {
namespace {

using nlohmann::json;

// Registers the routes for accounts, sessions, user lookup and invites. A route that must hash or
// verify a password does its cheap checks first, then returns a Deferred of two callables: the
// first does only the hashing, the second reads the result, calls the store and builds the reply.
// The two share a heap job, and whatever else they need is captured by value, because the request
// handler has returned by the time they run. Store calls that end sessions or delete a user fill
// an Effects, which is applied only after the store has succeeded.
constexpr std::int64_t kInviteMs = 7LL * 24 * 3600 * 1000;

// Checks bytes, not characters. The explicit ASCII ranges keep the locale out of it and refuse
// every byte of a UTF-8 sequence. The i == 0 test makes the first character a letter or digit, so
// "a.b" passes and ".ab" is refused.
Done check_username(const std::string& name) {
    if (name.size() < 3 || name.size() > 32) return refuse(Refusal::bad_input, "username must be 3 to 32 characters");
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && (i == 0 || (c != '.' && c != '_' && c != '-'))) {
            return refuse(Refusal::bad_input, "username may hold only letters, digits, '.', '_' and '-'");
        }
    }
    return {};
}

// Applied where a password is set, at registration and on a password change. Sign-in has its own
// upper bound of 1024 bytes; keep the two equal, or a password accepted here could be turned away
// there.
Done check_password(const std::string& pw) {
    if (pw.size() < 8 || pw.size() > 1024) return refuse(Refusal::bad_input, "password must be 8 to 1024 bytes");
    return {};
}

// Makes a session for `user` and answers with it.
HttpReply session_reply(Instance& inst, const User& user, int status) {
    // The quota is checked before a token is made. With the default limit of 50, a user holding 49
    // sessions gets one more, and at 50 the request is refused with the count in the message.
    auto count = inst.store().usage(Store::Usage::sessions, user.id);
    if (!count) return fault_reply(count.error());
    if (*count >= inst.options().max_sessions) {
        return fault_reply(Fault{Refusal::too_many, "this account has " + std::to_string(*count) +
                                                        " sessions; sign out elsewhere first"});
    }
    auto token = new_token();
    if (!token) return fault_reply(Fault{Refusal::internal, token.error().text()});
    // Read once, so that the expiry told to the client counts from the same instant that is handed
    // to the store.
    const std::int64_t now = now_ms();
    // The store is given only the token's hash. The plain token exists in this reply alone, so it
    // cannot be looked up and sent again later.
    auto session = inst.store().create_session(user.id, token_hash(*token), now);
    if (!session) return fault_reply(session.error());
    return HttpReply::json(status, {{"token", *token},
                                    {"user_id", user.id},
                                    {"username", user.username},
                                    {"expires_at", now + inst.session_ms()}});
}

// Carries a registration's password to the hashing step and the hash back. The hash starts out as
// a failure, so a step that never wrote it ends in an internal error and not in an account with an
// empty hash.
struct HashJob {
    std::string password;
    Result<std::string> hash = fail("not run");
};

// The result has three outcomes that callers must keep apart: a failure (the check could not be
// done), false (wrong password) and true. Test the Result itself before reading the bool inside
// it.
struct VerifyJob {
    std::string password;
    std::string stored;
    Result<bool> ok = fail("not run");
};

}  // namespace

// The handlers and their deferred steps hold inst by reference, so the instance must outlive the
// router and any deferred work still pending.
void add_account_routes(Router& router, Instance& inst) {
    router.add("POST", "/api/accounts", [&inst](HttpRequest& req) -> RouteResult {
        // Every cheap check comes before the costly hash.
        TV_REPLY_TRY(admitted, inst.admit_sign_in(req.client, nullptr));
        TV_REPLY_TRY(body, fields::object(req.body));
        TV_REPLY_TRY(username, fields::text(*body, "username"));
        TV_REPLY_TRY(password, fields::text(*body, "password"));
        TV_REPLY_TRY(invite, fields::opt_text(*body, "invite_code"));
        TV_REPLY_TRY(name_ok, check_username(*username));
        TV_REPLY_TRY(pw_ok, check_password(*password));
        // Stays empty on an instance that is open to all, where an invite code in the body is read
        // but plays no part.
        std::optional<Bytes> invite_hash;
        if (inst.options().invite_only) {
            if (!*invite) return fault_reply(Fault{Refusal::bad_input, "registration needs an invite code"});
            invite_hash = token_hash(**invite);
            // An early look, so that a bad code costs no hash. The same invite_hash is passed on
            // to create_user, since time passes between this check and the creation of the
            // account.
            TV_REPLY_TRY(usable, inst.store().invite_exists(*invite_hash, now_ms()));
            if (!*usable) return fault_reply(Fault{Refusal::bad_input, "invalid or used invite code"});
        }
        // Also an early look. Another registration may take the name while this one is hashing,
        // which is why the result of create_user is checked again in the second step.
        TV_REPLY_TRY(existing, inst.store().find_user(*username));
        if (*existing) return fault_reply(Fault{Refusal::bad_input, "user name taken"});
        auto job = std::make_shared<HashJob>();
        job->password = *password;
        const PasswordCost cost = inst.password_cost();
        // This step runs off the event loop, so it touches only the job and a copied cost, not the
        // store or the instance.
        return Deferred{[job, cost] { job->hash = hash_password(job->password, cost); },
                        [job, &inst, name = *username, invite_hash]() -> HttpReply {
                            if (!job->hash) return fault_reply(Fault{Refusal::internal, job->hash.error().text()});
                            auto user = inst.store().create_user(name, *job->hash, invite_hash, now_ms());
                            if (!user) return fault_reply(user.error());
                            // Registration also signs the user in. The account is already stored
                            // here, so an error from session_reply does not undo it.
                            return session_reply(inst, *user, 201);
                        }};
    });

    router.add("POST", "/api/sessions", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(body, fields::object(req.body));
        TV_REPLY_TRY(username, fields::text(*body, "username"));
        TV_REPLY_TRY(password, fields::text(*body, "password"));
        // Comes after parsing, unlike in registration, because the attempt is admitted by user
        // name as well as by client.
        TV_REPLY_TRY(admitted, inst.admit_sign_in(req.client, &*username));
        // Registration allows names up to 32 and passwords up to 1024 bytes, so nothing longer
        // than this can match. The attempt still counts as failed and gets the same answer as a
        // wrong password, without costing a hash.
        if (username->size() > 64 || password->size() > 1024) {
            inst.sign_in_failed(*username);
            return fault_reply(Fault{Refusal::unauthorized, "wrong user name or password"});
        }
        TV_REPLY_TRY(found, inst.store().find_user(*username));
        auto job = std::make_shared<VerifyJob>();
        job->password = *password;
        std::optional<User> user;
        if (*found) {
            user = (*found)->first;
            job->stored = (*found)->second;
        }
        return Deferred{[job, have = user.has_value()] {
                            // An unknown name costs the same time as a wrong password.
                            if (have) {
                                job->ok = verify_password(job->password, job->stored);
                            } else {
                                (void)hash_password(job->password, PasswordCost{});
                                // A real false, not the initial failure: an unknown name must end
                                // as a refused sign-in, not as an internal error.
                                job->ok = false;
                            }
                        },
                        [job, &inst, user, name = *username]() -> HttpReply {
                            // A check that could not be carried out is not the user's mistake, so
                            // it returns before sign_in_failed is called.
                            if (!job->ok) return fault_reply(Fault{Refusal::internal, job->ok.error().text()});
                            // Unknown name and wrong password share one answer, so the reply does
                            // not reveal which names exist. The test of user also guards the
                            // dereference below.
                            if (!*job->ok || !user) {
                                inst.sign_in_failed(name);
                                return fault_reply(Fault{Refusal::unauthorized, "wrong user name or password"});
                            }
                            return session_reply(inst, *user, 200);
                        }};
    });

    router.add("DELETE", "/api/sessions/current", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        Effects effects;
        TV_REPLY_TRY(done, inst.store().end_session(caller->session_id, now_ms(), effects));
        inst.apply(effects);
        return HttpReply::empty(204);
    });

    router.add("GET", "/api/me", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(user, inst.store().user_by_id(caller->user_id));
        // The token was accepted but its user is gone, so the answer is about the sign-in and not
        // a missing resource.
        if (!*user) return fault_reply(Fault{Refusal::unauthorized, "no such account"});
        json device = nullptr;
        if (caller->device_id) device = *caller->device_id;
        return HttpReply::json(200, {{"user_id", (*user)->id},
                                     {"username", (*user)->username},
                                     {"created_at", (*user)->created_at},
                                     {"device_id", device}});
    });

    router.add("POST", "/api/me/password", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(body, fields::object(req.body));
        TV_REPLY_TRY(current, fields::text(*body, "current_password"));
        TV_REPLY_TRY(next, fields::text(*body, "new_password"));
        TV_REPLY_TRY(pw_ok, check_password(*next));
        TV_REPLY_TRY(stored, inst.store().password_hash(caller->user_id));
        // Two results for two steps of work. The hash keeps its initial failure when the current
        // password is wrong, so ok must be examined before hash.
        struct Job {
            std::string current, next, stored;
            Result<bool> ok = fail("not run");
            Result<std::string> hash = fail("not run");
        };
        auto job = std::make_shared<Job>(Job{*current, *next, *stored});
        const PasswordCost cost = inst.password_cost();
        return Deferred{[job, cost] {
                            job->ok = verify_password(job->current, job->stored);
                            // The new password is hashed only once the current one is proven, so a
                            // wrong guess costs one scrypt run and a correct one two.
                            if (job->ok && *job->ok) job->hash = hash_password(job->next, cost);
                        },
                        [job, &inst, user_id = caller->user_id, session = caller->session_id]() -> HttpReply {
                            if (!job->ok) return fault_reply(Fault{Refusal::internal, job->ok.error().text()});
                            // Forbidden and not unauthorized: the session itself is valid, only
                            // the password given was wrong.
                            if (!*job->ok) return fault_reply(Fault{Refusal::forbidden, "wrong password"});
                            if (!job->hash) return fault_reply(Fault{Refusal::internal, job->hash.error().text()});
                            if (auto s = inst.store().set_password_hash(user_id, *job->hash); !s) {
                                return fault_reply(s.error());
                            }
                            // Whoever else knew the old password is signed out.
                            Effects effects;
                            if (auto s = inst.store().end_sessions_keeping_devices(user_id, session, std::nullopt, effects);
                                !s) {
                                return fault_reply(s.error());
                            }
                            inst.apply(effects);
                            return HttpReply::empty(204);
                        }};
    });

    router.add("DELETE", "/api/me", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(body, fields::object(req.body));
        TV_REPLY_TRY(password, fields::text(*body, "password"));
        // Read before the deferred step, which then needs nothing but the job. Deleting an account
        // takes the password as well as a valid session.
        TV_REPLY_TRY(stored, inst.store().password_hash(caller->user_id));
        auto job = std::make_shared<VerifyJob>();
        job->password = *password;
        job->stored = *stored;
        return Deferred{[job] { job->ok = verify_password(job->password, job->stored); },
                        [job, &inst, user_id = caller->user_id]() -> HttpReply {
                            if (!job->ok) return fault_reply(Fault{Refusal::internal, job->ok.error().text()});
                            if (!*job->ok) return fault_reply(Fault{Refusal::forbidden, "wrong password"});
                            Effects effects;
                            if (auto s = inst.store().delete_user(user_id, now_ms(), effects); !s) {
                                return fault_reply(s.error());
                            }
                            inst.apply(effects);
                            return HttpReply::empty(204);
                        }};
    });

    router.add("GET", "/api/users", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        const auto it = req.query.find("name");
        // An empty name counts as a missing one and is refused before the store is asked.
        if (it == req.query.end() || it->second.empty()) {
            return fault_reply(Fault{Refusal::bad_input, "give ?name=<user name>"});
        }
        TV_REPLY_TRY(found, inst.store().find_user(it->second));
        if (!*found) return fault_reply(Fault{Refusal::not_found, "no such user"});
        // find_user yields the user together with the stored password hash; only the first half
        // may go into a reply.
        return HttpReply::json(200, user_json((*found)->first));
    });

    router.add("GET", "/api/users/{}", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(id, path_id(req.params[0]));
        TV_REPLY_TRY(user, inst.store().user_by_id(*id));
        if (!*user) return fault_reply(Fault{Refusal::not_found, "no such user"});
        return HttpReply::json(200, user_json(**user));
    });

    router.add("POST", "/api/invites", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        auto code = random_hex(16);
        if (!code) return fault_reply(Fault{Refusal::internal, code.error().text()});
        const std::int64_t expires = now_ms() + kInviteMs;
        // The store gets the code's hash, made by the same function that registration applies to
        // invite_code, so the two can be matched. The plain code is only in the reply below.
        TV_REPLY_TRY(done, inst.store().add_invite(caller->user_id, token_hash(*code), expires));
        return HttpReply::json(201, {{"code", *code}, {"expires_at", expires}});
    });
}

}  // namespace tv::instance
