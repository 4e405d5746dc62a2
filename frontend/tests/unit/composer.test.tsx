// Attaching a file: the host's one call shows the file dialog, then
// encrypts and uploads. "Encrypting and uploading…" shows only once the
// dialog closed on a file, never while it is open, and not for a cancel.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatEngine } from "../../src/chat/engine";
import { installFakeHost, removeFakeHost } from "./fakeHost";

let root: HTMLElement;
beforeEach(() => {
  removeFakeHost();
  root = document.body.appendChild(document.createElement("div"));
});
afterEach(() => {
  render(null, root);
  root.remove();
  removeFakeHost();
  vi.useRealTimers();
});

const picked = { canceled: false, mediaId: "m", url: "u", key: "k", mime: "application/pdf", name: "plan.pdf", size: 3, alg: 1, chunkSize: 9, width: 0, height: 0, previewToken: "p" };

describe("attaching a file", () => {
  it.each([
    { case: "a file is chosen", answer: picked, staged: ["plan.pdf"] },
    { case: "the dialog is cancelled", answer: { canceled: true }, staged: [] },
  ])("shows the progress only after the dialog closed: $case", async ({ answer, staged }) => {
    vi.useFakeTimers();
    let finish: (value: unknown) => void = () => undefined;
    let closeDialog: () => void = () => undefined;
    installFakeHost({
      answers: {
        PickAndEncryptMedia: () =>
          new Promise((resolve) => {
            // The dialog takes the focus; closing it gives it back, and the
            // host answers: at once for a cancel, after the upload for a file.
            window.dispatchEvent(new Event("blur"));
            closeDialog = () => {
              window.dispatchEvent(new Event("focus"));
              if (answer.canceled) resolve(answer);
            };
            finish = resolve;
          }),
      },
    });
    vi.resetModules();
    const { Composer } = await import("../../src/screens/chat/Composer");
    const engine = { send: vi.fn() } as unknown as ChatEngine;
    act(() => render(<Composer engine={engine} cid={1} />, root));
    const progress = () => [...root.querySelectorAll("[role=status]")].find((e) => e.textContent?.includes("Encrypting and uploading")) ?? null;

    await act(async () => root.querySelector<HTMLButtonElement>("#attach")?.click());
    await act(async () => {
      vi.advanceTimersByTime(5_000);
    });
    expect(progress()).toBeNull();

    await act(async () => {
      closeDialog();
      await vi.advanceTimersByTimeAsync(1_000);
    });
    expect(progress() !== null).toBe(!answer.canceled);

    await act(async () => {
      finish(answer);
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(progress()).toBeNull();
    expect([...root.querySelectorAll(".staged-item span")].map((e) => e.textContent)).toEqual(staged);
  });
});
