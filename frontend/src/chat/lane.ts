// One account's MLS work runs one piece at a time, in the order it was
// asked for: a commit (epoch read, lease, agent, post) must not interleave
// with processing a received message, or the two would disagree about the
// epoch. A failing piece does not block the ones behind it.
export class Lane {
  private tail: Promise<unknown> = Promise.resolve();
  private depth = 0;

  run<T>(work: () => Promise<T>): Promise<T> {
    this.depth++;
    const result = this.tail.then(work, work);
    this.tail = result.then(
      () => this.depth--,
      () => this.depth--,
    );
    return result;
  }

  // Pieces waiting or running.
  get busy(): number {
    return this.depth;
  }

  // Resolves once everything asked for so far has finished.
  idle(): Promise<void> {
    return this.tail.then(() => undefined);
  }
}
