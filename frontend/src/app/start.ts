// The page's start-up work, begun once by the entry point before the first
// render (importing a module starts nothing).
import { watchSignedOutElsewhere } from "../chat/account";
import { startAnnouncing } from "../chat/announce";
import { startChatService } from "../chat/service";
import { installCrashCapture } from "../diagnostics/capture";

export function startPage(): void {
  void installCrashCapture();
  startChatService();
  watchSignedOutElsewhere();
  startAnnouncing();
}
