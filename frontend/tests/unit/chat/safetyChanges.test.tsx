// A contact's new device changes the safety number: every chat shared with
// them says so once, and the contact stays marked as changed until the
// number is compared again.
import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { safetyNoteUser } from "../../../src/chat/safetyChanges";
import { SafetyStatus } from "../../../src/screens/chat/SafetyStatus";
import { newClient, settle, type Client } from "./clients";
import { FakeInstance } from "./fakeInstance";

const notes = async (client: Client, cid: number) => (await client.engine.messages(cid)).stored.filter((m) => m.st === "event").map((m) => m.text);
const changed = (text: string) => text.endsWith("safety number changed");

// Signs in on a new device: its storage and MLS state start empty.
async function signInAgain(instance: FakeInstance, client: Client): Promise<void> {
  client.engine.stop();
  client.token = (await instance.api(() => null).signIn(client.name, "password-" + client.name)).token;
  client.kv.map.clear();
  await client.restart({ freshMls: true });
}

describe("a contact's safety number", () => {
  it("is told changed in every shared chat when they sign in on a new device, until compared again", async () => {
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    const carol = await newClient(instance, "carol");
    const pair = await alice.engine.startChat([bob.userId]);
    const group = await alice.engine.startChat([bob.userId, carol.userId], "Trip");
    const without = await alice.engine.startChat([carol.userId]);
    await settle(instance, alice, bob, carol);
    // Seen for the first time: nothing changed.
    expect((await alice.engine.contactSafety(bob.userId))?.changedAt).toBeUndefined();
    for (const cid of [pair, group]) expect((await notes(alice, cid)).filter(changed)).toEqual([]);
    await alice.engine.markCompared(bob.userId);

    await signInAgain(instance, bob);
    await settle(instance, alice, bob, carol);
    // Once per chat, however many groups the new device joins.
    expect((await notes(alice, pair)).filter(changed)).toEqual(["bob's safety number changed"]);
    expect((await notes(alice, group)).filter(changed)).toEqual(["bob's safety number changed"]);
    expect((await notes(carol, group)).filter(changed)).toEqual(["bob's safety number changed"]);
    expect((await notes(alice, without)).filter(changed)).toEqual([]);
    // The note leads to the contact whose number changed.
    const note = (await alice.engine.messages(pair)).stored.find((m) => m.st === "event" && changed(m.text));
    expect(safetyNoteUser(note?.id ?? "")).toBe(bob.userId);
    expect(await alice.engine.contactSafety(bob.userId)).toMatchObject({ compared: false, changedAt: instance.now() });
    expect((await alice.engine.contactSafety(carol.userId))?.changedAt).toBeUndefined();

    await alice.engine.markCompared(bob.userId);
    expect((await alice.engine.contactSafety(bob.userId))?.compared).toBe(true);
    // Nothing more is told over a restart.
    await alice.restart();
    await settle(instance, alice, bob, carol);
    expect((await notes(alice, pair)).filter(changed)).toHaveLength(1);
  });
});

describe("the contact screen's safety status", () => {
  it("shows the change until the number is marked compared", async () => {
    const instance = new FakeInstance();
    const alice = await newClient(instance, "alice");
    const bob = await newClient(instance, "bob");
    await alice.engine.startChat([bob.userId]);
    await settle(instance, alice, bob);
    await signInAgain(instance, bob);
    await settle(instance, alice, bob);

    const root = document.body.appendChild(document.createElement("div"));
    const wait = () => act(() => new Promise((resolve) => setTimeout(resolve, 5)));
    act(() => render(<SafetyStatus engine={alice.engine} userId={bob.userId} name="bob" />, root));
    await wait();
    const status = () => root.querySelector<HTMLElement>("#safety-status");
    expect(status()?.dataset.state).toBe("changed");
    expect(status()?.textContent).toMatch(/bob's safety number changed (today|yesterday|on .+) at /);
    act(() => root.querySelector<HTMLButtonElement>("#mark-compared")?.click());
    await wait();
    expect(status()?.dataset.state).toBe("compared");
    expect(root.querySelector("#mark-compared")).toBeNull();
    render(null, root);
    root.remove();
  });
});
