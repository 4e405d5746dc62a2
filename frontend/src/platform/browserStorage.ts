// The browser's own storage (localStorage, and sessionStorage for one tab's
// life), read and written without ever throwing: storage can be disabled,
// full or missing (a page in an opaque origin), and callers treat all of
// those as "nothing stored".

function local(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function session(): Storage | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

function read(store: Storage | null, key: string): string | null {
  try {
    return store ? store.getItem(key) : null;
  } catch {
    return null;
  }
}

function write(store: Storage | null, key: string, value: string): boolean {
  try {
    if (!store) return false;
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

function remove(store: Storage | null, key: string): void {
  try {
    store?.removeItem(key);
  } catch {
    // nothing stored is what the caller wanted
  }
}

export const browserStorage = {
  get: (key: string): string | null => read(local(), key),
  set: (key: string, value: string): boolean => write(local(), key, value),
  remove: (key: string): void => remove(local(), key),
  keys(): string[] {
    const store = local();
    const out: string[] = [];
    try {
      if (!store) return out;
      for (let i = 0; i < store.length; i++) {
        const k = store.key(i);
        if (k !== null) out.push(k);
      }
    } catch {
      // a store that cannot be listed lists nothing
    }
    return out;
  },
};

export const tabStorage = {
  get: (key: string): string | null => read(session(), key),
  set: (key: string, value: string): boolean => write(session(), key, value),
  remove: (key: string): void => remove(session(), key),
};
