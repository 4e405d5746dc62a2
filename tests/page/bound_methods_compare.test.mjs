// The comparison's three outcomes: in step (methods still to come allowed
// only when listed), the host has more or other arities (always wrong).
import { test } from "node:test";
import assert from "node:assert/strict";
import { compareMethods } from "./bound_methods_compare.mjs";

const m = (name, arity) => ({ name, arity });

test("the comparison tells waiting methods from mismatches", () => {
  const cases = [
    // page, host, not yet in host, errors (by start), waiting
    [[m("A", 0), m("B", 1)], [m("A", 0), m("B", 1)], [], [], []],
    [[m("A", 0), m("B", 1)], [m("A", 0)], ["B"], [], ["B"]],
    [[m("A", 0), m("B", 1)], [m("A", 0)], [], ["the page expects B/1"], []],
    [[m("A", 0)], [m("A", 0), m("C", 2)], [], ["the host has C/2"], []],
    [[m("A", 1)], [m("A", 2)], [], ["A takes 2 argument(s) in the host, 1 in the page"], []],
    [[m("A", 0)], [m("A", 0)], ["A"], ["A is in the host now"], []],
    [[m("A", 0)], [m("A", 0)], ["Z"], ["Z is on the not-yet-in-host list"], []],
  ];
  for (const [page, host, pending, errors, waiting] of cases) {
    const out = compareMethods(page, host, pending);
    assert.equal(out.errors.length, errors.length, JSON.stringify(out));
    errors.forEach((e, i) => assert.ok(out.errors[i].startsWith(e), out.errors[i]));
    assert.deepEqual(out.waiting, waiting);
  }
});
