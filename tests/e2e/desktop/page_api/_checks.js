// Checks the case tables share: each answers true, or a text saying what is wrong.

export const isInteger = (v) => Number.isInteger(v) || `expected an integer, got ${JSON.stringify(v)}`;
export const isBoolean = (v) => typeof v === 'boolean' || `expected true or false, got ${JSON.stringify(v)}`;
export const isNull = (v) => v === null || `expected null, got ${JSON.stringify(v)}`;
// JSON with the members of every object in order of their names, so that equal values read the same.
const canonical = (v) => JSON.stringify(v, (key, value) =>
  value && typeof value === 'object' && !Array.isArray(value)
    ? Object.fromEntries(Object.keys(value).sort().map((k) => [k, value[k]]))
    : value);
export const same = (a, b) => canonical(a) === canonical(b);
export const equals = (expected) => (v) => same(v, expected) || `expected ${JSON.stringify(expected)}`;
export const isSize = (v) =>
  (v && Number.isInteger(v.width) && Number.isInteger(v.height) && v.width > 0 && v.height > 0) ||
  'expected {width, height} of whole numbers above 0';
export const isPoint = (v) => (v && Number.isInteger(v.x) && Number.isInteger(v.y)) || 'expected {x, y} of integers';
// A call that may fail on this desktop for a reason of its own, but only as a failure: never refused,
// never unknown, never a bad argument.
export const failsOnlyAsFailure = (outcome) => outcome.code === 'failed' || outcome.code === 'unsupported';
// Whether `check` (async, true or a text) holds within three seconds: for what the shell learns from
// the desktop a moment after the call that asked for it (a notification the server has closed).
export async function eventually(check) {
  let last;
  for (let i = 0; i < 30; ++i) {
    last = await check();
    if (last === true) return true;
    await new Promise((done) => setTimeout(done, 100));
  }
  return last;
}
