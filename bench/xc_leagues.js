// SPDX-License-Identifier: GPL-3.0-or-later
// igc-xc-score on one IGC file under each of its league rule sets, as
// published (multipliers, closing rules, rounding), for bench_xc_compare:
//   node xc_leagues.js <node_modules dir> <max seconds per league> <file> [league,...]
// prints one line per league:
//   "<league> <score> <distance km> <processor seconds> <optimal 0|1> <kind name>"
// Vincenty distances (hp), every fix from the first (no launch detection).
'use strict';
const fs = require('fs');
const path = require('path');
const [modules, maxSecondsText, file, leaguesText] = process.argv.slice(2);
const IGCParser = require(path.resolve(modules, 'igc-parser'));
const { solver, scoringRules } = require(path.resolve(modules, 'igc-xc-score'));
const maxMs = Number(maxSecondsText) * 1000;
const text = fs.readFileSync(file, 'latin1');
const names = leaguesText ? leaguesText.split(',') : Object.keys(scoringRules);
for (const name of names) {
  const flight = IGCParser.parse(text, { lenient: true });
  const start = process.hrtime.bigint();
  const cpu0 = process.cpuUsage();
  const it = solver(flight, scoringRules[name], { hp: true, noflight: true, maxcycle: 250 });
  let r;
  let secs = 0;
  do {
    r = it.next();
    secs = Number(process.hrtime.bigint() - start) / 1e9;
  } while (!r.done && secs * 1000 < maxMs);
  const cpu = process.cpuUsage(cpu0);
  const best = r.value;
  const score = best && best.score !== undefined ? best.score : 0;
  const distance = best && best.scoreInfo ? best.scoreInfo.distance : 0;
  const kind = best && best.opt && best.opt.scoring ? best.opt.scoring.name : '-';
  console.log(`${name} ${score} ${distance} ${(cpu.user + cpu.system) / 1e6} ${best && best.optimal ? 1 : 0} ${kind}`);
}
