#pragma once
// What the benchmark watches inside each client's page, on the clock both
// pages share (performance.timeOrigin + performance.now(): wall time at the
// page's start plus a monotonic clock, in milliseconds):
//   calls   every bound call to the host (name, start, end, characters of
//           its call as it crosses the bridge, the key of a stored
//           value), seen on the
//           bridge's own call and reply events
//   posts   every fetch the page makes (url, method, start, end, and for a
//           posted message the length of its base64 text)
//   ws      the arrival of each inbox entry on the page's WebSocket (the
//           message handler is wrapped when the page sets it, so the probe
//           goes in before the page signs in)
//   shown   for each message text, when its bubble (not one still pending)
//           was inserted into the page and the next animation frame after it
// The probe adds a few string operations to each of these steps.
#include <string>

#include "host/shell/bridge/bridge_script.hpp"

namespace tv::bench {

inline std::string page_probe_script() {
    using namespace tv::host::shell;
    return std::string("if (window.__bench) return 'ok';") +
           "const CALL = '" + kCallEvent + "', REPLY = '" + kReplyEvent + "';" + R"JS(
const now = () => performance.timeOrigin + performance.now();
const B = window.__bench = { now, calls: [], open: new Map(), posts: [], ws: [], shown: new Map(), waiters: new Map() };
document.addEventListener(CALL, (e) => {
  const detail = String(e.detail);
  const m = /^\{"id":(\d+),"kind":"call","name":"([^"]+)"/.exec(detail.slice(0, 200));
  if (!m) return;
  const key = /^\{"id":\d+,"kind":"call","name":"KV[A-Za-z]+","args":\["([^"]{0,80})"/.exec(detail.slice(0, 200));
  B.open.set(m[1], { name: m[2], start: now(), chars: detail.length, key: key ? key[1] : undefined });
});
document.addEventListener(REPLY, (e) => {
  const m = /^\{"id":(\d+),/.exec(String(e.detail).slice(0, 40));
  const c = m && B.open.get(m[1]);
  if (!c) return;
  B.open.delete(m[1]);
  c.end = now();
  B.calls.push(c);
});
const plainFetch = window.fetch;
window.fetch = async (input, init) => {
  const rec = { url: String((input && input.url) || input), method: (init && init.method) || 'GET', start: now() };
  if (rec.method === 'POST' && /\/messages$/.test(rec.url) && init && typeof init.body === 'string') {
    try { rec.chars = JSON.parse(init.body).message.length; } catch (e) { rec.chars = -1; }
  }
  try { return await plainFetch.call(window, input, init); } finally { rec.end = now(); B.posts.push(rec); }
};
const handler = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage');
Object.defineProperty(WebSocket.prototype, 'onmessage', {
  configurable: true, enumerable: handler.enumerable,
  get() { return handler.get.call(this); },
  set(fn) {
    handler.set.call(this, typeof fn !== 'function' ? fn : function (ev) {
      if (typeof ev.data === 'string' && ev.data.includes('"type":"entry"')) B.ws.push(now());
      return fn.call(this, ev);
    });
  },
});
B.observer = new MutationObserver((records) => {
  const t = now();
  for (const r of records) for (const n of r.addedNodes) {
    if (n.nodeType !== 1) continue;
    for (const b of (n.matches('.bubble') ? [n] : n.querySelectorAll('.bubble'))) {
      const msg = b.closest('.msg');
      if (!msg || msg.classList.contains('pending')) continue;
      const text = b.textContent;
      if (B.shown.has(text)) continue;
      const rec = { inserted: t };
      B.shown.set(text, rec);
      requestAnimationFrame(() => {
        rec.frame = now();
        const w = B.waiters.get(text);
        if (w) { B.waiters.delete(text); w(rec); }
      });
    }
  }
});
B.observer.observe(document.body, { childList: true, subtree: true });
B.wait = (text, ms) => new Promise((resolve) => {
  const r = B.shown.get(text);
  if (r && r.frame) return resolve(r);
  B.waiters.set(text, resolve);
  setTimeout(() => { if (B.waiters.get(text) === resolve) { B.waiters.delete(text); resolve(null); } }, ms);
});
return 'ok';
)JS";
}

}  // namespace tv::bench
