'use strict';
// The face restates the Dozi's parameters (its knobs) and, for the browser
// preview, the full saturator's values behind them. Both must match the
// program's own description, printed by the tool given as the argument
// (tests/engine/DoziFacts.cpp); any difference fails.
//   node tests/js/face/dozi-facts-match.js PATH-OF-tq-dozi-facts
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { createWindow } = require('./fake-dom');

const facts = JSON.parse(execFileSync(process.argv[2], { encoding: 'utf8' }));
const w = createWindow();
w.loadFace();
const { SatLite, SatPreview } = w.win;

// the knobs: every Dozi parameter but the bypass (the face's power button)
const knobs = facts.params.filter((p) => p.kind !== 'toggle');
assert.ok(knobs.length >= 4 && facts.params.some((p) => p.id === 'bypass'), 'the description lists the knobs and the bypass');
// (the page's objects come from another realm: compared as plain data)
const plain = (x) => JSON.parse(JSON.stringify(x));
assert.deepEqual(plain(SatLite.PARAMS.map((p) => ({ id: p.id, name: p.label, min: p.min, max: p.max, def: p.def }))),
  knobs.map((p) => ({ id: p.id, name: p.name, min: p.min, max: p.max, def: p.def })), 'the face\'s knobs');

// the preview: each full parameter either carries its Dozi value or the value the Dozi fixes
const values = {};
facts.params.forEach((p, i) => { values[p.id] = p.kind === 'toggle' ? i % 2 === 0 : p.min + (p.max - p.min) * (i + 1) / 8; });
const state = plain(SatPreview.previewState(values));
assert.deepEqual(Object.keys(state).sort(), facts.full.map((f) => f.id).sort(), 'the preview sets every full parameter');
for (const f of facts.full) {
  const want = 'from' in f ? values[f.from] : f.kind === 'choice' ? String(f.value).toLowerCase() : f.value;
  assert.equal(state[f.id], want, `preview ${f.id}`);
}
console.log(`face and program agree: ${knobs.length} knobs, ${facts.full.length} preview values`);
