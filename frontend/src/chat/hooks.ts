// The screens' view of the chat engine: values that re-render when the
// engine reports a change.
import { useEffect, useState } from "preact/hooks";
import type { ChatSummary } from "./chatList";
import type { ChatView, ChatEngine } from "./engine";
import type { Connection } from "./events";
import { chatEngine, ensureChatEngine, onEngineChange } from "./service";

export function useChatEngine(): ChatEngine | null {
  const [engine, setEngine] = useState(chatEngine());
  useEffect(() => {
    const off = onEngineChange(() => setEngine(chatEngine()));
    void ensureChatEngine().then(() => setEngine(chatEngine()));
    return off;
  }, []);
  return engine;
}

export function useChats(engine: ChatEngine | null): ChatSummary[] | null {
  const [chats, setChats] = useState<ChatSummary[] | null>(null);
  useEffect(() => {
    if (!engine) return;
    let live = true;
    const read = () => void engine.chats().then((list) => live && setChats([...list]));
    read();
    const off = engine.on((e) => {
      if (e.type === "chats") read();
    });
    return () => {
      live = false;
      off();
    };
  }, [engine]);
  return chats;
}

export function useChatMessages(engine: ChatEngine | null, cid: number): ChatView | null {
  const [view, setView] = useState<ChatView | null>(null);
  useEffect(() => {
    setView(null);
    if (!engine) return;
    let live = true;
    const read = () => void engine.messages(cid).then((v) => live && setView(v));
    read();
    const off = engine.on((e) => {
      if (e.type === "messages" && e.cid === cid) read();
    });
    return () => {
      live = false;
      off();
    };
  }, [engine, cid]);
  return view;
}

export function useConnection(engine: ChatEngine | null): { state: Connection; problem: string | null; ready: boolean; waiting: boolean } {
  const read = () => ({
    state: engine?.connection ?? "connecting",
    problem: engine?.problem ?? null,
    ready: engine?.ready ?? false,
    waiting: engine?.waiting ?? false,
  });
  const [value, setValue] = useState(read);
  useEffect(() => {
    setValue(read());
    if (!engine) return;
    return engine.on((e) => {
      if (e.type === "connection" || e.type === "chats") setValue(read());
    });
  }, [engine]);
  return value;
}

// True while the page's window has the focus.
export function useWindowFocus(): boolean {
  const [focused, setFocused] = useState(() => typeof document === "undefined" || document.hasFocus());
  useEffect(() => {
    const on = () => setFocused(true);
    const off = () => setFocused(false);
    window.addEventListener("focus", on);
    window.addEventListener("blur", off);
    return () => {
      window.removeEventListener("focus", on);
      window.removeEventListener("blur", off);
    };
  }, []);
  return focused;
}
