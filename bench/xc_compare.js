// SPDX-License-Identifier: GPL-3.0-or-later
// igc-xc-score on one IGC file with rules equivalent to Kestrum's, for
// bench_xc_compare:
//   node xc_compare.js <node_modules dir> <max seconds per kind> <gap km> <file> [kinds]
// (kinds: comma-separated subset of free,flat,fai; default all) prints one
// line per kind: "<code> <score km> <processor seconds> <optimal 0|1>"
// (the limit counts wall-clock time).
//
// Equivalent rules: no multipliers; free distance over 3 turnpoints (start
// and finish free, 5 points in all); flat and FAI triangles closed within the
// gap, the closing distance subtracted in full; FAI sides at least 28 %;
// Vincenty distances (hp), all fixes from the start, no launch detection;
// exact rounding (the peer's default rounds every leg to 0.01 km and applies
// the 28 % rule to the rounded legs, so it would accept triangles that are
// not FAI and make exact results look short).
'use strict';
const fs = require('fs');
const path = require('path');
const [modules, maxSecondsText, gapText, file, kindsText] = process.argv.slice(2);
const IGCParser = require(path.resolve(modules, 'igc-parser'));
const { solver, scoringRules } = require(path.resolve(modules, 'igc-xc-score'));
const maxMs = Number(maxSecondsText) * 1000;
const gapKm = Number(gapText);

const [free, flat, fai] = scoringRules.FFVL;
const closing = { closingDistanceFixed: gapKm, closingDistanceFree: 0, closingDistanceRelative: 0 };
const exact = { multiplier: 1, rounding: (x) => x };
const kinds = [
  { code: 'free', rule: { ...free, ...exact } },
  { code: 'flat', rule: { ...flat, ...closing, ...exact } },
  { code: 'fai', rule: { ...fai, ...closing, ...exact, minSide: 0.28 } },
];

const text = fs.readFileSync(file, 'latin1');
const wanted = (kindsText || 'free,flat,fai').split(',');
for (const k of kinds.filter((x) => wanted.includes(x.code))) {
  const flight = IGCParser.parse(text, { lenient: true });
  const start = process.hrtime.bigint();
  const cpu0 = process.cpuUsage();
  const it = solver(flight, [k.rule], { hp: true, noflight: true, maxcycle: 250 });
  let r;
  let secs = 0;
  do {
    r = it.next();
    secs = Number(process.hrtime.bigint() - start) / 1e9;
  } while (!r.done && secs * 1000 < maxMs);
  const cpu = process.cpuUsage(cpu0);
  const cpuSecs = (cpu.user + cpu.system) / 1e6;
  const best = r.value;
  const score = best && best.score !== undefined ? best.score : 0;
  console.log(`${k.code} ${score} ${cpuSecs} ${best && best.optimal ? 1 : 0}`);
}
