// Writing a message: text (Enter sends, Shift+Enter starts a new line) and
// attachments, each encrypted and uploaded by the host as it is picked
// (the progress line shows from when the file dialog closed on a file),
// dropped on the chat or pasted into it.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ChatEngine } from "../../chat/engine";
import type { AttachmentRecord } from "../../chat/envelope";
import { desktopEncryptGivenFile, desktopPickAndEncryptAttachment } from "../../features/attachments";
import { desktopMediaBindingsAvailable, desktopMediaDataAvailable } from "../../host/desktop";
import { errorText } from "../../api/errorText";
import { rememberPreview } from "./AttachmentView";
import { setComposeIntent, useComposeIntent } from "./chatIntent";
import { excerpt } from "../../chat/messageKinds";
import { ChatIcon } from "./icons";
import { pickWithProgress } from "./pickProgress";

interface Staged {
  attachment: AttachmentRecord;
  previewUrl: string;
}

export function Composer({ engine, cid, disabled }: { engine: ChatEngine; cid: number; disabled?: string }) {
  const [text, setText] = useState("");
  const [staged, setStaged] = useState<Staged[]>([]);
  // "dialog" while the file dialog is open, "working" once a file was chosen.
  const [picking, setPicking] = useState<"" | "dialog" | "working">("");
  const [error, setError] = useState("");
  const input = useRef<HTMLTextAreaElement>(null);
  const canAttach = desktopMediaBindingsAvailable();
  const intent = useComposeIntent(cid);
  const intentMessage = intent?.message;
  // Editing starts from the message's text (set before the next paint, so
  // what is typed after the click is never overwritten); leaving the edit clears it.
  useLayoutEffect(() => {
    if (intent?.kind === "edit") setText(intent.message.text);
    if (intent) input.current?.focus();
  }, [intentMessage]);
  const cancelIntent = () => {
    if (intent?.kind === "edit") setText("");
    setComposeIntent(cid, null);
  };

  // Files dropped on the chat or pasted into it, encrypted and uploaded one
  // after another; their names while that runs.
  const [given, setGiven] = useState<string[]>([]);
  const send = async () => {
    if ((text.trim() === "" && staged.length === 0) || given.length > 0) return;
    const attachments = staged.map((s) => s.attachment);
    const body = text;
    const was = intent;
    const editing = was?.kind === "edit";
    if (editing && body.trim() === "") return;
    setText("");
    // An edit changes the text only; what is staged waits for the next message.
    if (!editing) setStaged([]);
    setError("");
    setComposeIntent(cid, null);
    try {
      if (editing) await engine.actions.edit(cid, was.message, body);
      else await engine.send(cid, body, attachments, was?.message);
    } catch (err) {
      setText(body);
      if (!editing) setStaged(staged);
      setComposeIntent(cid, was);
      setError(errorText(err));
    }
    input.current?.focus();
  };

  const [dragging, setDragging] = useState(false);
  const canTake = canAttach && desktopMediaDataAvailable() && !disabled;
  const take = async (files: File[]) => {
    for (const file of files) {
      const label = file.name || "Pasted image";
      setGiven((list) => [...list, label]);
      try {
        const picked = await desktopEncryptGivenFile(file);
        rememberPreview(picked.attachment.media_id, picked.previewUrl);
        setStaged((list) => [...list, picked]);
      } catch (err) {
        setError(label + " could not be attached: " + errorText(err));
      } finally {
        setGiven((list) => {
          const at = list.indexOf(label);
          return at < 0 ? list : [...list.slice(0, at), ...list.slice(at + 1)];
        });
      }
    }
  };
  useEffect(() => {
    const room = input.current?.closest<HTMLElement>(".chat-room");
    if (!room || !canTake) return;
    const hasFiles = (e: DragEvent) => [...(e.dataTransfer?.types ?? [])].includes("Files");
    const over = (e: DragEvent) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      setDragging(true);
    };
    const leave = (e: DragEvent) => {
      if (e.relatedTarget === null || !room.contains(e.relatedTarget as Node)) setDragging(false);
    };
    const drop = (e: DragEvent) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      setDragging(false);
      setError("");
      void take([...(e.dataTransfer?.files ?? [])]);
    };
    const paste = (e: ClipboardEvent) => {
      const files = [...(e.clipboardData?.items ?? [])].filter((i) => i.kind === "file").map((i) => i.getAsFile()).filter((f): f is File => f !== null);
      if (files.length === 0) return;
      e.preventDefault();
      setError("");
      void take(files);
    };
    room.addEventListener("dragover", over);
    room.addEventListener("dragleave", leave);
    room.addEventListener("drop", drop);
    room.addEventListener("paste", paste);
    return () => {
      room.removeEventListener("dragover", over);
      room.removeEventListener("dragleave", leave);
      room.removeEventListener("drop", drop);
      room.removeEventListener("paste", paste);
    };
  }, [canTake, cid]);

  const attach = async () => {
    setPicking("dialog");
    setError("");
    try {
      const picked = await pickWithProgress(desktopPickAndEncryptAttachment, () => setPicking("working"));
      if (picked) {
        rememberPreview(picked.attachment.media_id, picked.previewUrl);
        setStaged((list) => [...list, picked]);
      }
    } catch (err) {
      setError("The file could not be attached: " + errorText(err));
    } finally {
      setPicking("");
      input.current?.focus();
    }
  };

  if (disabled) {
    return (
      <div class="composer">
        <p class="muted" role="status">
          {disabled}
        </p>
      </div>
    );
  }

  return (
    <div class="composer">
      {intent ? (
        <div class="composer-intent" role="status" id="composer-intent">
          <span class="grow">
            {intent.kind === "reply" ? "Replying to: " : "Editing: "}
            <span class="muted">{excerpt(intent.message.text || "📎 Media", 60)}</span>
          </span>
          <button type="button" class="button subtle small" onClick={cancelIntent} aria-label={intent.kind === "reply" ? "Cancel the reply" : "Cancel the edit"}>
            <ChatIcon name="close" size={14} />
          </button>
        </div>
      ) : null}
      {staged.length > 0 ? (
        <div class="staged" aria-label="Attachments to send">
          {staged.map((s) => (
            <span class="staged-item" key={s.attachment.media_id}>
              {s.attachment.mime.startsWith("image/") ? <img src={s.previewUrl} alt="" /> : <ChatIcon name="files" />}
              <span>{s.attachment.name}</span>
              <button
                class="button subtle small"
                aria-label={"Remove " + s.attachment.name}
                onClick={() => setStaged((list) => list.filter((x) => x !== s))}
              >
                <ChatIcon name="close" size={14} />
              </button>
            </span>
          ))}
        </div>
      ) : null}
      {dragging ? (
        <p class="drop-hint" role="status" id="drop-hint">
          Drop files here to send them in this chat
        </p>
      ) : null}
      {picking === "working" || given.length > 0 ? (
        <div class="muted uploading" role="status" id="uploading">
          <span>Encrypting and uploading{given.length > 0 ? " " + given.join(", ") : ""}…</span>
          <span class="progress indeterminate" aria-hidden="true">
            <span />
          </span>
        </div>
      ) : null}
      {error ? (
        <p class="status error" role="alert">
          {error}
        </p>
      ) : null}
      <form
        class="composer-row"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        {canAttach ? (
          <button type="button" class="icon-button" onClick={attach} disabled={picking !== ""} aria-label="Attach a photo or file" title="Attach a photo or file" id="attach">
            <ChatIcon name="clip" />
          </button>
        ) : null}
        <label class="visually-hidden" for="composer-text">
          Message
        </label>
        <textarea
          id="composer-text"
          ref={input}
          rows={1}
          placeholder="Write a message"
          value={text}
          onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Escape" && intent) {
              e.preventDefault();
              cancelIntent();
            } else if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button type="submit" class="icon-button primary" aria-label="Send" title="Send" id="send" disabled={(text.trim() === "" && staged.length === 0) || given.length > 0}>
          <ChatIcon name="send" />
        </button>
      </form>
    </div>
  );
}
