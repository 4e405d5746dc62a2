// Where a chat's message list stands: it opens at the first unread message
// (the "New messages" line), or at the newest when none is unread; it follows
// new messages, and pictures that finish loading, while the newest is in
// view; and it says when the person has scrolled away from the newest.
import type { RefObject } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

// How close to the bottom still counts as at the newest message.
const AT_BOTTOM_PX = 40;
// Room left above the "New messages" line when the chat opens there.
const ABOVE_MARKER_PX = 12;
// At most this many frames of keeping the opening place while rows settle.
const SETTLE_FRAMES = 60;

export interface ChatScroll {
  box: RefObject<HTMLDivElement>;
  // True while the newest message is out of view.
  away: boolean;
  onScroll: () => void;
  // A picture (or anything else) below the top finished loading.
  onLoad: () => void;
  toNewest: () => void;
  // Something else is brought into view: stop following the newest.
  release: () => void;
}

export function useChatScroll(cid: number, rowCount: number): ChatScroll {
  const box = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const placed = useRef<number | null>(null);
  const [away, setAway] = useState(false);

  const atBottom = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight < AT_BOTTOM_PX;
  const toBottom = () => {
    const el = box.current;
    if (el) el.scrollTop = el.scrollHeight;
  };
  // The opening place: the unread line near the top, else the bottom.
  const place = () => {
    const el = box.current;
    if (!el) return;
    const marker = el.querySelector<HTMLElement>(".unread-line");
    if (marker) {
      el.scrollTop = Math.max(0, el.scrollTop + marker.getBoundingClientRect().top - el.getBoundingClientRect().top - ABOVE_MARKER_PX);
      stick.current = atBottom(el);
    } else {
      toBottom();
      stick.current = true;
    }
    setAway(!stick.current);
  };

  // Rows off screen start at an estimated height and take their real one
  // once drawn, which moves what is in view: the place is taken again, frame
  // by frame, until the content holds still or the person scrolls.
  const holding = useRef<(() => void) | null>(null);
  const hold = (again: () => void) => {
    holding.current?.();
    const el = box.current;
    if (!el) return;
    let frame = 0;
    let frames = 0;
    let still = 0;
    let lastHeight = -1;
    const intents = ["wheel", "keydown", "pointerdown", "touchstart"];
    const stop = () => {
      cancelAnimationFrame(frame);
      for (const e of intents) el.removeEventListener(e, stop);
      if (holding.current === stop) holding.current = null;
    };
    const step = () => {
      if (frames++ >= SETTLE_FRAMES) return stop();
      still = el.scrollHeight === lastHeight ? still + 1 : 0;
      lastHeight = el.scrollHeight;
      again();
      if (still < 2) frame = requestAnimationFrame(step);
      else stop();
    };
    for (const e of intents) el.addEventListener(e, stop, { passive: true });
    holding.current = stop;
    frame = requestAnimationFrame(step);
  };
  useEffect(() => () => holding.current?.(), []);

  useLayoutEffect(() => {
    if (rowCount === 0) return;
    if (placed.current !== cid) {
      placed.current = cid;
      place();
      hold(place);
      return;
    }
    if (stick.current) toBottom();
  }, [cid, rowCount]);

  // A window that changes size keeps the newest message in view.
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (stick.current) toBottom();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [cid, rowCount > 0]);

  return {
    box,
    away,
    onScroll: () => {
      const el = box.current;
      if (!el) return;
      stick.current = atBottom(el);
      setAway(!stick.current);
    },
    onLoad: () => {
      if (stick.current) toBottom();
    },
    release: () => {
      holding.current?.();
      stick.current = false;
    },
    toNewest: () => {
      stick.current = true;
      toBottom();
      setAway(false);
      hold(() => {
        stick.current = true;
        toBottom();
      });
    },
  };
}
