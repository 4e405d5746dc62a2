// Fails when a test of the build has no time limit of its own (ctest's
// TIMEOUT property), so that no new test can hang a run. Usage:
//   node time_limits_check.mjs <ctest> <build dir>
import { execFileSync } from 'node:child_process';

const [ctest, buildDir] = process.argv.slice(2);
const listing = JSON.parse(
  execFileSync(ctest, ['--show-only=json-v1', '--test-dir', buildDir], { maxBuffer: 256 * 1024 * 1024 }),
);
// A test program that is not built yet stands in as one placeholder test;
// its real tests (and their properties) appear once it is built.
const tests = listing.tests.filter((t) => !t.name.endsWith('_NOT_BUILT'));
const without = tests
  .filter((t) => {
    const limit = (t.properties ?? []).find((p) => p.name === 'TIMEOUT');
    return !limit || !(Number(limit.value) > 0);
  })
  .map((t) => t.name);
if (without.length > 0) {
  console.error(`${without.length} of ${tests.length} tests have no TIMEOUT:`);
  for (const name of without.slice(0, 50)) console.error(`  ${name}`);
  process.exit(1);
}
console.log(`all ${tests.length} tests have a TIMEOUT`);
