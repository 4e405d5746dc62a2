// Who is signed in, by name, for the frame: the sidebar and the window
// title. The name is the one the chat engine of the signed-in account knows.
import { useEffect, useState } from "preact/hooks";
import { chatEngine, onEngineChange } from "../chat/service";

export function signedInName(): string | null {
  return chatEngine()?.ctx.me.username || null;
}

export function useSignedInName(): string | null {
  const [name, setName] = useState(signedInName);
  useEffect(() => {
    setName(signedInName());
    return onEngineChange(() => setName(signedInName()));
  }, []);
  return name;
}
