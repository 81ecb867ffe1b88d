// Checks the case tables share: each answers true, or a text saying what is wrong.

export const isInteger = (v) => Number.isInteger(v) || `expected an integer, got ${JSON.stringify(v)}`;
export const isBoolean = (v) => typeof v === 'boolean' || `expected true or false, got ${JSON.stringify(v)}`;
export const isNull = (v) => v === null || `expected null, got ${JSON.stringify(v)}`;
export const equals = (expected) => (v) =>
  JSON.stringify(v) === JSON.stringify(expected) || `expected ${JSON.stringify(expected)}`;
export const isSize = (v) =>
  (v && Number.isInteger(v.width) && Number.isInteger(v.height) && v.width > 0 && v.height > 0) ||
  'expected {width, height} of whole numbers above 0';
export const isPoint = (v) => (v && Number.isInteger(v.x) && Number.isInteger(v.y)) || 'expected {x, y} of integers';
// A call that may fail on this desktop for a reason of its own, but only as a failure: never refused,
// never unknown, never a bad argument.
export const failsOnlyAsFailure = (outcome) => outcome.code === 'failed' || outcome.code === 'unsupported';
