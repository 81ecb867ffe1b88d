// Checks the page API's client module against its declarations, its guide and the permission set:
//   node check_page_api.mjs MODULE DECLARATIONS GUIDE PERMISSIONS
// It imports the module (a syntax or import-time error fails here), then checks that every function it
// exports, at its top or as a member of an exported area object, is declared in the .d.ts (in the
// declaration of that same object) and named in the guide (in that area's section); that every operation it calls is one the
// permission set grants (or one of the shell's own commands, which have no dot); and how calls through a
// fake bridge settle: the result handed through, each kind of refusal or failure read as its code.
// Prints every mismatch and ends with code 1 when there is any.
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [modulePath, declarationsPath, guidePath, permissionsPath] = process.argv.slice(2);
if (!permissionsPath) {
  console.error('usage: check_page_api.mjs MODULE DECLARATIONS GUIDE PERMISSIONS');
  process.exit(2);
}

const problems = [];
const problem = (text) => problems.push(text);

// Pages import the module into a window, which has these; node's global object gets them from an
// EventTarget of its own, so a module that listens for the shell's events at import loads here too.
const events = new EventTarget();
globalThis.addEventListener ??= events.addEventListener.bind(events);
globalThis.removeEventListener ??= events.removeEventListener.bind(events);
globalThis.dispatchEvent ??= events.dispatchEvent.bind(events);

let api;
try {
  api = await import(pathToFileURL(modulePath).href);
} catch (error) {
  console.error(`the module cannot be imported: ${error && error.stack ? error.stack : error}`);
  process.exit(1);
}

const moduleText = readFileSync(modulePath, 'utf8');
const declarations = readFileSync(declarationsPath, 'utf8');
const guide = readFileSync(guidePath, 'utf8');
const permissions = JSON.parse(readFileSync(permissionsPath, 'utf8'));
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The body of `export declare const <name>: { ... };` in the declarations ("" when there is none): up
// to the first line that closes it at the start of a line.
function declaredObject(name) {
  const start = declarations.search(new RegExp(`^export declare const ${escape(name)}\\s*:\\s*\\{`, 'm'));
  if (start < 0) return null;
  const end = declarations.indexOf('\n};', start);
  return declarations.slice(start, end < 0 ? undefined : end);
}

// The guide's section of an area: from its heading, "## ... (`<name>.*`)", to the next heading.
function guideSection(name) {
  const start = guide.search(new RegExp(`^## .*\\(\`${escape(name)}\\.\\*\`\\)`, 'm'));
  if (start < 0) return null;
  const next = guide.slice(start + 3).search(/^## /m);
  return guide.slice(start, next < 0 ? undefined : start + 3 + next);
}

for (const [name, value] of Object.entries(api)) {
  if (typeof value === 'function') {
    const kind = /^class\b/.test(Function.prototype.toString.call(value)) ? 'class' : 'function';
    if (!new RegExp(`^export (declare )?${kind} ${escape(name)}\\b`, 'm').test(declarations))
      problem(`${kind} ${name} is exported but not declared in ${declarationsPath}`);
    if (!guide.includes(name)) problem(`${kind} ${name} is exported but the guide never names it`);
    continue;
  }
  if (!value || typeof value !== 'object') continue;
  const block = declaredObject(name);
  if (block === null) {
    problem(`${name} is exported but not declared in ${declarationsPath}`);
    continue;
  }
  const section = guideSection(name);
  if (section === null) problem(`${name} is exported but the guide has no section "## ... (\`${name}.*\`)"`);
  for (const [member, fn] of Object.entries(value)) {
    if (typeof fn !== 'function') continue;
    if (!new RegExp(`^\\s+${escape(member)}\\??\\s*[(:<]`, 'm').test(block))
      problem(`${name}.${member} is exported but not declared in the declaration of ${name}`);
    // Named with its area, or as a call in the area's own section ("isMinimized()" in a list).
    if (section !== null && !section.includes(`${name}.${member}`) &&
        !new RegExp(`\\b${escape(member)}\\(`).test(section))
      problem(`${name}.${member} is exported but its section of the guide never names it`);
  }
}

// Every operation the module calls by name.
const granted = new Set(permissions.areas.flatMap((area) => area.granted));
for (const match of moduleText.matchAll(/invoke\(\s*['"`]([^'"`]+)['"`]/g)) {
  const operation = match[1];
  if (operation.includes('.') ? !granted.has(operation) : !/^[a-z_]+$/.test(operation))
    problem(`the module calls '${operation}', which the permission set does not grant`);
}

// Calls through a fake bridge: what it resolves with comes back as is, what it rejects with comes back as
// a QuorvaneError with the code of its kind.
let answer;
globalThis.quorvane = { invoke: (operation, args) => answer(operation, args) };
answer = (operation, args) => Promise.resolve({ operation, args });
try {
  const value = await api.invoke('app.name', { a: 1 });
  if (JSON.stringify(value) !== JSON.stringify({ operation: 'app.name', args: { a: 1 } }))
    problem(`invoke('app.name') through the bridge gave ${JSON.stringify(value)}`);
} catch (error) {
  problem(`invoke('app.name') through a bridge that answers rejected: ${error && error.message}`);
}

const codes = [
  ['window.set_size not allowed on this page', 'refused'],
  ['command set_badge not allowed on this page', 'refused'],
  ['menu.new not found', 'unknown_operation'],
  ["missing required argument 'title'", 'bad_argument'],
  ["invalid argument 'width': expected an integer", 'bad_argument'],
  ['arguments must be an object', 'bad_argument'],
  ['unknown tray icon handle 7', 'unknown_handle'],
  ['unknown menu item handle 12', 'unknown_handle'],
  ['image limit reached: a document may hold 64', 'limit'],
  ['developer tools are not available in this build', 'unsupported'],
  ['always on top is not supported on Wayland', 'unsupported'],
  // A rejection with an Error rather than a text is read by its message.
  [new Error('the update failed unexpectedly'), 'failed'],
];
for (const [rejection, code] of codes) {
  const message = rejection instanceof Error ? rejection.message : rejection;
  answer = () => Promise.reject(rejection);
  try {
    await api.invoke('x.y');
    problem(`a rejection with "${message}" resolved`);
  } catch (error) {
    if (!(error instanceof api.QuorvaneError) || error.code !== code || error.message !== message ||
        error.operation !== 'x.y')
      problem(`"${message}" came back as ${error && error.name} code ${error && error.code} ` +
              `("${error && error.message}", operation ${error && error.operation}), expected code ${code}`);
  }
}
// A bridge that throws instead of rejecting, and no bridge at all.
answer = () => { throw new Error('app.exit not allowed on this page'); };
await api.invoke('app.exit').then(
  () => problem('a bridge that throws: the call resolved'),
  (error) => { if (error.code !== 'refused') problem(`a bridge that throws gave code ${error.code}`); });
delete globalThis.quorvane;
await api.invoke('app.name').then(
  () => problem('without a bridge the call resolved'),
  (error) => { if (error.code !== 'no_bridge') problem(`without a bridge: code ${error.code}`); });

for (const text of problems) console.error(text);
if (problems.length) process.exit(1);
console.log('page API: module, declarations, guide and permission set agree');
