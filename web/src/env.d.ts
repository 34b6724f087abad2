/** Base URL of the speech service used when the stored settings name none (set at build time). */
declare const __DEFAULT_SERVER_URL__: string;
