// Runs the case tables of the page API (one module per area beside this one, named after the area) in a page the shell
// admits, through the client module, and reports the outcome to the test server as one report
// "conformance" (and "lifetime" from the page the first one navigates to).
//
// An area's module exports by default:
//   calls:        [{op, call(q, context), expect?(value, context, q), desktop?}] — every operation the
//                 area grants, called once with valid arguments, in this order; expect answers true, or
//                 a text saying what is wrong (it may be async and call further operations); desktop
//                 names what the test checks on the desktop with the value ({window: 'size'}, ...).
//   badArguments: [{op, call(q), argument, after?(q)}] — refused with code bad_argument and a message
//                 naming the argument; after checks that nothing was changed.
//   lifetime:     [{kind, make(q) -> handle, use(q, handle)}] — something the document makes; in the
//                 next document its handle is unknown.
// Every failure is reported, none thrown: a case whose function the module lacks, an operation that
// answers "not found", a wrong value, a missing refusal.

const describe = (value) => {
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
};

async function attempt(fn) {
  try {
    return { ok: true, value: await fn() };
  } catch (error) {
    return { ok: false, code: error && error.code, message: error && error.message ? error.message : String(error),
             thrown: error && error.name };
  }
}

// Outcome of one call: a module function that is not there is told apart from an operation the shell
// does not serve and from a failure of the operation itself.
function verdict(op, outcome) {
  if (outcome.ok) return null;
  if (outcome.thrown === 'TypeError' && / is not a function|undefined is not an object|is undefined/.test(outcome.message))
    return { gap: 'module', text: `the module has no function for ${op}: ${outcome.message}` };
  if (outcome.code === 'unknown_operation') return { gap: 'shell', text: `${op} answers "${outcome.message}"` };
  return null;
}

export async function loadAreas(names) {
  const areas = [];
  for (const name of names) {
    try {
      areas.push({ name, table: (await import(`/page_api/${name}.js`)).default });
    } catch (error) {
      areas.push({ name, error: `the cases of ${name} cannot be loaded: ${error && error.message}` });
    }
  }
  return areas;
}

export async function runCases(q, context) {
  const result = { failures: [], notServed: [], notInModule: [], noCase: [], calls: [], handles: [] };
  const areas = await loadAreas(context.areas);
  const cases = new Map();
  for (const area of areas) {
    if (area.error) {
      result.failures.push(area.error);
      continue;
    }
    for (const c of area.table.calls || []) {
      if (cases.has(c.op)) result.failures.push(`${c.op} has two cases (${cases.get(c.op).area}, ${area.name})`);
      cases.set(c.op, { ...c, area: area.name });
    }
  }
  const granted = new Set(context.granted);
  for (const op of context.granted) if (!cases.has(op)) result.noCase.push(op);
  for (const op of cases.keys()) if (!granted.has(op)) result.failures.push(`${op} has a case but is not granted`);

  // Every granted operation once, in the order of the tables.
  for (const c of cases.values()) {
    const outcome = await attempt(() => c.call(q, context));
    const gap = verdict(c.op, outcome);
    if (gap) {
      // Listed apart from the failures: these are the gaps.
      (gap.gap === 'module' ? result.notInModule : result.notServed).push(c.op);
      continue;
    }
    if (!outcome.ok) {
      if (!c.mayFail || !c.mayFail(outcome)) result.failures.push(`${c.op} failed: ${outcome.code}: ${outcome.message}`);
      result.calls.push({ op: c.op, ok: false, code: outcome.code, message: outcome.message });
      continue;
    }
    const value = outcome.value === undefined ? null : outcome.value;
    if (c.expect) {
      const judged = await attempt(() => c.expect(value, context, q));
      if (!judged.ok) result.failures.push(`${c.op}: checking ${describe(value)} failed: ${judged.message}`);
      else if (judged.value !== true)
        result.failures.push(`${c.op} gave ${describe(value)}: ${judged.value || 'not what was expected'}`);
    }
    result.calls.push({ op: c.op, ok: true, value, desktop: c.desktop || null });
  }

  // Refused: the same refusal for each, whatever the arguments.
  for (const op of context.refused) {
    const outcome = await attempt(() => q.invoke(op, {}));
    if (outcome.ok || outcome.code !== 'refused' || outcome.message !== `${op} not allowed on this page`)
      result.failures.push(`${op} was not refused: ${describe(outcome)}`);
  }

  // Bad arguments: refused naming the argument, nothing changed.
  for (const area of areas) {
    for (const c of (area.table && area.table.badArguments) || []) {
      const outcome = await attempt(() => c.call(q));
      const gap = verdict(c.op, outcome);
      if (gap) {
        result.failures.push(`bad argument '${c.argument}': ${gap.text}`);
        continue;
      }
      if (outcome.ok || outcome.code !== 'bad_argument' || !outcome.message.includes(`'${c.argument}'`)) {
        result.failures.push(`${c.op} with a bad '${c.argument}' gave ${describe(outcome)}`);
        continue;
      }
      if (c.after) {
        const after = await attempt(() => c.after(q));
        if (!after.ok || after.value !== true)
          result.failures.push(`${c.op} with a bad '${c.argument}' changed something: ${describe(after)}`);
      }
    }
  }

  // What this document makes, for the next one to look for.
  for (const area of areas) {
    for (const l of (area.table && area.table.lifetime) || []) {
      const made = await attempt(() => l.make(q));
      if (!made.ok || typeof made.value !== 'number' || made.value <= 0) {
        result.failures.push(`making a ${l.kind} for the lifetime check gave ${describe(made)}`);
        continue;
      }
      result.handles.push({ area: area.name, kind: l.kind, handle: made.value });
    }
  }
  return result;
}

// In the document after a navigation: every handle of the one before is unknown here.
export async function checkLifetime(q, context, handles) {
  const failures = [];
  const areas = await loadAreas([...new Set(handles.map((h) => h.area))]);
  for (const h of handles) {
    const area = areas.find((a) => a.name === h.area);
    const l = area && area.table && (area.table.lifetime || []).find((x) => x.kind === h.kind);
    if (!l) {
      failures.push(`no lifetime case of kind ${h.kind} in ${h.area}`);
      continue;
    }
    const outcome = await attempt(() => l.use(q, h.handle));
    if (outcome.ok || outcome.code !== 'unknown_handle' || !outcome.message.includes(`handle ${h.handle}`))
      failures.push(`the ${h.kind} ${h.handle} of the page before is still there: ${describe(outcome)}`);
  }
  return { failures, checked: handles.length };
}
