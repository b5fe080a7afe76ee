// The rules of the awards window that need no browser: the member number the
// status routes get, the summary after a round of applications.

/** The bare member number: "1234Tx8", "1234T", " 1234c " all give "1234". */
export function statusNumber(velt: string | null | undefined): string {
  const m = /^\s*(\d+)/.exec(String(velt ?? ''));
  return m ? m[1] : '';
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The text after a round of requests, and whether it is a warning. */
export function createSummary(ok: number, failed: number, name: string): { text: string; warning: boolean } {
  if (failed === 0) {
    return { text: `Successfully created ${ok} ${name ? name + ' ' : ''}application${ok === 1 ? '' : 's'}`, warning: false };
  }
  return { text: `Created ${plural(ok, 'application')}, ${plural(failed, 'error')}`, warning: true };
}

/** Whether to ask before writing: the applicant's call is not the log's most used station call. */
export function callDiffersFromLog(call: string, operators: { call: string; count: number }[] | null | undefined): boolean {
  if (!operators || operators.length === 0 || !call) return false;
  return operators[0].call.toUpperCase() !== call.trim().toUpperCase();
}
