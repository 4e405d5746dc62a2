// Writing a message: text (Enter sends, Shift+Enter starts a new line) and
// attachments, each encrypted and uploaded by the host as it is picked
// (the progress line shows from when the file dialog closed on a file).
import { useRef, useState } from "preact/hooks";
import type { ChatEngine } from "../../chat/engine";
import type { AttachmentRecord } from "../../chat/envelope";
import { desktopPickAndEncryptAttachment } from "../../features/attachments";
import { desktopMediaBindingsAvailable } from "../../host/desktop";
import { errorText } from "../../api/errorText";
import { rememberPreview } from "./AttachmentView";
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

  const send = async () => {
    if (text.trim() === "" && staged.length === 0) return;
    const attachments = staged.map((s) => s.attachment);
    const body = text;
    setText("");
    setStaged([]);
    setError("");
    try {
      await engine.send(cid, body, attachments);
    } catch (err) {
      setText(body);
      setStaged(staged);
      setError(errorText(err));
    }
    input.current?.focus();
  };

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
      {picking === "working" ? (
        <p class="muted" role="status" id="attach-progress">
          <span class="loading" aria-hidden="true" /> Encrypting and uploading…
        </p>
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
            if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button type="submit" class="icon-button primary" aria-label="Send" title="Send" id="send" disabled={text.trim() === "" && staged.length === 0}>
          <ChatIcon name="send" />
        </button>
      </form>
    </div>
  );
}
