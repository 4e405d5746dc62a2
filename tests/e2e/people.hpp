#pragma once
// What a person does in the page, as page scripts on a Client: point the
// client at an instance, register, start and open a chat, write a message.
// Each step that can fail answers "" when it went through, or what it got
// stuck on, so the tests and the benchmark that share them can say so.
#include <string>
#include <vector>

#include "harness.hpp"

namespace tv::e2e {

// Small helpers every page snippet starts with.
inline const std::string kPrelude = R"JS(
const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];
const tick = (ms = 60) => new Promise((r) => setTimeout(r, ms));
const setValue = (sel, v) => { const e = $(sel); if (!e) throw new Error('no ' + sel); e.value = v; e.dispatchEvent(new Event('input', { bubbles: true })); };
const texts = () => $$('#messages .msg .bubble').map((e) => e.textContent);
)JS";

// `body` after the helpers, on one line (the host reads one command a line).
inline std::string page(const std::string& body) {
    std::string one_line;
    for (char c : kPrelude + body) one_line.push_back(c == '\n' ? ' ' : c);
    return one_line;
}

// From the sign-in screen of a started client: points it at the instance.
inline std::string point_at(Client& c, const std::string& instance_url) {
    const std::string where = c.js_until(page("return location.pathname"), "/welcome");
    if (where != "/welcome") return "the page is at " + where + ", not the sign-in screen";
    c.js(page("setValue('#instance-url', '" + instance_url + "'); await tick(); $('#instance-url').closest('form').requestSubmit(); return 'ok'"));
    return "";
}

// Registers the client's name (password "password-<name>") and waits until
// the device is set up for chats.
inline std::string register_user(Client& c) {
    c.js(page("$('#auth-tab-register').click(); await tick(); setValue('#auth-username', '" + c.name() +
              "'); setValue('#auth-password', 'password-" + c.name() + "'); setValue('#auth-repeat', 'password-" +
              c.name() + "'); return 'ok'"));
    c.js(page("$('#auth-submit').closest('form').requestSubmit(); return 'ok'"));
    const std::string home = c.js_until(page("return location.pathname + ($('#auth-error')?.textContent ?? '')"), "/home");
    if (home != "/home") return c.name() + " could not register: " + home;
    // Set up for chats: identity, device, key packages.
    const std::string ready = c.js_until(
        page("return $('#new-chat') && !$('#chat-connection') ? 'ready' : ($('#chat-connection')?.textContent ?? 'no')"), "ready",
        std::chrono::seconds(120));
    return ready == "ready" ? "" : c.name() + " is not ready for chats: " + ready;
}

// Starts a chat with the named people; the chat's id, or "" when it did not open.
inline std::string start_chat(Client& c, const std::vector<std::string>& with) {
    c.js(page("$('#new-chat').click(); return 'ok'"));
    if (c.js_until(page("return $('#find-user') ? 'yes' : 'no'"), "yes") != "yes") return "";
    for (const auto& name : with) {
        c.js(page("setValue('#find-user', '" + name + "'); await tick(); $('#find-user').closest('form').requestSubmit(); return 'ok'"));
        if (c.js_until(page("return $$('.chip').some((e) => e.textContent.startsWith('" + name + "')) ? 'yes' : 'no'"), "yes") != "yes")
            return "";
    }
    if (c.js_until(page("return $('#start-chat')?.disabled === false ? 'yes' : 'no'"), "yes", std::chrono::seconds(120)) != "yes")
        return "";
    c.js(page("$('#start-chat').click(); return 'ok'"));
    return c.js_until_nonempty(page("return (location.pathname.match(/^\\/chat\\/local\\/(\\d+)$/) || [])[1] ?? ''"),
                               std::chrono::seconds(120));
}

// Opens the chat from the list once it is there, and waits until this
// device is in its group.
inline std::string open_chat(Client& c, const std::string& cid) {
    if (c.js_until(page("const a = $('.chat-item[data-cid=\"" + cid + "\"]'); if (!a) return 'no'; a.click(); return 'yes'"), "yes",
                   std::chrono::seconds(120)) != "yes")
        return c.name() + " never saw the chat";
    if (c.js_until(page("return $('.chat-room[data-cid=\"" + cid + "\"]') && !$('#chat-joining') ? 'yes' : 'no'"), "yes",
                   std::chrono::seconds(120)) != "yes")
        return c.name() + " did not join the chat";
    return "";
}

// Writes `text` in the composer and presses Send.
inline void send(Client& c, const std::string& text) {
    c.js(page("setValue('#composer-text', " + nlohmann::json(text).dump() + "); await tick(); $('#send').click(); return 'ok'"));
}

}  // namespace tv::e2e
