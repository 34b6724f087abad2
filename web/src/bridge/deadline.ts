/**
 * The host's service calls have no time-out of their own: a service that accepts the connection
 * and never answers keeps a call pending for as long as the connection lives. The page gives
 * such a call a deadline: `call` then rejects with `failure`, and its late answer goes nowhere.
 */
export function withDeadline<T>(call: Promise<T>, ms: number, failure: unknown): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(failure), ms);
    call.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}
