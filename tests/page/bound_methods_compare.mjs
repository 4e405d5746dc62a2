// Compares the page's list of bound methods with the host's. A method the
// host has and the page lacks, or a different argument count, is always an
// error; a method the page expects and the host lacks is allowed only while
// it is listed as not yet in the host.

// Each list: [{ name, arity }]. Gives { errors: [...], waiting: [...] }.
export function compareMethods(page, host, notYetInHost) {
  const errors = [];
  const waiting = [];
  const hostByName = new Map(host.map((m) => [m.name, m]));
  const pageByName = new Map(page.map((m) => [m.name, m]));
  for (const m of host) {
    const p = pageByName.get(m.name);
    if (!p) errors.push(`the host has ${m.name}/${m.arity}, which the page's list lacks`);
    else if (p.arity !== m.arity) errors.push(`${m.name} takes ${m.arity} argument(s) in the host, ${p.arity} in the page`);
  }
  for (const m of page) {
    if (hostByName.has(m.name)) continue;
    if (notYetInHost.includes(m.name)) waiting.push(m.name);
    else errors.push(`the page expects ${m.name}/${m.arity}, which the host lacks`);
  }
  for (const name of notYetInHost) {
    if (hostByName.has(name)) errors.push(`${name} is in the host now: take it off the not-yet-in-host list`);
    else if (!pageByName.has(name)) errors.push(`${name} is on the not-yet-in-host list but not in the page's list`);
  }
  return { errors, waiting };
}
