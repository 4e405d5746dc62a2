// Usage: node bound_methods_check.mjs <program printing the host's methods>
//        <page's method list> <methods not yet in the host>
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { compareMethods } from "./bound_methods_compare.mjs";

const [program, pageList, pendingList] = process.argv.slice(2);
const host = JSON.parse(execFileSync(program, { encoding: "utf8", timeout: 60_000 }));
const page = JSON.parse(readFileSync(pageList, "utf8"));
const pending = JSON.parse(readFileSync(pendingList, "utf8")).methods;
const { errors, waiting } = compareMethods(page, host, pending);
if (waiting.length > 0) console.log(`waiting for the host: ${waiting.join(", ")}`);
for (const e of errors) console.error(e);
console.log(`${host.length} host methods, ${page.length} page methods: ${errors.length === 0 ? "in step" : errors.length + " mismatch(es)"}`);
process.exit(errors.length === 0 ? 0 : 1);
