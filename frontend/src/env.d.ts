/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_DEFAULT_INSTANCE: string;
  readonly VITE_SELF_HOSTING_HOST: string;
}

// The page's own version (package.json), for builds that run outside the host.
declare const __PAGE_VERSION__: string;
