// The desktop adapter: the only part of the page that touches the host.
export * from "./desktop";
export * from "./media";
export * from "./instance";
export { desktopMlsModule, type DesktopMlsModule } from "./mls";
export { errorMessage } from "./globals";
export type * from "./records";
