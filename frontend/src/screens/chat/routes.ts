// Where the chat screens live.
export const CHATS_PATH = "/home";

export function chatPath(cid: number, name: string): string {
  return `/chat/local/${cid}?name=${encodeURIComponent(name || "New chat")}`;
}

export function peoplePath(cid: number, name: string): string {
  return `/chat/local/${cid}/people?name=${encodeURIComponent(name || "New chat")}`;
}

export function contactPath(cid: number, userId: number): string {
  return `/contact/${cid}/${userId}`;
}

export function searchPath(cid?: number): string {
  return cid === undefined ? "/search" : `/search?cid=${cid}`;
}
