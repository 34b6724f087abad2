import { parseCommandLine, usage, UsageError } from "./options.js";
import { startDevService } from "./server.js";
import { StateFileError } from "./store.js";

async function main(): Promise<void> {
  let options;
  try {
    options = parseCommandLine(process.argv.slice(2));
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`devservice: ${error.message}\n\n${usage}`);
    process.exit(2);
  }
  if (options === null) {
    process.stdout.write(usage);
    return;
  }
  let service;
  try {
    service = await startDevService(options, (line) => process.stdout.write(`${line}\n`));
  } catch (error) {
    const known = error instanceof StateFileError || (error as NodeJS.ErrnoException).code === "EADDRINUSE";
    process.stderr.write(`devservice: cannot start: ${known ? (error as Error).message : (error as Error).stack}\n`);
    process.exit(1);
  }
  const stop = (signal: string): void => {
    process.stdout.write(`${new Date().toISOString()} ${signal}: shutting down\n`);
    void service.close().then(() => process.exit(0));
  };
  process.once("SIGINT", () => stop("SIGINT"));
  process.once("SIGTERM", () => stop("SIGTERM"));
}

void main();
