// Uploading a file of the user's vault with progress: the browser streams
// the file from disk as the form's part, and reports how much has gone out.
import { currentAccount } from "../account/session";
import { ApiError, UnreachableError } from "./http";
import type { VaultFile } from "./types";

export interface UploadProgress {
  sent: number;
  total: number;
}

export function uploadVaultFile(file: File, onProgress: (p: UploadProgress) => void, signal?: AbortSignal): Promise<VaultFile> {
  return new Promise((resolve, reject) => {
    const account = currentAccount();
    if (!account) return reject(new ApiError(401, "Sign in first.", null));
    const xhr = new XMLHttpRequest();
    xhr.open("POST", account.baseUrl + "/api/files/");
    xhr.setRequestHeader("Authorization", "Bearer " + account.token);
    xhr.upload.onprogress = (e) => onProgress({ sent: e.loaded, total: e.lengthComputable ? e.total : file.size });
    xhr.onload = () => {
      let body: Record<string, unknown> | null = null;
      try {
        body = JSON.parse(xhr.responseText);
      } catch {
        body = null;
      }
      if (xhr.status >= 200 && xhr.status < 300 && body) resolve(body as unknown as VaultFile);
      else reject(new ApiError(xhr.status, typeof body?.error === "string" ? body.error : "Upload failed (" + xhr.status + ").", body));
    };
    xhr.onerror = () => reject(new UnreachableError("The instance cannot be reached."));
    xhr.onabort = () => reject(new DOMException("Upload cancelled", "AbortError"));
    signal?.addEventListener("abort", () => xhr.abort());
    const form = new FormData();
    form.append("file", file, file.name);
    xhr.send(form);
  });
}
