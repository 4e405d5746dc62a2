// The user's file vault on the instance: upload (with progress), list,
// download through the desktop app, delete.
import { useEffect, useRef, useState } from "preact/hooks";
import { isSignedIn } from "../../account/session";
import { uploadVaultFile, type UploadProgress } from "../../api/upload";
import type { VaultFile } from "../../api/types";
import { instanceApi } from "../../chat/service";
import { saveVaultItems } from "../../features/downloads";
import { errorText } from "../../api/errorText";
import { Card, ScreenHeader } from "../../ui/parts";
import { byteSize, listTime } from "./format";
import { ConfirmButton } from "../../ui/ConfirmButton";
import { ChatIcon } from "./icons";
import { SignedOutNotice } from "./SignedOutNotice";
import "./chat.css";

export function VaultScreen() {
  const [files, setFiles] = useState<VaultFile[] | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [progress, setProgress] = useState<{ name: string; p: UploadProgress } | null>(null);
  const [message, setMessage] = useState<{ text: string; tone: "ok" | "error" } | null>(null);
  const picker = useRef<HTMLInputElement>(null);

  const load = async () => {
    try {
      setFiles((await instanceApi().files()).files);
    } catch (err) {
      setMessage({ text: errorText(err), tone: "error" });
    }
  };
  useEffect(() => {
    if (isSignedIn()) void load();
  }, []);
  if (!isSignedIn()) return <SignedOutNotice />;

  const upload = async (list: FileList | null) => {
    if (!list || list.length === 0) return;
    setMessage(null);
    for (const file of Array.from(list)) {
      setProgress({ name: file.name, p: { sent: 0, total: file.size } });
      try {
        await uploadVaultFile(file, (p) => setProgress({ name: file.name, p }));
      } catch (err) {
        setMessage({ text: `${file.name}: ${errorText(err)}`, tone: "error" });
        break;
      }
    }
    setProgress(null);
    if (picker.current) picker.current.value = "";
    await load();
  };

  const download = async (chosen: VaultFile[]) => {
    setMessage(null);
    const problem = await saveVaultItems(chosen.map((f) => ({ name: f.name, downloadUrl: f.url })));
    if (problem) setMessage({ text: problem, tone: "error" });
  };

  const remove = async (file: VaultFile) => {
    try {
      await instanceApi().deleteFile(file.id);
      setSelected((s) => {
        const next = new Set(s);
        next.delete(file.id);
        return next;
      });
      await load();
    } catch (err) {
      setMessage({ text: errorText(err), tone: "error" });
    }
  };

  const chosen = (files ?? []).filter((f) => selected.has(f.id));
  return (
    <div class="screen">
      <ScreenHeader title="Files" subtitle="Your own files, kept on your instance." />
      <Card>
        <div class="row">
          <input ref={picker} type="file" multiple class="visually-hidden" id="vault-picker" onChange={(e) => void upload((e.target as HTMLInputElement).files)} />
          <button class="button primary" id="vault-upload" disabled={progress !== null} onClick={() => picker.current?.click()}>
            <ChatIcon name="plus" /> Upload files
          </button>
          <button class="button" disabled={chosen.length === 0} onClick={() => void download(chosen)} id="vault-download">
            <ChatIcon name="download" /> Download {chosen.length > 1 ? chosen.length + " files" : "selected"}
          </button>
        </div>
        {progress ? (
          <div role="status">
            <span>
              Uploading {progress.name}: {byteSize(progress.p.sent)} of {byteSize(progress.p.total)}
            </span>
            <div class="progress">
              <span style={{ width: `${progress.p.total ? Math.round((100 * progress.p.sent) / progress.p.total) : 0}%` }} />
            </div>
          </div>
        ) : null}
        {message ? (
          <p class={"status " + message.tone} role="alert">
            {message.text}
          </p>
        ) : null}
        {files === null ? (
          <span class="loading" aria-label="loading" />
        ) : files.length === 0 ? (
          <p class="muted">No files yet.</p>
        ) : (
          <table class="files" id="vault-files">
            <thead>
              <tr>
                <th>
                  <span class="visually-hidden">Select</span>
                </th>
                <th>Name</th>
                <th>Size</th>
                <th>Added</th>
                <th>
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {files.map((f) => (
                <tr key={f.id} data-file={f.name}>
                  <td>
                    <input
                      type="checkbox"
                      aria-label={"Select " + f.name}
                      checked={selected.has(f.id)}
                      onChange={(e) =>
                        setSelected((s) => {
                          const next = new Set(s);
                          if ((e.target as HTMLInputElement).checked) next.add(f.id);
                          else next.delete(f.id);
                          return next;
                        })
                      }
                    />
                  </td>
                  <td class="name">{f.name}</td>
                  <td>{byteSize(f.byte_size)}</td>
                  <td>{listTime(f.created_at)}</td>
                  <td>
                    <div class="row" style={{ marginBottom: 0, flexWrap: "nowrap" }}>
                      <button class="button small" onClick={() => void download([f])} aria-label={"Download " + f.name}>
                        <ChatIcon name="download" size={14} />
                      </button>
                      <ConfirmButton class="button small danger" label={"Delete " + f.name} question={"Delete " + f.name + " from your files?"} confirm="Delete" onConfirm={() => remove(f)}>
                        <ChatIcon name="close" size={14} />
                      </ConfirmButton>
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Card>
    </div>
  );
}
