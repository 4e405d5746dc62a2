// When this device's group state no longer matches the conversation (its
// commit was refused after the agent had already merged it, a message or
// commit could not be processed, its state was lost), it cannot catch up on
// its own: the agent keeps no past epochs. It asks to be brought back, and
// the next device that commits removes its stale leaf and adds it afresh;
// the Welcome that follows puts it back in step.
import { isUnreachable } from "../api/http";
import type { AccountContext } from "./context";

export async function askToRejoin(ctx: AccountContext, cid: number, why: string): Promise<void> {
  ctx.log("warn", "chat out of step, asking to be re-added", { conversation_id: cid, why });
  await ctx.chats.update(cid, (c) => ({ ...c, state: "joining" }));
  ctx.events.emit({ type: "chats" });
  try {
    await ctx.api.readd(cid);
  } catch (error) {
    // Unreachable: the next sync asks again. Otherwise (gone, not a member)
    // there is nothing to come back to.
    if (!isUnreachable(error)) ctx.log("warn", "chat re-add request refused", { conversation_id: cid, error: String(error) });
  }
}
